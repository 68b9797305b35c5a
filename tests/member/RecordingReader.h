// A ReaderLibrary test double that passes every call on to another backend
// (usually the simulated reader) and records it, with its arguments and
// result, as one line: "dc_load_key_hex(1,0,11,FFFFFFFFFFFF)=0". dc_card's
// serial place and dc_read_hex's buffer are left out of the line; a_hex shows
// the text it converts. A status set in `forced` is returned instead of
// calling the inner backend, for every call of that name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader/ReaderLibrary.h"

namespace kq::test {

class RecordingReader : public ReaderLibrary {
 public:
  explicit RecordingReader(std::shared_ptr<ReaderLibrary> inner) : inner_(std::move(inner)) {}

  std::vector<std::string> calls;
  std::map<std::string, int16_t> forced;

  int32_t dc_init(int16_t port, int32_t baud) override {
    return Record("dc_init", Args(port, baud), [&] { return inner_->dc_init(port, baud); });
  }
  int16_t dc_exit(int32_t handle) override {
    return Record("dc_exit", Args(handle), [&] { return inner_->dc_exit(handle); });
  }
  int16_t dc_reset(int32_t handle, uint16_t msec) override {
    return Record("dc_reset", Args(handle, msec), [&] { return inner_->dc_reset(handle, msec); });
  }
  int16_t dc_beep(int32_t handle, uint16_t msec) override {
    return Record("dc_beep", Args(handle, msec), [&] { return inner_->dc_beep(handle, msec); });
  }
  int16_t dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) override {
    return Record("dc_load_key_hex", Args(handle, mode, sector, std::string(key)),
                  [&] { return inner_->dc_load_key_hex(handle, mode, sector, key); });
  }
  int16_t dc_card(int32_t handle, uint8_t mode, uint32_t* serial) override {
    return Record("dc_card", Args(handle, mode),
                  [&] { return inner_->dc_card(handle, mode, serial); });
  }
  int16_t dc_authentication(int32_t handle, uint8_t mode, int sector) override {
    return Record("dc_authentication", Args(handle, mode, sector),
                  [&] { return inner_->dc_authentication(handle, mode, sector); });
  }
  int16_t dc_read_hex(int32_t handle, int block, char* data) override {
    return Record("dc_read_hex", Args(handle, block),
                  [&] { return inner_->dc_read_hex(handle, block, data); });
  }
  int16_t dc_write_hex(int32_t handle, int block, const char* data) override {
    return Record("dc_write_hex", Args(handle, block, std::string(data)),
                  [&] { return inner_->dc_write_hex(handle, block, data); });
  }
  int16_t a_hex(const char* hex, unsigned char* bytes, int16_t length) override {
    return Record("a_hex", Args(std::string(hex, static_cast<size_t>(length)), length),
                  [&] { return inner_->a_hex(hex, bytes, length); });
  }

 private:
  static std::string Text(const std::string& value) { return value; }
  template <typename T>
  static std::string Text(T value) {
    return std::to_string(value);
  }
  template <typename... T>
  static std::string Args(const T&... values) {
    std::string text;
    ((text += (text.empty() ? "" : ",") + Text(values)), ...);
    return text;
  }

  template <typename Call>
  auto Record(const std::string& name, const std::string& args, Call call) -> decltype(call()) {
    const auto found = forced.find(name);
    const auto result =
        found != forced.end() ? static_cast<decltype(call())>(found->second) : call();
    calls.push_back(name + "(" + args + ")=" + std::to_string(result));
    return result;
  }

  std::shared_ptr<ReaderLibrary> inner_;
};

}  // namespace kq::test

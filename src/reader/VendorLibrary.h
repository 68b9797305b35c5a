// The reader maker's shared library, loaded at run time (dlopen) and called
// through the signatures of VendorApi.h.
//
// The library is loaded on the first call. When it, or one of the ten
// functions, cannot be found, standard error says once which one (with the
// loader's reason), so does Problem, dc_init returns -1 and every other call
// kNotLoaded; the program goes on. Sector and block numbers that do not fit the library's
// unsigned char argument are refused with kBadArgument without calling it,
// so no number is wrapped onto another block.
//
// Loading is thread-safe; the calls themselves are passed on unguarded (the
// member-card device never overlaps them).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/SharedLibrary.h"
#include "reader/ReaderLibrary.h"
#include "reader/VendorApi.h"

namespace kq {

class VendorLibrary : public ReaderLibrary {
 public:
  static constexpr int16_t kNotLoaded = 101;    // the library could not be loaded
  static constexpr int16_t kBadArgument = 102;  // number out of range or missing text

  // `library_path`: a path, or a bare file name for the dynamic loader to
  // find; empty means vendor::kDefaultLibrary. Loads nothing yet.
  explicit VendorLibrary(std::string library_path);
  ~VendorLibrary() override;  // unloads the library

  VendorLibrary(const VendorLibrary&) = delete;
  VendorLibrary& operator=(const VendorLibrary&) = delete;

  int32_t dc_init(int16_t port, int32_t baud) override;
  int16_t dc_exit(int32_t handle) override;
  int16_t dc_reset(int32_t handle, uint16_t msec) override;
  int16_t dc_beep(int32_t handle, uint16_t msec) override;
  int16_t dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) override;
  int16_t dc_card(int32_t handle, uint8_t mode, uint32_t* serial) override;
  int16_t dc_authentication(int32_t handle, uint8_t mode, int sector) override;
  int16_t dc_read_hex(int32_t handle, int block, char* data) override;
  int16_t dc_write_hex(int32_t handle, int block, const char* data) override;
  int16_t a_hex(const char* hex, unsigned char* bytes, int16_t length) override;
  std::string Problem() const override;
  // Loads the library now (if not yet tried) and gives Problem: empty when
  // the library and its ten functions were found.
  std::string LoadProblem();

  const std::string& library_path() const { return library_path_; }

 private:
  struct Functions {
    vendor::InitFunction dc_init = nullptr;
    vendor::ExitFunction dc_exit = nullptr;
    vendor::ResetFunction dc_reset = nullptr;
    vendor::BeepFunction dc_beep = nullptr;
    vendor::LoadKeyHexFunction dc_load_key_hex = nullptr;
    vendor::CardFunction dc_card = nullptr;
    vendor::AuthenticationFunction dc_authentication = nullptr;
    vendor::ReadHexFunction dc_read_hex = nullptr;
    vendor::WriteHexFunction dc_write_hex = nullptr;
    vendor::AHexFunction a_hex = nullptr;
  };

  // Loads the library once; the functions, or null when loading failed.
  const Functions* Load();

  const std::string library_path_;
  std::once_flag load_once_;
  // Written once inside load_once_, then read-only.
  std::unique_ptr<platform::SharedLibrary> library_;
  Functions functions_;
  bool loaded_ = false;
  std::string problem_;  // why loading failed
};

}  // namespace kq

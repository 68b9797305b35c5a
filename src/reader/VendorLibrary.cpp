#include "reader/VendorLibrary.h"

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace kq {

namespace {

constexpr int kLargestNumber = 255;  // the library takes sectors and blocks as unsigned char

bool FitsArgument(int number) { return number >= 0 && number <= kLargestNumber; }

// A modifiable copy of a zero-terminated text for the library's char* arguments.
std::vector<char> TextArgument(const char* text) { return {text, text + std::strlen(text) + 1}; }

}  // namespace

VendorLibrary::VendorLibrary(std::string library_path)
    : library_path_(library_path.empty() ? vendor::kDefaultLibrary : std::move(library_path)) {}

VendorLibrary::~VendorLibrary() = default;

const VendorLibrary::Functions* VendorLibrary::Load() {
  std::call_once(load_once_, [this] {
    std::string reason;
    library_ = platform::SharedLibrary::Open(library_path_, &reason);
    if (library_ == nullptr) {
      problem_ = "reader library " + library_path_ + " cannot be loaded: " + reason;
      std::fprintf(stderr, "%s\n", problem_.c_str());
      return;
    }
    bool complete = true;
    const auto find = [&](auto& function, const char* name) {
      if (!complete) return;
      void* symbol = library_->Symbol(name, &reason);
      if (symbol == nullptr) {
        problem_ = "reader library " + library_path_ + " has no function " + name + ": " + reason;
        std::fprintf(stderr, "%s\n", problem_.c_str());
        complete = false;
        return;
      }
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    find(functions_.dc_init, "dc_init");
    find(functions_.dc_exit, "dc_exit");
    find(functions_.dc_reset, "dc_reset");
    find(functions_.dc_beep, "dc_beep");
    find(functions_.dc_load_key_hex, "dc_load_key_hex");
    find(functions_.dc_card, "dc_card");
    find(functions_.dc_authentication, "dc_authentication");
    find(functions_.dc_read_hex, "dc_read_hex");
    find(functions_.dc_write_hex, "dc_write_hex");
    find(functions_.a_hex, "a_hex");
    if (!complete) {
      library_.reset();
      functions_ = {};
      return;
    }
    loaded_ = true;
  });
  return loaded_ ? &functions_ : nullptr;
}

std::string VendorLibrary::Problem() const { return problem_; }

std::string VendorLibrary::LoadProblem() {
  Load();
  return problem_;
}

int32_t VendorLibrary::dc_init(int16_t port, int32_t baud) {
  const Functions* f = Load();
  return f != nullptr ? f->dc_init(port, baud) : -1;
}

int16_t VendorLibrary::dc_exit(int32_t handle) {
  const Functions* f = Load();
  return f != nullptr ? f->dc_exit(handle) : kNotLoaded;
}

int16_t VendorLibrary::dc_reset(int32_t handle, uint16_t msec) {
  const Functions* f = Load();
  return f != nullptr ? f->dc_reset(handle, msec) : kNotLoaded;
}

int16_t VendorLibrary::dc_beep(int32_t handle, uint16_t msec) {
  const Functions* f = Load();
  return f != nullptr ? f->dc_beep(handle, msec) : kNotLoaded;
}

int16_t VendorLibrary::dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) {
  const Functions* f = Load();
  if (f == nullptr) return kNotLoaded;
  if (!FitsArgument(sector) || key == nullptr) return kBadArgument;
  std::vector<char> key_text = TextArgument(key);
  return f->dc_load_key_hex(handle, mode, static_cast<unsigned char>(sector), key_text.data());
}

int16_t VendorLibrary::dc_card(int32_t handle, uint8_t mode, uint32_t* serial) {
  const Functions* f = Load();
  if (f == nullptr) return kNotLoaded;
  uint32_t ignored = 0;
  return f->dc_card(handle, mode, serial != nullptr ? serial : &ignored);
}

int16_t VendorLibrary::dc_authentication(int32_t handle, uint8_t mode, int sector) {
  const Functions* f = Load();
  if (f == nullptr) return kNotLoaded;
  if (!FitsArgument(sector)) return kBadArgument;
  return f->dc_authentication(handle, mode, static_cast<unsigned char>(sector));
}

int16_t VendorLibrary::dc_read_hex(int32_t handle, int block, char* data) {
  const Functions* f = Load();
  if (f == nullptr) return kNotLoaded;
  if (!FitsArgument(block) || data == nullptr) return kBadArgument;
  return f->dc_read_hex(handle, static_cast<unsigned char>(block), data);
}

int16_t VendorLibrary::dc_write_hex(int32_t handle, int block, const char* data) {
  const Functions* f = Load();
  if (f == nullptr) return kNotLoaded;
  if (!FitsArgument(block) || data == nullptr) return kBadArgument;
  std::vector<char> block_text = TextArgument(data);
  return f->dc_write_hex(handle, static_cast<unsigned char>(block), block_text.data());
}

int16_t VendorLibrary::a_hex(const char* hex, unsigned char* bytes, int16_t length) {
  const Functions* f = Load();
  if (f == nullptr) return kNotLoaded;
  if (hex == nullptr || bytes == nullptr || length < 0) return kBadArgument;
  // The library reads `length` characters: hand it at least that many.
  std::vector<char> hex_text(static_cast<size_t>(length) + 1, '\0');
  std::memcpy(hex_text.data(), hex, ::strnlen(hex, static_cast<size_t>(length)));
  return f->a_hex(hex_text.data(), bytes, length);
}

}  // namespace kq

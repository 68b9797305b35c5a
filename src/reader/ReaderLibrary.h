// The ten calls of the contactless reader library, as one interface with
// several backends (the maker's shared library, a simulated reader, ...).
//
// Statuses are 16-bit, 0 meaning success. A handle is a signed 32-bit value,
// negative when the reader did not open. Sector and block numbers are passed
// as int so that no caller value is silently wrapped; a backend refuses a
// number its reader cannot address with a non-zero status.
//
// Implementations are not required to be thread-safe: the member-card device
// never overlaps its reader operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kq {

class ReaderLibrary {
 public:
  virtual ~ReaderLibrary() = default;

  // Opens the reader on `port` at `baud`; returns the handle, negative on failure.
  virtual int32_t dc_init(int16_t port, int32_t baud) = 0;
  // Releases the reader.
  virtual int16_t dc_exit(int32_t handle) = 0;
  // Resets the reader's radio for `msec` milliseconds.
  virtual int16_t dc_reset(int32_t handle, uint16_t msec) = 0;
  // Sounds the buzzer for `msec` (in tens of milliseconds).
  virtual int16_t dc_beep(int32_t handle, uint16_t msec) = 0;
  // Loads a key (12 hexadecimal characters) for `sector` into the reader.
  virtual int16_t dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) = 0;
  // Selects the card on the reader; stores its serial number in `serial`.
  virtual int16_t dc_card(int32_t handle, uint8_t mode, uint32_t* serial) = 0;
  // Authenticates `sector` of the selected card with the loaded key.
  virtual int16_t dc_authentication(int32_t handle, uint8_t mode, int sector) = 0;
  // Reads `block` into `data` as 32 hexadecimal characters and a zero byte
  // (`data` has room for 33 bytes).
  virtual int16_t dc_read_hex(int32_t handle, int block, char* data) = 0;
  // Writes the 16 bytes spelled by 32 hexadecimal characters to `block`.
  virtual int16_t dc_write_hex(int32_t handle, int block, const char* data) = 0;
  // Converts `length` hexadecimal characters into length / 2 bytes.
  virtual int16_t a_hex(const char* hex, unsigned char* bytes, int16_t length) = 0;

  // After a failed dc_init: one line saying why no reader can ever open
  // through this backend (a maker's library that cannot be loaded, with the
  // loader's reason); empty when a later attempt may succeed.
  virtual std::string Problem() const { return {}; }

  // Whether `status`, given by a call of this backend, is a failure of the
  // reader itself (gone, its service down), not of the card or its absence.
  virtual bool IsReaderFailure(int16_t /*status*/) const { return false; }
};

}  // namespace kq

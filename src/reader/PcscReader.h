// The PC/SC reader: a contactless reader seen through the system's PC/SC
// service (pcsc-lite's pcscd on Linux, the Smart Card service on Windows;
// PcscSystem.h), with the Mifare Classic card on it driven by the commands
// of PcscCommands.h.
// The statuses are those listed there (kq::pcsc); 0 is success.
//
// dc_init reaches the service, lists its readers and chooses one: with a name
// filter, the first whose name contains it; otherwise the one at the port's
// position in the list (COM1 and USB the first, COM2 and USB2 the second,
// ...). Success gives a positive handle; failure (the service not reachable, no
// reader, no such reader) gives -1 and writes one line to `diagnostics`
// saying why and which readers it saw. Every other call but a_hex needs the
// handle of the open reader (else kNotOpen).
//
// dc_load_key_hex (mode 0, sectors 0..63, 12 hexadecimal digits) only
// remembers the key for the sector; no card is needed. dc_card (mode 0 or 1)
// drops the previous card connection, connects afresh and reads the UID; the
// serial number is the UID read as a little-endian number. When the service
// was restarted or the reader went away since the reader was chosen, dc_card
// reaches the service again, chooses the reader again by the same port or filter
// and tries once more. dc_authentication loads the sector's remembered key
// into the reader and authenticates the sector's first block with key A
// (the legacy command when the reader does not know the general one).
// dc_read_hex and dc_write_hex read and write any block 0..255 (the card
// refuses blocks it does not have or may not give); they need no earlier
// authentication on this side, the card checks it. dc_beep sounds the
// reader's buzzer (msec is not used) and needs a card connection, as the
// command travels over it. dc_reset drops the card connection, resetting
// the card; dc_exit drops everything and forgets the keys.
//
// A PC/SC failure in a card step drops the card connection, so that the
// next dc_card connects again; the service gone also drops the connection
// to it.
// A refused command leaves the connection as it is. No call waits for a
// card or an event: each returns as soon as the service answers.
//
// Thread-safe: all state is guarded by one mutex (the member-card device
// never overlaps its calls anyway).
#pragma once

#include <winscard.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "reader/PcscCommands.h"
#include "reader/ReaderLibrary.h"

namespace kq {

class PcscReader : public ReaderLibrary {
 public:
  // `name_filter`: part of the reader's name, empty to choose by port.
  // `diagnostics` receives the reasons dc_init fails; it must outlive the
  // reader. Touches nothing until dc_init.
  explicit PcscReader(std::string name_filter, std::ostream& diagnostics = std::cerr);
  ~PcscReader() override;  // drops the card connection and the context

  PcscReader(const PcscReader&) = delete;
  PcscReader& operator=(const PcscReader&) = delete;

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
  // kNotOpen, kServiceGone, kReaderUnavailable and kReaderError.
  bool IsReaderFailure(int16_t status) const override {
    return status == pcsc::kNotOpen || status == pcsc::kServiceGone ||
           status == pcsc::kReaderUnavailable || status == pcsc::kReaderError;
  }

  const std::string& name_filter() const { return name_filter_; }

 private:
  bool IsOpen(int32_t handle) const REQUIRES(mutex_) {
    return open_handle_ != 0 && handle == open_handle_;
  }
  // Reaches the service and chooses the reader by port_ and name_filter_; on
  // failure `why` holds the line for the diagnostics.
  int16_t OpenContext(std::string& why) REQUIRES(mutex_);
  // Connects to the chosen reader's card, reaching the service first when there
  // is no context (or it is no longer valid).
  int16_t ConnectCard() REQUIRES(mutex_);
  // Sends `command` over the card connection. A PC/SC failure drops the
  // connection (and the context when the service is gone) and gives its status.
  int16_t Transmit(std::span<const uint8_t> command, pcsc::Bytes& response) REQUIRES(mutex_);
  // The status of a failed PC/SC card step, after dropping what it broke.
  int16_t CardFailure(LONG rv) REQUIRES(mutex_);
  void DisconnectCard(DWORD disposition) REQUIRES(mutex_);
  void DropContext() REQUIRES(mutex_);  // and the card connection

  const std::string name_filter_;
  std::ostream& diagnostics_;

  Mutex mutex_;
  int32_t open_handle_ GUARDED_BY(mutex_) = 0;  // 0 while closed
  int32_t last_handle_ GUARDED_BY(mutex_) = 0;
  int16_t port_ GUARDED_BY(mutex_) = 0;  // the port of the last dc_init
  std::array<std::optional<pcsc::Key>, pcsc::kSectorCount> keys_ GUARDED_BY(mutex_);
  std::optional<SCARDCONTEXT> context_ GUARDED_BY(mutex_);
  std::string reader_name_ GUARDED_BY(mutex_);          // chosen within context_
  std::optional<SCARDHANDLE> card_ GUARDED_BY(mutex_);  // the card connection
  DWORD protocol_ GUARDED_BY(mutex_) = 0;               // card_'s protocol
};

}  // namespace kq

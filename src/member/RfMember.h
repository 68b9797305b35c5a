// The Mifare Classic 1K member card on a contactless reader: hotel member
// cards in the configured sector under the transport key, Kavrin alliance
// cards in sector 11 under the system key.
//
// Every outcome is a line of the operation log; callers learn only true or
// false. A card number the 16-byte data block cannot hold exactly (more than
// 16 bytes, or a zero byte) is refused before any reader call. Thread-safety
// is the base class's: the reader operations run one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "member/BaseMember.h"

namespace kq {

class ReaderLibrary;
class TOption;
class TLogFile;
class TServerEvents;

class TRfMember : public TBaseMember {
 public:
  // `option` is read afresh on every operation; `show_option` shows the
  // reader settings dialog (supplied by the window layer; may be empty).
  // `events` (may be null) is told the outcome of each OpenPort, WriteCard
  // and ReadCard as a device operation (PartOperation kDevice): failed when
  // the reader did not open or is not open, or the reader library says a
  // status is the reader's own failure (IsReaderFailure); a missing or
  // foreign card is no failure of the device.
  TRfMember(std::shared_ptr<TOption> option, std::shared_ptr<TLogFile> log,
            std::shared_ptr<ReaderLibrary> reader, std::function<void()> show_option = {},
            std::shared_ptr<TServerEvents> events = nullptr);

  // The reader handle: 0 before the first open, the value of the last
  // dc_init after each OpenPort, -1 after ClosePort released the reader.
  // Safe from any thread.
  int32_t ReaderHandle() const { return reader_handle_.load(); }

  static constexpr const char* TransportKey = "FFFFFFFFFFFF";
  static constexpr const char* SystemKey = "A3C95E17B04D";
  static constexpr int KavrinSector = 11;

 protected:
  void DoShowOption() override;
  bool DoOpenPort() override;
  bool DoClosePort() override;
  bool DoIsAvailable() override;
  void DoBeep() override;
  bool DoWriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                   const std::string& Extra3, int32_t Channel) override;
  bool DoReadCard(bool Flag, TReadCardResult& outputs, int32_t Channel) override;

 private:
  // The authentication step under every card operation: loads `key` (12
  // hexadecimal characters) for `sector`, selects the card afresh (logging
  // "寻卡失败" when none answers) and authenticates the sector. True when the
  // sector is open.
  bool LoadKeyAndAuthenticate(const char* key, int32_t sector);
  // LoadKeyAndAuthenticate with SystemKey, or with TransportKey.
  bool AuthenticateSector(bool UseSystemKey, int32_t sector);
  // Makes sector 11 open with SystemKey, installing the alliance trailer on a
  // sector that still opens with TransportKey; leaves the sector authenticated.
  bool PrepareKavrinSector();
  // Reads `block` and decodes it into outputs.CardNo, logging `success` or
  // `failure` (UTF-8 texts) with the card number or the status.
  bool ReadCardNoBlock(int block, std::string_view success, std::string_view failure,
                       TReadCardResult& outputs);
  // One log line: `message` (UTF-8 in the source, GBK in the log) followed by
  // `tail` (already GBK).
  void Log(std::string_view message, std::string_view tail = {});
  // A reader call's status: when it is the reader's own failure, the card
  // operation under way counts as a failed device operation.
  int16_t Checked(int16_t status);
  // Tells the events how the card operation that began with
  // `reader_failed_` cleared has ended.
  void ReportCardOperation();

  std::shared_ptr<TOption> option_;
  std::shared_ptr<TLogFile> log_;
  std::shared_ptr<ReaderLibrary> reader_;
  std::function<void()> show_option_;
  const std::shared_ptr<TServerEvents> events_;
  // The card operation under way met a failure of the reader (under the
  // device's lock, as every card operation).
  bool reader_failed_ = false;
  // Written by the reader operations (under the device's lock), read by them
  // and by ReaderHandle.
  std::atomic<int32_t> reader_handle_{0};
};

}  // namespace kq

// The Mifare Classic 1K member card on a contactless reader: hotel member
// cards in the configured sector under the transport key, Kavrin alliance
// cards in sector 11 under the system key.
#pragma once

#include <functional>
#include <memory>

#include "member/BaseMember.h"

namespace kq {

class ReaderLibrary;
class TOption;
class TLogFile;

class TRfMember : public TBaseMember {
 public:
  // `option` is read afresh on every operation; `show_option` shows the
  // reader settings dialog (supplied by the window layer; may be empty).
  TRfMember(std::shared_ptr<TOption> option, std::shared_ptr<TLogFile> log,
            std::shared_ptr<ReaderLibrary> reader, std::function<void()> show_option = {});

  static constexpr const char* TransportKey = "FFFFFFFFFFFF";
  static constexpr const char* SystemKey = "A3C95E17B04D";
  static constexpr int KavrinSector = 11;

 protected:
  void DoShowOption() override;
  bool DoOpenPort() override;
  bool DoClosePort() override;
  bool DoIsAvailable() override;
  void DoBeep() override;
  bool DoWriteCard(const std::string& CardNo, const std::string& Extra1,
                   const std::string& Extra2, const std::string& Extra3,
                   int32_t Channel) override;
  bool DoReadCard(bool Flag, TReadCardResult& outputs, int32_t Channel) override;

 private:
  std::shared_ptr<TOption> option_;
  std::shared_ptr<TLogFile> log_;
  std::shared_ptr<ReaderLibrary> reader_;
  std::function<void()> show_option_;
};

}  // namespace kq

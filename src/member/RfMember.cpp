#include "member/RfMember.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "events/ServerEvents.h"
#include "log/LogFile.h"
#include "reader/HexText.h"
#include "reader/ReaderLibrary.h"
#include "settings/Option.h"
#include "text/TextConversion.h"

namespace kq {

namespace {

constexpr int32_t kBaud = 115200;
constexpr uint16_t kBeepTime = 10;
constexpr uint8_t kKeyMode = 0;   // key A
constexpr uint8_t kCardMode = 1;  // every card in the field
constexpr size_t kBlockBytes = 16;
constexpr size_t kBlockHexLength = 2 * kBlockBytes;

// Sector 11 of an alliance card: key A, access bytes and user byte of the
// transport configuration, key B.
constexpr const char* kKavrinTrailer = "A3C95E17B04DFF078069A3C95E17B04D";
constexpr int kKavrinTrailerBlock = 47;
constexpr int kKavrinDataBlock = 44;

// The first block of `sector`. A sector too large or too small to have one
// gives a block number no card has, so the reader refuses it.
int FirstBlockOf(int32_t sector) {
  const int64_t block = static_cast<int64_t>(sector) * 4;
  if (block > INT_MAX) return INT_MAX;
  if (block < INT_MIN) return INT_MIN;
  return static_cast<int>(block);
}

// The card number as block text: two upper-case hexadecimal digits per byte,
// "00" for the positions after its end. The caller has checked that it fits.
std::string EncodeCardNo(const std::string& card_no) {
  std::string bytes = card_no;
  bytes.resize(kBlockBytes, '\0');
  return ToHex(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A card number the 16-byte block holds exactly: at most 16 bytes and no zero
// byte (a zero byte would end the number when it is read back).
bool FitsBlock(const std::string& card_no) {
  return card_no.size() <= kBlockBytes && card_no.find('\0') == std::string::npos;
}

std::string StatusText(int16_t status) { return std::to_string(status); }

}  // namespace

TRfMember::TRfMember(std::shared_ptr<TOption> option, std::shared_ptr<TLogFile> log,
                     std::shared_ptr<ReaderLibrary> reader, std::function<void()> show_option,
                     std::shared_ptr<TServerEvents> events)
    : option_(std::move(option)),
      log_(std::move(log)),
      reader_(std::move(reader)),
      show_option_(std::move(show_option)),
      events_(std::move(events)) {}

int16_t TRfMember::Checked(int16_t status) {
  if (status != 0 && reader_->IsReaderFailure(status)) reader_failed_ = true;
  return status;
}

void TRfMember::ReportCardOperation() {
  if (!events_) return;
  if (reader_handle_.load() <= 0) reader_failed_ = true;
  events_->PartOperation(ServerPart::kDevice, !reader_failed_,
                         reader_failed_ ? "the card reader does not answer" : "");
}

void TRfMember::DoShowOption() {
  if (show_option_) show_option_();
}

bool TRfMember::DoOpenPort() {
  const std::string port_name = option_->PortName.Get();
  const int32_t port = option_->GetPortNo();
  const int32_t handle = reader_->dc_init(static_cast<int16_t>(port), kBaud);
  reader_handle_.store(handle);
  if (handle < 0) {
    Log("卡设备打开失败:", port_name);
    if (events_) events_->PartOperation(ServerPart::kDevice, false, "the card reader did not open");
    return false;
  }
  DoBeep();
  Log("卡设备打开成功:", port_name);
  if (events_) events_->PartOperation(ServerPart::kDevice, true, "");
  return true;
}

// A reader that was opened is reset and released (results not examined);
// otherwise no reader call is made.
bool TRfMember::DoClosePort() {
  const int32_t handle = reader_handle_.load();
  if (handle > 0) {
    reader_->dc_reset(handle, 10);
    reader_->dc_exit(handle);
    reader_handle_.store(-1);
  }
  return true;
}

bool TRfMember::DoIsAvailable() { return true; }

void TRfMember::DoBeep() { reader_->dc_beep(reader_handle_.load(), kBeepTime); }

bool TRfMember::LoadKeyAndAuthenticate(const char* key, int32_t sector) {
  const int32_t handle = reader_handle_.load();
  if (Checked(reader_->dc_load_key_hex(handle, kKeyMode, sector, key)) != 0) return false;
  uint32_t serial = 0;
  if (Checked(reader_->dc_card(handle, kCardMode, &serial)) != 0) {
    Log("寻卡失败");
    return false;
  }
  return Checked(reader_->dc_authentication(handle, kKeyMode, sector)) == 0;
}

bool TRfMember::AuthenticateSector(bool UseSystemKey, int32_t sector) {
  return LoadKeyAndAuthenticate(UseSystemKey ? SystemKey : TransportKey, sector);
}

bool TRfMember::PrepareKavrinSector() {
  if (LoadKeyAndAuthenticate(TransportKey, KavrinSector)) {
    // Blank in this sector: install the system key.
    if (Checked(reader_->dc_write_hex(reader_handle_.load(), kKavrinTrailerBlock,
                                      kKavrinTrailer)) != 0) {
      Log("对空白卡修改扇区密码出错!");
      return false;
    }
    return LoadKeyAndAuthenticate(SystemKey, KavrinSector);
  }
  if (LoadKeyAndAuthenticate(SystemKey, KavrinSector)) return true;
  Log("密码校验失败，非Kavrin卡");
  return false;
}

namespace {

// Reports the card operation of `member` when it ends, however it returns.
template <typename Report>
struct AtEnd {
  Report report;
  ~AtEnd() { report(); }
};
template <typename Report>
AtEnd(Report) -> AtEnd<Report>;

}  // namespace

bool TRfMember::DoWriteCard(const std::string& CardNo, const std::string& /*Extra1*/,
                            const std::string& /*Extra2*/, const std::string& /*Extra3*/,
                            int32_t Channel) {
  reader_failed_ = false;
  const AtEnd report{[this] { ReportCardOperation(); }};
  // Refused before the card is touched: the card would hold another number
  // than the one the caller is told was written.
  if (!FitsBlock(CardNo)) {
    Log("卡号无效,拒绝写卡:", CardNo);
    return false;
  }
  const std::string block_text = EncodeCardNo(CardNo);
  if (Channel == KavrinSector) {
    if (!PrepareKavrinSector()) {
      Log("初始化卡Kavrin卡错误");
      return false;
    }
    const int16_t status =
        Checked(reader_->dc_write_hex(reader_handle_.load(), kKavrinDataBlock, block_text.c_str()));
    if (status != 0) {
      Log("写Kavrin卡失败:", StatusText(status));
      return false;
    }
    DoBeep();
    Log("写Kavrin卡成功,卡号为:", CardNo);
    return true;
  }
  const int32_t sector = option_->Sector.Get();
  if (!AuthenticateSector(false, sector)) {
    Log("校验酒店卡错误");
    return false;
  }
  const int16_t status = Checked(
      reader_->dc_write_hex(reader_handle_.load(), FirstBlockOf(sector), block_text.c_str()));
  if (status != 0) {
    Log("写酒店卡失败:", StatusText(status));
    return false;
  }
  DoBeep();
  Log("写酒店卡成功,卡号为:", CardNo);
  return true;
}

bool TRfMember::ReadCardNoBlock(int block, std::string_view success, std::string_view failure,
                                TReadCardResult& outputs) {
  char buffer[kBlockHexLength + 1] = {};
  const int16_t status = Checked(reader_->dc_read_hex(reader_handle_.load(), block, buffer));
  if (status != 0) {
    Log(failure, StatusText(status));
    return false;
  }
  DoBeep();
  unsigned char bytes[kBlockBytes] = {};
  reader_->a_hex(buffer, bytes, static_cast<int16_t>(kBlockHexLength));
  size_t length = 0;
  while (length < kBlockBytes && bytes[length] != 0) ++length;
  outputs.CardNo.assign(reinterpret_cast<const char*>(bytes), length);
  Log(success, outputs.CardNo);
  return true;
}

bool TRfMember::DoReadCard(bool /*Flag*/, TReadCardResult& outputs, int32_t Channel) {
  reader_failed_ = false;
  const AtEnd report{[this] { ReportCardOperation(); }};
  outputs = TReadCardResult{};
  const int32_t sector = option_->Sector.Get();
  if (option_->IsTwoChannelCard.Get()) {
    if (AuthenticateSector(true, KavrinSector)) {
      return ReadCardNoBlock(kKavrinDataBlock,
                             "读Kavrin卡成功,卡号为:", "读Kavrin卡失败:", outputs);
    }
    Log("不是Kavrin卡,开始读酒店卡");
    if (AuthenticateSector(false, sector)) {
      return ReadCardNoBlock(FirstBlockOf(sector),
                             "读酒店卡成功,卡号为:", "读酒店卡失败:", outputs);
    }
    Log("密码校验失败，非系统卡或者卡片已损坏");
    return false;
  }
  if (Channel == KavrinSector || option_->IsKavrinCard.Get()) {
    if (!AuthenticateSector(true, KavrinSector)) {
      Log("不是Kavrin卡");
      return false;
    }
    return ReadCardNoBlock(kKavrinDataBlock, "读Kavrin卡成功,卡号为:", "读Kavrin卡失败:", outputs);
  }
  if (!AuthenticateSector(false, sector)) {
    Log("密码校验失败，非本系统卡或者卡片已损坏");
    return false;
  }
  return ReadCardNoBlock(FirstBlockOf(sector), "读酒店卡成功,卡号为:", "读酒店卡失败:", outputs);
}

void TRfMember::Log(std::string_view message, std::string_view tail) {
  log_->WriteLog(LocalFromUtf8(message) + LocalText(std::string(tail)));
}

}  // namespace kq

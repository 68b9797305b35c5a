#include "reader/PcscReader.h"

#include <climits>
#include <cstring>
#include <utility>

#include "reader/HexText.h"
#include "reader/PcscSystem.h"

namespace kq {

namespace {

// The longest response: 256 data bytes and the status word.
constexpr DWORD kMaxResponse = 258;

}  // namespace

PcscReader::PcscReader(std::string name_filter, std::ostream& diagnostics)
    : name_filter_(std::move(name_filter)), diagnostics_(diagnostics) {}

PcscReader::~PcscReader() {
  MutexLock lock(&mutex_);
  DropContext();
}

int32_t PcscReader::dc_init(int16_t port, int32_t /*baud*/) {
  MutexLock lock(&mutex_);
  DropContext();
  open_handle_ = 0;
  keys_ = {};
  port_ = port;
  std::string why;
  if (OpenContext(why) != 0) {
    diagnostics_ << why << std::endl;
    return -1;
  }
  last_handle_ = last_handle_ == INT32_MAX ? 1 : last_handle_ + 1;
  open_handle_ = last_handle_;
  return open_handle_;
}

int16_t PcscReader::dc_exit(int32_t handle) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  DropContext();
  open_handle_ = 0;
  keys_ = {};
  return 0;
}

int16_t PcscReader::dc_reset(int32_t handle, uint16_t /*msec*/) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  DisconnectCard(SCARD_RESET_CARD);
  return 0;
}

int16_t PcscReader::dc_beep(int32_t handle, uint16_t /*msec*/) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  if (!card_) return pcsc::kNoCard;
  pcsc::Bytes response;
  if (const int16_t status = Transmit(pcsc::Buzzer(), response); status != 0) return status;
  return pcsc::StatusOf(pcsc::Step::kBuzzer, response);
}

int16_t PcscReader::dc_load_key_hex(int32_t handle, uint8_t mode, int sector, const char* key) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  const std::optional<pcsc::Key> bytes = pcsc::ParseKey(key);
  if (mode != 0 || !pcsc::FirstBlockOfSector(sector) || !bytes) return pcsc::kBadArgument;
  keys_[sector] = *bytes;
  return 0;
}

int16_t PcscReader::dc_card(int32_t handle, uint8_t mode, uint32_t* serial) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  DisconnectCard(SCARD_LEAVE_CARD);
  if (mode > 1) return pcsc::kBadArgument;
  int16_t status = ConnectCard();
  if (status == pcsc::kServiceGone || status == pcsc::kReaderUnavailable) {
    // The service restarted or the reader was plugged again: choose it afresh.
    DropContext();
    status = ConnectCard();
  }
  if (status != 0) return status;
  pcsc::Bytes response;
  if (status = Transmit(pcsc::GetUid(), response); status != 0) return status;
  if (status = pcsc::StatusOf(pcsc::Step::kUid, response); status != 0) {
    DisconnectCard(SCARD_LEAVE_CARD);
    return status;
  }
  if (serial != nullptr) *serial = pcsc::SerialOfUid(pcsc::DataOf(response));
  return 0;
}

int16_t PcscReader::dc_authentication(int32_t handle, uint8_t mode, int sector) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  const std::optional<int> block = pcsc::FirstBlockOfSector(sector);
  if (mode != 0 || !block) return pcsc::kBadArgument;
  if (!card_) return pcsc::kNoCard;
  if (!keys_[sector]) return pcsc::kAuthenticationFailed;
  pcsc::Bytes response;
  if (int16_t status = Transmit(pcsc::LoadKey(*keys_[sector]), response); status != 0) {
    return status;
  }
  if (int16_t status = pcsc::StatusOf(pcsc::Step::kLoadKey, response); status != 0) return status;
  if (int16_t status = Transmit(*pcsc::GeneralAuthenticate(*block), response); status != 0) {
    return status;
  }
  if (pcsc::IsUnsupported(response)) {
    if (int16_t status = Transmit(*pcsc::LegacyAuthenticate(*block), response); status != 0) {
      return status;
    }
  }
  return pcsc::StatusOf(pcsc::Step::kAuthenticate, response);
}

int16_t PcscReader::dc_read_hex(int32_t handle, int block, char* data) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  const std::optional<pcsc::Bytes> command = pcsc::ReadBinary(block);
  if (data == nullptr || !command) return pcsc::kBadArgument;
  if (!card_) return pcsc::kNoCard;
  pcsc::Bytes response;
  if (int16_t status = Transmit(*command, response); status != 0) return status;
  if (int16_t status = pcsc::StatusOf(pcsc::Step::kRead, response); status != 0) return status;
  const std::string hex = ToHex(pcsc::DataOf(response));
  std::memcpy(data, hex.c_str(), hex.size() + 1);
  return 0;
}

int16_t PcscReader::dc_write_hex(int32_t handle, int block, const char* data) {
  MutexLock lock(&mutex_);
  if (!IsOpen(handle)) return pcsc::kNotOpen;
  const std::optional<pcsc::BlockData> bytes = pcsc::ParseBlock(data);
  if (!bytes) return pcsc::kBadArgument;
  const std::optional<pcsc::Bytes> command = pcsc::UpdateBinary(block, *bytes);
  if (!command) return pcsc::kBadArgument;
  if (!card_) return pcsc::kNoCard;
  pcsc::Bytes response;
  if (int16_t status = Transmit(*command, response); status != 0) return status;
  return pcsc::StatusOf(pcsc::Step::kWrite, response);
}

int16_t PcscReader::a_hex(const char* hex, unsigned char* bytes, int16_t length) {
  return HexCallToBytes(hex, bytes, length) ? 0 : pcsc::kBadArgument;
}

int16_t PcscReader::OpenContext(std::string& why) {
  SCARDCONTEXT context = 0;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rv != SCARD_S_SUCCESS) {
    const int16_t status = pcsc::StatusForPcscError(rv);
    why = (status == pcsc::kServiceGone
               ? std::string("pcsc: cannot reach ") + pcsc::kServiceName + " ("
               : std::string("pcsc: cannot open a PC/SC context (")) +
          pcsc::ErrorText(rv) + ")";
    return status;
  }
  std::vector<std::string> readers;
  rv = pcsc::ListReaderNames(context, readers);
  if (rv != SCARD_S_SUCCESS) {
    SCardReleaseContext(context);
    why = "pcsc: cannot list the readers (" + pcsc::ErrorText(rv) + ")";
    return pcsc::StatusForPcscError(rv);
  }
  const std::optional<size_t> chosen = pcsc::ChooseReader(readers, port_, name_filter_);
  if (!chosen) {
    SCardReleaseContext(context);
    why = pcsc::NoReaderMessage(port_, name_filter_, readers);
    return pcsc::kReaderUnavailable;
  }
  context_ = context;
  reader_name_ = readers[*chosen];
  return 0;
}

int16_t PcscReader::ConnectCard() {
  if (context_ && SCardIsValidContext(*context_) != SCARD_S_SUCCESS) DropContext();
  if (!context_) {
    std::string why;  // dc_init alone reports why
    if (const int16_t status = OpenContext(why); status != 0) return status;
  }
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  const LONG rv = pcsc::ConnectReader(*context_, reader_name_, &card, &protocol);
  if (rv != SCARD_S_SUCCESS) return CardFailure(rv);
  card_ = card;
  protocol_ = protocol;
  return 0;
}

int16_t PcscReader::Transmit(std::span<const uint8_t> command, pcsc::Bytes& response) {
  response.assign(kMaxResponse, 0);
  DWORD length = kMaxResponse;
  const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  const LONG rv = SCardTransmit(*card_, pci, command.data(), static_cast<DWORD>(command.size()),
                                nullptr, response.data(), &length);
  if (rv != SCARD_S_SUCCESS) {
    response.clear();
    return CardFailure(rv);
  }
  response.resize(length);
  return 0;
}

int16_t PcscReader::CardFailure(LONG rv) {
  const int16_t status = pcsc::StatusForPcscError(rv);
  if (status == pcsc::kServiceGone) {
    DropContext();
  } else {
    DisconnectCard(SCARD_LEAVE_CARD);
  }
  return status;
}

void PcscReader::DisconnectCard(DWORD disposition) {
  if (!card_) return;
  SCardDisconnect(*card_, disposition);
  card_.reset();
  protocol_ = 0;
}

void PcscReader::DropContext() {
  DisconnectCard(SCARD_LEAVE_CARD);
  if (!context_) return;
  SCardReleaseContext(*context_);
  context_.reset();
  reader_name_.clear();
}

}  // namespace kq

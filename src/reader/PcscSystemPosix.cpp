#include "reader/PcscSystem.h"

#include "reader/PcscCommands.h"

namespace kq::pcsc {

const char* const kServiceName = "pcscd";

LONG ListReaderNames(SCARDCONTEXT context, std::vector<std::string>& readers) {
  readers.clear();
  char* list = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  const LONG rv = SCardListReaders(context, nullptr, reinterpret_cast<char*>(&list), &length);
  if (rv == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
  if (rv != SCARD_S_SUCCESS) return rv;
  if (list != nullptr) {
    readers = ParseReaderList(std::string_view(list, length));
    SCardFreeMemory(context, list);
  }
  return SCARD_S_SUCCESS;
}

LONG ConnectReader(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE* card,
                   DWORD* protocol) {
  return SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, card, protocol);
}

std::string ErrorText(LONG rv) { return pcsc_stringify_error(rv); }

}  // namespace kq::pcsc

#include <windows.h>
// windows.h first: winscard.h needs its types.
#include "reader/PcscSystem.h"

#include <cstdio>

#include "platform/FileNames.h"
#include "platform/SystemError.h"
#include "reader/PcscCommands.h"

namespace kq::pcsc {

const char* const kServiceName = "the Smart Card service";

LONG ListReaderNames(SCARDCONTEXT context, std::vector<std::string>& readers) {
  readers.clear();
  wchar_t* list = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  const LONG rv = SCardListReadersW(context, nullptr, reinterpret_cast<wchar_t*>(&list), &length);
  if (rv == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
  if (rv != SCARD_S_SUCCESS) return rv;
  if (list != nullptr) {
    // The names end each in a zero character, the list in an empty name;
    // as UTF-8 they split the same way.
    readers = ParseReaderList(platform::Utf8Name(std::wstring_view(list, length)));
    SCardFreeMemory(context, list);
  }
  return SCARD_S_SUCCESS;
}

LONG ConnectReader(SCARDCONTEXT context, const std::string& reader, SCARDHANDLE* card,
                   DWORD* protocol) {
  return SCardConnectW(context, platform::WideName(reader).c_str(), SCARD_SHARE_SHARED,
                       SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, card, protocol);
}

std::string ErrorText(LONG rv) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
  const std::string text = platform::WindowsErrorText(static_cast<unsigned long>(rv));
  // Without a text of the system's, WindowsErrorText names the code in decimal.
  if (text.rfind("Windows error ", 0) == 0) return std::string("error ") + code;
  return text + " (" + code + ")";
}

}  // namespace kq::pcsc

// A stand-in for Windows' winscard.dll in the tests: the Smart Card service
// calls the PC/SC backend makes, served from files in the folder that
// KQ_FAKE_WINSCARD_DIR names, so that the Windows build's PC/SC path runs
// end to end where no service answers: under Wine, whose own winscard.dll
// has nothing behind it, and on a Windows without a reader.
//
// The folder holds:
//   readers     one line per reader, in list order: its name (UTF-8), a
//               tab, the path of the card file lying on it (no file, no card)
//   stopped     present while the service is stopped: every call fails with
//               SCARD_E_NO_SERVICE
//   generation  a number raised at each start of the service: contexts and
//               connections of an earlier start are no longer valid
// No folder named is a service that is not running. The cards answer as
// the virtual card behind vpcd does (VpcdCard): each connection powers the
// card on afresh.
//
// Thread-safe: one mutex over the contexts and connections.
#include <windows.h>
// The data this library exports, declared by winscard.h.
#define WINSCARDDATA __declspec(dllexport)
#include <winscard.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "vpcd/VpcdCard.h"

#define FAKE_API extern "C" __declspec(dllexport)

FAKE_API const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
FAKE_API const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
FAKE_API const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

namespace {

struct Reader {
  std::string name;
  std::string card_path;
};

struct Connection {
  SCARDCONTEXT context;
  unsigned long generation;
  std::unique_ptr<kq::VpcdCard> card;
};

struct State {
  std::mutex mutex;
  std::map<SCARDCONTEXT, unsigned long> contexts;  // to the service's generation
  std::map<SCARDHANDLE, Connection> connections;
  ULONG_PTR next_handle = 0x1000;
};

State& TheState() {
  static State state;
  return state;
}

std::string Folder() {
  const char* folder = std::getenv("KQ_FAKE_WINSCARD_DIR");
  return folder != nullptr ? folder : "";
}

std::optional<std::string> ReadAll(const std::string& path) {
  kq::platform::File file = kq::platform::File::Open(path, kq::platform::OpenMode::kRead);
  if (!file.is_open()) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (int64_t n; (n = file.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// The generation of the running service; nullopt while it is not running.
std::optional<unsigned long> RunningGeneration() {
  const std::string folder = Folder();
  if (folder.empty() || ReadAll(folder + "/stopped")) return std::nullopt;
  const std::optional<std::string> generation = ReadAll(folder + "/generation");
  return generation ? std::strtoul(generation->c_str(), nullptr, 10) : 0;
}

std::vector<Reader> Readers() {
  std::vector<Reader> readers;
  const std::string list = ReadAll(Folder() + "/readers").value_or("");
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = list.substr(start, end - start);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) readers.push_back({line.substr(0, tab), line.substr(tab + 1)});
    start = end + 1;
  }
  return readers;
}

// SCARD_S_SUCCESS when `context` is a context of the running service.
LONG CheckContext(const State& state, SCARDCONTEXT context) {
  const std::optional<unsigned long> generation = RunningGeneration();
  if (!generation) return SCARD_E_NO_SERVICE;
  const auto found = state.contexts.find(context);
  if (found == state.contexts.end() || found->second != *generation) return SCARD_E_INVALID_HANDLE;
  return SCARD_S_SUCCESS;
}

}  // namespace

FAKE_API LONG WINAPI SCardEstablishContext(DWORD /*scope*/, LPCVOID /*reserved1*/,
                                           LPCVOID /*reserved2*/, LPSCARDCONTEXT context) {
  if (context == nullptr) return SCARD_E_INVALID_PARAMETER;
  const std::optional<unsigned long> generation = RunningGeneration();
  if (!generation) return SCARD_E_NO_SERVICE;
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  *context = state.next_handle++;
  state.contexts[*context] = *generation;
  return SCARD_S_SUCCESS;
}

FAKE_API LONG WINAPI SCardReleaseContext(SCARDCONTEXT context) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.contexts.erase(context) == 0) return SCARD_E_INVALID_HANDLE;
  std::erase_if(state.connections,
                [&](const auto& entry) { return entry.second.context == context; });
  return SCARD_S_SUCCESS;
}

FAKE_API LONG WINAPI SCardIsValidContext(SCARDCONTEXT context) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return CheckContext(state, context) == SCARD_S_SUCCESS ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

FAKE_API LONG WINAPI SCardListReadersW(SCARDCONTEXT context, LPCWSTR /*groups*/, LPWSTR readers,
                                       LPDWORD length) {
  if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (const LONG rv = CheckContext(state, context); rv != SCARD_S_SUCCESS) return rv;
  std::wstring list;
  for (const Reader& reader : Readers()) {
    list += kq::platform::WideName(reader.name);
    list.push_back(L'\0');
  }
  if (list.empty()) return SCARD_E_NO_READERS_AVAILABLE;
  list.push_back(L'\0');
  const DWORD size = static_cast<DWORD>(list.size());
  if (readers != nullptr && *length == SCARD_AUTOALLOCATE) {
    wchar_t* copy = new wchar_t[size];
    std::memcpy(copy, list.data(), size * sizeof(wchar_t));
    *reinterpret_cast<wchar_t**>(readers) = copy;
  } else if (readers != nullptr) {
    if (*length < size) {
      *length = size;
      return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(readers, list.data(), size * sizeof(wchar_t));
  }
  *length = size;
  return SCARD_S_SUCCESS;
}

FAKE_API LONG WINAPI SCardFreeMemory(SCARDCONTEXT /*context*/, LPCVOID memory) {
  delete[] static_cast<const wchar_t*>(memory);
  return SCARD_S_SUCCESS;
}

FAKE_API LONG WINAPI SCardConnectW(SCARDCONTEXT context, LPCWSTR reader, DWORD /*share*/,
                                   DWORD protocols, LPSCARDHANDLE card, LPDWORD protocol) {
  if (reader == nullptr || card == nullptr || protocol == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  if ((protocols & SCARD_PROTOCOL_T1) == 0) return SCARD_E_PROTO_MISMATCH;
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (const LONG rv = CheckContext(state, context); rv != SCARD_S_SUCCESS) return rv;
  const std::string name = kq::platform::Utf8Name(reader);
  for (const Reader& listed : Readers()) {
    if (listed.name != name) continue;
    auto virtual_card = std::make_unique<kq::VpcdCard>(listed.card_path);
    const uint8_t power_on = 1;
    if (virtual_card->Handle({&power_on, 1}).card_gone) return SCARD_E_NO_SMARTCARD;
    *card = state.next_handle++;
    *protocol = SCARD_PROTOCOL_T1;
    state.connections[*card] = {context, state.contexts[context], std::move(virtual_card)};
    return SCARD_S_SUCCESS;
  }
  return SCARD_E_UNKNOWN_READER;
}

FAKE_API LONG WINAPI SCardDisconnect(SCARDHANDLE card, DWORD /*disposition*/) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.connections.erase(card) == 1 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

FAKE_API LONG WINAPI SCardTransmit(SCARDHANDLE card, LPCSCARD_IO_REQUEST /*send_pci*/,
                                   LPCBYTE command, DWORD command_length,
                                   LPSCARD_IO_REQUEST /*receive_pci*/, LPBYTE response,
                                   LPDWORD response_length) {
  if (command == nullptr || response == nullptr || response_length == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::optional<unsigned long> generation = RunningGeneration();
  if (!generation) return SCARD_E_NO_SERVICE;
  const auto found = state.connections.find(card);
  if (found == state.connections.end() || found->second.generation != *generation) {
    return SCARD_E_INVALID_HANDLE;
  }
  const kq::VpcdCard::Answer answer = found->second.card->Handle({command, command_length});
  if (answer.card_gone) return SCARD_W_REMOVED_CARD;
  if (answer.bytes.size() > *response_length) return SCARD_E_INSUFFICIENT_BUFFER;
  std::memcpy(response, answer.bytes.data(), answer.bytes.size());
  *response_length = static_cast<DWORD>(answer.bytes.size());
  return SCARD_S_SUCCESS;
}

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "pcsc/PcscTestBench.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "reader/MifareCardFile.h"
#include "support/Environment.h"

namespace kq::test {

namespace {

std::string ReaderName(size_t index) {
  return "Virtual PCD 00 " + std::string(index < 10 ? "0" : "") + std::to_string(index);
}

// The name of the servers' copy of kqinterface.
constexpr wchar_t kProgram[] = L"kqinterface-pcsc-bench.exe";

}  // namespace

PcscTestBench::PcscTestBench(std::vector<std::string> card_paths)
    : reader_count_(card_paths.size()), card_paths_(std::move(card_paths)) {
  std::string readers;
  for (size_t i = 0; i < card_paths_.size(); ++i) {
    readers += ReaderName(i) + "\t" + card_paths_[i] + "\n";
  }
  WriteFile(dir_.File("readers"), readers);
  WriteFile(dir_.File("generation"), "0");
  // Windows takes a DLL a program imports from the program's folder first,
  // so the servers run a copy of kqinterface beside the stand-in. Wine takes
  // its own winscard.dll all the same unless the program's settings ask for
  // the native one first; they are keyed on the program's name, which is
  // the copy's own. (On Windows the key is not read.)
  namespace fs = std::filesystem;
  const fs::path bin = platform::WideName(dir_.File("bin"));
  std::error_code error;
  fs::create_directory(bin, error);
  fs::copy_file(platform::WideName(BinaryPath("kqinterface")), bin / kProgram, error);
  if (!error) fs::copy_file(platform::WideName(FAKE_WINSCARD_DLL), bin / L"winscard.dll", error);
  if (error) {
    Fail("cannot put kqinterface beside the stand-in winscard.dll " FAKE_WINSCARD_DLL ": " +
         error.message());
    return;
  }
  const wchar_t native_first[] = L"native,builtin";
  const LSTATUS status = RegSetKeyValueW(
      HKEY_CURRENT_USER,
      (std::wstring(L"Software\\Wine\\AppDefaults\\") + kProgram + L"\\DllOverrides").c_str(),
      L"winscard", REG_SZ, native_first, sizeof native_first);
  if (status != ERROR_SUCCESS) {
    Fail("cannot ask Wine for the stand-in winscard.dll: " + platform::WindowsErrorText(status));
    return;
  }
  SetEnv("KQ_FAKE_WINSCARD_DIR", dir_.path());
  SetEnv("KQ_TEST_INTERFACE", platform::Utf8Name((bin / kProgram).wstring()));
}

PcscTestBench::~PcscTestBench() {
  UnsetEnv("KQ_TEST_INTERFACE");
  UnsetEnv("KQ_FAKE_WINSCARD_DIR");
}

bool PcscTestBench::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  return false;
}

std::vector<std::string> PcscTestBench::Readers() {
  if (FileExists(dir_.File("stopped"))) return {};
  std::vector<std::string> names;
  for (size_t i = 0; i < reader_count_; ++i) names.push_back(ReaderName(i));
  return names;
}

// The stand-in looks at the card file at every call: what lies there now
// is what the next call sees.
bool PcscTestBench::WaitForCard(size_t index, bool present, std::chrono::milliseconds /*limit*/) {
  if (index >= card_paths_.size()) return false;
  return MifareCardFile::Load(card_paths_[index]).has_value() == present;
}

void PcscTestBench::StopReaderService() { WriteFile(dir_.File("stopped"), ""); }

bool PcscTestBench::StartReaderService() {
  WriteFile(dir_.File("generation"), std::to_string(++generation_));
  if (!platform::RemoveFile(dir_.File("stopped"))) return Fail("cannot start the stand-in service");
  return true;
}

}  // namespace kq::test

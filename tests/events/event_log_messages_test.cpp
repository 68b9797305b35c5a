// Windows: kqinterface.exe, the event source's message file, holds the text
// of each kind of entry it writes to the Application event log, as Event
// Viewer reads it (FormatMessage on the file with the entry's string).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/FileNames.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

TEST(EventLogMessagesTest, KqinterfaceExeHoldsTheTextOfEveryKindOfEntry) {
  const std::wstring program = platform::WideName(BinaryPath("kqinterface"));
  const HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << BinaryPath("kqinterface");
  const std::wstring entry = L"device failure: \x8bfb\x5361\x5668 (reader)";
  for (const platform::SystemLogEvent event :
       {platform::SystemLogEvent::kStart, platform::SystemLogEvent::kStop,
        platform::SystemLogEvent::kFailure, platform::SystemLogEvent::kRecovery}) {
    SCOPED_TRACE(static_cast<int>(event));
    DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(entry.c_str())};
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        module, static_cast<DWORD>(event), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, reinterpret_cast<va_list*>(arguments));
    ASSERT_NE(length, 0u) << GetLastError();
    EXPECT_EQ(std::wstring(text, length), entry + L"\r\n");
    LocalFree(text);
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace kq::test

#endif  // _WIN32

/*
 * Tests TSysOption and TOption, which read their own keys from a shared Option.ini with Load and
 * write them back with Save. Integers accept decimal, hex with a 0x, $ or x prefix, and
 * surrounding quotes; anything unparsable or beyond 32 bits gives the field's default, and
 * booleans are any nonzero integer. Save edits the file in place, keeps foreign sections and
 * hand-written lines, appends missing keys in a fixed order and never writes operation keys such
 * as AllowedClients or LogGuestData. A failed Save throws a runtime_error naming the path, with
 * the reason nested; the file stays unchanged while the change stays in memory. GetPortNo maps
 * PortName to a reader number.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The message Save raises, or "" when it raises nothing.
std::string SaveError(const std::function<void()>& save) {
  // Only runtime_error is caught; any other exception escapes and fails the test.
  try {
    save();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// "0xFFFFFFFF" fits in 32 bits and reads as -1, while "0x123456789" needs 36 bits and falls back
// to 8883, the MemberPortNo default. Decimal does not wrap, so "2147483648" also falls back.
TEST(SettingsTest, IntegerSyntax) {
  struct Case {
    std::string value;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"0x22B3", 8883},
      {"0X22b4", 8884},
      {"\" 8884\"", 8884},
      {"8884a", 8883},
      {"$10", 16},
      {"x10", 16},
      {"X10", 16},
      {"-5", -5},
      {"+7", 7},
      {"0x", 8883},
      {"0", 0},
      {"", 8883},
      {"1 2", 8883},
      {"- 5", 8883},
      {"2147483647", INT32_MAX},
      {"2147483648", 8883},
      {"-2147483648", INT32_MIN},
      {"0xFFFFFFFF", -1},
      {"0x123456789", 8883},
      {"0x1G", 8883},
      {"'0x10'", 16},
      {"eight", 8883},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("MemberPortNo=" + c.value);
    const std::string path = dir.File("Option.ini");
    WriteFile(path, "[SysOption]\nMemberPortNo=" + c.value + "\n");
    TSysOption sys(path);
    sys.Load();
    EXPECT_EQ(sys.MemberPortNo.Get(), c.expected);
    // Save writes the loaded number in plain decimal, so a hex or quoted value is rewritten; for
    // example, 0x22B3 becomes 8883.
    sys.Save();
    EXPECT_NE(ReadFile(path).find("\nMemberPortNo=" + std::to_string(c.expected) + "\n"),
              std::string::npos)
        << ReadFile(path);
  }
}

// Any nonzero integer is true and saves as 1. Text that is not an integer, such as "true", reads
// as the default false and saves as 0.
TEST(SettingsTest, BooleansAreIntegers) {
  struct Case {
    std::string value;
    bool expected;
    const char* saved;
  };
  const std::vector<Case> cases = {
      {"2", true, "1"},  {"1", true, "1"},     {"-1", true, "1"}, {"0x10", true, "1"},
      {"0", false, "0"}, {"true", false, "0"}, {"", false, "0"},  {"0x0", false, "0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("IsKavrinCard=" + c.value);
    const std::string path = dir.File("Option.ini");
    WriteFile(path, "[MemberOption]\nIsKavrinCard=" + c.value + "\n");
    TOption option(path);
    option.Load();
    EXPECT_EQ(option.IsKavrinCard.Get(), c.expected);
    option.Save();
    EXPECT_NE(ReadFile(path).find(std::string("\nIsKavrinCard=") + c.saved + "\n"),
              std::string::npos);
  }
}

// Section names match without regard to case ([memberoption]), and TSysOption's doorlock fields
// come from [DoorlockOption]. Loading both classes from one file shows each key lands in its own
// field and no other.
TEST(SettingsTest, EveryKeyGoesToItsOwnField) {
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path,
            "[memberoption]\nPortName=USB3\nSector=9\nIsInputPwd=1\nIsKavrinCard=0\n"
            "IsTwoChannelCard=1\nCardTypeName=Other\n"
            "[SysOption]\nPassword=\"  secret \"\nDoorlockPortNo=1\nPolicePortNo=2\n"
            "MemberPortNo=3\nScanPortNo=4\nAllowedClients=10.0.0.0/8, ::1\nLogKeepDays=30\n"
            "LogRollsDaily=1\nRequestTimeoutSeconds=5\nMaxConnectionsPerClient=7\n"
            "LogGuestData=masked\nSystemLog=1\n"
            "[DoorlockOption]\nDelayMinutes=-5\nDelayMinutes2=6\nUseNativeDoorlockDb=1\n"
            "SaveDoorlockRecord=0\n");
  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.Password.Get(), "  secret ");
  EXPECT_EQ(sys.DoorlockPortNo.Get(), 1);
  EXPECT_EQ(sys.PolicePortNo.Get(), 2);
  EXPECT_EQ(sys.MemberPortNo.Get(), 3);
  EXPECT_EQ(sys.ScanPortNo.Get(), 4);
  EXPECT_EQ(sys.DelayMinutes.Get(), -5);
  EXPECT_EQ(sys.DelayMinutes2.Get(), 6);
  EXPECT_TRUE(sys.UseNativeDoorlockDb.Get());
  EXPECT_FALSE(sys.SaveDoorlockRecord.Get());
  EXPECT_EQ(sys.AllowedClients.Get(), "10.0.0.0/8, ::1");
  EXPECT_EQ(sys.LogKeepDays.Get(), 30);
  EXPECT_TRUE(sys.LogRollsDaily.Get());
  EXPECT_EQ(sys.RequestTimeoutSeconds.Get(), 5);
  EXPECT_EQ(sys.MaxConnectionsPerClient.Get(), 7);
  EXPECT_EQ(sys.LogGuestData.Get(), "masked");
  EXPECT_TRUE(sys.MasksGuestData());
  EXPECT_TRUE(sys.SystemLog.Get());

  TOption option(path);
  option.Load();
  EXPECT_EQ(option.PortName.Get(), "USB3");
  // GetPortNo derives 1003 from PortName USB3, by the mapping tested in GetPortNo.
  EXPECT_EQ(option.GetPortNo(), 1003);
  EXPECT_EQ(option.Sector.Get(), 9);
  EXPECT_TRUE(option.IsInputPwd.Get());
  EXPECT_FALSE(option.IsKavrinCard.Get());
  EXPECT_TRUE(option.IsTwoChannelCard.Get());
  EXPECT_EQ(option.CardTypeName.Get(), "Other");

  // Saving unchanged fields writes the same values back.
  const std::string before = ReadFile(path);
  // Unchanged values are written back with the same text, and the operation keys are not written,
  // so the file must stay byte for byte.
  sys.Save();
  option.Save();
  EXPECT_EQ(ReadFile(path), before);
}

// Load resets fields the file lacks to their defaults, overwriting the Set calls made before it.
// Neither the constructor nor Load creates the file.
TEST(SettingsTest, NoFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  TSysOption sys(path);
  sys.Password.Set("changed");
  sys.Load();
  TOption option(path);
  option.Sector.Set(7);
  option.Load();
  EXPECT_EQ(sys.Password.Get(), "tamrel");
  EXPECT_EQ(sys.DoorlockPortNo.Get(), 8886);
  EXPECT_EQ(sys.PolicePortNo.Get(), 8885);
  EXPECT_EQ(sys.MemberPortNo.Get(), 8883);
  EXPECT_EQ(sys.ScanPortNo.Get(), 8881);
  EXPECT_EQ(sys.DelayMinutes.Get(), 0);
  EXPECT_EQ(sys.DelayMinutes2.Get(), 0);
  EXPECT_FALSE(sys.UseNativeDoorlockDb.Get());
  EXPECT_FALSE(sys.SaveDoorlockRecord.Get());
  EXPECT_EQ(option.PortName.Get(), "COM1");
  EXPECT_EQ(option.Sector.Get(), 4);
  EXPECT_FALSE(option.IsInputPwd.Get());
  EXPECT_FALSE(option.IsKavrinCard.Get());
  EXPECT_FALSE(option.IsTwoChannelCard.Get());
  EXPECT_EQ(option.CardTypeName.Get(), "Mifare1");
  EXPECT_FALSE(FileExists(path));
}

// A value that is present but empty is kept, not replaced by the default password.
TEST(SettingsTest, PasswordPresentButEmptyIsEmpty) {
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[SysOption]\nPassword=\n");
  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.Password.Get(), "");
}

// A save into a missing file writes its sections and keys in a fixed order. The second class's
// save appends after the first's, so the section order follows the order of saves.
TEST(SettingsTest, FileMadeFromNothingHasTheSaveOrder) {
  const std::string sys_lines =
      "[SysOption]\nPassword=tamrel\nDoorlockPortNo=8886\nPolicePortNo=8885\n"
      "MemberPortNo=8883\nScanPortNo=8881\n"
      "[DoorlockOption]\nDelayMinutes=0\nDelayMinutes2=0\nUseNativeDoorlockDb=0\n"
      "SaveDoorlockRecord=0\n";
  const std::string member_lines =
      "[MemberOption]\nPortName=COM1\nSector=4\nIsInputPwd=0\nIsTwoChannelCard=0\n"
      "IsKavrinCard=0\nCardTypeName=Mifare1\n";
  TempDir dir;
  {
    const std::string path = dir.File("a.ini");
    TSysOption(path).Save();
    EXPECT_EQ(ReadFile(path), sys_lines);
    TOption(path).Save();
    EXPECT_EQ(ReadFile(path), sys_lines + member_lines);
  }
  {
    const std::string path = dir.File("b.ini");
    TOption(path).Save();
    TSysOption(path).Save();
    EXPECT_EQ(ReadFile(path), member_lines + sys_lines);
  }
}

// The line "password = old" is replaced in place, keeping its spelling and blanks, and
// MemberPortNo=0x22B3 is rewritten as 8883. Missing [sysoption] keys go after its last key line,
// Custom, and before the blank line, while the missing [DoorlockOption] goes at the end. [Printer]
// and its GBK bytes stay untouched, and every new line ends in CR LF.
TEST(SettingsTest, PasswordSaveKeepsHandEditedAndForeignLines) {
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  const std::string before =
      "; Hotel 12, front desk\r\n"
      "[sysoption]\r\n"
      "password = old\r\n"
      "PolicePortNo=9000\r\n"
      "MemberPortNo=0x22B3\r\n"
      "Custom=keep me\r\n"
      "\r\n"
      "[Printer]\r\n"
      "Name=\xC3\xDC\r\n"
      "[MemberOption]\r\n"
      "PortName=USB1\r\n";
  WriteFile(path, before);
  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.PolicePortNo.Get(), 9000);
  sys.Password.Set("new");
  sys.Save();
  EXPECT_EQ(ReadFile(path),
            "; Hotel 12, front desk\r\n"
            "[sysoption]\r\n"
            "password = new\r\n"
            "PolicePortNo=9000\r\n"
            "MemberPortNo=8883\r\n"
            "Custom=keep me\r\n"
            "DoorlockPortNo=8886\r\n"
            "ScanPortNo=8881\r\n"
            "\r\n"
            "[Printer]\r\n"
            "Name=\xC3\xDC\r\n"
            "[MemberOption]\r\n"
            "PortName=USB1\r\n"
            "[DoorlockOption]\r\n"
            "DelayMinutes=0\r\n"
            "DelayMinutes2=0\r\n"
            "UseNativeDoorlockDb=0\r\n"
            "SaveDoorlockRecord=0\r\n");
}

// Tests run as root: "read-only" is a file or directory without any write
// permission bit, and a directory that does not exist.
TEST(SettingsTest, FailedSaveThrowsAndLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    int file_mode;
    int dir_mode;
  };
  const std::vector<Case> cases = {
      {"read-only file", 0444, 0755},
#ifndef _WIN32  // Windows has no read-only directories
      {"read-only directory", 0644, 0555},
#endif
  };
  const std::string before = "[SysOption]\nPassword=old\n[MemberOption]\nSector=5\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string sub = dir.File("data");
    std::filesystem::create_directory(sub);
    const std::string path = sub + "/Option.ini";
    WriteFile(path, before);
    chmod(path.c_str(), c.file_mode);
    chmod(sub.c_str(), c.dir_mode);

    TSysOption sys(path);
    sys.Load();
    sys.Password.Set("new");
    // The top-level message names only the path; the underlying reason is nested, as checked
    // further down.
    EXPECT_EQ(SaveError([&] { sys.Save(); }), "Unable to write to " + path);
    // A failed Save does not roll back the field; only the file is left as it was.
    EXPECT_EQ(sys.Password.Get(), "new");  // the change stays in memory
    TOption option(path);
    option.Load();
    option.Sector.Set(6);
    EXPECT_EQ(SaveError([&] { option.Save(); }), "Unable to write to " + path);

    // Restores the directory mode so TempDir can remove the directory's contents.
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(ReadFile(path), before);
  }

  TempDir dir;
  const std::string missing = dir.File("absent/Option.ini");
  // Neither class creates the missing directory; both report it as a write failure.
  EXPECT_EQ(SaveError([&] { TSysOption(missing).Save(); }), "Unable to write to " + missing);
  EXPECT_EQ(SaveError([&] { TOption(missing).Save(); }), "Unable to write to " + missing);
  // The reason stays with the error, nested.
  try {
    TOption(missing).Save();
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const std::exception& error) {
    // The nested reason carries the path and the system's error text.
    EXPECT_EQ(NestedReasons(error), "Cannot write " + missing + ": No such file or directory");
  }
}

TEST(SettingsTest, PasswordWithALineBreakIsRefusedWithoutDamage) {
  TempDir dir;
  const std::string path = dir.File("Option.ini");
  WriteFile(path, "[SysOption]\nPassword=old\n");
  TSysOption sys(path);
  // The line break would add a MemberPortNo line to the file. Save refuses it as an ordinary write
  // failure, and the file keeps its old text.
  sys.Password.Set("a\nMemberPortNo=1");
  EXPECT_EQ(SaveError([&] { sys.Save(); }), "Unable to write to " + path);
  EXPECT_EQ(ReadFile(path), "[SysOption]\nPassword=old\n");
}

// LogGuestData is one of two words in any case, held as the program spells
// it; any other text is the default, full. A save never writes it.
TEST(SettingsTest, LogGuestDataIsFullOrMasked) {
  const struct {
    const char* line;  // in [SysOption]; empty: no such key
    const char* value;
    bool masks;
  } cases[] = {
      {"", "full", false},
      {"LogGuestData=full", "full", false},
      {"LogGuestData=masked", "masked", true},
      {"LogGuestData= MASKED ", "masked", true},
      {"LogGuestData=\"Masked\"", "masked", true},
      {"LogGuestData=FULL", "full", false},
      {"LogGuestData=mask", "full", false},
      {"LogGuestData=1", "full", false},
      {"LogGuestData=", "full", false},
      {"LogGuestData=masked full", "full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const std::string path = dir.File("Option.ini");
    const std::string text = std::string("[SysOption]\n") + c.line + "\n";
    WriteFile(path, text);
    TSysOption sys(path);
    sys.Load();
    // Matching ignores case, surrounding blanks and quotes, and the stored value is the lowercase
    // word. Any other text, including the prefix mask or two words, gives full.
    EXPECT_EQ(sys.LogGuestData.Get(), c.value);
    EXPECT_EQ(sys.MasksGuestData(), c.masks);
    // Even after the field is changed, the saved file must keep the key's line as it was, or keep
    // it absent.
    sys.LogGuestData.Set("masked");
    sys.Save();
    // The file's line as it was, and no other.
    const std::string saved = ReadFile(path);
    // find equal to rfind means the key appears at most once.
    EXPECT_EQ(saved.find("LogGuestData"), saved.rfind("LogGuestData"));
    if (std::string(c.line).empty()) {
      EXPECT_EQ(saved.find("LogGuestData"), std::string::npos) << saved;
    } else {
      EXPECT_NE(saved.find(std::string("\n") + c.line + "\n"), std::string::npos) << saved;
    }
  }
}

// Only the exact, case-sensitive names COM1 to COM6, USB and USB1 to USB6 map: COMn gives n-1, USB
// gives 100, USBn gives 1000+n, and anything else gives -1.
TEST(SettingsTest, GetPortNo) {
  struct Case {
    std::string name;
    int32_t number;
  };
  const std::vector<Case> cases = {
      {"USB", 100},   {"USB1", 1001}, {"USB2", 1002}, {"USB3", 1003}, {"USB4", 1004},
      {"USB5", 1005}, {"USB6", 1006}, {"COM1", 0},    {"COM2", 1},    {"COM3", 2},
      {"COM4", 3},    {"COM5", 4},    {"COM6", 5},    {"com1", -1},   {"Usb", -1},
      {" COM1", -1},  {"COM1 ", -1},  {"COM7", -1},   {"USB7", -1},   {"COM", -1},
      {"", -1},       {"USB10", -1},
  };
  // No file is read or written here; GetPortNo uses only PortName.
  TOption option("unused.ini");
  for (const Case& c : cases) {
    option.PortName.Set(c.name);
    EXPECT_EQ(option.GetPortNo(), c.number) << "'" << c.name << "'";
  }
}

}  // namespace
}  // namespace kq

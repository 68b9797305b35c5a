// The police device of a device module, played by a real shared library that
// records every call and hands over the guest set in its environment.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/LogFile.h"
#include "police/ModulePolice.h"
#include "support/Environment.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

std::string Gbk(std::string_view utf8) { return Utf8ToLocal(utf8); }

using Fields = std::array<std::string, 10>;

// A record's fields in declaration order, for comparison.
Fields FieldsOf(const TGuestRecord& r) {
  return {r.RoomNo.bytes(),      r.EnterTime.bytes(), r.IdCardNo.bytes(),    r.Name.bytes(),
          r.Nationality.bytes(), r.GenderID.bytes(),  r.CountryCode.bytes(), r.ProvinceCode.bytes(),
          r.Address.bytes(),     r.Birthday.bytes()};
}

TEST(ModulePoliceLoadTest, ProblemsAreOneLineNamingTheFile) {
  test::TempDir dir;
  const std::string missing = dir.File("libnosuchreader.so");
  struct Case {
    std::string path;
    std::string message;  // the whole message, or its start when `tail` is given
    std::optional<std::string> tail;
  };
  const std::vector<Case> cases = {
      {missing, "device module '" + missing + "' cannot be loaded: ", "No such file or directory"},
      {FAKE_POLICE_MODULE_NO_RECORD_FN_PATH,
       "device module '" FAKE_POLICE_MODULE_NO_RECORD_FN_PATH "' lacks kq_police_get_guest_record",
       std::nullopt},
      {FAKE_POLICE_MODULE_V99_PATH,
       "device module '" FAKE_POLICE_MODULE_V99_PATH "' is version 99, this server needs version 1",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      TPoliceModule::Load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      if (c.tail) {
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_TRUE(message.ends_with(*c.tail)) << message;
      } else {
        EXPECT_EQ(message, c.message);
      }
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  const auto module = TPoliceModule::Load(FAKE_POLICE_MODULE_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(module->functions().start, nullptr);
  EXPECT_NE(module->functions().show_option, nullptr);
  EXPECT_NE(module->functions().get_guest_record, nullptr);
}

// The stand-in module appends each call to FAKE_POLICE_RECORD_FILE and hands
// over the guest in FAKE_POLICE_GUEST.
class ModulePoliceTest : public ::testing::Test {
 protected:
  ModulePoliceTest() {
    ClearEnvironment();
    kq::test::SetEnv("FAKE_POLICE_RECORD_FILE", record_.c_str());
  }
  ~ModulePoliceTest() override { ClearEnvironment(); }

  static void ClearEnvironment() {
    for (const char* name : {"FAKE_POLICE_RECORD_FILE", "FAKE_POLICE_GUEST", "FAKE_POLICE_SAY"}) {
      kq::test::UnsetEnv(name);
    }
  }

  std::unique_ptr<TModulePolice> NewDevice(const std::string& data_dir) {
    return std::make_unique<TModulePolice>(TPoliceModule::Load(FAKE_POLICE_MODULE_PATH), log_,
                                           data_dir);
  }

  std::string Log() const { return test::ReadFile(log_->FileName); }

  test::TempDir dir_;
  const std::string record_ = dir_.File("calls.txt");
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240301.LOG"));
};

TEST_F(ModulePoliceTest, StartShowOptionAndGetGuestRecordReachTheModule) {
  // The data directory reaches the module ending in '/'.
  auto device = NewDevice(dir_.path());
  device->ShowOption();
  EXPECT_FALSE(device->GetGuestRecord().has_value());
  EXPECT_EQ(test::ReadFile(record_), "start|" + dir_.path() +
                                         "/\n"
                                         "show_option\n"
                                         "get_guest_record\n");
}

// Each field arrives as GBK; NULL fields are empty; no record stays distinct
// from a record of empty fields. Every record is a copy: the module frees
// the strings behind it on its next call.
TEST_F(ModulePoliceTest, GuestRecordsArriveAsGbk) {
  struct Case {
    std::optional<std::string> guest;  // FAKE_POLICE_GUEST; nullopt: unset
    std::optional<Fields> expected;
  };
  const std::vector<Case> cases = {
      {"0301|2024-03-01 09:50:00|11010519491231002X|张三|汉|1|CHN|110000|北京市东城区|1949-12-31",
       Fields{"0301", "2024-03-01 09:50:00", "11010519491231002X", "\xD5\xC5\xC8\xFD", "\xBA\xBA",
              "1", "CHN", "110000", Gbk("北京市东城区"), "1949-12-31"}},
      {std::nullopt, std::nullopt},
      {"EMPTY", Fields{}},
      {"|||||||||", Fields{}},
      // Fields missing at the end are NULL.
      {"0302|2024-03-02 10:00:00", Fields{"0302", "2024-03-02 10:00:00"}},
      // Text passes unchanged, markup included (the response does not escape it).
      {"A<1>&|t|id|O'Brien \"Jim\"|x|2|GBR|0|12 Baker St & Co|1970-01-01",
       Fields{"A<1>&", "t", "id", "O'Brien \"Jim\"", "x", "2", "GBR", "0", "12 Baker St & Co",
              "1970-01-01"}},
      // A field in GBK, not UTF-8: its ASCII survives, the rest becomes '?';
      // the other fields are untouched.
      {"0303|t|id|\xD5\xC5\xC8\xFD Zhang|汉|1|CHN|0|addr|b",
       Fields{"0303", "t", "id", "???? Zhang", "\xBA\xBA", "1", "CHN", "0", "addr", "b"}},
  };
  auto device = NewDevice(dir_.path() + "/");
  std::vector<std::optional<TGuestRecord>> records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guest.value_or("(unset)"));
    if (c.guest) {
      kq::test::SetEnv("FAKE_POLICE_GUEST", c.guest->c_str());
    } else {
      kq::test::UnsetEnv("FAKE_POLICE_GUEST");
    }
    records.push_back(device->GetGuestRecord());
    ASSERT_EQ(records.back().has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(FieldsOf(*records.back()), *c.expected);
    }
  }
  // Earlier records are unchanged by the module's later calls.
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].expected) {
      EXPECT_EQ(FieldsOf(*records[i]), *cases[i].expected) << i;
    }
  }
}

// write_log lines arrive in the operation log as GBK, one entry each.
TEST_F(ModulePoliceTest, WriteLogReachesTheOperationLogInGbk) {
  kq::test::SetEnv("FAKE_POLICE_SAY", "公安模块: 读卡器已连接");
  auto device = NewDevice(dir_.path() + "/");
  const std::string log = Log();
  const size_t first_end = log.find("\r\n");
  ASSERT_NE(first_end, std::string::npos) << log;
  EXPECT_EQ(log.substr(19, first_end - 19), " fake police module started");
  const std::string second = log.substr(first_end + 2);
  ASSERT_GE(second.size(), 20u) << log;
  // "公安" in GBK.
  EXPECT_TRUE(second.substr(19).starts_with(" \xB9\xAB\xB0\xB2")) << second;
  EXPECT_EQ(second.substr(19), " " + Gbk("公安模块: 读卡器已连接") + "\r\n");
}

}  // namespace
}  // namespace kq

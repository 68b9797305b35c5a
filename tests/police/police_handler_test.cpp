// Police requests end to end: a real loopback client, the request listener,
// TPoliceMessageHandler, a device answering as told (or the simulated device
// on a real SimGuest.ini) and a real log file.
#include "police/PoliceMessageHandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "police/GuestXml.h"
#include "police/SimPolice.h"
#include "support/FakePolice.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

const std::string kNul(1, '\0');

using test::FakePolice;

// A record with every field set; texts given in UTF-8.
TGuestRecord Guest(const std::string& gender = "1", const std::string& name = "张三",
                   const std::string& address = "北京市") {
  return {LocalText("0101"),
          LocalText("2024-03-01 10:15:00"),
          LocalText("110101199001011234"),
          LocalFromUtf8(name),
          LocalFromUtf8("汉"),
          LocalText(gender),
          LocalText("CHN"),
          LocalText("11"),
          LocalFromUtf8(address),
          LocalText("1990-01-01")};
}

// The Guest element of Guest(gender, name, address) in UTF-8, the values as
// they must appear (escaped).
std::string GuestXmlText(const std::string& gender, const std::string& salutation,
                         const std::string& name = "张三", const std::string& address = "北京市") {
  return "<Guest><RoomNo>0101</RoomNo><EnterTime>2024-03-01 10:15:00</EnterTime>"
         "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>" +
         name + "</Name><Nationality>汉</Nationality><GenderID>" + gender +
         "</GenderID><SalutationID>" + salutation +
         "</SalutationID><CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
         "<Address>" +
         address + "</Address><Birthday>1990-01-01</Birthday></Guest>";
}

class PoliceRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { listener_.Activate(0); }

  test::Reply Send(const std::string& line) { return test::Request(listener_.BoundPort(), line); }
  std::vector<std::string> NewLogEntries() { return log_entries_.New(); }

  void SetHandlerDevice(std::shared_ptr<TBasePolice> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_device_ = std::move(device);
  }
  std::shared_ptr<TBasePolice> HandlerDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_device_;
  }

  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240301.LOG"));
  test::LogCursor log_entries_{log_->FileName};
  std::shared_ptr<FakePolice> device_ = std::make_shared<FakePolice>();
  std::mutex mutex_;
  std::shared_ptr<TBasePolice> handler_device_ = device_;  // guarded by mutex_
  TRequestListener listener_{
      [this] { return std::make_unique<TPoliceMessageHandler>(log_, HandlerDevice(), false); }};
};

TEST_F(PoliceRequestTest, AnyRequestIsAnsweredWithTheRecord) {
  const struct {
    const char* name;
    bool device;
    std::optional<TGuestRecord> record;
    std::string request;
    std::string document;  // UTF-8, without the zero byte
  } cases[] = {
      {"a record", true, Guest(), R"(<Req type="GetGuest"/>)",
       "<PoliceResponse>" + GuestXmlText("1", "2") + "</PoliceResponse>"},
      {"an empty line", true, Guest("2"), "",
       "<PoliceResponse>" + GuestXmlText("2", "3") + "</PoliceResponse>"},
      {"a line that is not XML", true, Guest("2"), "<<not xml",
       "<PoliceResponse>" + GuestXmlText("2", "3") + "</PoliceResponse>"},
      {"values holding < and & are escaped", true, Guest("1", "A&B", "x<y>z"), "x",
       "<PoliceResponse>" + GuestXmlText("1", "2", "A&amp;B", "x&lt;y&gt;z") + "</PoliceResponse>"},
      {"gender with leading spaces and hexadecimal", true, Guest("  $10"), "x",
       "<PoliceResponse>" + GuestXmlText("  $10", "17") + "</PoliceResponse>"},
      {"the largest gender does not wrap", true, Guest("2147483647"), "x",
       "<PoliceResponse>" + GuestXmlText("2147483647", "2147483648") + "</PoliceResponse>"},
      {"no record", true, std::nullopt, "x", "<PoliceResponse></PoliceResponse>"},
      {"no device", false, Guest(), "x", "<PoliceResponse></PoliceResponse>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetRecord(c.record);
    SetHandlerDevice(c.device ? device_ : nullptr);
    NewLogEntries();
    const test::Reply reply = Send(c.request);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, c.document + kNul);
    EXPECT_EQ(NewLogEntries(), (std::vector<std::string>{
                                   Utf8ToLocal("收到消息: ") + "\r\n" + Utf8ToLocal(c.request),
                                   Utf8ToLocal("返回结果: ") + "\r\n" + Utf8ToLocal(c.document)}));
  }
}

TEST_F(PoliceRequestTest, GenderThatIsNoIntegerGetsNoResponse) {
  for (const char* gender : {"", "male", "1 ", "1.0", "99999999999"}) {
    SCOPED_TRACE(gender);
    device_->SetRecord(Guest(gender));
    NewLogEntries();
    const test::Reply reply = Send("x");
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    // The request is logged; no result entry.
    EXPECT_EQ(NewLogEntries(), std::vector<std::string>{Utf8ToLocal("收到消息: ") + "\r\nx"});
  }
  EXPECT_THROW(GuestToXml(Guest("male")), std::runtime_error);
}

TEST(SimPoliceTest, RecordComesFromSimGuestIniReadAfreshOnEveryCall) {
  test::TempDir dir;
  auto log = std::make_shared<TLogFile>(dir.File("x.LOG"));
  TSimPolice device(dir.path(), log);
  EXPECT_EQ(device.GuestPath(), dir.File("SimGuest.ini"));
  EXPECT_FALSE(device.GetGuestRecord().has_value()) << "no file, no record";

  test::WriteFile(device.GuestPath(),
                  "[Guest]\r\nRoomNo=0101\r\nEnterTime=2024-03-01 10:15:00\r\n"
                  "IdCardNo=110101199001011234\r\nname = " +
                      Utf8ToLocal("张三") + "\r\nNationality=" + Utf8ToLocal("汉") +
                      "\r\nGenderID=1\r\nCountryCode=CHN\r\nProvinceCode=11\r\nAddress=\"" +
                      Utf8ToLocal("北京市") +
                      "\"\r\nBirthday=1990-01-01\r\n[Other]\r\nRoomNo=9\r\n");
  std::optional<TGuestRecord> record = device.GetGuestRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(GuestToXml(*record), LocalFromUtf8(GuestXmlText("1", "2")));

  // Edited while the server runs: the next call sees it; missing keys are empty.
  test::WriteFile(device.GuestPath(), "[Guest]\nRoomNo=0202\n");
  record = device.GetGuestRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->RoomNo.bytes(), "0202");
  EXPECT_EQ(record->Name.bytes(), "");
  EXPECT_EQ(record->GenderID.bytes(), "");

  // A file that exists but cannot be read: no record and one log line.
  std::remove(device.GuestPath().c_str());
  ASSERT_TRUE(std::filesystem::create_directory(device.GuestPath()));
  EXPECT_FALSE(device.GetGuestRecord().has_value());
  const std::vector<std::string> entries = test::LogEntries(log->FileName);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rfind(Utf8ToLocal("模拟公安设备: "), 0), 0u) << entries[0];
  EXPECT_NE(entries[0].find("SimGuest.ini"), std::string::npos) << entries[0];
}

}  // namespace
}  // namespace kq

// kqinterface in police mode as a whole: a real headless process on a
// temporary data directory, requests over loopback TCP, the simulated device
// on SimGuest.ini or a device module loaded with --device-lib.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "log/LogFile.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq::test {
namespace {

const std::string kStart = "公安接口监听服务器已经启动...\n";
const std::string kStop = "接口监听服务器已经停止。\n";
// A one-byte string holding a NUL; the length constructor is needed because a "\0" literal would
// give an empty string. Every police answer checked below ends with this byte.
const std::string kNul(1, '\0');
// The answer when there is no guest record to give: an empty PoliceResponse, still followed by the
// NUL byte.
const std::string kEmpty = "<PoliceResponse></PoliceResponse>" + kNul;

class PoliceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The police listener's port in Option.ini is `port`, the same one ServerProcess is told to
    // wait on; the helper's own port argument gets a separate free port.
    WriteOptionIni(dir.path(), FreePort(), "PolicePortNo=" + std::to_string(port) + "\r\n");
  }
  // Reads the daily log named for the moment of the call, so it finds the entries only while the
  // day has not changed since the server wrote them.
  std::string TodaysLog() const {
    return ReadFile(TLogFile::FileNameFor(dir.path(), std::time(nullptr)));
  }

  TempDir dir;
  // A member initializer, so it is chosen before SetUp runs and can be written into Option.ini
  // there.
  uint16_t port = FreePort();
};

TEST_F(PoliceServerTest, SimulatedDeviceAnswersFromSimGuestIniAsItIsEdited) {
  ServerProcess server(dir.path(), port, {"--mode", "police", "--device", "sim"});
  EXPECT_TRUE(server.process().WaitForStdout(kStart));
  // Before SimGuest.ini exists, any request text gets the empty answer.
  EXPECT_EQ(Request(server.port(), "anything").bytes, kEmpty);  // no SimGuest.ini: no record

  // The file is written in the local encoding, and the answer is compared in UTF-8. The Address
  // holds < and &, which must come back escaped as &lt; and &amp;. Keys left out come back as
  // empty elements. IdCardTypeID and SalutationID appear although the file does not set them:
  // GenderID=2 gives SalutationID 3 here, and GenderID 1 gives 2 in the module test below.
  WriteFile(dir.File("SimGuest.ini"), "[Guest]\r\nRoomNo=0101\r\nName=" + Utf8ToLocal("王五") +
                                          "\r\nGenderID=2\r\nAddress=1 < 2 & 3\r\n");
  EXPECT_EQ(Request(server.port(), "").bytes,
            "<PoliceResponse><Guest><RoomNo>0101</RoomNo><EnterTime></EnterTime>"
            "<IdCardTypeID>11</IdCardTypeID><IdCardNo></IdCardNo><Name>王五</Name>"
            "<Nationality></Nationality><GenderID>2</GenderID><SalutationID>3</SalutationID>"
            "<CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
            "<Address>1 &lt; 2 &amp; 3</Address><Birthday></Birthday></Guest></PoliceResponse>" +
                kNul);
  // kqclient prints a police answer and exits 0 (it has no result code).
  const RunResult client =
      test::Run(BinaryPath("kqclient"), {"--port", std::to_string(server.port()), "raw", "<Req/>"});
  EXPECT_EQ(client.exit_code, 0) << client.err;
  EXPECT_NE(client.out.find("<Name>王五</Name>"), std::string::npos) << client.out;

  // A GenderID that is not an integer makes the server send nothing at all, not even the empty
  // answer.
  WriteFile(dir.File("SimGuest.ini"), "[Guest]\r\nGenderID=male\r\n");
  EXPECT_EQ(Request(server.port(), "x").bytes, "");  // not an integer: no response

  EXPECT_EQ(server.Stop(), 0);
  // Once the start line is dropped, standard output holds only the listening and stopping
  // messages.
  EXPECT_EQ(WithoutStartLine(server.process().Stdout()), kStart + kStop);
  const std::string log = TodaysLog();
  // The log is in the local encoding, so the texts searched for are converted first.
  EXPECT_NE(log.find(Utf8ToLocal("返回结果: ") + "\r\n<PoliceResponse></PoliceResponse>"),
            std::string::npos);
  EXPECT_NE(log.find(Utf8ToLocal("<Name>王五</Name>")), std::string::npos);
}

// LogGuestData=masked, from Option.ini or from the command line: the answer
// is the record as it is, the log shows its identity data masked.
TEST_F(PoliceServerTest, MaskedGuestDataLeavesTheAnswerAsItIsAndMasksTheLog) {
  const std::string guest =
      "[Guest]\r\nRoomNo=0808\r\nEnterTime=2024-03-01 10:15:00\r\n"
      "IdCardNo=110101199001011234\r\nName=" +
      Utf8ToLocal("欧阳娜娜") + "\r\nNationality=" + Utf8ToLocal("汉") +
      "\r\nGenderID=2\r\nCountryCode=CHN\r\nProvinceCode=11\r\nAddress=" +
      Utf8ToLocal("北京市东城区1号") + "\r\nBirthday=1990-01-01\r\n";
  const std::string answer =
      "<PoliceResponse><Guest><RoomNo>0808</RoomNo><EnterTime>2024-03-01 10:15:00</EnterTime>"
      "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo>"
      "<Name>欧阳娜娜</Name><Nationality>汉</Nationality><GenderID>2</GenderID>"
      "<SalutationID>3</SalutationID><CountryCode>CHN</CountryCode>"
      "<ProvinceCode>11</ProvinceCode><Address>北京市东城区1号</Address>"
      "<Birthday>1990-01-01</Birthday></Guest></PoliceResponse>";
  // Worked masks: the 18-digit ID keeps its last 4 digits after 14 stars. The four-character name
  // keeps its first and last characters, giving 欧**娜. The 8-character address becomes 8 stars. The
  // birthday keeps its year, and its 6 remaining characters are starred.
  const std::string masked =
      "返回结果: \r\n<PoliceResponse><Guest><RoomNo>0808</RoomNo>"
      "<EnterTime>2024-03-01 10:15:00</EnterTime><IdCardTypeID>11</IdCardTypeID>"
      "<IdCardNo>**************1234</IdCardNo><Name>欧**娜</Name><Nationality>汉</Nationality>"
      "<GenderID>2</GenderID><SalutationID>3</SalutationID><CountryCode>CHN</CountryCode>"
      "<ProvinceCode>11</ProvinceCode><Address>********</Address>"
      "<Birthday>1990******</Birthday></Guest></PoliceResponse>\r\n";
  const struct {
    const char* name;
    std::string settings;  // [SysOption] lines
    std::vector<std::string> options;
    bool masked;
  } cases[] = {
      {"default", "", {}, false},
      {"Option.ini", "LogGuestData=masked\r\n", {}, true},
      {"command line", "", {"--log-guest-data=masked"}, true},
      {"command line over Option.ini",
       "LogGuestData=masked\r\n",
       {"--log-guest-data", "full"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    // Each case has its own data directory so that logs do not mix. The same police port can be
    // reused because the previous case's server has stopped.
    WriteOptionIni(data.path(), FreePort(),
                   "PolicePortNo=" + std::to_string(port) + "\r\n" + c.settings);
    WriteFile(data.File("SimGuest.ini"), guest);
    std::vector<std::string> options = {"--mode=police", "--device=sim"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ServerProcess server(data.path(), port, options);
    // Masking never touches the answer, only the log.
    EXPECT_EQ(Request(server.port(), "<Req/>").bytes, answer + kNul);
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = ReadFile(TLogFile::FileNameFor(data.path(), std::time(nullptr)));
    EXPECT_EQ(log.find(Utf8ToLocal(masked)) != std::string::npos, c.masked) << LocalToUtf8(log);
    // Each identity value is missing from the log exactly in the masked cases.
    for (const char* identity : {"110101199001011234", "欧阳娜娜", "北京市东城区", "1990-01-01"}) {
      EXPECT_EQ(log.find(Utf8ToLocal(identity)) == std::string::npos, c.masked) << identity;
    }
  }
}

TEST_F(PoliceServerTest, WithoutDeviceEveryRequestGetsAnEmptyResponse) {
  // With no --device option, the server still listens and answers every request with the empty
  // record.
  ServerProcess server(dir.path(), port, {"--mode", "police"});
  EXPECT_EQ(Request(server.port(), "x").bytes, kEmpty);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PoliceServerTest, DeviceModuleIsDrivenEndToEnd) {
  const std::string record = dir.File("module-calls.txt");
  // The fake module appends each call it receives to the record file. It builds its guest from the
  // |-separated fields, in the same order as the answer's elements.
  const std::vector<std::string> env = {
      "FAKE_POLICE_RECORD_FILE=" + record,
      "FAKE_POLICE_GUEST=0303|2024-03-01 10:15:00|110|赵六|汉|1|CHN|11|上海|1980-02-03"};
  ServerProcess server(dir.path(), port,
                       {"--mode", "police", "--device-lib", FAKE_POLICE_MODULE_PATH}, true, env);
  EXPECT_EQ(Request(server.port(), "x").bytes,
            "<PoliceResponse><Guest><RoomNo>0303</RoomNo><EnterTime>2024-03-01 10:15:00</EnterTime>"
            "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110</IdCardNo><Name>赵六</Name>"
            "<Nationality>汉</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
            "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode><Address>上海</Address>"
            "<Birthday>1980-02-03</Birthday></Guest></PoliceResponse>" +
                kNul);
  EXPECT_EQ(server.Stop(), 0);
  // The module was started once, with the data directory plus a trailing slash, and asked for
  // exactly one guest record.
  EXPECT_EQ(ReadFile(record), "start|" + dir.path() + "/\nget_guest_record\n");
  EXPECT_NE(TodaysLog().find("fake police module started"), std::string::npos);
}

TEST_F(PoliceServerTest, ModuleThatCannotBeUsedIsRefusedWithOneLine) {
  const struct {
    std::string path;
    std::string named;
  } cases[] = {
      {dir.File("missing.so"), "missing.so"},
      {FAKE_POLICE_MODULE_NO_RECORD_FN_PATH, "kq_police_get_guest_record"},
      {FAKE_POLICE_MODULE_V99_PATH, "99"},
      // A door-lock module is not a police module.
      {FAKE_LOCK_MODULE_PATH, "kq_police_module_version"},
  };
  // Each case is a module the server must refuse before serving: exit code 2, nothing on standard
  // output, and an error naming the path, the missing symbol or the version.
  for (const auto& c : cases) {
    const RunResult result = test::Run(
        BinaryPath("kqinterface"),
        {"--headless", "--data-dir", dir.path(), "--mode", "police", "--device-lib", c.path});
    EXPECT_EQ(result.exit_code, 2) << c.path;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    // Counting newlines checks that the refusal is exactly one line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

}  // namespace
}  // namespace kq::test

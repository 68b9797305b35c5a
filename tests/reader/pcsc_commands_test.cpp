// The PC/SC backend's commands and their answers, byte for byte, the choice
// of a reader from pcscd's list, and the reader opened while no pcscd can
// be reached. Exchanges with a real pcscd and card are tested end to end.
#ifdef KQ_WITH_PCSC

#include "reader/PcscCommands.h"
#include "reader/PcscSystem.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reader/PcscReader.h"
#include "support/Environment.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using pcsc::Bytes;
using pcsc::Step;

// "FF CA 00" -> the bytes.
Bytes ToBytes(const std::string& spaced_hex) {
  Bytes bytes;
  std::istringstream in(spaced_hex);
  std::string byte;
  while (in >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

TEST(PcscCommandsTest, CommandBytes) {
  const pcsc::Key key = {0xA3, 0xC9, 0x5E, 0x17, 0xB0, 0x4D};
  pcsc::BlockData data{};
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xF0 + i);
  const struct {
    const char* name;
    std::optional<Bytes> command;
    std::string expected;
  } cases[] = {
      {"GetUid", pcsc::GetUid(), "FF CA 00 00 00"},
      {"LoadKey", pcsc::LoadKey(key), "FF 82 00 00 06 A3 C9 5E 17 B0 4D"},
      {"GeneralAuthenticate(0)", pcsc::GeneralAuthenticate(0), "FF 86 00 00 05 01 00 00 60 00"},
      {"GeneralAuthenticate(44)", pcsc::GeneralAuthenticate(44), "FF 86 00 00 05 01 00 2C 60 00"},
      {"GeneralAuthenticate(255)", pcsc::GeneralAuthenticate(255), "FF 86 00 00 05 01 00 FF 60 00"},
      {"LegacyAuthenticate(16)", pcsc::LegacyAuthenticate(16), "FF 88 00 10 60 00"},
      {"LegacyAuthenticate(252)", pcsc::LegacyAuthenticate(252), "FF 88 00 FC 60 00"},
      {"ReadBinary(0)", pcsc::ReadBinary(0), "FF B0 00 00 10"},
      {"ReadBinary(63)", pcsc::ReadBinary(63), "FF B0 00 3F 10"},
      {"ReadBinary(64)", pcsc::ReadBinary(64), "FF B0 00 40 10"},  // the card refuses it
      {"UpdateBinary(47)", pcsc::UpdateBinary(47, data),
       "FF D6 00 2F 10 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF"},
      {"Buzzer", pcsc::Buzzer(), "FF 00 40 00 04 01 01 01 01"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.command) << c.name;
    EXPECT_EQ(*c.command, ToBytes(c.expected)) << c.name;
  }
}

TEST(PcscCommandsTest, BlocksThatDoNotFitOneByteAreNotEncoded) {
  for (int block : {-1, 256, 257, 1 << 16, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(block);
    EXPECT_FALSE(pcsc::GeneralAuthenticate(block));
    EXPECT_FALSE(pcsc::LegacyAuthenticate(block));
    EXPECT_FALSE(pcsc::ReadBinary(block));
    EXPECT_FALSE(pcsc::UpdateBinary(block, pcsc::BlockData{}));
  }
}

TEST(PcscCommandsTest, SectorsAuthenticateTheirFirstBlock) {
  const struct {
    int sector;
    std::optional<int> block;
  } cases[] = {{0, 0},    {1, 4},   {4, 16},  {11, 44},      {15, 60},     {16, 64},
               {63, 252}, {64, {}}, {-1, {}}, {INT_MAX, {}}, {INT_MIN, {}}};
  for (const auto& c : cases) EXPECT_EQ(pcsc::FirstBlockOfSector(c.sector), c.block) << c.sector;
}

TEST(PcscCommandsTest, KeyAndBlockText) {
  EXPECT_EQ(pcsc::ParseKey("FFFFFFFFFFFF"), (pcsc::Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(pcsc::ParseKey("a3c95E17b04d"), (pcsc::Key{0xA3, 0xC9, 0x5E, 0x17, 0xB0, 0x4D}));
  for (const char* bad : {"FFFFFFFFFFF", "FFFFFFFFFFFFF", "FFFFFFFFFFGF", "FFFFFF FFFFF", ""}) {
    EXPECT_FALSE(pcsc::ParseKey(bad)) << bad;
  }
  EXPECT_FALSE(pcsc::ParseKey(nullptr));

  const std::optional<pcsc::BlockData> block = pcsc::ParseBlock("38303031000000000000000000000aBc");
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)[0], 0x38);
  EXPECT_EQ((*block)[14], 0x0A);
  EXPECT_EQ((*block)[15], 0xBC);
  for (const char* bad : {"3830303100000000000000000000000", "383030310000000000000000000000000",
                          "3830303100000000000000000000000X", ""}) {
    EXPECT_FALSE(pcsc::ParseBlock(bad)) << bad;
  }
  EXPECT_FALSE(pcsc::ParseBlock(nullptr));
}

TEST(PcscCommandsTest, StatusOfResponses) {
  const std::string block = "38 30 30 31 00 00 00 00 00 00 00 00 00 00 00 00 ";
  const struct {
    Step step;
    std::string response;
    int16_t status;
  } cases[] = {
      {Step::kUid, "A1 B2 C3 D4 90 00", 0},
      {Step::kUid, "04 A1 B2 C3 D4 E5 F6 90 00", 0},  // a 7-byte UID
      {Step::kUid, "A1 B2 C3 90 00", pcsc::kReaderError},
      {Step::kUid, "A1 B2 C3 D4 63 00", pcsc::kReaderError},
      {Step::kUid, "6A 81", pcsc::kReaderError},
      {Step::kLoadKey, "90 00", 0},
      {Step::kLoadKey, "63 00", pcsc::kAuthenticationFailed},
      {Step::kLoadKey, "69 86", pcsc::kAuthenticationFailed},
      {Step::kAuthenticate, "90 00", 0},
      {Step::kAuthenticate, "63 00", pcsc::kAuthenticationFailed},
      {Step::kAuthenticate, "69 82", pcsc::kAuthenticationFailed},
      {Step::kAuthenticate, "6A 81", pcsc::kAuthenticationFailed},
      {Step::kAuthenticate, "90 01", pcsc::kAuthenticationFailed},
      {Step::kRead, block + "90 00", 0},
      {Step::kRead, "38 30 30 31 90 00", pcsc::kReadRefused},  // short
      {Step::kRead, block + "00 90 00", pcsc::kReadRefused},   // long
      {Step::kRead, "90 00", pcsc::kReadRefused},
      {Step::kRead, block + "69 82", pcsc::kReadRefused},
      {Step::kRead, "63 00", pcsc::kReadRefused},
      {Step::kRead, "69 82", pcsc::kReadRefused},
      {Step::kWrite, "90 00", 0},
      {Step::kWrite, "63 00", pcsc::kWriteRefused},
      {Step::kWrite, "69 82", pcsc::kWriteRefused},
      {Step::kBuzzer, "90 00", 0},
      {Step::kBuzzer, "90 01", 0},
      {Step::kBuzzer, "90 FF", 0},
      {Step::kBuzzer, "63 00", pcsc::kReaderError},
      {Step::kBuzzer, "6A 81", pcsc::kReaderError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::StatusOf(c.step, ToBytes(c.response)), c.status)
        << static_cast<int>(c.step) << ": " << c.response;
  }
  // Without a whole status word, every step fails alike.
  for (Step step : {Step::kUid, Step::kLoadKey, Step::kAuthenticate, Step::kRead, Step::kWrite,
                    Step::kBuzzer}) {
    EXPECT_EQ(pcsc::StatusOf(step, ToBytes("")), pcsc::kReaderError);
    EXPECT_EQ(pcsc::StatusOf(step, ToBytes("90")), pcsc::kReaderError);
  }
}

TEST(PcscCommandsTest, DataAndSerialOfResponses) {
  const Bytes response = ToBytes("A1 B2 C3 D4 90 00");
  EXPECT_EQ(Bytes(pcsc::DataOf(response).begin(), pcsc::DataOf(response).end()),
            ToBytes("A1 B2 C3 D4"));
  EXPECT_TRUE(pcsc::DataOf(ToBytes("90")).empty());
  EXPECT_EQ(pcsc::SerialOfUid(ToBytes("A1 B2 C3 D4")), 0xD4C3B2A1u);
  EXPECT_EQ(pcsc::SerialOfUid(ToBytes("04 A1 B2 C3 D4 E5 F6")), 0xC3B2A104u);
}

TEST(PcscCommandsTest, OnlyAnUnknownCommandIsUnsupported) {
  const struct {
    std::string response;
    bool unsupported;
  } cases[] = {
      {"6A 81", true},  {"6D 00", true},  {"01 02 6A 81", true}, {"90 00", false},
      {"63 00", false}, {"69 82", false}, {"6A 82", false},      {"6D 01", false},
      {"6E 00", false}, {"6A", false},    {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::IsUnsupported(ToBytes(c.response)), c.unsupported) << c.response;
  }
}

TEST(PcscCommandsTest, StatusForPcscErrors) {
  const struct {
    LONG rv;
    int16_t status;
  } cases[] = {
      {SCARD_E_NO_SMARTCARD, pcsc::kNoCard},
      {SCARD_W_REMOVED_CARD, pcsc::kCardRemoved},
      {SCARD_W_RESET_CARD, pcsc::kCardRemoved},
      {SCARD_W_UNPOWERED_CARD, pcsc::kCardRemoved},
      {SCARD_W_UNRESPONSIVE_CARD, pcsc::kCardRemoved},
      {SCARD_E_NOT_TRANSACTED, pcsc::kCardRemoved},
      {SCARD_E_NO_SERVICE, pcsc::kServiceGone},
      {SCARD_E_SERVICE_STOPPED, pcsc::kServiceGone},
      {SCARD_E_INVALID_HANDLE, pcsc::kServiceGone},
      {SCARD_E_READER_UNAVAILABLE, pcsc::kReaderUnavailable},
      {SCARD_E_UNKNOWN_READER, pcsc::kReaderUnavailable},
      {SCARD_E_NO_READERS_AVAILABLE, pcsc::kReaderUnavailable},
      {SCARD_E_SHARING_VIOLATION, pcsc::kReaderError},
      {SCARD_E_TIMEOUT, pcsc::kReaderError},
      {SCARD_F_INTERNAL_ERROR, pcsc::kReaderError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::StatusForPcscError(c.rv), c.status) << pcsc::ErrorText(c.rv);
  }
}

TEST(PcscCommandsTest, StatusesAreDistinctAndPositive) {
  const int16_t statuses[] = {
      pcsc::kNotOpen,     pcsc::kNoCard,       pcsc::kCardRemoved, pcsc::kAuthenticationFailed,
      pcsc::kReadRefused, pcsc::kWriteRefused, pcsc::kServiceGone, pcsc::kReaderUnavailable,
      pcsc::kBadArgument, pcsc::kReaderError};
  const std::set<int16_t> distinct(std::begin(statuses), std::end(statuses));
  EXPECT_EQ(distinct.size(), std::size(statuses));
  EXPECT_GT(*distinct.begin(), 0);
}

TEST(PcscCommandsTest, ReaderChosenByPortOrName) {
  const std::vector<std::string> three = {"ACS ACR122U 00 00", "Virtual PCD 00 00",
                                          "Virtual PCD 00 01"};
  const std::vector<std::string> one = {"Virtual PCD 00 00"};
  constexpr int16_t kUsb = 100, kUsb1 = 1001, kUsb2 = 1002, kUsb6 = 1006;
  constexpr int16_t kCom1 = 0, kCom2 = 1, kCom3 = 2, kCom6 = 5;
  const struct {
    const char* name;
    const std::vector<std::string>& readers;
    int16_t port;
    std::string filter;
    std::optional<size_t> chosen;
  } cases[] = {
      {"USB: 1st", three, kUsb, "", 0},
      {"USB1: 1st", three, kUsb1, "", 0},
      {"COM1: 1st", three, kCom1, "", 0},
      {"USB2: 2nd", three, kUsb2, "", 1},
      {"COM2: 2nd", three, kCom2, "", 1},
      {"COM3: 3rd", three, kCom3, "", 2},
      {"USB6, too few readers", three, kUsb6, "", {}},
      {"COM6, too few readers", three, kCom6, "", {}},
      {"COM2, one reader", one, kCom2, "", {}},
      {"no reader", {}, kUsb, "", {}},
      {"not a port", three, -1, "", {}},
      {"between COM and USB", three, 101, "", {}},
      {"between USB and USB1", three, 1000, "", {}},
      {"past USB99", three, 1100, "", {}},
      {"filter: first match, port ignored", three, kUsb6, "Virtual", 1},
      {"filter: whole name", three, -1, "Virtual PCD 00 01", 2},
      {"filter: case matters", three, kUsb, "virtual", {}},
      {"filter without match", three, kUsb, "OMNIKEY", {}},
      {"filter, no reader", {}, kUsb, "Virtual", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::ChooseReader(c.readers, c.port, c.filter), c.chosen) << c.name;
  }
  EXPECT_EQ(pcsc::ReaderIndexForPort(99), 99u);
  EXPECT_EQ(pcsc::ReaderIndexForPort(1099), 98u);
  EXPECT_EQ(pcsc::ReaderIndexForPort(INT16_MIN), std::nullopt);
  EXPECT_EQ(pcsc::ReaderIndexForPort(INT16_MAX), std::nullopt);
}

TEST(PcscCommandsTest, ReaderListParsing) {
  using namespace std::string_literals;
  const struct {
    std::string multi_string;
    std::vector<std::string> readers;
  } cases[] = {
      {"a\0b\0\0"s, {"a", "b"}},
      {"Virtual PCD 00 00\0\0"s, {"Virtual PCD 00 00"}},
      {"a\0b"s, {"a", "b"}},   // without the closing zero bytes
      {"a\0\0b\0\0"s, {"a"}},  // the list ends at the empty name
      {"\0"s, {}},
      {""s, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::ParseReaderList(c.multi_string), c.readers) << c.multi_string;
  }
}

TEST(PcscCommandsTest, NoReaderMessages) {
  const std::vector<std::string> two = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
  const struct {
    int16_t port;
    std::string filter;
    std::vector<std::string> readers;
    std::string line;
  } cases[] = {
      {1002,
       "",
       {"Virtual PCD 00 00"},
       R"(pcsc: no reader for port 1002 (2nd in list); readers seen: "Virtual PCD 00 00")"},
      {100, "", {}, "pcsc: no reader for port 100 (1st in list); readers seen: none"},
      {2, "", two,
       R"(pcsc: no reader for port 2 (3rd in list); readers seen: "Virtual PCD 00 00", )"
       R"("Virtual PCD 00 01")"},
      {10, "", {}, "pcsc: no reader for port 10 (11th in list); readers seen: none"},
      {1021, "", {}, "pcsc: no reader for port 1021 (21st in list); readers seen: none"},
      {-1, "", {}, "pcsc: no reader for port -1 (not a reader port); readers seen: none"},
      {100, "ACR", two,
       R"(pcsc: no reader whose name contains "ACR"; readers seen: "Virtual PCD 00 00", )"
       R"("Virtual PCD 00 01")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pcsc::NoReaderMessage(c.port, c.filter, c.readers), c.line);
  }
}

#ifndef _WIN32
// pcsc-lite's clients find pcscd through the socket PCSCLITE_CSOCK_NAME
// names: a path where nothing listens stands for a machine without pcscd,
// whether or not one runs here. (Windows has no such switch for its
// service; the end-to-end tests cover it there, on a stand-in service.)
class PcscReaderWithoutPcscdTest : public ::testing::Test {
 protected:
  PcscReaderWithoutPcscdTest() {
    const char* old = std::getenv("PCSCLITE_CSOCK_NAME");
    if (old != nullptr) old_socket_ = old;
    kq::test::SetEnv("PCSCLITE_CSOCK_NAME", dir_.File("pcscd.comm").c_str());
  }
  ~PcscReaderWithoutPcscdTest() override {
    if (old_socket_) {
      kq::test::SetEnv("PCSCLITE_CSOCK_NAME", old_socket_->c_str());
    } else {
      kq::test::UnsetEnv("PCSCLITE_CSOCK_NAME");
    }
  }

  test::TempDir dir_;
  std::optional<std::string> old_socket_;
};

TEST_F(PcscReaderWithoutPcscdTest, InitFailsWithOneLineAndNothingElseOpens) {
  std::ostringstream diagnostics;
  PcscReader reader("", diagnostics);
  const int32_t handle = reader.dc_init(100, 115200);
  EXPECT_LT(handle, 0);
  EXPECT_EQ(diagnostics.str(), "pcsc: cannot reach pcscd (Service not available.)\n");

  // Neither the failed handle nor any other opens the reader.
  uint32_t serial = 0;
  char data[33] = {};
  for (int32_t h : {handle, 0, 1}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(reader.dc_load_key_hex(h, 0, 4, "FFFFFFFFFFFF"), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_card(h, 1, &serial), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_authentication(h, 0, 4), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_read_hex(h, 16, data), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_write_hex(h, 16, "38303031000000000000000000000000"), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_beep(h, 10), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_reset(h, 10), pcsc::kNotOpen);
    EXPECT_EQ(reader.dc_exit(h), pcsc::kNotOpen);
  }
  // a_hex needs no reader.
  unsigned char bytes[2] = {};
  EXPECT_EQ(reader.a_hex("38a0", bytes, 4), 0);
  EXPECT_EQ(bytes[1], 0xA0);
  EXPECT_EQ(reader.a_hex("38a", bytes, 3), pcsc::kBadArgument);

  // A name filter fails alike; each failed dc_init says so once.
  PcscReader filtered("ACR122", diagnostics);
  EXPECT_LT(filtered.dc_init(1002, 115200), 0);
  EXPECT_EQ(diagnostics.str(),
            "pcsc: cannot reach pcscd (Service not available.)\n"
            "pcsc: cannot reach pcscd (Service not available.)\n");
}
#endif  // _WIN32

}  // namespace
}  // namespace kq

#endif  // KQ_WITH_PCSC

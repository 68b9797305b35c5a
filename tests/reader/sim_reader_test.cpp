// The simulated reader called directly: it must refuse what a real card
// refuses, and keep its card file whole.

#include "reader/SimReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "reader/HexText.h"
#include "reader/MifareAccess.h"
#include "reader/MifareCardFile.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using Block = MifareCardFile::Block;

// The transport key is twelve F digits, the key a blank card answers to. kSystemTrailer has
// kSystemKey as both key A and key B around the same access bytes a blank trailer reads back with.
constexpr const char* kTransportKey = "FFFFFFFFFFFF";
constexpr const char* kSystemKey = "A3C95E17B04D";
constexpr const char* kSystemTrailer = "A3C95E17B04DFF078069A3C95E17B04D";
// Thirty-two zero hex digits make one 16-byte block.
constexpr const char* kZeros = "00000000000000000000000000000000";

std::string BlockHex(const Block& block) { return ToHex(block); }

// Every test works on card.mfd in its own temp dir. The card is laid before dc_init on port 0, and
// every helper uses the handle that call returns.
class SimReaderTest : public ::testing::Test {
 protected:
  SimReaderTest() : sim_(dir_.File("card.mfd")) {
    LayCard(MifareCardFile::Blank({0xA1, 0xB2, 0xC3, 0xD4}));
    handle_ = sim_.dc_init(0, 115200);
  }

  void LayCard(const MifareCardFile& card) { ASSERT_TRUE(card.Save(sim_.card_path())); }

  MifareCardFile Card() const {
    std::optional<MifareCardFile> card = MifareCardFile::Load(sim_.card_path());
    EXPECT_TRUE(card);
    return card ? *card : MifareCardFile::Blank({});
  }

  // Loads `key`, selects the card and authenticates `sector`: the first
  // status that is not 0, or 0.
  int16_t Open(int sector, const char* key = kTransportKey) {
    // The key goes into slot 0 for the sector, then the card is selected, then the sector is
    // authenticated. The first nonzero status is returned, and later steps are skipped.
    if (int16_t s = sim_.dc_load_key_hex(handle_, 0, sector, key)) return s;
    uint32_t serial = 0;
    if (int16_t s = sim_.dc_card(handle_, 1, &serial)) return s;
    return sim_.dc_authentication(handle_, 0, sector);
  }

  std::string Read(int block, int16_t* status = nullptr) {
    // Thirty-three bytes hold 32 hex digits and the terminator. On any failure "" is returned, so
    // comparing the result with expected hex also catches failed reads.
    char data[33] = {};
    const int16_t s = sim_.dc_read_hex(handle_, block, data);
    if (status != nullptr) *status = s;
    return s == 0 ? std::string(data) : "";
  }

  int16_t Write(int block, const std::string& hex) {
    return sim_.dc_write_hex(handle_, block, hex.c_str());
  }

  test::TempDir dir_;
  SimReader sim_;
  int32_t handle_ = 0;
};

// A handle 1000 past the real one gets kNotOpen from every call, and port -1 gets -1. The serial
// is the UID read little-endian: A1 B2 C3 D4 gives 0xD4C3B2A1. After dc_exit the old handle is
// closed, and a new dc_init works.
TEST_F(SimReaderTest, HandlesAndPorts) {
  EXPECT_GT(handle_, 0);
  EXPECT_EQ(sim_.dc_init(-1, 115200), -1) << "a port no reader has";
  const int32_t other = handle_ + 1000;
  uint32_t serial = 0;
  char data[33] = {};
  EXPECT_EQ(sim_.dc_beep(other, 10), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_reset(other, 10), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_load_key_hex(other, 0, 4, kTransportKey), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_card(other, 1, &serial), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_authentication(other, 0, 4), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_read_hex(other, 16, data), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_write_hex(other, 16, kZeros), SimReader::kNotOpen);
  EXPECT_EQ(sim_.dc_exit(other), SimReader::kNotOpen);

  EXPECT_EQ(sim_.dc_beep(handle_, 10), 0);
  EXPECT_EQ(sim_.dc_card(handle_, 1, &serial), 0);
  EXPECT_EQ(serial, 0xD4C3B2A1u) << "the UID, little-endian";
  EXPECT_EQ(sim_.dc_exit(handle_), 0);
  EXPECT_EQ(sim_.dc_beep(handle_, 10), SimReader::kNotOpen) << "closed";
  const int32_t reopened = sim_.dc_init(3, 115200);
  EXPECT_GT(reopened, 0);
  EXPECT_EQ(sim_.dc_beep(reopened, 10), 0);
}

// Keys of 11 or 13 digits, ones holding a non-hex digit, and the empty key are refused. Sectors
// -1, 16, 20 and 256 fall outside 0 to 15 and are refused. Lowercase hex is accepted.
TEST_F(SimReaderTest, KeysMustBeTwelveHexDigitsForASectorOfTheCard) {
  for (const char* key : {"FFFFFFFFFFF", "FFFFFFFFFFFFF", "FFFFFFFFFFFG", ""}) {
    EXPECT_EQ(sim_.dc_load_key_hex(handle_, 0, 4, key), SimReader::kBadArgument) << key;
  }
  for (int sector : {-1, 16, 20, 256}) {
    EXPECT_EQ(sim_.dc_load_key_hex(handle_, 0, sector, kTransportKey), SimReader::kBadArgument);
  }
  EXPECT_EQ(sim_.dc_load_key_hex(handle_, 0, 15, "ffffffffffff"), 0);
}

TEST_F(SimReaderTest, WrongOrMissingKeyFailsAndDeselects) {
  // The blank card answers only to the transport key, so the system key fails. The failure also
  // deselects the card, which is why the read gets kNoCard rather than kNotAuthenticated.
  EXPECT_EQ(Open(4, kSystemKey), SimReader::kAuthenticationFailed);
  int16_t status = 0;
  Read(16, &status);
  EXPECT_EQ(status, SimReader::kNoCard) << "a failed authentication leaves the card idle";

  // No key loaded for sector 5 yet.
  uint32_t serial = 0;
  ASSERT_EQ(sim_.dc_card(handle_, 1, &serial), 0);
  EXPECT_EQ(sim_.dc_authentication(handle_, 0, 5), SimReader::kAuthenticationFailed);
  // Authentication needs a selected card.
  ASSERT_EQ(sim_.dc_load_key_hex(handle_, 0, 5, kTransportKey), 0);
  // The failed authentication at 452 deselected the card, so loading the key alone is not enough
  // until Open selects it again.
  EXPECT_EQ(sim_.dc_authentication(handle_, 0, 5), SimReader::kNoCard);
  EXPECT_EQ(Open(5), 0);
}

// Authenticating sector 4 opens only blocks 16 to 19. Block 20 in sector 5 and block 12 in sector
// 3 give kNotAuthenticated. Block 64 lies past the last block, 63, and gives kBadArgument. A
// refused write leaves the file byte-identical.
TEST_F(SimReaderTest, BlocksOnlyInTheAuthenticatedSector) {
  ASSERT_EQ(Open(4), 0);
  EXPECT_EQ(Write(16, "38303031000000000000000000000000"), 0);
  EXPECT_EQ(Read(16), "38303031000000000000000000000000");
  const std::string before = test::ReadFile(sim_.card_path());
  EXPECT_EQ(Write(20, "38303032000000000000000000000000"), SimReader::kNotAuthenticated);
  EXPECT_EQ(test::ReadFile(sim_.card_path()), before);
  int16_t status = 0;
  ASSERT_EQ(Open(4), 0);
  Read(12, &status);
  EXPECT_EQ(status, SimReader::kNotAuthenticated);
  ASSERT_EQ(Open(4), 0);
  Read(64, &status);
  EXPECT_EQ(status, SimReader::kBadArgument);

  // Selecting the card again, or resetting the radio, drops the authentication.
  ASSERT_EQ(Open(4), 0);
  uint32_t serial = 0;
  ASSERT_EQ(sim_.dc_card(handle_, 1, &serial), 0);
  Read(16, &status);
  EXPECT_EQ(status, SimReader::kNotAuthenticated);
  ASSERT_EQ(Open(4), 0);
  ASSERT_EQ(sim_.dc_reset(handle_, 10), 0);
  Read(16, &status);
  // A reset drops the selection as well, so the read gets kNoCard. Selecting the card again at 477
  // drops only the authentication.
  EXPECT_EQ(status, SimReader::kNoCard);
}

// Block 0 reads back as stored but refuses writes. Block 1 in the same sector accepts one, so the
// refusal is per block, not per sector.
TEST_F(SimReaderTest, BlockZeroIsReadOnly) {
  ASSERT_EQ(Open(0), 0);
  EXPECT_EQ(Read(0), BlockHex(Card().ReadBlock(0)));
  EXPECT_EQ(Write(0, "38303031000000000000000000000000"), SimReader::kAccessDenied);
  EXPECT_EQ(Card().ReadBlock(0), MifareCardFile::Blank({0xA1, 0xB2, 0xC3, 0xD4}).ReadBlock(0));
  ASSERT_EQ(Open(0), 0);
  EXPECT_EQ(Write(1, "38303031000000000000000000000000"), 0);
}

TEST_F(SimReaderTest, TrailerReadsWithoutKeyA) {
  ASSERT_EQ(Open(11), 0);
  // Transport setting: key B readable with key A.
  EXPECT_EQ(Read(47), "000000000000FF078069FFFFFFFFFFFF");
  ASSERT_EQ(Write(47, kSystemTrailer), 0);
  ASSERT_EQ(Open(11, kSystemKey), 0);
  EXPECT_EQ(Read(47), "000000000000FF078069A3C95E17B04D");

  // Trailer 011: key B is not readable with key A.
  MifareCardFile card = Card();
  Block trailer = card.ReadBlock(7);
  // EncodeAccessBytes takes C1C2C3 for the sector's blocks 0 to 3, where index 3 is the trailer.
  // The three resulting bytes go at trailer offsets 6 to 8.
  const auto bytes = EncodeAccessBytes({0b000, 0b000, 0b000, 0b011});
  std::copy(bytes.begin(), bytes.end(), trailer.begin() + 6);
  card.WriteBlock(7, trailer);
  LayCard(card);
  ASSERT_EQ(Open(1), 0);
  // Under trailer condition 011, key B reads back as zeros like key A. The byte after the access
  // bytes is kept as is.
  EXPECT_EQ(Read(7), "000000000000" + ToHex(bytes) + "69" + "000000000000");
}

// Once sector 11 carries the system trailer, it refuses the transport key and opens with the
// system key. Sector 4 keeps the transport key.
TEST_F(SimReaderTest, SystemKeyTrailerShutsOutTheTransportKey) {
  ASSERT_EQ(Open(11), 0);
  ASSERT_EQ(Write(47, kSystemTrailer), 0);
  EXPECT_EQ(BlockHex(Card().ReadBlock(47)), kSystemTrailer);
  EXPECT_EQ(Open(11), SimReader::kAuthenticationFailed);
  EXPECT_EQ(Open(11, kSystemKey), 0);
  EXPECT_EQ(Write(44, "38303031000000000000000000000000"), 0);
  EXPECT_EQ(Open(4), 0) << "other sectors keep the transport key";
}

// All eight C1C2C3 values are tried on data blocks 0 to 2 of sector 1, with trailer condition 001.
// DataBlockRightsForKeyA gives the expected read and write rights for block 5. An allowed write
// puts '8' in byte 0, and a denied one leaves it 0.
TEST_F(SimReaderTest, DataBlockAccessFollowsTheAccessBits) {
  for (uint8_t c = 0; c < 8; ++c) {
    SCOPED_TRACE("C1C2C3 " + AccessBitsText(c));
    MifareCardFile card = MifareCardFile::Blank({0xA1, 0xB2, 0xC3, 0xD4});
    Block trailer = card.ReadBlock(7);
    const auto bytes = EncodeAccessBytes({c, c, c, 0b001});
    std::copy(bytes.begin(), bytes.end(), trailer.begin() + 6);
    card.WriteBlock(7, trailer);
    LayCard(card);
    const DataBlockRights rights = DataBlockRightsForKeyA(c);

    ASSERT_EQ(Open(1), 0);
    int16_t status = 0;
    Read(5, &status);
    EXPECT_EQ(status, rights.read ? 0 : SimReader::kAccessDenied);
    ASSERT_EQ(Open(1), 0);
    EXPECT_EQ(Write(5, "38303031000000000000000000000000"),
              rights.write ? 0 : SimReader::kAccessDenied);
    EXPECT_EQ(Card().ReadBlock(5)[0], rights.write ? '8' : 0);
  }
}

// In the trailer hex, digits 0 to 11 are key A, 12 to 17 the access bytes, 18 and 19 the next
// byte, and 20 to 31 key B. Each write changes one of these fields, and the card is laid again
// before each one, so every write starts from the same trailer.
TEST_F(SimReaderTest, TrailerWritesFollowTheAccessBits) {
  const std::string new_key_a = "112233445566";
  for (uint8_t c = 0; c < 8; ++c) {
    SCOPED_TRACE("trailer C1C2C3 " + AccessBitsText(c));
    MifareCardFile card = MifareCardFile::Blank({0xA1, 0xB2, 0xC3, 0xD4});
    Block trailer = card.ReadBlock(7);
    const auto bytes = EncodeAccessBytes({0, 0, 0, c});
    std::copy(bytes.begin(), bytes.end(), trailer.begin() + 6);
    card.WriteBlock(7, trailer);
    LayCard(card);
    const TrailerRights rights = TrailerRightsForKeyA(c);
    const std::string current = BlockHex(trailer);

    // Changing key A only, then key B only, then the access bits only.
    const std::vector<std::pair<std::string, bool>> writes = {
        {new_key_a + current.substr(12), rights.write_key_a},
        {current.substr(0, 20) + "665544332211", rights.write_key_b},
        {current.substr(0, 12) + ToHex(EncodeAccessBytes({0b010, 0, 0, c})) + current.substr(18),
         rights.write_access_bits},
    };
    for (const auto& [hex, allowed] : writes) {
      LayCard(card);
      ASSERT_EQ(Open(1), 0);
      EXPECT_EQ(Write(7, hex), allowed ? 0 : SimReader::kAccessDenied) << hex;
      EXPECT_EQ(BlockHex(Card().ReadBlock(7)), allowed ? hex : current);
    }
  }
}

TEST_F(SimReaderTest, InconsistentAccessBitsAreNeverWrittenAndBlockASector) {
  ASSERT_EQ(Open(11), 0);
  const std::string before = test::ReadFile(sim_.card_path());
  // This trailer differs from kSystemTrailer in one access byte, so its access bits disagree with
  // each other. The write is denied, and nothing on the card changes.
  EXPECT_EQ(Write(47, "A3C95E17B04DFF078169A3C95E17B04D"), SimReader::kAccessDenied);
  EXPECT_EQ(test::ReadFile(sim_.card_path()), before);
  EXPECT_EQ(Open(11), 0) << "the sector still opens with its old key";

  // A card whose sector 2 carries broken access bits (not made by us).
  MifareCardFile card = Card();
  Block trailer = card.ReadBlock(11);
  // This is the same one-byte change, put on sector 2's trailer at block 11. Authentication still
  // succeeds, but both read and write of block 8 are denied.
  trailer[8] = 0x81;
  card.WriteBlock(11, trailer);
  LayCard(card);
  ASSERT_EQ(Open(2), 0);
  int16_t status = 0;
  Read(8, &status);
  EXPECT_EQ(status, SimReader::kAccessDenied);
  ASSERT_EQ(Open(2), 0);
  EXPECT_EQ(Write(8, "38303031000000000000000000000000"), SimReader::kAccessDenied);
}

TEST_F(SimReaderTest, CardsComeAndGo) {
  uint32_t serial = 0;
  int16_t status = 0;
  ASSERT_EQ(Open(4), 0);
  ASSERT_EQ(Write(16, "41000000000000000000000000000000"), 0);

  // Another card laid on the reader: the next selection sees it.
  MifareCardFile other = MifareCardFile::Blank({0x01, 0x02, 0x03, 0x04});
  // The block is given only 'B', so it reads back as 42 followed by zeros.
  other.WriteBlock(16, {'B'});
  LayCard(other);
  ASSERT_EQ(Open(4), 0);
  EXPECT_EQ(Read(16), "42000000000000000000000000000000");

  // Swapped after selection: the selected card is gone.
  ASSERT_EQ(Open(4), 0);
  // The card laid here has a different UID from the selected one, so the write gets kNoCard and
  // the new card's block 16 stays zero.
  LayCard(MifareCardFile::Blank({0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(Write(16, "43000000000000000000000000000000"), SimReader::kNoCard);
  EXPECT_EQ(Card().ReadBlock(16), Block{});

  // Taken away after selection: nothing is written, no file appears.
  ASSERT_EQ(Open(4), 0);
  std::remove(sim_.card_path().c_str());
  EXPECT_EQ(Write(16, "43000000000000000000000000000000"), SimReader::kNoCard);
  EXPECT_FALSE(test::FileExists(sim_.card_path()));
  EXPECT_EQ(sim_.dc_card(handle_, 1, &serial), SimReader::kNoCard);
  Read(16, &status);
  EXPECT_EQ(status, SimReader::kNoCard);

  // A file that is not a 1K card is no card.
  for (size_t size : {0, 1023, 1025}) {
    test::WriteFile(sim_.card_path(), std::string(size, '\xFF'));
    EXPECT_EQ(sim_.dc_card(handle_, 1, &serial), SimReader::kNoCard) << size;
  }
}

// The card file is read when the card is selected; a later read or
// authentication still sees a card that was taken away, swapped, or whose
// file was rewritten since.
TEST_F(SimReaderTest, LaterAccessesSeeWhatBecameOfTheSelectedCard) {
  const MifareCardFile::Uid uid = {0xA1, 0xB2, 0xC3, 0xD4};
  const auto with_block_16 = [](MifareCardFile card, char byte) {
    card.WriteBlock(16, {static_cast<uint8_t>(byte)});
    return card;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    int16_t read_status;  // of the read after the change
    std::string read;     // its data when read
  };
  // Rewriting the file with the same UID still reads, with the new data. A grown, swapped or
  // removed file gives kNoCard to both the read and the authentication.
  const Case cases[] = {
      {"rewritten with other data",
       [&] { LayCard(with_block_16(MifareCardFile::Blank(uid), 'B')); }, 0,
       "42000000000000000000000000000000"},
      {"grown to 1025 bytes", [&] { test::WriteFile(sim_.card_path(), std::string(1025, '\xFF')); },
       SimReader::kNoCard, ""},
      {"swapped",
       [&] {
         LayCard(MifareCardFile::Blank({1, 2, 3, 4}));
       },
       SimReader::kNoCard, ""},
      {"taken away", [&] { std::remove(sim_.card_path().c_str()); }, SimReader::kNoCard, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayCard(with_block_16(MifareCardFile::Blank(uid), 'A'));
    ASSERT_EQ(Open(4), 0);
    ASSERT_EQ(Read(16), "41000000000000000000000000000000");
    c.change();
    int16_t status = -1;
    EXPECT_EQ(Read(16, &status), c.read);
    EXPECT_EQ(status, c.read_status);
    // Authentication after the change: the card is still there or not.
    EXPECT_EQ(sim_.dc_authentication(handle_, 0, 4), c.read_status);
  }
}

TEST_F(SimReaderTest, WritesAreNeverSeenHalfDone) {
  std::atomic<bool> done{false};
  std::atomic<int> bad_sizes{0};
  // The watcher counts every moment the file is missing or is not 1024 bytes. A write that
  // truncated or rebuilt the file in place would show up here.
  std::thread watcher([&] {
    while (!done.load()) {
      struct stat info {};
      if (::stat(sim_.card_path().c_str(), &info) != 0 || info.st_size != 1024) ++bad_sizes;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(Open(4), 0);
    char hex[33];
    // For example, i = 10 gives 31 zeros followed by A. The uppercase digits match the hex the
    // reader returns.
    std::snprintf(hex, sizeof hex, "%032X", i);
    ASSERT_EQ(Write(16, hex), 0);
    ASSERT_EQ(Read(16), hex) << "a write reached the file before the call returned";
  }
  done = true;
  watcher.join();
  EXPECT_EQ(bad_sizes.load(), 0);
  EXPECT_EQ(test::ReadFile(sim_.card_path()).size(), 1024u);
}

// A card taken away or swapped while a write is in flight: the write may
// land before the card leaves, but it never brings a removed card back and
// never reaches the card laid in its place.
TEST_F(SimReaderTest, WritesRacingACardLeavingNeverRecreateOrOverwrite) {
  // Odd rounds replace the card with other.mfd, and even rounds delete it. The remover spins on go
  // so that it starts as close as possible to the write.
  const std::string other_path = dir_.File("other.mfd");
  for (int i = 0; i < 300; ++i) {
    const bool swap = i % 2 == 1;
    LayCard(MifareCardFile::Blank({0xA1, 0xB2, 0xC3, 0xD4}));
    ASSERT_TRUE(MifareCardFile::Blank({0x01, 0x02, 0x03, 0x04}).Save(other_path));
    ASSERT_EQ(Open(4), 0);
    std::atomic<bool> go{false};
    std::thread remover([&] {
      while (!go.load()) {
      }
      if (swap) {
        bool replaced = platform::AtomicReplace(other_path, sim_.card_path());
#ifdef _WIN32
        // Windows refuses to replace a file while the write holds it open:
        // try again, as the operator would.
        while (!replaced && errno == EACCES) {
          replaced = platform::AtomicReplace(other_path, sim_.card_path());
        }
#endif
        ASSERT_TRUE(replaced) << std::strerror(errno);
      } else {
        ASSERT_EQ(std::remove(sim_.card_path().c_str()), 0);
      }
    });
    go = true;
    const int16_t status = Write(16, "38303031000000000000000000000000");
    remover.join();
    // Zero means the write landed before the card left, and kNoCard means it saw the card gone. No
    // other status may occur.
    EXPECT_TRUE(status == 0 || status == SimReader::kNoCard) << status;
    if (swap) {
      EXPECT_EQ(Card().GetUid(), (MifareCardFile::Uid{0x01, 0x02, 0x03, 0x04}));
      EXPECT_EQ(Card().ReadBlock(16), Block{}) << "the card laid in its place was written";
    } else {
      EXPECT_FALSE(test::FileExists(sim_.card_path())) << "a card that left came back";
    }
  }
}

// A ".tmp" file beside the card is removed by dc_init, and the card file itself is kept.
TEST_F(SimReaderTest, OpeningRemovesLeftoversOfAnInterruptedWrite) {
  test::WriteFile(sim_.card_path() + ".tmp", "half");
  EXPECT_GT(sim_.dc_init(0, 115200), 0);
  EXPECT_FALSE(test::FileExists(sim_.card_path() + ".tmp"));
  EXPECT_TRUE(test::FileExists(sim_.card_path()));
}

// a_hex turns the given number of hex digits into bytes, and lowercase is accepted. A non-hex
// digit, an odd count, or a string shorter than the count gives kBadArgument.
TEST_F(SimReaderTest, AHex) {
  unsigned char bytes[16] = {};
  EXPECT_EQ(sim_.a_hex("38303031000000000000000000000000", bytes, 32), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "8001");
  EXPECT_EQ(sim_.a_hex("a3c9", bytes, 4), 0);
  EXPECT_EQ(bytes[0], 0xA3);
  EXPECT_EQ(bytes[1], 0xC9);
  EXPECT_EQ(sim_.a_hex("3G", bytes, 2), SimReader::kBadArgument);
  EXPECT_EQ(sim_.a_hex("383", bytes, 3), SimReader::kBadArgument);
  EXPECT_EQ(sim_.a_hex("38", bytes, 4), SimReader::kBadArgument) << "shorter than its length";
}

}  // namespace
}  // namespace kq

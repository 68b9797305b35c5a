// Card files and access bits: the blank card's bytes, the access-bit coding
// and its consistency check, loading and never-half-written saving.

#include "reader/MifareCardFile.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/MifareAccess.h"
#include "support/TestSupport.h"

namespace kq {
namespace {

using Block = MifareCardFile::Block;

std::string Bytes(const MifareCardFile& card) {
  return {reinterpret_cast<const char*>(card.bytes().data()), card.bytes().size()};
}

TEST(MifareCardFileTest, BlankCardIsInFactoryState) {
  const MifareCardFile card = MifareCardFile::Blank({0x12, 0x34, 0x56, 0x78});
  const Block block0 = card.ReadBlock(0);
  EXPECT_EQ(card.GetUid(), (MifareCardFile::Uid{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(block0[4], 0x12 ^ 0x34 ^ 0x56 ^ 0x78);
  const Block transport = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                           0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int block = 1; block < MifareCardFile::kBlockCount; ++block) {
    SCOPED_TRACE(block);
    EXPECT_EQ(card.ReadBlock(block), MifareCardFile::IsTrailer(block) ? transport : Block{});
  }
  for (int sector = 0; sector < MifareCardFile::kSectorCount; ++sector) {
    EXPECT_EQ(card.AccessOf(sector), (SectorAccess{0b000, 0b000, 0b000, 0b001}));
  }
}

TEST(MifareAccessTest, KnownTrailerBytes) {
  struct Case {
    std::array<uint8_t, 3> bytes;
    SectorAccess access;
  };
  const std::vector<Case> cases = {
      {{0xFF, 0x07, 0x80}, {0b000, 0b000, 0b000, 0b001}},  // transport configuration
      {{0x08, 0x77, 0x8F}, {0b110, 0b110, 0b110, 0b011}},  // value blocks, keys by key B
      {{0x78, 0x77, 0x88}, {0b100, 0b100, 0b100, 0b011}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAccessBytes(c.bytes), c.access);
    EXPECT_EQ(EncodeAccessBytes(c.access), c.bytes);
  }
}

TEST(MifareAccessTest, EveryCodingRoundTripsAndEveryBitFlipIsCaught) {
  for (int code = 0; code < 8 * 8 * 8 * 8; ++code) {
    const SectorAccess access = {
        static_cast<uint8_t>(code & 7), static_cast<uint8_t>(code >> 3 & 7),
        static_cast<uint8_t>(code >> 6 & 7), static_cast<uint8_t>(code >> 9 & 7)};
    const std::array<uint8_t, 3> bytes = EncodeAccessBytes(access);
    ASSERT_EQ(DecodeAccessBytes(bytes), access);
    for (int bit = 0; bit < 24; ++bit) {
      std::array<uint8_t, 3> flipped = bytes;
      flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      ASSERT_EQ(DecodeAccessBytes(flipped), std::nullopt) << "code " << code << " bit " << bit;
    }
  }
}

TEST(MifareAccessTest, RightsOfKeyA) {
  // Data blocks: C1C2C3 -> read, write.
  const std::vector<std::pair<bool, bool>> data = {
      {true, true},    // 000
      {true, false},   // 001
      {true, false},   // 010
      {false, false},  // 011
      {true, false},   // 100
      {false, false},  // 101
      {true, false},   // 110
      {false, false},  // 111
  };
  for (uint8_t c = 0; c < 8; ++c) {
    SCOPED_TRACE(AccessBitsText(c));
    EXPECT_EQ(DataBlockRightsForKeyA(c).read, data[c].first);
    EXPECT_EQ(DataBlockRightsForKeyA(c).write, data[c].second);
  }
  // Trailers: write key A, read access bits, write access bits, read key B, write key B.
  const std::vector<std::array<bool, 5>> trailer = {
      {true, true, false, true, true},     // 000
      {true, true, true, true, true},      // 001 transport
      {false, true, false, true, false},   // 010
      {false, true, false, false, false},  // 011
      {false, true, false, false, false},  // 100
      {false, true, false, false, false},  // 101
      {false, true, false, false, false},  // 110
      {false, true, false, false, false},  // 111
  };
  for (uint8_t c = 0; c < 8; ++c) {
    SCOPED_TRACE(AccessBitsText(c));
    const TrailerRights r = TrailerRightsForKeyA(c);
    EXPECT_EQ((std::array<bool, 5>{r.write_key_a, r.read_access_bits, r.write_access_bits,
                                   r.read_key_b, r.write_key_b}),
              trailer[c]);
  }
}

TEST(MifareCardFileTest, LoadRefusesWhatIsNotACard) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(MifareCardFile::Load(dir.File("absent.mfd"), &error));
  EXPECT_NE(error.find("absent.mfd"), std::string::npos) << error;
  for (size_t size : {0, 1023, 1025, 4096}) {
    test::WriteFile(dir.File("odd.mfd"), std::string(size, '\0'));
    error.clear();
    EXPECT_FALSE(MifareCardFile::Load(dir.File("odd.mfd"), &error)) << size;
    EXPECT_NE(error.find("1024"), std::string::npos) << error;
  }
  EXPECT_FALSE(MifareCardFile::Load(dir.path(), &error)) << "a directory";
}

TEST(MifareCardFileTest, SaveReplacesWholeOrRefusesToOverwrite) {
  test::TempDir dir;
  const std::string path = dir.File("card.mfd");
  const MifareCardFile first = MifareCardFile::Blank({1, 2, 3, 4});
  MifareCardFile second = MifareCardFile::Blank({5, 6, 7, 8});
  second.WriteBlock(16, {'8', '0', '0', '1'});

  ASSERT_TRUE(first.Save(path, /*overwrite=*/false));
  EXPECT_EQ(test::ReadFile(path), Bytes(first));
  std::string error;
  EXPECT_FALSE(second.Save(path, /*overwrite=*/false, &error));
  EXPECT_NE(error.find("card.mfd"), std::string::npos) << error;
  EXPECT_EQ(test::ReadFile(path), Bytes(first));
  EXPECT_EQ(test::DirectoryEntries(dir.path()), std::vector<std::string>{"card.mfd"})
      << "a refused save left its temporary file";

  ASSERT_TRUE(second.Save(path));
  const std::optional<MifareCardFile> loaded = MifareCardFile::Load(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(Bytes(*loaded), Bytes(second));
  EXPECT_EQ(test::DirectoryEntries(dir.path()), std::vector<std::string>{"card.mfd"})
      << "a temporary file was left behind";

  EXPECT_FALSE(first.Save(dir.File("no/such/dir/card.mfd"), true, &error));
  EXPECT_FALSE(error.empty());
}

TEST(MifareCardFileTest, LeftoversOfInterruptedSavesAreRemovedAndOnlyThose) {
  test::TempDir dir;
  const std::string path = dir.File("card.mfd");
  ASSERT_TRUE(MifareCardFile::Blank({1, 2, 3, 4}).Save(path));
  const std::vector<std::string> leftovers = {"card.mfd.tmp"};
  const std::vector<std::string> kept = {"card.mfd", "card.mfd.tmp.keep", "other.mfd.tmp",
                                         "xcard.mfd.tmp"};
  for (const std::string& name : leftovers) test::WriteFile(dir.File(name), "half");
  for (const std::string& name : kept) {
    if (name != "card.mfd") test::WriteFile(dir.File(name), "mine");
  }

  MifareCardFile::RemoveLeftovers(path);

  std::vector<std::string> entries = test::DirectoryEntries(dir.path());
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

TEST(MifareCardFileTest, SaveReusesItsOneTemporaryName) {
  test::TempDir dir;
  const std::string path = dir.File("card.mfd");
  test::WriteFile(path + ".tmp", "left by a stopped program");
  ASSERT_TRUE(MifareCardFile::Blank({1, 2, 3, 4}).Save(path));
  EXPECT_EQ(test::DirectoryEntries(dir.path()), std::vector<std::string>{"card.mfd"});
}

TEST(MifareCardFileTest, BlockWritesReachOnlyTheCardNamed) {
  test::TempDir dir;
  const std::string path = dir.File("card.mfd");
  const MifareCardFile::Uid uid = {1, 2, 3, 4};
  const Block data = {'8', '0', '0', '1'};
  ASSERT_TRUE(MifareCardFile::Blank(uid).Save(path));

  EXPECT_EQ(MifareCardFile::WriteBlockOfCard(path, uid, 16, data),
            MifareCardFile::BlockWrite::kWritten);
  EXPECT_EQ(MifareCardFile::Load(path)->ReadBlock(16), data);

  std::string error;
  EXPECT_EQ(MifareCardFile::WriteBlockOfCard(path, {9, 9, 9, 9}, 16, Block{}, &error),
            MifareCardFile::BlockWrite::kCardGone)
      << "another card lies there";
  EXPECT_EQ(MifareCardFile::Load(path)->ReadBlock(16), data);
  EXPECT_FALSE(error.empty());

  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(MifareCardFile::WriteBlockOfCard(path, uid, 16, data),
            MifareCardFile::BlockWrite::kCardGone);
  EXPECT_FALSE(test::FileExists(path)) << "a card that left was re-created";

  EXPECT_EQ(MifareCardFile::WriteBlockOfCard(dir.path(), uid, 16, data),
            MifareCardFile::BlockWrite::kFailed)
      << "a directory";
}

}  // namespace
}  // namespace kq

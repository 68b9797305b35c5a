// kqcard: makes and shows the card files of the simulated reader.
//
//   kqcard new FILE [--uid HEX8] [--force]   a blank card in factory state
//   kqcard show FILE                          sectors, keys, access bits, data
//
// Exit codes: 0 done, 1 a file that cannot be read or written, 2 bad usage.

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/OptionValues.h"
#include "base/ProgramMain.h"
#include "platform/Console.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "reader/HexText.h"
#include "reader/MifareAccess.h"
#include "reader/MifareCardFile.h"
#include "text/TextConversion.h"

namespace {

// Both codes match the header. The usage code is also what UsageError returns.
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;

// The UID of a new card when --uid is not given.
constexpr kq::MifareCardFile::Uid kDefaultUid = {0x01, 0x02, 0x03, 0x04};

constexpr const char* kUsage =
    "Usage: kqcard new FILE [--uid HEX8] [--force]\n"
    "  or:  kqcard show FILE\n"
    "\n"
    "Card files of the simulated reader (Mifare Classic 1K, 1024-byte .mfd).\n"
    "\n"
    "  new FILE     write a blank card in factory state: every key FFFFFFFFFFFF,\n"
    "               access bits FF0780 with user byte 69, data blocks zero\n"
    "  --uid HEX8   the card's 4-byte UID as 8 hexadecimal digits (default 01020304)\n"
    "  --force      replace FILE when it exists\n"
    "  show FILE    print every sector: key A, access bits (hex and C1C2C3 per\n"
    "               block), key B and the data blocks in hex, with the card\n"
    "               number as text where a block holds one\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "The UID may also follow --uid after '=': --uid=A1B2C3D4.\n";

// Prints one line that points to --help and returns the usage exit code, so callers can return its
// result directly.
int UsageError(const std::string& message) {
  std::cerr << "kqcard: " << message << " (see kqcard --help)\n";
  return kExitUsage;
}

int FileError(const std::string& message) {
  std::cerr << "kqcard: " << message << "\n";
  return kExitFileError;
}

// Hex text of `count` bytes starting at `first`. Callers keep first + count within the block.
std::string Hex(const kq::MifareCardFile::Block& block, size_t first, size_t count) {
  return kq::ToHex(std::span<const uint8_t>(block.data() + first, count));
}

// The card number a data block holds, as UTF-8: printable bytes (GBK) from
// the first byte on, then only zeros. Nullopt for any other content.
std::optional<std::string> CardNoText(const kq::MifareCardFile::Block& block) {
  // Example: the bytes "8001" followed by zeros give "8001". An all-zero block fails the length
  // check, and a nonzero byte after the first zero fails the second loop. Bytes from 0x80 upward
  // pass, so multibyte text reaches LocalToUtf8.
  size_t length = 0;
  while (length < block.size() && block[length] != 0) {
    if (block[length] < 0x20 || block[length] == 0x7F) return std::nullopt;
    ++length;
  }
  if (length == 0) return std::nullopt;
  for (size_t i = length; i < block.size(); ++i) {
    if (block[i] != 0) return std::nullopt;
  }
  return kq::LocalToUtf8(std::string_view(reinterpret_cast<const char*>(block.data()), length));
}

int NewCard(const std::vector<std::string>& args) {
  std::string file;
  kq::MifareCardFile::Uid uid = kDefaultUid;
  bool force = false;
  // Options and FILE may come in any order. --uid consumes the next argument.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--uid") {
      if (i + 1 >= args.size()) return UsageError("--uid needs 8 hexadecimal digits");
      const std::string& text = args[++i];
      // The length check makes FromHex see exactly 8 digits, one per half of the card's 4 UID
      // bytes.
      if (text.size() != 8 || !kq::FromHex(text, uid.data())) {
        return UsageError("--uid needs 8 hexadecimal digits, not \"" + text + "\"");
      }
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i].starts_with("-")) {
      return UsageError("unknown option " + args[i]);
    } else if (file.empty()) {
      file = args[i];
    } else {
      return UsageError("more than one file given");
    }
  }
  if (file.empty()) return UsageError("new needs a FILE");
  kq::platform::FileStatus status;
  // A dangling link counts as there, as does a file that cannot be looked at.
  if (!force && (kq::platform::IsSymbolicLink(file) || kq::platform::StatusOf(file, &status) ||
                 errno != ENOENT)) {
    return FileError(file + " exists (use --force to replace it)");
  }
  // Without --force the file is created only if it still does not exist.
  std::string error;
  // Blank builds the factory-state card, and Save fills `error` with the message to print when it
  // fails.
  if (!kq::MifareCardFile::Blank(uid).Save(file, force, &error)) return FileError(error);
  return 0;
}

void ShowSector(const kq::MifareCardFile& card, int sector) {
  using kq::MifareCardFile;
  // In the trailer, bytes 0–5 are key A, 6–8 the access bits, 9 the user byte and 10–15 key B.
  const MifareCardFile::Block trailer = card.ReadBlock(MifareCardFile::TrailerOf(sector));
  std::cout << "Sector " << sector << "\n";
  std::cout << "  key A   " << Hex(trailer, 0, 6) << "\n";
  std::cout << "  access  " << Hex(trailer, 6, 3) << " " << Hex(trailer, 9, 1) << "  ";
  // The last entry of SectorAccess is the trailer. The entries before it are the data blocks; for
  // sector 2 those are blocks 8, 9 and 10.
  if (const std::optional<kq::SectorAccess> access = card.AccessOf(sector)) {
    std::cout << "C1C2C3";
    for (int i = 0; i < MifareCardFile::kBlocksPerSector - 1; ++i) {
      std::cout << " block " << sector * MifareCardFile::kBlocksPerSector + i << " "
                << kq::AccessBitsText((*access)[i]) << ",";
    }
    std::cout << " trailer " << kq::AccessBitsText((*access)[3]) << "\n";
  } else {
    std::cout << "inconsistent (a card blocks this sector)\n";
  }
  std::cout << "  key B   " << Hex(trailer, 10, 6) << "\n";
  for (int i = 0; i < MifareCardFile::kBlocksPerSector - 1; ++i) {
    const int number = sector * MifareCardFile::kBlocksPerSector + i;
    const MifareCardFile::Block block = card.ReadBlock(number);
    // Numbers below 10 get one leading space so that they line up with two-digit block numbers.
    std::cout << "  block " << (number < 10 ? " " : "") << number << "  "
              << Hex(block, 0, block.size());
    // Block 0 holds the UID and check byte, so it is never shown as a card number.
    if (number != 0) {
      if (const std::optional<std::string> text = CardNoText(block)) {
        std::cout << "  \"" << *text << "\"";
      }
    }
    std::cout << "\n";
  }
}

int ShowCard(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("show needs a FILE");
  if (args.size() > 1) return UsageError("show takes one FILE");
  if (args[0].starts_with("-")) return UsageError("unknown option " + args[0]);
  std::string error;
  const std::optional<kq::MifareCardFile> card = kq::MifareCardFile::Load(args[0], &error);
  if (!card) return FileError(error);
  const kq::MifareCardFile::Block block0 = card->ReadBlock(0);
  // The check byte is the XOR of the four UID bytes. For UID 01020304: 01^02 = 03, ^03 = 00, ^04 =
  // 04, so byte 4 must be 04.
  const uint8_t check = block0[0] ^ block0[1] ^ block0[2] ^ block0[3];
  std::cout << "Card " << args[0] << "\n";
  std::cout << "UID " << Hex(block0, 0, 4) << ", check byte " << Hex(block0, 4, 1)
            << (check == block0[4] ? " (correct)" : " (wrong)") << "\n";
  for (int sector = 0; sector < kq::MifareCardFile::kSectorCount; ++sector) {
    ShowSector(*card, sector);
  }
  return 0;
}

int Run(int argc, char** argv) {
  auto split = kq::SplitOptionValues(kq::platform::Utf8Arguments(argc, argv), {"--uid"},
                                     {"--force", "--help", "--version"});
  // SplitOptionValues returns either an error message or the arguments, with values given after
  // "=" separated from their options.
  if (const std::string* error = std::get_if<std::string>(&split)) return UsageError(*error);
  std::vector<std::string> args = std::move(std::get<std::vector<std::string>>(split));
  if (args.empty()) return UsageError("no command given");
  // --help and --version take effect anywhere on the line, before the command is checked.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "kqcard " KQ_VERSION "\n";
      return 0;
    }
  }
  // The command is copied, because erasing the first element would invalidate a reference to it.
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "new") return NewCard(args);
  if (command == "show") return ShowCard(args);
  return UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  kq::platform::UseUtf8Output();
  return kq::RunProgram("kqcard", [&] { return Run(argc, argv); });
}

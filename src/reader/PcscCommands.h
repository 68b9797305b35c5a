// What the PC/SC backend (PcscReader) sends to a contactless reader and how
// it reads the answers, kept free of PC/SC calls so that it can be checked
// byte for byte: the statuses of the backend, the commands (the pseudo-APDUs
// of PC/SC part 3 that contactless readers understand, class FF), the meaning
// of a response's status word, the meaning of a PC/SC error, and which reader
// of the list a port number stands for.
//
// Only constants of <winscard.h> are used here. Every function is pure and
// may be called from any thread.
#pragma once

#include <winscard.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kq::pcsc {

// The statuses of the PC/SC backend: 0 is success; every failure has its own
// value, the same whichever of the ten calls gives it.
constexpr int16_t kNotOpen = 1;               // the handle is not the open reader's
constexpr int16_t kNoCard = 2;                // no card on the reader, or no card selected
                                              // (by dc_card) for a card step
constexpr int16_t kAuthenticationFailed = 3;  // no key remembered for the sector, the
                                              // reader refused the key, or the card
                                              // refused the authentication
constexpr int16_t kReadRefused = 4;           // the card refused the read, or answered with
                                              // other than 16 bytes
constexpr int16_t kWriteRefused = 5;          // the card refused the write
constexpr int16_t kBadArgument = 6;           // mode, sector, block or hexadecimal text out
                                              // of range, or a missing buffer
constexpr int16_t kCardRemoved = 7;           // the card was removed or reset since it was
                                              // selected, or it stopped answering
constexpr int16_t kServiceGone = 8;           // the PC/SC service is not running, or was
                                              // restarted
constexpr int16_t kReaderUnavailable = 9;     // the reader is gone, or no reader fits
                                              // the port (or the name filter)
constexpr int16_t kReaderError = 10;          // any other PC/SC failure, a malformed
                                              // response, or a refused UID or buzzer command

// A command (APDU) or a response (data, then SW1 SW2).
using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 6>;
using BlockData = std::array<uint8_t, 16>;

// Sectors of 4 blocks whose first block a one-byte block number reaches.
constexpr int kSectorCount = 64;

// Commands. A block number must fit in one byte (0..255); a block the card
// does not have is sent all the same, and the card refuses it.
Bytes GetUid();                                       // FF CA 00 00 00
Bytes LoadKey(const Key& key);                        // FF 82 00 00 06 <key>: key slot 0
std::optional<Bytes> GeneralAuthenticate(int block);  // FF 86 00 00 05 01 00 <block> 60 00
std::optional<Bytes> LegacyAuthenticate(int block);   // FF 88 00 <block> 60 00
std::optional<Bytes> ReadBinary(int block);           // FF B0 00 <block> 10
std::optional<Bytes> UpdateBinary(int block, const BlockData& data);  // FF D6 00 <block> 10 <data>
Bytes Buzzer();                                                       // FF 00 40 00 04 01 01 01 01

// The block dc_authentication authenticates for `sector`: its first one
// (sector * 4); nullopt for a sector outside 0..63.
std::optional<int> FirstBlockOfSector(int sector);

// A key as dc_load_key_hex takes it: exactly 12 hexadecimal digits (either
// case), then the end of the text; nullopt otherwise (and for null).
std::optional<Key> ParseKey(const char* text);
// A block as dc_write_hex takes it: exactly 32 hexadecimal digits, then the
// end of the text; nullopt otherwise (and for null).
std::optional<BlockData> ParseBlock(const char* text);

// The steps whose responses are interpreted.
enum class Step { kUid, kLoadKey, kAuthenticate, kRead, kWrite, kBuzzer };

// The status a response gives for `step`. SW 90 00 is success, except that
// a read must also carry exactly 16 data bytes and a UID at least 4; the
// buzzer succeeds on SW1 90 whatever SW2. Any other answer is the step's
// failure: kReaderError (UID, buzzer), kAuthenticationFailed (key load,
// authentication), kReadRefused, kWriteRefused. A response without a whole
// status word is kReaderError.
int16_t StatusOf(Step step, std::span<const uint8_t> response);

// The data of a response, without its status word (empty when too short).
std::span<const uint8_t> DataOf(std::span<const uint8_t> response);

// True when the reader does not know the command (SW 6A 81 or 6D 00): the
// only answer to the general authenticate command after which the legacy one
// is tried.
bool IsUnsupported(std::span<const uint8_t> response);

// The status of a failed PC/SC call.
int16_t StatusForPcscError(LONG rv);

// The serial number dc_card gives: the first 4 UID bytes read as a
// little-endian number (fewer bytes: the missing high bytes are 0).
uint32_t SerialOfUid(std::span<const uint8_t> uid);

// The position in the reader list a reader port number stands for: COM1..
// (0..99) the port number itself, "USB" (100) the first, "USB1".. (1001..
// 1099) the port number less 1001; nullopt for any other number.
std::optional<size_t> ReaderIndexForPort(int16_t port);

// The reader to use among `readers` (in list order): when `name_filter` is
// not empty, the first whose name contains it, whatever the port; otherwise
// the one at the port's position. nullopt when there is none.
std::optional<size_t> ChooseReader(const std::vector<std::string>& readers, int16_t port,
                                   const std::string& name_filter);

// The reader names in a list as SCardListReaders gives it: names each ended
// by a zero byte, the list by an empty name ("a\0b\0\0"). The text may end
// without the closing zero bytes.
std::vector<std::string> ParseReaderList(std::string_view multi_string);

// The one line that says why no reader was chosen, e.g.
//   pcsc: no reader for port 1002 (2nd in list); readers seen: "A", "B"
//   pcsc: no reader whose name contains "ACR"; readers seen: none
std::string NoReaderMessage(int16_t port, const std::string& name_filter,
                            const std::vector<std::string>& readers);

}  // namespace kq::pcsc

/*
 * Implements the simulated encoder on two files in the data directory: an INI state file with the
 * last issued card number and the one on the encoder, and an append-only journal of issued cards.
 * Each operation takes the directory lock first; LoadState then reads and strictly parses the
 * state, and issue and erase write it back through SaveState while the lock is still held. A state
 * file that fails to parse stops the encoder instead of being rewritten, so a number cannot be
 * issued twice. Failures go to the optional log as GBK lines converted from the UTF-8 messages
 * here.
 */
#include "doorlock/SimDoorlock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "log/LogFile.h"
#include "platform/Files.h"
#include "platform/WholeFileWrite.h"
#include "text/TextConversion.h"
#include "text/Utf8Text.h"

namespace kq {

namespace {

constexpr const char* kJournalHeader =
    "OperationTime\tCardNo\tRoomKey\tStartTime\tEndTime\tIsCopy\tGuestName\n";
constexpr size_t kLargestStateFile = 64 * 1024;  // anything longer is not ours

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// A journal field: GBK text as UTF-8 with tabs and line ends turned into blanks.
std::string JournalField(LocalView local) {
  // Bytes below 0x20 and 0x7F, tab and line ends among them, become blanks so a field cannot break
  // the tab-separated line; UTF-8 multibyte bytes are all 0x80 or above and stay.
  std::string utf8 = Utf8FromLocal(local).bytes();
  for (char& c : utf8) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return utf8;
}

// Letter case does not matter in key and section names, as in Option.ini.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  // '\n' is not blank here because LoadState already splits on it; '\r' is, so CRLF files parse.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A card number written in decimal digits only.
std::optional<int64_t> ParseNumber(std::string_view text) {
  // Only digits are allowed, so signs, blanks and hex are refused; from_chars then refuses values
  // above INT64_MAX, e.g. "9223372036854775808", with result_out_of_range.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TSimDoorlock::TSimDoorlock(std::string data_dir, std::shared_ptr<TLogFile> log, Clock clock)
    : data_dir_(WithSlash(std::move(data_dir))),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : Clock(LocalNow)) {}

void TSimDoorlock::Log(std::string_view message) {
  if (log_) log_->WriteLog(LocalLineFromUtf8(message));
}

std::optional<TSimDoorlock::State> TSimDoorlock::LoadState() {
  const std::string path = StatePath();
  platform::File file = platform::File::Open(path, platform::OpenMode::kRead);
  if (!file.is_open()) {
    // Only a missing file counts as the empty state (both numbers 0); any other open error stops
    // the operation.
    if (errno == ENOENT) return State{};  // nothing issued yet
    Log("模拟发卡器: 无法读取 " + path + ": " + ErrnoText(errno));
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) {
      Log("模拟发卡器: 无法读取 " + path + ": " + ErrnoText(errno));
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(got));
    // A short read ends the loop as end of file; reading one buffer past kLargestStateFile is
    // enough to tell the file is too large without reading all of it.
    if (static_cast<size_t>(got) < sizeof buffer || text.size() > kLargestStateFile) break;
  }

  const auto invalid = [&](const std::string& reason) -> std::optional<State> {
    Log("模拟发卡器: 状态文件 " + path + " 内容无效(" + reason +
        ")，为免重复使用卡号，发卡器不再工作，请手工修正该文件");
    return std::nullopt;
  };
  if (text.size() > kLargestStateFile) return invalid("文件过大");

  State state;
  bool has_last = false;
  bool has_card = false;
  bool in_section = false;
  std::string_view rest = text;
  int line_no = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    ++line_no;
    const std::string where = "第" + std::to_string(line_no) + "行";
    // Blank lines and ';' or '#' comments are skipped; a repeated [SimDoorlock] header is
    // accepted, any other section is an error.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (!SameName(line, "[SimDoorlock]")) return invalid(where + "的节名不是 [SimDoorlock]");
      in_section = true;
      continue;
    }
    const size_t equals = line.find('=');
    // A key before the section header is as invalid as a line without '='.
    if (!in_section || equals == std::string_view::npos) return invalid(where + "无法识别");
    const std::string_view key = Trim(line.substr(0, equals));
    const std::optional<int64_t> value = ParseNumber(Trim(line.substr(equals + 1)));
    bool* seen = nullptr;
    int64_t* field = nullptr;
    if (SameName(key, "LastCardNo")) {
      seen = &has_last;
      field = &state.LastCardNo;
    } else if (SameName(key, "CardOnEncoder")) {
      seen = &has_card;
      field = &state.CardOnEncoder;
    } else {
      return invalid(where + "的键名无法识别");
    }
    // The duplicate check comes before the value check, so a repeated key is reported as such even
    // when its value is bad.
    if (*seen) return invalid(where + "的键重复");
    if (!value) return invalid(where + "的值不是卡号");
    *seen = true;
    *field = *value;
  }
  // CardOnEncoder may be absent and then stays 0, no card; LastCardNo is required.
  if (!has_last) return invalid("缺少 LastCardNo");
  return state;
}

bool TSimDoorlock::SaveState(const State& state) {
  // Under the directory lock: the one temporary name is this operation's.
  const std::string path = StatePath();
  const std::string text = "[SimDoorlock]\nLastCardNo=" + std::to_string(state.LastCardNo) +
                           "\nCardOnEncoder=" + std::to_string(state.CardOnEncoder) + "\n";
  if (!platform::WriteWholeFile(path, text.data(), text.size())) {
    Log("模拟发卡器: 无法写入 " + path + ": " + ErrnoText(errno));
    return false;
  }
  return true;
}

namespace {

// Holds an exclusive lock on the data directory for one operation, so that
// instances in other processes do not interleave their read-modify-write.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& dir)
      : file_(platform::File::Open(dir, platform::OpenMode::kDirectoryLock)) {
    if (!file_.is_open()) {
      error_ = "模拟发卡器: 无法打开数据目录 " + dir + ": " + ErrnoText(errno);
      return;
    }
    // Locking is tried only when the open succeeded; either failure leaves its errno text in
    // error_, which callers check before touching the state.
    if (!file_.Lock()) error_ = "模拟发卡器: 无法锁定数据目录 " + dir + ": " + ErrnoText(errno);
  }
  // Empty when the lock is held; otherwise the reason, to be logged.
  const std::string& error() const { return error_; }

 private:
  platform::File file_;  // closing it releases the lock
  std::string error_;
};

}  // namespace

void TSimDoorlock::RemoveLeftovers() {
  // Under the directory lock no save of any instance is under way.
  DirectoryLock lock(data_dir_);
  // A lock failure is ignored without logging; any leftovers stay in place.
  if (!lock.error().empty()) return;
  platform::RemoveTemporaryLeftovers(StatePath());
}

bool TSimDoorlock::DoIssueCard(const TDoorlockCard& card, int64_t& CardNo) {
  DirectoryLock lock(data_dir_);
  if (!lock.error().empty()) {
    Log(lock.error());
    return false;
  }
  std::optional<State> state = LoadState();
  if (!state) return false;
  // LastCardNo + 1 would overflow int64_t, so the largest value means the numbers are used up.
  if (state->LastCardNo == std::numeric_limits<int64_t>::max()) {
    Log("模拟发卡器: 卡号已用尽(" + StatePath() + ")");
    return false;
  }
  const int64_t number = state->LastCardNo + 1;
  const std::string line = FormatDateTime(clock_()) + "\t" + std::to_string(number) + "\t" +
                           JournalField(card.BuildingCode + card.FloorCode + card.RoomNo) + "\t" +
                           FormatDateTime(card.StartTime1) + "\t" + FormatDateTime(card.EndTime1) +
                           "\t" + (card.IsCopy ? "1" : "0") + "\t" + JournalField(card.GuestName) +
                           "\n";

  // The journal is opened first: a journal that cannot be written costs no number.
  const std::string journal_path = JournalPath();
  // Append mode, mode 0644 for a new journal; Status supplies the size that decides whether the
  // header is written.
  platform::File journal = platform::File::Open(journal_path, platform::OpenMode::kAppend, 0644);
  platform::FileStatus journal_stat;
  if (!journal.is_open() || !journal.Status(&journal_stat)) {
    Log("模拟发卡器: 无法写入 " + journal_path + ": " + ErrnoText(errno));
    return false;
  }

  // The state is saved before the journal line is written: once saved, the number counts as issued
  // and lies on the encoder, and CardNo holds it even if the journal write then fails and false is
  // returned.
  state->LastCardNo = number;
  state->CardOnEncoder = number;
  if (!SaveState(*state)) return false;
  // From here on the number is used: the card lies on the encoder.
  CardNo = number;

  // An empty journal, e.g. a new file, gets the header line first, in the same write as the entry.
  const std::string entry = (journal_stat.size == 0 ? kJournalHeader : "") + line;
  if (!journal.Write(entry.data(), entry.size()) || !journal.SyncData() || !journal.Close()) {
    Log("模拟发卡器: 无法写入 " + journal_path + ": " + ErrnoText(errno));
    return false;
  }
  return true;
}

bool TSimDoorlock::DoReadCard(int64_t& CardNo) {
  DirectoryLock lock(data_dir_);
  if (!lock.error().empty()) {
    Log(lock.error());
    return false;
  }
  const std::optional<State> state = LoadState();
  if (!state) return false;
  // Reading leaves the state unchanged; 0 in CardOnEncoder means no card lies on the encoder.
  if (state->CardOnEncoder == 0) {
    Log("模拟发卡器: 发卡器上没有卡");
    return false;
  }
  CardNo = state->CardOnEncoder;
  return true;
}

bool TSimDoorlock::DoEraseCard() {
  DirectoryLock lock(data_dir_);
  if (!lock.error().empty()) {
    Log(lock.error());
    return false;
  }
  std::optional<State> state = LoadState();
  if (!state) return false;
  if (state->CardOnEncoder == 0) {
    Log("模拟发卡器: 发卡器上没有卡");
    return false;
  }
  // Only the card is removed; LastCardNo stays, so the next issue still gets a new number.
  state->CardOnEncoder = 0;
  return SaveState(*state);
}

}  // namespace kq

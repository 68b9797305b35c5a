// The two door-lock devices that can be installed: the simulated encoder,
// whose state and journal are real files in a temporary directory, and a
// device module, played by a real shared library that records every call.

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doorlock/ModuleDoorlock.h"
#include "doorlock/SimDoorlock.h"
#include "log/LogFile.h"
#include "support/Environment.h"
#include "support/TestSupport.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

TDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return TDateTime::FromCivil({year, month, day, hour, minute, second});
}

std::string Gbk(std::string_view utf8) { return Utf8ToLocal(utf8); }

// A card for room 000101 (building 00, floor 01, room 01) from 2024-03-01
// 09:50 to 2024-03-03 12:30.
TDoorlockCard RoomCard(const std::string& guest = "g", bool copy = false) {
  return {.RegisterId = LocalText("R1"),
          .BuildingCode = LocalText("00"),
          .FloorCode = LocalText("01"),
          .RoomNo = LocalText("01"),
          .GuestName = LocalText(guest),
          .StartTime1 = At(2024, 3, 1, 9, 50, 0),
          .StartTime2 = At(2024, 3, 1, 9, 50, 0),
          .EndTime1 = At(2024, 3, 3, 12, 30, 0),
          .EndTime2 = At(2024, 3, 3, 12, 30, 0),
          .IsCopy = copy};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The simulated encoder

class SimDoorlockTest : public ::testing::Test {
 protected:
  std::unique_ptr<TSimDoorlock> NewSim(const std::string& dir) {
    return std::make_unique<TSimDoorlock>(dir, log_, [] { return At(2024, 3, 1, 10, 15, 0); });
  }
  std::unique_ptr<TSimDoorlock> NewSim() { return NewSim(dir_.path() + "/"); }

  // Issues a card for room 000101; the card number, or -1 when refused.
  static int64_t Issue(TSimDoorlock& sim, bool copy = false, const std::string& guest = "guest") {
    int64_t card_no = -1;
    const bool ok = sim.IssueCard(RoomCard(guest, copy), card_no);
    EXPECT_TRUE(ok ? card_no > 0 : card_no == 0) << "card number " << card_no;
    return ok ? card_no : -1;
  }

  std::string Log() const { return test::ReadFile(log_->FileName); }
  std::string State() const { return test::ReadFile(dir_.File(TSimDoorlock::StateFileName)); }
  std::string Journal() const { return test::ReadFile(dir_.File(TSimDoorlock::JournalFileName)); }

  test::TempDir dir_;
  test::TempDir log_dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(log_dir_.File("20240301.LOG"));
};

TEST_F(SimDoorlockTest, NumbersIncreaseAndSurviveARestart) {
  {
    auto sim = NewSim(dir_.path());  // no trailing '/': one is added
    EXPECT_TRUE(sim->OpenPort());
    EXPECT_TRUE(sim->Beep());
    EXPECT_TRUE(sim->ClosePort());
    sim->ShowOption();
    EXPECT_EQ(Issue(*sim), 1);
    EXPECT_EQ(Issue(*sim, /*copy=*/true), 2);  // a copy card gets a number of its own
  }
  auto restarted = NewSim();
  int64_t card_no = -1;
  EXPECT_TRUE(restarted->ReadCard(card_no));
  EXPECT_EQ(card_no, 2);
  EXPECT_EQ(Issue(*restarted), 3);
  EXPECT_EQ(State(), "[SimDoorlock]\nLastCardNo=3\nCardOnEncoder=3\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(SimDoorlockTest, ReadAndEraseFollowTheCardOnTheEncoder) {
  auto sim = NewSim();
  int64_t card_no = -1;
  EXPECT_FALSE(sim->ReadCard(card_no));
  EXPECT_EQ(card_no, 0);
  EXPECT_FALSE(sim->EraseCard());
  EXPECT_FALSE(test::FileExists(dir_.File(TSimDoorlock::StateFileName)));

  EXPECT_EQ(Issue(*sim), 1);
  EXPECT_TRUE(sim->ReadCard(card_no));
  EXPECT_EQ(card_no, 1);
  EXPECT_TRUE(sim->EraseCard());
  EXPECT_EQ(State(), "[SimDoorlock]\nLastCardNo=1\nCardOnEncoder=0\n");
  EXPECT_FALSE(sim->ReadCard(card_no));
  EXPECT_EQ(card_no, 0);
  EXPECT_FALSE(sim->EraseCard());
  EXPECT_EQ(Issue(*sim), 2);  // an erased card's number is not given again

  const std::string no_card = Gbk("模拟发卡器: 发卡器上没有卡") + "\r\n";
  const std::string log = Log();
  size_t count = 0;
  for (size_t at = log.find(no_card); at != std::string::npos; at = log.find(no_card, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u) << log;
}

TEST_F(SimDoorlockTest, JournalLinesAreExact) {
  auto sim = NewSim();
  EXPECT_EQ(Issue(*sim, false, Gbk("张三")), 1);
  // Tabs and line ends in a text would break the line: they become blanks.
  int64_t card_no = 0;
  EXPECT_TRUE(sim->IssueCard({.RegisterId = LocalText("R2"),
                              .BuildingCode = LocalText("A"),
                              .FloorCode = LocalText("1\t2"),
                              .RoomNo = LocalText("3"),
                              .GuestName = LocalText(Gbk("李\r\n四")),
                              .StartTime1 = At(2024, 3, 2, 0, 0, 0),
                              .StartTime2 = At(2024, 3, 2, 0, 0, 1),
                              .EndTime1 = At(2024, 12, 31, 23, 59, 59),
                              .EndTime2 = At(2025, 1, 1, 0, 0, 0),
                              .IsCopy = true},
                             card_no));
  EXPECT_EQ(card_no, 2);
  EXPECT_EQ(Journal(),
            "OperationTime\tCardNo\tRoomKey\tStartTime\tEndTime\tIsCopy\tGuestName\n"
            "2024-03-01 10:15:00\t1\t000101\t2024-03-01 09:50:00\t2024-03-03 12:30:00\t0\t张三\n"
            "2024-03-01 10:15:00\t2\tA1 23\t2024-03-02 00:00:00\t2024-12-31 23:59:59\t1\t李  四\n");
}

TEST_F(SimDoorlockTest, AHandEditedStateIsSeen) {
  auto sim = NewSim();
  EXPECT_EQ(Issue(*sim), 1);
  // Comments, blanks, CR LF, another letter case and no CardOnEncoder line.
  test::WriteFile(dir_.File(TSimDoorlock::StateFileName),
                  "; edited by hand\r\n[simdoorlock]\r\n  lastcardno = 41 \r\n");
  int64_t card_no = -1;
  EXPECT_FALSE(sim->ReadCard(card_no));
  EXPECT_EQ(Issue(*sim), 42);
  EXPECT_EQ(State(), "[SimDoorlock]\nLastCardNo=42\nCardOnEncoder=42\n");
}

// A state file that cannot be read or parsed stops the encoder and stays as it is.
TEST_F(SimDoorlockTest, ABadStateFileIsNeverOverwritten) {
  const std::vector<std::string> contents = {
      "",
      "garbage\n",
      "[SimDoorlock]\nCardOnEncoder=1\n",
      "[SimDoorlock]\nLastCardNo=\n",
      "[SimDoorlock]\nLastCardNo=abc\n",
      "[SimDoorlock]\nLastCardNo=-1\n",
      "[SimDoorlock]\nLastCardNo=+5\n",
      "[SimDoorlock]\nLastCardNo=99999999999999999999\n",
      "[SimDoorlock]\nLastCardNo=5\nLastCardNo=6\n",
      "[SimDoorlock]\nLastCardNumber=5\n",
      "[Other]\nLastCardNo=5\n",
      "LastCardNo=5\n",
      "[SimDoorlock]\nLastCardNo=5\nCardOnEncoder=x\n",
      std::string("[SimDoorlock]\nLastCardNo=5\0\n", 28),
  };
  const std::string path = dir_.File(TSimDoorlock::StateFileName);
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    std::filesystem::remove(log_->FileName);
    test::WriteFile(path, content);
    auto sim = NewSim();
    int64_t card_no = -1;
    EXPECT_FALSE(sim->IssueCard(RoomCard(), card_no));
    EXPECT_EQ(card_no, 0);
    EXPECT_FALSE(sim->ReadCard(card_no));
    EXPECT_EQ(card_no, 0);
    EXPECT_FALSE(sim->EraseCard());
    EXPECT_EQ(State(), content);
    EXPECT_FALSE(test::FileExists(dir_.File(TSimDoorlock::JournalFileName)));
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, Gbk("模拟发卡器: 状态文件 " + path + " 内容无效("))) << log;
  }
  // The directory holds nothing but the untouched state file (and on
  // Windows the hidden file that stands for the directory's lock).
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
#ifdef _WIN32
  std::erase(names, ".lock");
#endif
  EXPECT_EQ(names, std::vector<std::string>{TSimDoorlock::StateFileName});
}

// Linux only: the file size limit (RLIMIT_FSIZE) in a forked child has no
// counterpart on Windows.
#ifndef _WIN32
// Issues one card in a child process whose files may not grow beyond a few
// bytes (which stops root as well): the temporary state file cannot be
// written. The child's log goes to a pipe. Returns the log text; `refused`
// tells whether the issue reported failure with card number 0.
std::string IssueWithFilesLimited(const std::string& dir, bool& refused) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto log = std::make_shared<TLogFile>("/proc/self/fd/" + std::to_string(fds[1]));
    TSimDoorlock sim(dir, log);
    int64_t card_no = -1;
    const bool ok = sim.IssueCard(RoomCard(), card_no);
    ::_exit(!ok && card_no == 0 ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return text;
}

TEST_F(SimDoorlockTest, AStateThatCannotBeSavedConsumesNoNumber) {
  auto sim = NewSim();
  EXPECT_EQ(Issue(*sim), 1);
  const std::string state = State();
  const std::string journal = Journal();

  bool refused = false;
  const std::string log = IssueWithFilesLimited(dir_.path() + "/", refused);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Contains(
      log, Gbk("模拟发卡器: 无法写入 " + dir_.File("SimDoorlock.ini") + ": File too large")))
      << log;
  EXPECT_EQ(State(), state);
  EXPECT_EQ(Journal(), journal);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_EQ(Issue(*sim), 2);
}
#endif  // _WIN32

// Whatever stops an issue before the state is saved leaves the numbers as they were.
TEST_F(SimDoorlockTest, UnwritableFilesFailWithALogLineAndConsumeNoNumber) {
  struct Case {
    std::string name;
    std::string blocked;  // made a directory (or left missing, for the data directory)
    std::string logged;   // UTF-8
  };
  const std::string data = dir_.File("data");
  const std::vector<Case> cases = {
      {"journal is a directory", data + "/SimDoorlockCards.txt",
       "模拟发卡器: 无法写入 " + data + "/SimDoorlockCards.txt: Is a directory"},
      {"state is a directory", data + "/SimDoorlock.ini",
       "模拟发卡器: 无法读取 " + data + "/SimDoorlock.ini: Is a directory"},
      {"data directory missing", "",
       "模拟发卡器: 无法打开数据目录 " + data + "/: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data);
    std::filesystem::remove(log_->FileName);
    if (!c.blocked.empty()) {
      std::filesystem::create_directories(c.blocked + "/inside");  // not empty
    }
    auto sim = NewSim(data + "/");
    EXPECT_EQ(Issue(*sim), -1);
    EXPECT_TRUE(Contains(Log(), Gbk(c.logged))) << Log();

    // Once the obstacle is gone, numbering starts where it was.
    if (c.blocked.empty()) {
      std::filesystem::create_directory(data);
    } else {
      std::filesystem::remove_all(c.blocked);
    }
    EXPECT_EQ(Issue(*sim), 1);
  }
}

// What a process killed while saving the state leaves: its one temporary
// file, which the next save reuses and RemoveLeftovers clears at start-up.
TEST_F(SimDoorlockTest, TemporaryFilesOfAKilledSaveAreReusedOrRemoved) {
  auto sim = NewSim();
  EXPECT_EQ(Issue(*sim), 1);
  const std::vector<std::string> kept = {"SimDoorlock.ini", "SimDoorlock.ini.tmp.keep",
                                         "SimDoorlockCards.txt", "xSimDoorlock.ini.tmp"};
  for (const std::string& name : kept) {
    if (!test::FileExists(dir_.File(name))) test::WriteFile(dir_.File(name), "mine");
  }
  const auto entries = [&] {
    std::vector<std::string> names = test::DirectoryEntries(dir_.path());
    // Windows: the directory lock is taken on this file.
    names.erase(std::remove(names.begin(), names.end(), ".lock"), names.end());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());

  test::WriteFile(dir_.File("SimDoorlock.ini.tmp"), "[SimDoorlock]\nLastCar");
  EXPECT_EQ(Issue(*sim), 2);
  EXPECT_EQ(State(), "[SimDoorlock]\nLastCardNo=2\nCardOnEncoder=2\n");
  EXPECT_EQ(entries(), expected);

  test::WriteFile(dir_.File("SimDoorlock.ini.tmp"), "[SimDoorlock]\nLastCar");
  NewSim()->RemoveLeftovers();
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(State(), "[SimDoorlock]\nLastCardNo=2\nCardOnEncoder=2\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(SimDoorlockTest, InstancesSharingADirectoryNeverRepeatANumber) {
  constexpr int kPerThread = 20;
  std::vector<std::vector<int64_t>> issued(3);
  std::vector<std::thread> threads;
  for (auto& numbers : issued) {
    threads.emplace_back([&] {
      auto sim = NewSim();  // one instance each, as separate processes would have
      for (int i = 0; i < kPerThread; ++i) numbers.push_back(Issue(*sim));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& numbers : issued) all.insert(numbers.begin(), numbers.end());
  EXPECT_EQ(all.size(), 3u * kPerThread);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 3 * kPerThread);
  const std::string journal = Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3 * kPerThread + 1);
}

// ---------------------------------------------------------------------------
// Device modules

TEST(ModuleDoorlockLoadTest, ProblemsAreOneLineNamingTheFile) {
  test::TempDir dir;
  const std::string missing = dir.File("libnosuchlock.so");
  const std::string not_a_library = dir.File("notalibrary.so");
  test::WriteFile(not_a_library, "just text\n");
  struct Case {
    std::string path;
    std::string message;  // the whole message, or its start when `tail` is given
    std::optional<std::string> tail;
  };
  const std::vector<Case> cases = {
      {missing, "device module '" + missing + "' cannot be loaded: ", "No such file or directory"},
#ifdef _WIN64  // where a DLL of the other width fails the same way
      {not_a_library, "device module '" + not_a_library + "' cannot be loaded: ",
       "not a 64-bit Windows DLL (a 32-bit one needs the 32-bit build)"},
#else
      {not_a_library, "device module '" + not_a_library + "' cannot be loaded: ", ""},
#endif
      {FAKE_LOCK_MODULE_NO_ERASE_PATH,
       "device module '" FAKE_LOCK_MODULE_NO_ERASE_PATH "' lacks kq_doorlock_erase_card",
       std::nullopt},
      {FAKE_LOCK_MODULE_V99_PATH,
       "device module '" FAKE_LOCK_MODULE_V99_PATH "' is version 99, this server needs version 1",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      TDoorlockModule::Load(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      if (c.tail) {
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_TRUE(message.ends_with(*c.tail)) << message;
        EXPECT_GT(message.size(), c.message.size()) << message;  // the loader's reason
      } else {
        EXPECT_EQ(message, c.message);
      }
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  EXPECT_NE(TDoorlockModule::Load(FAKE_LOCK_MODULE_PATH), nullptr);
}

// The stand-in module appends each call to FAKE_LOCK_RECORD and takes its
// behaviour from FAKE_LOCK_* variables.
class ModuleDoorlockTest : public ::testing::Test {
 protected:
  ModuleDoorlockTest() {
    ClearEnvironment();
    kq::test::SetEnv("FAKE_LOCK_RECORD", record_.c_str());
  }
  ~ModuleDoorlockTest() override { ClearEnvironment(); }

  static void ClearEnvironment() {
    for (const char* name :
         {"FAKE_LOCK_RECORD", "FAKE_LOCK_NEXT_CARD", "FAKE_LOCK_REFUSE", "FAKE_LOCK_SAY"}) {
      kq::test::UnsetEnv(name);
    }
  }

  std::unique_ptr<TModuleDoorlock> NewDevice() {
    return std::make_unique<TModuleDoorlock>(TDoorlockModule::Load(FAKE_LOCK_MODULE_PATH), log_,
                                             dir_.path() + "/");
  }

  std::string Log() const { return test::ReadFile(log_->FileName); }

  test::TempDir dir_;
  const std::string record_ = dir_.File("calls.txt");
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240301.LOG"));
};

TEST_F(ModuleDoorlockTest, EverySlotReachesTheModuleWithItsArguments) {
  kq::test::SetEnv("FAKE_LOCK_NEXT_CARD", "700");
  auto device = NewDevice();
  device->ShowOption();
  EXPECT_TRUE(device->OpenPort());
  EXPECT_TRUE(device->Beep());
  EXPECT_TRUE(device->ClosePort());
  int64_t card_no = -1;
  EXPECT_TRUE(device->IssueCard({.RegisterId = LocalText("R001"),
                                 .BuildingCode = LocalText("01"),
                                 .FloorCode = LocalText("02"),
                                 .RoomNo = LocalText("03"),
                                 .GuestName = LocalText(Gbk("张三·李")),
                                 .StartTime1 = At(2024, 3, 1, 9, 50, 0),
                                 .StartTime2 = At(2024, 3, 1, 9, 51, 2),
                                 .EndTime1 = At(2024, 3, 3, 12, 30, 0),
                                 .EndTime2 = At(2024, 3, 4, 1, 2, 3),
                                 .IsCopy = false},
                                card_no));
  EXPECT_EQ(card_no, 700);
  EXPECT_TRUE(device->ReadCard(card_no));
  EXPECT_EQ(card_no, 700);
  EXPECT_TRUE(device->EraseCard());
  EXPECT_FALSE(device->ReadCard(card_no));
  EXPECT_EQ(card_no, 0);
  EXPECT_FALSE(device->EraseCard());
  EXPECT_TRUE(device->IssueCard({.RegisterId = LocalText(""),
                                 .BuildingCode = LocalText(""),
                                 .FloorCode = LocalText(""),
                                 .RoomNo = LocalText(""),
                                 .GuestName = LocalText(""),
                                 .StartTime1 = TDateTime(),
                                 .StartTime2 = TDateTime(),
                                 .EndTime1 = At(9999, 12, 31, 23, 59, 59),
                                 .EndTime2 = At(1, 1, 1, 0, 0, 0),
                                 .IsCopy = true},
                                card_no));
  EXPECT_EQ(card_no, 701);

  EXPECT_EQ(test::ReadFile(record_),
            "start|" + dir_.path() +
                "/\n"
                "show_option\n"
                "open_port\n"
                "beep\n"
                "close_port\n"
                "issue_card|R001|01|02|03|张三·李|2024-03-01 09:50:00|2024-03-01 09:51:02|"
                "2024-03-03 12:30:00|2024-03-04 01:02:03|0\n"
                "read_card\n"
                "erase_card\n"
                "read_card\n"
                "erase_card\n"
                "issue_card||||||1899-12-30 00:00:00|1899-12-30 00:00:00|"
                "9999-12-31 23:59:59|0001-01-01 00:00:00|1\n");
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, " fake lock module started\r\n")) << log;
  EXPECT_TRUE(Contains(log, " fake lock module: no card\r\n")) << log;
}

TEST_F(ModuleDoorlockTest, ARefusalStillReportsTheModulesNumber) {
  kq::test::SetEnv("FAKE_LOCK_REFUSE", "1");
  auto device = NewDevice();
  EXPECT_FALSE(device->OpenPort());
  EXPECT_FALSE(device->Beep());
  EXPECT_FALSE(device->ClosePort());
  int64_t card_no = -1;
  EXPECT_FALSE(device->IssueCard(RoomCard(), card_no));
  EXPECT_EQ(card_no, 500);  // the module's default first number
  EXPECT_FALSE(device->ReadCard(card_no));
  EXPECT_EQ(card_no, 0);
  EXPECT_FALSE(device->EraseCard());
  EXPECT_TRUE(Contains(Log(), " fake lock module refuses issue_card\r\n")) << Log();
}

// write_log lines arrive in the operation log as GBK, one entry each.
TEST_F(ModuleDoorlockTest, WriteLogReachesTheOperationLogInGbk) {
  struct Case {
    std::string said;    // UTF-8, or not
    std::string logged;  // GBK
  };
  const std::vector<Case> cases = {
      {"门锁模块: 发卡器已连接", Gbk("门锁模块: 发卡器已连接")},
      {"two\r\nlines\tand a tab", "two  lines and a tab"},
      {"not UTF-8: \xC4\xE3\xBA\xC3 end", "not UTF-8: ???? end"},
#ifndef _WIN32  // Windows's C runtime removes a variable set to ""
      {"", ""},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::filesystem::remove(log_->FileName);
    kq::test::SetEnv("FAKE_LOCK_SAY", c.said.c_str());
    auto device = NewDevice();
    const std::string log = Log();
    // Two entries: the start line and the text said.
    const size_t first_end = log.find("\r\n");
    ASSERT_NE(first_end, std::string::npos) << log;
    EXPECT_EQ(log.substr(19, first_end - 19), " fake lock module started");
    const std::string second = log.substr(first_end + 2);
    ASSERT_GE(second.size(), 20u) << log;
    EXPECT_EQ(second.substr(19), " " + c.logged + "\r\n");
  }
}

}  // namespace
}  // namespace kq

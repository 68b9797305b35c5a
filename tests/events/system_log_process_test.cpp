// [SysOption] SystemLog and --system-log in a real kqinterface: what
// --check-config reports, and the warning of a start where no entry can
// reach the system's log (and only there). The journal is made absent, or
// present, in a private mount namespace of the test's (support/TestJournal.h);
// where the test cannot make one, it is skipped.
#ifdef __linux__

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/SystemLog.h"
#include "support/TestJournal.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

// Prefix of the warning a serving start prints; the start test appends
// platform::SystemLogProblem() to it to get the exact line it looks for in stderr and in the data
// directory's log.
constexpr char kWarning[] = "kqinterface: warning: [SysOption] SystemLog=1: ";

// Each case sets Option.ini and command-line options, hides or runs a journal, runs kqinterface
// --check-config, and checks the listed report lines and whether the system-log warning appears.
TEST(SystemLogProcessTest, CheckConfigShowsTheSwitchAndWarnsWhereNoEntryArrives) {
  const struct {
    const char* name;
    std::string settings;  // added to [SysOption]
    std::vector<std::string> options;
    bool journal;  // whether a journal runs
    // Substrings that must each appear somewhere in the output; their order is not checked.
    std::vector<std::string> lines;
    // True only where SystemLog is on, by file or by option, and no journal runs.
    bool warns;
  } cases[] = {
      {"off",
       "",
       {},
       false,
       {"  SystemLog = 0  (default)\n", "  system log = off  ([SysOption] SystemLog)\n"},
       false},
      {"on in the file, no journal",
       "SystemLog=1\r\n",
       {},
       false,
       {"  SystemLog = 1  (Option.ini)\n", "  system log = on  ([SysOption] SystemLog)\n"},
       true},
      {"on from the command line, no journal",
       "SystemLog=0\r\n",
       {"--system-log"},
       false,
       {"  SystemLog = 0  (Option.ini)\n", "  system log = on  (--system-log)\n"},
       true},
      {"on, the journal runs",
       "SystemLog=1\r\n",
       {},
       true,
       {"  system log = on  ([SysOption] SystemLog)\n"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one of the two holders is filled per case, and both are released at the end of each
    // iteration, so every case sets up its own namespace.
    std::unique_ptr<PrivateRun> no_journal;
    std::unique_ptr<TestJournal> journal;
    if (c.journal) {
      journal = std::make_unique<TestJournal>();
      // GTEST_SKIP returns from the whole test function, so a skip in one case also skips the
      // cases after it.
      if (!journal->Problem().empty()) GTEST_SKIP() << journal->Problem();
    } else {
      no_journal = std::make_unique<PrivateRun>();
      if (!no_journal->Problem().empty()) {
        GTEST_SKIP() << "no private mount namespace: " << no_journal->Problem();
      }
    }
    // Asked in the test's own process after the journal is set up or hidden: empty means entries
    // can reach the system log, so it must be empty exactly where the case runs a journal.
    const std::string problem = platform::SystemLogProblem();
    EXPECT_EQ(problem.empty(), c.journal) << problem;

    TempDir dir;
    WriteOptionIni(dir.path(), FreePort(), c.settings);
    std::vector<std::string> arguments = {"--check-config", "--data-dir", dir.path(), "--reader",
                                          "sim"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // For the command-line case the arguments are --check-config --data-dir <dir> --reader sim
    // --system-log.
    const RunResult run = test::Run(BinaryPath("kqinterface"), arguments);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
    }
    // Built from the same problem text the test process saw and indented by two spaces; the
    // existence check below also makes sure no warning appears where warns is false.
    const std::string warning = "  warning: system log: " + problem + "\n";
    EXPECT_EQ(run.out.find("warning: system log: ") != std::string::npos, c.warns) << run.out;
    if (c.warns) {
      EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
    }
  }
}

TEST(SystemLogProcessTest, AStartWarnsOnceWhereNoEntryArrivesAndServesAsUsual) {
  PrivateRun no_journal;
  if (!no_journal.Problem().empty()) {
    GTEST_SKIP() << "no private mount namespace: " << no_journal.Problem();
  }
  // Computed once for all cases, since every case runs in the one namespace made above.
  const std::string warning = kWarning + platform::SystemLogProblem();
  const struct {
    const char* settings;
    std::vector<std::string> options;
    bool warns;
  } cases[] = {
      {"", {}, false},
      {"SystemLog=1\r\n", {}, true},
      {"", {"--system-log"}, true},
  };
  for (const auto& c : cases) {
    // The trace label is the settings text plus the first option: the file case shows SystemLog=1,
    // the option case --system-log, and the off case is empty.
    SCOPED_TRACE(std::string(c.settings) + (c.options.empty() ? "" : c.options[0]));
    TempDir dir;
    const uint16_t port = FreePort();
    WriteOptionIni(dir.path(), port, c.settings);
    std::vector<std::string> options = {"--reader", "sim"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ServerProcess server(dir.path(), port, options);
    // Serving: a read (no card on the simulated reader) is answered.
    const Reply reply =
        Request(server.port(), R"(<Req type="ReadMemberCard"><V>0</V><V>1</V></Req>)");
    // With no card on the simulated reader the read is answered with result code 500; getting that
    // answer shows the server still serves after warning.
    EXPECT_NE(reply.bytes.find("<ResultCode>500</ResultCode>"), std::string::npos) << reply.bytes;
    EXPECT_EQ(server.Stop(), 0);
    // Stderr is read after Stop has returned the exit code.
    const std::string err = server.process().Stderr();
    EXPECT_EQ(err.find(warning) != std::string::npos, c.warns) << err;
    std::vector<std::string> entries;
    DataDirLogCursor cursor(dir.path());
    for (const std::string& entry : cursor.New()) entries.push_back(entry);
    // Entries are compared whole, so only an entry equal to the warning counts, and a second copy
    // of it fails the check for exactly one.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), warning), c.warns ? 1 : 0);
  }
}

}  // namespace
}  // namespace kq::test

#endif  // __linux__

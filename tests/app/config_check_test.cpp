// kqinterface --check-config on real settings files: what it reports, its
// exit code, and that it starts nothing and makes no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

// Runs kqinterface --check-config once per case against a settings file written into a fresh
// temporary data directory, with the case's options after the fixed ones. Each case sets an
// expected exit code and fragments of the report. A fragment passes if it appears anywhere in
// standard output, so the order between fragments is not checked. After each run the directory
// must hold only Option.ini, byte for byte as written, which shows the check made no file and left
// the settings alone.
TEST(ConfigCheckTest, ReportsValuesTheirSourceAndEveryProblem) {
  // One row per case; name feeds SCOPED_TRACE so that a failure names its case.
  const struct {
    const char* name;
    std::string settings;
    std::vector<std::string> options;
    // Compared with the process exit code; the cases here expect 0 or 1.
    int exit_code;
    std::vector<std::string> lines;  // each somewhere in the report
  } cases[] = {
      {"sound settings",
       "[SysOption]\nMemberPortNo=9000\nAllowedClients=127.0.0.1, 10.0.0.0/8\n"
       "[MemberOption]\nSector=5\n",
       {"--reader", "sim"},
       0,
       {"  MemberPortNo = 9000  (Option.ini)\n", "  DoorlockPortNo = 8886  (default)\n",
        "  Sector = 5  (Option.ini)\n", "  Password = (set, not shown)  (default)\n",
        "  AllowedClients = 127.0.0.1, 10.0.0.0/8  (Option.ini)\n", "  mode = member  (default)\n",
        "  device = reader sim ", "problems\n  none\n", "0 warning(s), no error\n"}},
      {"values read leniently, names that do nothing",
       "[sysoption]\nMemberPortNo=abc\nFoo=1\n[MemberOption]\nsector=6\nSector=7\n"
       "[Other]\nx=1\n[SysOption]\nPolicePortNo=1\n",
       {"--reader", "sim"},
       0,
       {"  MemberPortNo = 8883  (default)\n",
        "  warning: [SysOption] MemberPortNo=abc is not a whole number: the default 8883 is "
        "used\n",
        "  warning: section [sysoption] is read as [SysOption]",
        "  warning: key [SysOption] Foo is not read: no such key\n",
        "  warning: key [MemberOption] sector is read as Sector",
        "  warning: a second key [MemberOption] Sector is not read",
        "  warning: section [Other] is not read: no such section\n",
        "  warning: a second section [SysOption] is not read", "  PolicePortNo = 8885  (default)\n",
        "  Sector = 6  (Option.ini)\n"}},
      {"what would not work",
       "[SysOption]\nMemberPortNo=99999\nAllowedClients=10.0.0.0/33\n"
       "[MemberOption]\nSector=99\nPortName=COM9\n",
       {"--reader", "vendor", "--reader-lib", "/nonexistent/libdcrf32.so"},
       1,
       {"  error: the member port 99999 is outside 1..65535: the listener would not start\n",
        "  error: AllowedClients: '10.0.0.0/33' is not an address or a network",
        "  error: [MemberOption] Sector=99 is not a data sector",
        "  error: [MemberOption] PortName=COM9 names no reader port",
        "  error: reader library /nonexistent/libdcrf32.so cannot be loaded: ",
        "5 error(s), 0 warning(s): a start would not work as configured\n"}},
      {"door-lock mode without a device",
       "[SysOption]\nDoorlockPortNo=9001\n",
       {"--mode", "doorlock", "--store", "sqlite:/nonexistent/dir/Client.db"},
       1,
       {"  mode = doorlock  (--mode)\n", "  device = no encoder  (default)\n",
        "  record store = sqlite:", "Client.db  (--store)\n",
        "  warning: no encoder (--device sim or --device-lib FILE)",
        "Client.db does not exist and cannot be made there: no issue would be recorded\n"}},
      {"guest data in the log: a word that is not one of the two",
       "[SysOption]\nLogGuestData=hidden\n",
       {"--reader", "sim"},
       0,
       {"  LogGuestData = full  (default)\n",
        "  warning: [SysOption] LogGuestData=hidden is not one of full, masked: the default full "
        "is used\n",
        "  log guest data = full  ([SysOption] LogGuestData)\n"}},
      {"guest data in the log: the file's word, and the command line's over it",
       "[SysOption]\nLogGuestData=Masked\n",
       {"--mode", "police", "--log-guest-data=full"},
       0,
       {"  LogGuestData = masked  (Option.ini)\n",
        "  log guest data = full  (--log-guest-data)\n"}},
  };
  // A fresh TempDir per case keeps one case's files out of the next case's directory listing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("Option.ini"), c.settings);
    // --data-dir aims the program at the temporary directory, and the case options follow: the
    // third case runs as --check-config --data-dir DIR --reader vendor --reader-lib
    // /nonexistent/libdcrf32.so.
    std::vector<std::string> arguments = {"--check-config", "--data-dir", dir.path()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult run = test::Run(BinaryPath("kqinterface"), arguments);
    // The whole report is printed on a mismatch, so it shows which reported problem changed the
    // code.
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    for (const std::string& line : c.lines) {
      // Plain substring search: fragments such as '  device = reader sim ' are only line prefixes,
      // so the rest of that line is not pinned.
      EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
    }
    // Nothing started and nothing made: no log, no record store.
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"Option.ini"});
    // Compared byte for byte: a report that reads [sysoption] as [SysOption] or passes over a
    // second Sector must not rewrite the file.
    EXPECT_EQ(ReadFile(dir.File("Option.ini")), c.settings);
  }
}

}  // namespace
}  // namespace kq::test

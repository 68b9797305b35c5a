// run.sh's own reading of the arguments: it adds the simulated reader in
// member-card mode unless a reader is named, and passes every argument on to
// kqinterface as given, in either form ("--mode doorlock", "--mode=doorlock").
// Run on a copy of the script whose install, build and programs are stand-ins
// that print what they get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

// A copy of run.sh in `dir` with stand-ins: the install and build scripts do
// nothing, kqcard makes its file, kqinterface prints one argument a line.
void MakeCheckout(const TempDir& dir) {
  std::filesystem::create_directories(dir.File("scripts"));
  std::filesystem::create_directories(dir.File("build"));
  std::filesystem::copy_file(KQ_SOURCE_DIR "/run.sh", dir.File("run.sh"));
  const struct {
    const char* name;
    const char* text;
  } scripts[] = {
      {"scripts/install-deps.sh", "#!/bin/sh\nexit 0\n"},
      {"scripts/build.sh", "#!/bin/sh\nexit 0\n"},
      {"build/kqcard", "#!/bin/sh\n: > \"$2\"\n"},
      {"build/kqinterface", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"},
  };
  for (const auto& script : scripts) {
    WriteFile(dir.File(script.name), script.text);
    ::chmod(dir.File(script.name).c_str(), 0755);
  }
}

TEST(RunScriptTest, PassesEveryArgumentOnAndAddsTheSimulatedReaderOnlyInMemberMode) {
  TempDir dir;
  MakeCheckout(dir);
  const std::string start = "--data-dir\n" + dir.path() + "/data\n";
  const struct {
    std::vector<std::string> args;
    std::string passed;  // after --data-dir DIR, one argument a line
  } cases[] = {
      {{}, "--reader\nsim\n--headless\n"},
      {{"--mode=doorlock", "--device=sim"}, "--headless\n--mode=doorlock\n--device=sim\n"},
      {{"--mode", "police", "--device", "sim"}, "--headless\n--mode\npolice\n--device\nsim\n"},
      {{"--mode=member"}, "--reader\nsim\n--headless\n--mode=member\n"},
      {{"--mode", "doorlock", "--mode=member"},
       "--reader\nsim\n--headless\n--mode\ndoorlock\n--mode=member\n"},
      {{"--reader=pcsc"}, "--headless\n--reader=pcsc\n"},
      {{"--reader", "vendor", "--listen=::1"}, "--headless\n--reader\nvendor\n--listen=::1\n"},
      {{"--stop-wait=100", "--log-guest-data=masked"},
       "--reader\nsim\n--headless\n--stop-wait=100\n--log-guest-data=masked\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"-u",   "DISPLAY",         "-u", "WAYLAND_DISPLAY",
                                     "bash", dir.File("run.sh")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = test::Run("/usr/bin/env", args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, start + c.passed);
  }
  EXPECT_TRUE(FileExists(dir.File("data/SimCard.mfd")));
}

}  // namespace
}  // namespace kq::test

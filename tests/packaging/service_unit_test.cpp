// The systemd unit and the sample /etc/default/kqinterface against the real
// server: every KQ_OPTIONS line of the sample, put into the unit's ExecStart,
// starts a headless server that serves and stops in order on SIGTERM; and
// systemd-analyze accepts the unit where it is installed.
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

const std::string kUnit = KQ_SOURCE_DIR "/packaging/kqinterface.service";
const std::string kSample = KQ_SOURCE_DIR "/packaging/kqinterface.default";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The value of the unit's setting KEY (its last assignment, as systemd reads
// it for single-valued settings); nullopt when absent.
std::optional<std::string> UnitSetting(const std::string& unit, const std::string& key) {
  std::optional<std::string> value;
  for (const std::string& line : Lines(unit)) {
    if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
  }
  return value;
}

// The KQ_OPTIONS values of the sample: the active line and each commented
// alternative, surrounding double quotes removed as systemd does.
std::vector<std::string> SampleOptions() {
  std::vector<std::string> values;
  for (std::string line : Lines(ReadFile(kSample))) {
    if (line.rfind("#", 0) == 0) line.erase(0, 1);
    if (line.rfind("KQ_OPTIONS=", 0) != 0) continue;
    std::string value = line.substr(std::string("KQ_OPTIONS=").size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    values.push_back(value);
  }
  return values;
}

// ExecStart as systemd runs it with KQ_OPTIONS=`options`: the unbraced
// $KQ_OPTIONS becomes one word per white-space-separated part, ${KQ_OPTIONS}
// stays one word.
std::vector<std::string> ExecStartWords(const std::string& unit, const std::string& options) {
  std::vector<std::string> words;
  for (const std::string& word : Words(UnitSetting(unit, "ExecStart").value_or(""))) {
    if (word == "$KQ_OPTIONS") {
      for (const std::string& part : Words(options)) words.push_back(part);
    } else if (word == "${KQ_OPTIONS}") {
      words.push_back(options);
    } else {
      words.push_back(word);
    }
  }
  return words;
}

TEST(ServiceUnitTest, RunsTheInstalledProgramHeadlessOnTheStateDirectory) {
  const std::string unit = ReadFile(kUnit);
  ASSERT_FALSE(unit.empty()) << kUnit;
  const std::vector<std::string> words = ExecStartWords(unit, "");
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], "/usr/bin/kqinterface");
  EXPECT_EQ(words[1], "--headless");
  // The data directory is the one systemd makes and hands to the user.
  EXPECT_EQ(words[2], "--data-dir");
  EXPECT_EQ(words[3], "/var/lib/" + UnitSetting(unit, "StateDirectory").value_or("?"));
  EXPECT_EQ(UnitSetting(unit, "EnvironmentFile"), "-/etc/default/kqinterface");
  EXPECT_EQ(UnitSetting(unit, "KillSignal"), "SIGTERM");
}

TEST(ServiceUnitTest, EverySampleOptionLineServesAndStopsInOrderOnSigterm) {
  const std::string unit = ReadFile(kUnit);
  const std::vector<std::string> samples = SampleOptions();
  ASSERT_GE(samples.size(), 2u) << "no KQ_OPTIONS lines in " << kSample;
  for (const std::string& options : samples) {
    SCOPED_TRACE("KQ_OPTIONS=" + options);
#ifndef KQ_WITH_PCSC
    if (options.find("pcsc") != std::string::npos) continue;  // not in this build
#endif
    TempDir data;
    const uint16_t port = FreePort();
    const std::string port_text = std::to_string(port);
    WriteOptionIni(data.path(), port,
                   "DoorlockPortNo=" + port_text + "\r\nPolicePortNo=" + port_text + "\r\n");

    // The unit's command on a temporary data directory: the fixed part is
    // the one ServerProcess runs (see the test above), the rest its extra
    // arguments.
    const std::vector<std::string> words = ExecStartWords(unit, options);
    ASSERT_GE(words.size(), 4u);
    const std::vector<std::string> extra(words.begin() + 4, words.end());
    // Keeps a PC/SC reader away from any pcscd running on this machine.
    const std::vector<std::string> env = {"PCSCLITE_CSOCK_NAME=" + data.File("no-pcscd.comm")};
    std::optional<ServerProcess> server;
    try {
      server.emplace(data.path(), port, extra, true, env);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();  // names the option refused
      continue;
    }
    EXPECT_EQ(server->Stop(), 0) << server->process().Stderr();
    EXPECT_EQ(Lines(server->process().Stdout()).size(), 3u)
        << "start message, start line and stop message:\n"
        << server->process().Stdout();
  }
}

TEST(ServiceUnitTest, SystemdAnalyzeVerifyAcceptsTheUnit) {
  const std::string analyze = FindOnPath("systemd-analyze");
  if (analyze.empty()) {
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): unit not verified";
  }
  // verify wants ExecStart's program to exist: the unit as installed, with
  // the built program in place of /usr/bin/kqinterface.
  TempDir dir;
  std::string unit = ReadFile(kUnit);
  const std::string installed = "/usr/bin/kqinterface";
  const size_t at = unit.find(installed);
  ASSERT_NE(at, std::string::npos) << "ExecStart does not run " << installed;
  unit.replace(at, installed.size(), BinaryPath("kqinterface"));
  WriteFile(dir.File("kqinterface.service"), unit);

  const RunResult result = test::Run(analyze, {"verify", dir.File("kqinterface.service")});
  EXPECT_EQ(result.exit_code, 0);
  // Unknown or misspelt settings are only warnings: none is expected.
  EXPECT_EQ(result.out + result.err, "");
}

}  // namespace
}  // namespace kq::test

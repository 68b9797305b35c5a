// kqinterface's command line through the real parser: every option that
// takes a value the same as "--name value" and "--name=value"; a flag given
// a value refused, naming it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "app/CommandLine.h"
#include "server/Mode.h"

namespace kq::test {
namespace {

// Holds the CommandLine on success, or the refusal text. The pointers stay valid because args is
// not changed while ParseCommandLine runs.
std::variant<CommandLine, std::string> Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), "/default/");
}

// What a parsed line chose, as one text to compare.
std::string Choices(const CommandLine& line) {
  // Flattens the fields the parser sets into one text, so two parses compare in one EXPECT_EQ and
  // any difference shows in the failure message. Unset optional numbers print as -1.
  const StartupOptions& s = line.startup;
  std::string given;
  for (const std::string& flag : line.given) given += flag + " ";
  return std::string("mode=") + line.mode->Name() + " dir=" + s.data_dir +
         " reader=" + s.reader.kind + " lib=" + s.reader.library_path +
         " card=" + s.reader.sim_card + " pcsc=" + s.reader.pcsc_reader +
         " device_sim=" + std::to_string(s.device.sim) + " device_lib=" + s.device.library_path +
         " store=" + s.store.location + " wait=" + std::to_string(s.stop_wait.count()) +
         " listen=" + s.listen_address + " guest=" + s.log_guest_data +
         " timeout=" + std::to_string(s.request_timeout_seconds.value_or(-1)) +
         " per_client=" + std::to_string(s.max_connections_per_client.value_or(-1)) +
         " headless=" + std::to_string(line.headless) +
         " system_log=" + std::to_string(s.system_log) +
         " check=" + std::to_string(line.check_config) + " given=" + given;
}

// Each case parses the spaced and the "=" forms and needs the same choices. The "MASKED" against
// "masked" case also requires the value's case to be folded.
TEST(CommandLineParseTest, EveryValueOptionTakesItsValueAfterAnEqualsSign) {
  const struct {
    std::vector<std::string> spaced;
    std::vector<std::string> joined;
  } cases[] = {
      {{"--mode", "doorlock", "--device", "sim"}, {"--mode=doorlock", "--device=sim"}},
      {{"--mode", "police", "--device-lib", "/x/police.so"},
       {"--mode=police", "--device-lib=/x/police.so"}},
      {{"--data-dir", "/srv/kq", "--headless"}, {"--data-dir=/srv/kq", "--headless"}},
      {{"--reader", "sim", "--sim-card", "/tmp/a=b.mfd"},
       {"--reader=sim", "--sim-card=/tmp/a=b.mfd"}},  // only the first '=' splits
      {{"--reader", "vendor", "--reader-lib", "/usr/lib/libdcrf32.so"},
       {"--reader=vendor", "--reader-lib=/usr/lib/libdcrf32.so"}},
      {{"--stop-wait", "250", "--listen", "::1"}, {"--stop-wait=250", "--listen=::1"}},
      {{"--store", "sqlite:/var/kq/Client.db"}, {"--store=sqlite:/var/kq/Client.db"}},
      {{"--store", "postgresql://kq@db:5432/lock?sslmode=require"},
       {"--store=postgresql://kq@db:5432/lock?sslmode=require"}},
      {{"--request-timeout", "0", "--max-connections-per-client", "25"},
       {"--request-timeout=0", "--max-connections-per-client=25"}},
      {{"--log-guest-data", "masked", "--check-config"},
       {"--log-guest-data=MASKED", "--check-config"}},
      // Both forms mixed; the value of a spaced option is never split.
      {{"--mode", "doorlock", "--device-lib", "--device=sim"},
       {"--mode=doorlock", "--device-lib", "--device=sim"}},
#ifdef KQ_WITH_PCSC
      {{"--reader", "pcsc", "--pcsc-reader", "ACR 122"},
       {"--reader=pcsc", "--pcsc-reader=ACR 122"}},
#endif
  };
  for (const auto& c : cases) {
    // On failure, names the case by its joined list.
    SCOPED_TRACE(testing::PrintToString(c.joined));
    const auto spaced = Parse(c.spaced);
    const auto joined = Parse(c.joined);
    // On a refusal, prints the parser's message rather than failing silently.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(spaced)) << std::get<std::string>(spaced);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(joined)) << std::get<std::string>(joined);
    EXPECT_EQ(Choices(std::get<CommandLine>(joined)), Choices(std::get<CommandLine>(spaced)));
  }
  // The value is taken as it is written.
  const auto line = Parse({"--mode=police", "--stop-wait=0", "--log-guest-data=Masked"});
  EXPECT_EQ(std::get<CommandLine>(line).mode->Name(), std::string("police"));
  EXPECT_EQ(std::get<CommandLine>(line).startup.stop_wait, std::chrono::milliseconds(0));
  // "Masked" is stored as "masked": the folding seen in the cases also reaches the stored value.
  EXPECT_EQ(std::get<CommandLine>(line).startup.log_guest_data, "masked");
  // An empty command line is accepted and leaves log_guest_data empty.
  EXPECT_EQ(std::get<CommandLine>(Parse({})).startup.log_guest_data, "");
  // system_log is set only by --system-log; --headless alone leaves it off.
  EXPECT_TRUE(std::get<CommandLine>(Parse({"--headless", "--system-log"})).startup.system_log);
  EXPECT_FALSE(std::get<CommandLine>(Parse({"--headless"})).startup.system_log);
}

// Each list must be refused with exactly this text. "--check-config=" counts as a value given,
// even though it is empty. The spaced "-5" is taken as the timeout's value and checked, not
// treated as an option. An unknown option is quoted whole, "=1" included, and neither a longer
// spelling nor a single dash matches.
TEST(CommandLineParseTest, RefusalsNameTheOptionOrTheValue) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--headless=1"}, "option --headless takes no value"},
      {{"--check-config="}, "option --check-config takes no value"},
      {{"--system-log=1"}, "option --system-log takes no value"},
      {{"--version=2"}, "option --version takes no value"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"--mode="}, "option --mode needs a value"},
      {{"--mode=kitchen"}, "invalid value 'kitchen' for --mode (doorlock, police or member)"},
      {{"--stop-wait=-1"}, "invalid value '-1' for --stop-wait (milliseconds, 0 to 3600000)"},
      {{"--log-guest-data=partly"}, "invalid value 'partly' for --log-guest-data (full or masked)"},
      {{"--request-timeout=86401"},
       "invalid value '86401' for --request-timeout (seconds, 0 to 86400)"},
      {{"--request-timeout", "-5"},
       "invalid value '-5' for --request-timeout (seconds, 0 to 86400)"},
      {{"--max-connections-per-client=many"},
       "invalid value 'many' for --max-connections-per-client (0 to 1000000)"},
      {{"--bogus=1"}, "unknown option '--bogus=1' (see --help)"},
      {{"--headlessly"}, "unknown option '--headlessly' (see --help)"},
      {{"-mode=doorlock"}, "unknown option '-mode=doorlock' (see --help)"},
  };
  for (const auto& c : cases) {
    const auto line = Parse(c.args);
    // If a case is accepted, the expected refusal is printed.
    ASSERT_TRUE(std::holds_alternative<std::string>(line)) << c.error;
    EXPECT_EQ(std::get<std::string>(line), c.error);
  }
}

}  // namespace
}  // namespace kq::test

// The Prometheus rules an administrator copies
// (packaging/prometheus/kqinterface.rules.yml) through Debian's promtool:
// the file is valid, each alert fires for the series of a failing desk and
// stays quiet for healthy ones (kqinterface.rules.test.yml beside this test),
// and every metric it uses is one the monitoring guide documents.
// scripts/install-deps.sh installs promtool (package prometheus): without it
// these tests fail.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace kq::test {
namespace {

const std::string kRules = KQ_SOURCE_DIR "/packaging/prometheus/kqinterface.rules.yml";
const std::string kRuleTests = KQ_SOURCE_DIR "/tests/packaging/kqinterface.rules.test.yml";
const std::string kGuide = KQ_SOURCE_DIR "/docs/monitoring.md";

std::string Promtool() {
  const std::string promtool = FindOnPath("promtool");
  if (promtool.empty()) {
    ADD_FAILURE() << "promtool is not on PATH: scripts/install-deps.sh installs it "
                     "(Debian package prometheus)";
  }
  return promtool;
}

// Every match of the first group of `pattern` in `text`.
std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

TEST(AlertRulesTest, PromtoolAcceptsTheRulesFile) {
  const std::string promtool = Promtool();
  if (promtool.empty()) return;
  const RunResult result = test::Run(promtool, {"check", "rules", kRules});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("SUCCESS"), std::string::npos) << result.out << result.err;
}

TEST(AlertRulesTest, EachAlertFiresForAFailingDeskOnlyAndOnlyAfterItsWait) {
  const std::string promtool = Promtool();
  if (promtool.empty()) return;
  const RunResult result = test::Run(promtool, {"test", "rules", kRuleTests});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;

  // Each alert of the file has its cases there: a new alert comes with its
  // own.
  const std::set<std::string> alerts = Matches(ReadFile(kRules), R"(- alert: (\w+))");
  const std::set<std::string> tested = Matches(ReadFile(kRuleTests), R"(alertname: (\w+))");
  EXPECT_GE(alerts.size(), 5u);
  for (const std::string& alert : alerts) {
    EXPECT_TRUE(tested.count(alert)) << alert << " has no case in " << kRuleTests;
  }
}

TEST(AlertRulesTest, EveryMetricTheRulesUseIsDocumented) {
  const std::string guide = ReadFile(kGuide);
  ASSERT_FALSE(guide.empty()) << kGuide;
  // Metric names, not the parts of recorded names (level:name:operations).
  const std::set<std::string> used =
      Matches(ReadFile(kRules), R"((?:^|[^:\w])(kq_[a-z_]*[a-z])(?![\w:]))");
  EXPECT_FALSE(used.empty());
  for (std::string metric : used) {
    // A histogram's series are documented under its name.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string tail = suffix;
      if (metric.size() > tail.size() && metric.ends_with(tail) &&
          guide.find("`" + metric + "`") == std::string::npos) {
        metric.resize(metric.size() - tail.size());
      }
    }
    EXPECT_NE(guide.find("`" + metric + "`"), std::string::npos)
        << metric << " is used by the rules but not in " << kGuide;
  }
}

}  // namespace
}  // namespace kq::test

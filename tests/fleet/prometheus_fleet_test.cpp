// Two desks watched by a real Prometheus (Debian's prometheus package) on
// loopback, as a hotel chain's IT runs them: a member desk on the simulated
// reader and a door-lock desk on the simulated encoder with its SQLite store,
// each with its metrics endpoint, scraped every second. The counters are
// read back through Prometheus's query API, and a desk that stops shows as
// down while the other one goes on.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "reader/MifareCardFile.h"
#include "support/DoorlockRequests.h"
#include "support/MemberRequests.h"
#include "support/MetricsScrape.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

// `text` with every byte outside the unreserved set percent-encoded.
std::string UrlEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return encoded;
}

// Prometheus on loopback scraping `targets` every second, its data in a
// temporary directory; stopped with the object.
class Prometheus {
 public:
  explicit Prometheus(const std::vector<std::string>& targets) : port_(FreePort()) {
    std::string list;
    for (const std::string& target : targets) list += (list.empty() ? "'" : ", '") + target + "'";
    WriteFile(dir_.File("prometheus.yml"),
              "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
              "scrape_configs:\n  - job_name: kqinterface\n"
              "    static_configs:\n      - targets: [" +
                  list + "]\n");
    process_.emplace(
        FindOnPath("prometheus"),
        std::vector<std::string>{"--config.file=" + dir_.File("prometheus.yml"),
                                 "--storage.tsdb.path=" + dir_.File("data"),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--log.level=warn"});
  }

  // Waits until Prometheus answers that it is ready (up to 60 s).
  bool WaitReady() const {
    return Until([&] { return HttpRequest(port_, "/-/ready").status == 200; });
  }

  // The value of the instant query `expression` when it gives exactly one
  // sample, else nothing.
  std::optional<double> Query(const std::string& expression) const {
    const HttpReply answer = HttpRequest(port_, "/api/v1/query?query=" + UrlEncoded(expression));
    if (answer.status != 200) return std::nullopt;
    static const std::regex kSample("\"value\":\\[[0-9.e+]+,\"([^\"]+)\"\\]");
    std::vector<double> values;
    for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), kSample);
         it != std::sregex_iterator(); ++it) {
      values.push_back(std::stod((*it)[1]));
    }
    if (values.size() != 1) return std::nullopt;
    return values.front();
  }

  // Waits (up to 60 s) until `expression` gives `expected`.
  bool WaitFor(const std::string& expression, double expected) const {
    return Until([&] { return Query(expression) == expected; });
  }

 private:
  // Prometheus is an outside process: there is nothing to be signalled by,
  // so its answers are asked for again every 200 ms, up to 60 s.
  template <typename Condition>
  static bool Until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  TempDir dir_;
  uint16_t port_;
  std::optional<Process> process_;
};

std::string Target(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(PrometheusFleetTest, TwoDesksAreScrapedAndAStoppedOneShowsDown) {
  ASSERT_FALSE(FindOnPath("prometheus").empty())
      << "Debian's prometheus package is missing (scripts/install-deps.sh installs it)";

  // The member desk, a blank card on its simulated reader.
  TempDir member_dir;
  ASSERT_TRUE(MifareCardFile::Blank({1, 2, 3, 4}).Save(member_dir.File("SimCard.mfd")));
  const uint16_t member_port = FreePort();
  WriteOptionIni(member_dir.path(), member_port);
  const uint16_t member_metrics = FreePort();
  ServerProcess member(member_dir.path(), member_port,
                       {"--reader", "sim", "--metrics-listen", Target(member_metrics)});

  // The door-lock desk, its records in Client.db.
  TempDir doorlock_dir;
  const uint16_t doorlock_port = FreePort();
  WriteOptionIni(doorlock_dir.path(), FreePort(),
                 "DoorlockPortNo=" + std::to_string(doorlock_port) +
                     "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  const uint16_t doorlock_metrics = FreePort();
  ServerProcess doorlock(
      doorlock_dir.path(), doorlock_port,
      {"--mode", "doorlock", "--device", "sim", "--metrics-listen", Target(doorlock_metrics)});

  Prometheus prometheus({Target(member_metrics), Target(doorlock_metrics)});
  ASSERT_TRUE(prometheus.WaitReady());

  // Three member writes and two reads; two door-lock cards.
  for (const char* card_no : {"8001", "8002", "8003"}) {
    EXPECT_EQ(SendMemberRequest(member.port(), WriteMemberCardLine(card_no)).code, "200");
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SendMemberRequest(member.port(), ReadMemberCardLine()).card_no, "8003");
  }
  EXPECT_EQ(Request(doorlock.port(), IssueCardLine("301", false, "R1", "Guest")).bytes,
            IssuedAnswer("1"));
  EXPECT_EQ(Request(doorlock.port(), IssueCardLine("302", false, "R2", "Guest")).bytes,
            IssuedAnswer("2"));

  const std::string member_instance = "instance=\"" + Target(member_metrics) + "\"";
  const std::string doorlock_instance = "instance=\"" + Target(doorlock_metrics) + "\"";
  EXPECT_TRUE(prometheus.WaitFor(
      "sum(kq_requests_total{" + member_instance + ",mode=\"member\",result=\"200\"})", 5));
  EXPECT_TRUE(prometheus.WaitFor(
      "sum(kq_requests_total{" + member_instance + ",type=\"WriteMemberCard\",result=\"200\"})",
      3));
  EXPECT_TRUE(prometheus.WaitFor(
      "sum(kq_requests_total{" + doorlock_instance + ",mode=\"doorlock\",result=\"200\"})", 2));
  EXPECT_TRUE(prometheus.WaitFor(
      "kq_build_info{" + doorlock_instance + ",mode=\"doorlock\",device=\"sim\",store=\"sqlite\"}",
      1));
  EXPECT_TRUE(prometheus.WaitFor("up{" + member_instance + "}", 1));
  EXPECT_TRUE(prometheus.WaitFor("up{" + doorlock_instance + "}", 1));

  // The door-lock desk stops: Prometheus sees it down, the member desk
  // still answers and is still scraped.
  EXPECT_EQ(doorlock.Stop(), 0);
  EXPECT_TRUE(prometheus.WaitFor("up{" + doorlock_instance + "}", 0));
  EXPECT_EQ(SendMemberRequest(member.port(), ReadMemberCardLine()).card_no, "8003");
  EXPECT_TRUE(prometheus.WaitFor(
      "sum(kq_requests_total{" + member_instance + ",mode=\"member\",result=\"200\"})", 6));
  EXPECT_TRUE(prometheus.WaitFor("up{" + member_instance + "}", 1));
}

}  // namespace
}  // namespace kq::test

// The metrics endpoint of a real kqinterface process on loopback: requests
// sent on the request port are counted in /metrics, scraped over a socket;
// /healthz, the allow-list, and the endpoint's answers to other requests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "reader/MifareCardFile.h"
#include "support/MemberRequests.h"
#include "support/MetricsScrape.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

// The card number the requests write: it must never reach the metrics.
constexpr char kCardNo[] = "86573109";

// A member desk on the simulated reader with a blank card, its endpoint on
// a port of the system's choice, the given [SysOption] lines and options.
class MetricsDesk {
 public:
  explicit MetricsDesk(const std::string& sys_lines = "", std::vector<std::string> options = {}) {
    MifareCardFile card = MifareCardFile::Blank({1, 2, 3, 4});
    if (!card.Save(dir_.File("SimCard.mfd"))) throw std::runtime_error("no card file");
    const uint16_t port = FreePort();
    WriteOptionIni(dir_.path(), port, sys_lines);
    options.insert(options.begin(), {"--reader", "sim", "--metrics-listen", "127.0.0.1:0"});
    server_ = std::make_unique<ServerProcess>(dir_.path(), port, options);
    EXPECT_TRUE(server_->process().WaitForStdout("kqinterface metrics: http://127.0.0.1:"));
    metrics_port_ = MetricsPortIn(server_->process().Stdout());
  }

  uint16_t port() const { return server_->port(); }
  uint16_t metrics_port() const { return metrics_port_; }
  ServerProcess& server() { return *server_; }

  std::vector<Sample> Scrape() {
    const HttpReply reply = HttpRequest(metrics_port_, "/metrics");
    EXPECT_EQ(reply.status, 200);
    return ParseSamples(reply.body);
  }

  // Scrapes until `done` holds (the figures a request changes are updated
  // before its peer sees the end, but a few lag: closes, the log).
  std::vector<Sample> ScrapeUntil(const std::function<bool(const std::vector<Sample>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<Sample> samples = Scrape();
    while (!done(samples) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      samples = Scrape();
    }
    return samples;
  }

 private:
  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  uint16_t metrics_port_ = 0;
};

TEST(MetricsProcessTest, CountsEveryRequestByTypeAndResultWithoutPersonalData) {
  MetricsDesk desk;
  ASSERT_NE(desk.metrics_port(), 0);
  // Counted right after each answer: the scrape below needs no waiting for
  // the requests.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SendMemberRequest(desk.port(), WriteMemberCardLine(kCardNo)).code, "200");
  }
  EXPECT_EQ(SendMemberRequest(desk.port(), ReadMemberCardLine()).code, "200");
  EXPECT_EQ(SendMemberRequest(desk.port(), ReadMemberCardLine()).code, "200");
  // Types a client made up, and lines that are no request: bounded labels.
  for (const char* junk : {"<Request type=\"Probe1\"/>", "<Request type=\"Probe2\"/>"}) {
    EXPECT_EQ(Request(desk.port(), junk).bytes, "");
  }
  EXPECT_EQ(Request(desk.port(), "not xml at all").bytes, "");

  const HttpReply reply = HttpRequest(desk.metrics_port(), "/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.headers.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
            std::string::npos)
      << reply.headers;
  EXPECT_NE(reply.headers.find("Connection: close"), std::string::npos);
  EXPECT_EQ(reply.body.find(kCardNo), std::string::npos) << "the card number is in the scrape";

  const std::vector<Sample> samples = ParseSamples(reply.body);
  const auto requests = [&](const std::string& type, const std::string& result) {
    return SampleValue(samples, "kq_requests_total",
                       {{"mode", "member"}, {"type", type}, {"result", result}})
        .value_or(0);
  };
  EXPECT_EQ(SampleSum(samples, "kq_requests_total"), 8);
  EXPECT_EQ(requests("WriteMemberCard", "200"), 3);
  EXPECT_EQ(requests("ReadMemberCard", "200"), 2);
  EXPECT_EQ(requests("other", "none"), 2);
  EXPECT_EQ(requests("unreadable", "none"), 1);
  EXPECT_EQ(SampleValue(samples, "kq_request_duration_seconds_count", {{"mode", "member"}}), 8);
  EXPECT_EQ(SampleValue(samples, "kq_build_info",
                        {{"mode", "member"}, {"device", "sim"}, {"store", "none"}}),
            1);
  EXPECT_EQ(SampleValue(samples, "kq_listener_up"), 1);
  EXPECT_EQ(SampleValue(samples, "kq_store_up"), 1);
  EXPECT_GT(SampleValue(samples, "kq_log_written_bytes_total").value_or(0), 0);
  EXPECT_EQ(SampleValue(samples, "kq_log_write_failures_total"), 0);
  for (const char* name : kProcessFigures) {
    EXPECT_GT(SampleValue(samples, name).value_or(0), 0) << name;
  }
  // The request connections are all closed again.
  EXPECT_EQ(SampleValue(desk.ScrapeUntil([](const std::vector<Sample>& s) {
              return SampleValue(s, "kq_connections_open").value_or(-1) == 0;
            }),
                        "kq_connections_open"),
            0);
  EXPECT_EQ(desk.server().Stop(), 0);
}

TEST(MetricsProcessTest, AnswersHealthAndRefusesWhatItDoesNotServe) {
  MetricsDesk desk;
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/healthz", 200, "ok\n"},
      {"GET", "/healthz?verbose=1", 200, "ok\n"},
      {"HEAD", "/healthz", 200, ""},
      {"GET", "/", 404, nullptr},
      {"GET", "/metrics/../etc/passwd", 404, nullptr},
      {"POST", "/metrics", 405, nullptr},
      {"DELETE", "/healthz", 405, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpReply reply = HttpRequest(desk.metrics_port(), c.path, c.method);
    EXPECT_EQ(reply.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
    }
  }
  // Not HTTP, and a head longer than the endpoint takes: answered, and the
  // endpoint goes on serving.
  EXPECT_EQ(Exchange(desk.metrics_port(), "hello\r\n\r\n").bytes.substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(Exchange(desk.metrics_port(),
                     "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n")
                .bytes.substr(0, 12),
            "HTTP/1.1 431");
  EXPECT_EQ(HttpRequest(desk.metrics_port(), "/healthz").status, 200);
  EXPECT_EQ(desk.server().Stop(), 0);
}

#ifndef _WIN32
TEST(MetricsProcessTest, RefusedConnectionsAreCountedByReasonAndTheAllowListGuardsTheEndpoint) {
  // Requests only from 127.0.0.2 and 127.0.0.1, one connection each; the
  // metrics only for 127.0.0.1.
  MetricsDesk desk(
      "AllowedClients=127.0.0.2, 127.0.0.1\r\nMaxConnectionsPerClient=1\r\n"
      "MetricsAllowedClients=127.0.0.1\r\n");
  // Kept out by the allow-list.
  const std::optional<Reply> outsider =
      RequestBetween("127.0.0.3", "127.0.0.1", desk.port(), ReadMemberCardLine());
  ASSERT_TRUE(outsider.has_value());
  EXPECT_EQ(outsider->bytes, "");
  // Over the cap: a connection held open, then a second from the address.
  const int held = ConnectFrom("127.0.0.2", desk.port());
  ASSERT_GE(held, 0);
  desk.ScrapeUntil([](const std::vector<Sample>& s) {
    return SampleValue(s, "kq_connections_open").value_or(0) == 1;
  });
  const std::optional<Reply> second =
      RequestBetween("127.0.0.2", "127.0.0.1", desk.port(), ReadMemberCardLine());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->bytes, "");
  close(held);

  const std::vector<Sample> samples = desk.ScrapeUntil([](const std::vector<Sample>& s) {
    return SampleSum(s, "kq_connections_refused_total") >= 2;
  });
  EXPECT_EQ(SampleValue(samples, "kq_connections_refused_total", {{"reason", "allowed_clients"}}),
            1);
  EXPECT_EQ(SampleValue(samples, "kq_connections_refused_total", {{"reason", "client_cap"}}), 1);
  EXPECT_EQ(SampleSum(samples, "kq_requests_total"), 0);

  // 127.0.0.2 may send requests but not read the metrics: closed unanswered.
  const std::optional<Reply> scrape = RequestBetween("127.0.0.2", "127.0.0.1", desk.metrics_port(),
                                                     "GET /metrics HTTP/1.1\r\nHost: x\r\n\r");
  ASSERT_TRUE(scrape.has_value());
  EXPECT_EQ(scrape->bytes, "");
  EXPECT_EQ(desk.server().Stop(), 0);
}
#endif

TEST(MetricsProcessTest, ABadOrTakenEndpointIsAClearStartError) {
  TempDir dir;
  const uint16_t port = FreePort();
  WriteOptionIni(dir.path(), port);
  // A port something listens on: the request listener of another desk.
  MetricsDesk other;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string taken = "127.0.0.1:" + std::to_string(other.port());
  const Case cases[] = {
      {{"--metrics-listen", "localhost:9100"}, 2, "invalid value for --metrics-listen"},
      {{"--metrics-listen", "127.0.0.1"}, 2, "is not ADDRESS:PORT"},
      {{"--metrics-listen", "::1:9100"}, 2, "is not ADDRESS:PORT"},
      {{"--metrics-listen", "127.0.0.1:65536"}, 2, "is not a port"},
      {{"--metrics-listen", taken},
       3,
       "kqinterface: cannot serve metrics: cannot listen on " + taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args{"--headless", "--data-dir", dir.path(), "--reader", "sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = test::Run(BinaryPath("kqinterface"), args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(PortAcceptsConnections(port));
  }
  // The check of the settings names the endpoint and refuses a bad one.
  const RunResult shown =
      test::Run(BinaryPath("kqinterface"),
                {"--data-dir", dir.path(), "--metrics-listen", "[::1]:9100", "--check-config"});
  EXPECT_NE(shown.out.find("[::1]:9100"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("--metrics-listen"), std::string::npos) << shown.out;
  WriteOptionIni(dir.path(), port,
                 "MetricsListen=127.0.0.1:http\r\nMetricsAllowedClients=10.0.0.0/33\r\n");
  const RunResult refused =
      test::Run(BinaryPath("kqinterface"), {"--data-dir", dir.path(), "--check-config"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("MetricsListen: "), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("MetricsAllowedClients: '10.0.0.0/33'"), std::string::npos)
      << refused.out;
  EXPECT_EQ(other.server().Stop(), 0);
}

}  // namespace
}  // namespace kq::test

// A desk on a record store shared by desks, its metrics on: the PostgreSQL
// server stopped shows in /metrics and /healthz within seconds, without a
// request, and started again the desk recovers by itself, without a
// restart; the next request is served.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "postgres/PostgresServer.h"
#include "support/DoorlockRequests.h"
#include "support/MetricsScrape.h"
#include "support/TestSupport.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

class StoreHealthTest : public OnSharedServer<> {};

// Asks the endpoint until `done` holds for the metrics and the health
// answer, for at most a minute (a probe every few seconds, and a connection
// attempt that was refused is not repeated for some seconds).
bool WaitFor(uint16_t metrics_port,
             const std::function<bool(const std::vector<Sample>&, const HttpReply&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const HttpReply health = HttpRequest(metrics_port, "/healthz");
    const HttpReply metrics = HttpRequest(metrics_port, "/metrics");
    if (done(ParseSamples(metrics.body), health)) return true;
  }
  return false;
}

TEST_F(StoreHealthTest, AStoppedServerShowsAndTheDeskRecoversWithoutARestart) {
  TempDir dir;
  const uint16_t port = FreePort();
  WriteOptionIni(dir.path(), FreePort(),
                 "DoorlockPortNo=" + std::to_string(port) +
                     "\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
  ServerProcess server(dir.path(), port,
                       {"--mode", "doorlock", "--device", "sim", "--store", Server().Uri(database_),
                        "--metrics-listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.process().WaitForStdout("kqinterface metrics: "));
  const uint16_t metrics_port = MetricsPortIn(server.process().Stdout());
  const auto store_up = [](const std::vector<Sample>& samples) {
    return SampleValue(samples, "kq_store_up").value_or(-1);
  };

  ASSERT_TRUE(WaitFor(metrics_port, [&](const auto& samples, const HttpReply& health) {
    return store_up(samples) == 1 && health.status == 200 && health.body == "ok\n";
  }));
  const std::vector<Sample> start = ParseSamples(HttpRequest(metrics_port, "/metrics").body);
  EXPECT_EQ(SampleValue(start, "kq_build_info",
                        {{"mode", "doorlock"}, {"device", "sim"}, {"store", "postgresql"}}),
            1);
  EXPECT_EQ(Request(server.port(), IssueCardLine("03", false, "REG-1", "李四")).bytes,
            IssuedAnswer("1"));

  ASSERT_TRUE(Server().Stop());
  HttpReply down;
  EXPECT_TRUE(WaitFor(metrics_port, [&](const auto& samples, const HttpReply& health) {
    down = health;
    return store_up(samples) == 0 && health.status == 503;
  }));
  EXPECT_EQ(down.body.rfind("record store: ", 0), 0u) << down.body;
  EXPECT_EQ(down.body.find('\n'), down.body.size() - 1) << "one line: " << down.body;

  ASSERT_TRUE(Server().Start()) << Server().error();
  std::vector<Sample> recovered;
  EXPECT_TRUE(WaitFor(metrics_port, [&](const auto& samples, const HttpReply& health) {
    recovered = samples;
    return store_up(samples) == 1 && health.status == 200;
  }));
  EXPECT_GE(SampleValue(recovered, "kq_store_reconnects_total").value_or(0), 1);
  EXPECT_GE(SampleValue(recovered, "kq_store_failures_total").value_or(0), 1);
  EXPECT_GT(SampleValue(recovered, "kq_store_last_failure_timestamp_seconds").value_or(0), 0);
  // The connection is made already: the next request is served at once.
  EXPECT_EQ(Request(server.port(), IssueCardLine("04", false, "REG-2", "王五")).bytes,
            IssuedAnswer("2"));
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace kq::test

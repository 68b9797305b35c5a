// The metrics as the server events feed them, read back through the text
// exposition format the endpoint serves.
#include "metrics/Metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "support/MetricsScrape.h"

namespace kq::test {
namespace {

using namespace std::chrono_literals;

// Only these type names become type labels; any other handler type is counted as "other".
constexpr std::array<std::string_view, 2> kTypes{"WriteMemberCard", "ReadMemberCard"};

// A fixed clock makes every timestamp gauge read exactly 1700000000.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
}

// The four strings become the version, mode, device and store labels of kq_build_info.
// shared_store decides whether store failures count toward HealthProblem.
TMetrics Member(bool shared_store = false) {
  return TMetrics({"1.2.3.4", "member", "sim", "none"}, kTypes, shared_store, FixedNow);
}

RequestOutcome Outcome(std::string_view type, std::string_view result,
                       std::chrono::microseconds duration = 1ms) {
  RequestOutcome outcome;
  outcome.mode = "member";
  outcome.type = type;
  outcome.result = result;
  outcome.duration = duration;
  // This client address must never appear in the exposition text; the test below checks that.
  outcome.client = "192.0.2.7";
  return outcome;
}

// An empty result becomes "none", an empty type "unreadable", and a type outside kTypes "other". A
// result with a space, or one 20 characters long, becomes "other".
TEST(MetricsTest, RequestsAreCountedByBoundedTypeAndResult) {
  TMetrics metrics = Member();
  struct Case {
    std::string_view type, result;
    std::string want_type, want_result;
  };
  const Case cases[] = {
      {"WriteMemberCard", "200", "WriteMemberCard", "200"},
      {"ReadMemberCard", "500", "ReadMemberCard", "500"},
      {"ReadMemberCard", "", "ReadMemberCard", "none"},  // closed unanswered
      {"other", "", "other", "none"},
      {"", "", "unreadable", "none"},
      // A handler's type outside the mode's list, and results that are not
      // a short word, are not labels of their own.
      {"DropTables", "200", "other", "200"},
      {"WriteMemberCard", "2 0 0", "WriteMemberCard", "other"},
      {"WriteMemberCard", std::string_view("00000000000000000000"), "WriteMemberCard", "other"},
  };
  // Both malformed WriteMemberCard results fall into the same WriteMemberCard/other series, which
  // therefore holds 2. That is why each check uses EXPECT_GE rather than an exact value.
  for (const Case& c : cases) metrics.RequestDone(Outcome(c.type, c.result));
  const std::vector<Sample> samples = ParseSamples(metrics.Text());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + std::string(c.result));
    EXPECT_GE(SampleValue(samples, "kq_requests_total",
                          {{"mode", "member"}, {"type", c.want_type}, {"result", c.want_result}})
                  .value_or(0),
              1);
  }
  // The counter total and the histogram count both equal the 8 outcomes, so no outcome is dropped
  // by the label rules.
  EXPECT_EQ(SampleSum(samples, "kq_requests_total"), std::size(cases));
  EXPECT_EQ(SampleValue(samples, "kq_request_duration_seconds_count", {{"mode", "member"}}),
            std::size(cases));
  // The client address is never a label or a value.
  EXPECT_EQ(metrics.Text().find("192.0.2.7"), std::string::npos);
}

// The 500 outcomes have 500 distinct types and 500 distinct results from 100 to 599. All types
// fold into "other", and results add at most kMaxResults series plus one more.
TEST(MetricsTest, RandomTypesAndResultsDoNotGrowTheSeries) {
  TMetrics metrics = Member();
  for (int i = 0; i < 500; ++i) {
    const std::string junk = "T" + std::to_string(i);
    metrics.RequestDone(Outcome(junk, std::to_string(100 + i)));
  }
  const std::vector<Sample> samples = ParseSamples(metrics.Text());
  size_t series = 0;
  for (const Sample& sample : samples) series += sample.name == "kq_requests_total";
  EXPECT_LE(series, TMetrics::kMaxResults + 1);
  EXPECT_EQ(SampleSum(samples, "kq_requests_total"), 500);
  EXPECT_EQ(SampleSum(samples, "kq_requests_total", {{"type", "other"}}), 500);
}

// Buckets are cumulative. 50 µs fits under 0.0001. 3 ms exceeds 0.0025 but fits under 0.005,
// giving 2 there. 40 s exceeds the top bound of 30, so only +Inf reaches 3.
TEST(MetricsTest, DurationsFallIntoTheirBuckets) {
  TMetrics metrics = Member();
  metrics.RequestDone(Outcome("ReadMemberCard", "200", 50us));
  metrics.RequestDone(Outcome("ReadMemberCard", "200", 3ms));
  metrics.RequestDone(Outcome("ReadMemberCard", "200", 40s));
  const std::vector<Sample> samples = ParseSamples(metrics.Text());
  const auto bucket = [&](const std::string& le) {
    return SampleValue(samples, "kq_request_duration_seconds_bucket", {{"le", le}}).value_or(-1);
  };
  EXPECT_EQ(bucket("0.0001"), 1);
  EXPECT_EQ(bucket("0.0025"), 1);
  EXPECT_EQ(bucket("0.005"), 2);
  EXPECT_EQ(bucket("30"), 2);
  EXPECT_EQ(bucket("+Inf"), 3);
}

TEST(MetricsTest, PartsLogAndConnectionsFollowTheirEvents) {
  TMetrics metrics = Member();
  auto value = [&](const std::string& name, const std::map<std::string, std::string>& labels = {}) {
    return SampleValue(ParseSamples(metrics.Text()), name, labels).value_or(-1);
  };
  EXPECT_EQ(
      value("kq_build_info",
            {{"version", "1.2.3.4"}, {"mode", "member"}, {"device", "sim"}, {"store", "none"}}),
      1);
  // kq_listener_up reads 0 until ServerStarted; kq_device_up starts at 1 before any device event.
  EXPECT_EQ(value("kq_listener_up"), 0);
  metrics.ServerStarted("kqinterface ...");
  EXPECT_EQ(value("kq_listener_up"), 1);

  EXPECT_EQ(value("kq_device_up"), 1);
  EXPECT_EQ(value("kq_device_last_success_timestamp_seconds"), 0);
  // A successful device operation stamps the fixed clock. A failed one sets device_up to 0 and
  // adds one failure.
  metrics.PartOperation(ServerPart::kDevice, true, "");
  EXPECT_EQ(value("kq_device_last_success_timestamp_seconds"), 1700000000);
  metrics.PartOperation(ServerPart::kDevice, false, "the reader is gone");
  EXPECT_EQ(value("kq_device_up"), 0);
  EXPECT_EQ(value("kq_device_failures_total"), 1);

  metrics.PartOperation(ServerPart::kStore, false, "cannot be reached");
  EXPECT_EQ(value("kq_store_up"), 0);
  EXPECT_EQ(value("kq_store_failures_total"), 1);
  EXPECT_EQ(value("kq_store_last_failure_timestamp_seconds"), 1700000000);
  // A reconnect is counted in its own counter. The following success sets store_up back to 1.
  metrics.StoreReconnected();
  metrics.PartOperation(ServerPart::kStore, true, "");
  EXPECT_EQ(value("kq_store_up"), 1);
  EXPECT_EQ(value("kq_store_reconnects_total"), 1);

  metrics.LogWritten(40, true);
  // A failed log write adds to the failure counter only; the written-bytes total stays at 40.
  metrics.LogWritten(0, false);
  EXPECT_EQ(value("kq_log_written_bytes_total"), 40);
  EXPECT_EQ(value("kq_log_write_failures_total"), 1);

  metrics.ConnectionOpened();
  metrics.ConnectionOpened();
  metrics.ConnectionClosed();
  metrics.ConnectionRefused(ConnectionRefusal::kAllowList);
  metrics.ConnectionRefused(ConnectionRefusal::kClientCap);
  metrics.ConnectionRefused(ConnectionRefusal::kClientCap);
  // Two opens and one close leave 1 open connection. DeviceWaiting sets the waiting gauge to the
  // given 3 rather than adding to it.
  metrics.DeviceWaiting(3);
  EXPECT_EQ(value("kq_connections_open"), 1);
  EXPECT_EQ(value("kq_connections_refused_total", {{"reason", "allowed_clients"}}), 1);
  EXPECT_EQ(value("kq_connections_refused_total", {{"reason", "client_cap"}}), 2);
  EXPECT_EQ(value("kq_device_waiting_requests"), 3);

  const std::vector<Sample> samples = ParseSamples(metrics.Text());
  // kProcessFigures comes from the scrape support; each of its figures must be present and above
  // zero.
  for (const char* name : kProcessFigures) {
    EXPECT_GT(SampleValue(samples, name).value_or(0), 0) << name;
  }
}

TEST(MetricsTest, HealthNamesTheListenerAndASharedStore) {
  struct Case {
    const char* name;
    bool shared_store;
    bool started;
    bool store_answered;
    std::string problem;
  };
  // An empty string means healthy. An unstarted listener is named first. A store failure counts
  // only with shared_store, and is reported as "record store: " followed by the text given to
  // PartOperation.
  const Case cases[] = {
      {"not started", false, false, true, "the request listener does not serve"},
      {"serving", false, true, true, ""},
      // A local store's failures are the requests' business, not the desk's health.
      {"local store failing", false, true, false, ""},
      {"shared store answering", true, true, true, ""},
      {"shared store failing", true, true, false, "record store: cannot be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMetrics metrics = Member(c.shared_store);
    if (c.started) metrics.ServerStarted("");
    metrics.PartOperation(ServerPart::kStore, c.store_answered,
                          c.store_answered ? "" : "cannot be reached");
    EXPECT_EQ(metrics.HealthProblem(), c.problem);
  }
  TMetrics stopped = Member();
  stopped.ServerStarted("");
  // ServerStopped brings back the same problem as never having started.
  stopped.ServerStopped();
  EXPECT_EQ(stopped.HealthProblem(), "the request listener does not serve");
}

}  // namespace
}  // namespace kq::test

// prometheus-cpp's core as this build links it (Debian's package on Linux,
// compiled from Debian's source in the Windows build): a registry with a
// counter, a gauge and a histogram is written in Prometheus's text format
// exactly as a scraper expects it, with the same text on every platform
// (numbers in the C locale at full precision, bucket bounds as written in
// queries, label values escaped).
#include <gtest/gtest.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kq::test {
namespace {

// The request duration buckets the server's histogram uses, in seconds.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
    0.1,    0.25,    0.5,    1,     2.5,    5,     10,   30};

std::string Serialize(const prometheus::Registry& registry) {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, registry.Collect());
  return out.str();
}

// One metric family of the text: its # HELP and # TYPE lines in order, then
// its samples (sorted here: the order of a family's series is unspecified).
struct FamilyText {
  std::vector<std::string> header;
  std::vector<std::string> samples;
  bool operator==(const FamilyText&) const = default;
};

std::vector<FamilyText> Families(const std::string& text) {
  std::vector<FamilyText> families;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) families.emplace_back();
    if (families.empty()) {
      ADD_FAILURE() << "a line before any # HELP: " << line;
      continue;
    }
    (line.rfind("#", 0) == 0 ? families.back().header : families.back().samples).push_back(line);
  }
  for (FamilyText& family : families) std::sort(family.samples.begin(), family.samples.end());
  return families;
}

void PrintTo(const FamilyText& family, std::ostream* out) {
  for (const std::string& line : family.header) *out << "\n  " << line;
  for (const std::string& line : family.samples) *out << "\n  " << line;
}

TEST(PrometheusCoreTest, WritesCounterGaugeAndHistogramInTheTextFormat) {
  prometheus::Registry registry;
  auto& requests = prometheus::BuildCounter()
                       .Name("kq_requests_total")
                       .Help("Requests handled.")
                       .Register(registry);
  requests.Add({{"mode", "member"}, {"type", "other"}, {"result", "500"}}).Increment(3);
  requests.Add({{"mode", "member"}, {"type", "unreadable"}, {"result", "none"}}).Increment();

  auto& waiting = prometheus::BuildGauge()
                      .Name("kq_device_waiting_requests")
                      .Help("Requests waiting for the device now.")
                      .Register(registry)
                      .Add({});
  waiting.Set(4);
  waiting.Decrement();
  // A Unix time with a fraction keeps every digit (not 1.73425e+09).
  prometheus::BuildGauge()
      .Name("process_start_time_seconds")
      .Help("Start time of the process since the Unix epoch in seconds.")
      .Register(registry)
      .Add({})
      .Set(1734245774.25);

  auto& duration = prometheus::BuildHistogram()
                       .Name("kq_request_duration_seconds")
                       .Help("From the request line's arrival to the answer written.")
                       .Register(registry)
                       .Add({{"mode", "member"}}, kDurationBuckets);
  // Sums of powers of two, so that the sum is exact: 2^-14 s, twice 2^-12 s.
  for (double seconds : {0.00006103515625, 0.000244140625, 0.000244140625, 0.75, 45.0}) {
    duration.Observe(seconds);
  }

  const std::vector<FamilyText> expected = {
      // Labels are written in the order of their names.
      {{"# HELP kq_requests_total Requests handled.", "# TYPE kq_requests_total counter"},
       {R"(kq_requests_total{mode="member",result="500",type="other"} 3)",
        R"(kq_requests_total{mode="member",result="none",type="unreadable"} 1)"}},
      {{"# HELP kq_device_waiting_requests Requests waiting for the device now.",
        "# TYPE kq_device_waiting_requests gauge"},
       {"kq_device_waiting_requests 3"}},
      {{"# HELP process_start_time_seconds Start time of the process since the Unix epoch in "
        "seconds.",
        "# TYPE process_start_time_seconds gauge"},
       {"process_start_time_seconds 1734245774.25"}},
      {{"# HELP kq_request_duration_seconds From the request line's arrival to the answer "
        "written.",
        "# TYPE kq_request_duration_seconds histogram"},
       {
           R"(kq_request_duration_seconds_count{mode="member"} 5)",
           R"(kq_request_duration_seconds_sum{mode="member"} 45.75054931640625)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.0001"} 1)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.00025"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.0005"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.001"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.0025"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.005"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.01"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.025"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.05"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.1"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.25"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="0.5"} 3)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="1"} 4)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="2.5"} 4)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="5"} 4)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="10"} 4)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="30"} 4)",
           R"(kq_request_duration_seconds_bucket{mode="member",le="+Inf"} 5)",
       }},
  };
  std::vector<FamilyText> sorted = expected;
  for (FamilyText& family : sorted) std::sort(family.samples.begin(), family.samples.end());
  const std::string text = Serialize(registry);
  EXPECT_EQ(Families(text), sorted) << text;
}

TEST(PrometheusCoreTest, AnObservationCountsInEveryBucketItFitsUnder) {
  // A bound is inclusive: an observation equal to it counts in its bucket.
  const struct {
    std::vector<double> observed;
    std::vector<std::string> buckets;  // a few of the lines, le and cumulative count
  } cases[] = {
      {{}, {R"(le="0.0001"} 0)", R"(le="30"} 0)", R"(le="+Inf"} 0)"}},
      {{0.0001}, {R"(le="0.0001"} 1)", R"(le="+Inf"} 1)"}},
      {{0.1, 0.1000001}, {R"(le="0.05"} 0)", R"(le="0.1"} 1)", R"(le="0.25"} 2)"}},
      {{30.0, 30.5}, {R"(le="10"} 0)", R"(le="30"} 1)", R"(le="+Inf"} 2)"}},
      {{0.0}, {R"(le="0.0001"} 1)"}},
  };
  for (const auto& c : cases) {
    prometheus::Registry registry;
    auto& histogram = prometheus::BuildHistogram()
                          .Name("kq_request_duration_seconds")
                          .Help("Duration.")
                          .Register(registry)
                          .Add({}, kDurationBuckets);
    for (double seconds : c.observed) histogram.Observe(seconds);
    const std::string text = Serialize(registry);
    for (const std::string& bucket : c.buckets) {
      EXPECT_NE(text.find("\nkq_request_duration_seconds_bucket{" + bucket + "\n"),
                std::string::npos)
          << bucket << " in\n"
          << text;
    }
    EXPECT_NE(text.find("\nkq_request_duration_seconds_count " + std::to_string(c.observed.size()) +
                        "\n"),
              std::string::npos)
        << text;
  }
}

TEST(PrometheusCoreTest, LabelValuesAreEscaped) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"1.0.0", "1.0.0"},
      {R"(say "ok")", R"(say \"ok\")"},
      {R"(C:\KavrinQelt)", R"(C:\\KavrinQelt)"},
      {"two\nlines", R"(two\nlines)"},
      {"\xE5\x89\x8D\xE5\x8F\xB0", "\xE5\x89\x8D\xE5\x8F\xB0"},  // UTF-8 as it comes
  };
  for (const auto& c : cases) {
    prometheus::Registry registry;
    prometheus::BuildGauge()
        .Name("kq_build_info")
        .Help("What runs.")
        .Register(registry)
        .Add({{"version", c.value}})
        .Set(1);
    EXPECT_NE(Serialize(registry).find("\nkq_build_info{version=\"" + c.written + "\"} 1\n"),
              std::string::npos)
        << Serialize(registry);
  }
}

}  // namespace
}  // namespace kq::test

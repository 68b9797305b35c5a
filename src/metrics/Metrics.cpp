/*
 * Implements TMetrics. The constructor registers every kq_ family in one prometheus-cpp registry
 * and keeps references to the single series it updates, so most server-event callbacks only set or
 * increment a series. Request counts go through RequestCounter, which maps a request's type and
 * result code onto a bounded label set and caches each series per type under the mutex. Device and
 * store outcomes update gauges and counters; store outcomes also record the state that
 * HealthProblem reads. Collect appends process figures, read at collection time, to the registry's
 * families, and Text serializes the result.
 */
#include "metrics/Metrics.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cmath>

#include "net/MessageHandler.h"
#include "platform/ProcessFigures.h"

namespace kq {

namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// Stands for any result code that is not a short word, or that is new after its type already holds
// kMaxResults codes.
constexpr std::string_view kOtherResult = "other";
// The result of a request closed unanswered.
constexpr std::string_view kUnansweredResult = "none";
// The longest code kept as its own label: "abc123" stays as it is, while a 17-character code
// becomes "other".
constexpr size_t kMaxResultLength = 16;

// A result code as a label: a short word of letters and digits.
bool IsResultWord(std::string_view result) {
  // Empty text is not a word. RequestCounter has already mapped an empty result to "none" before
  // it gets here.
  if (result.empty() || result.size() > kMaxResultLength) return false;
  // Only ASCII letters, digits and the underscore pass, so "E-01" fails on its hyphen and is
  // counted as "other".
  return std::all_of(result.begin(), result.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

// One family holding one unlabelled gauge. The reference stays usable for as long as the registry
// that owns the family.
prometheus::Gauge& OneGauge(prometheus::Registry& registry, const std::string& name,
                            const std::string& help) {
  return BuildGauge().Name(name).Help(help).Register(registry).Add({});
}

prometheus::Counter& OneCounter(prometheus::Registry& registry, const std::string& name,
                                const std::string& help) {
  return BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

// One family of one gauge without labels, for the process figures.
void AddProcessGauge(std::vector<prometheus::MetricFamily>& families, const std::string& name,
                     const std::string& help, const std::optional<double>& value) {
  // A figure the platform could not read is left out, not shown as zero.
  if (!value) return;
  prometheus::MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = prometheus::MetricType::Gauge;
  prometheus::ClientMetric metric;
  metric.gauge.value = *value;
  family.metric.push_back(std::move(metric));
  families.push_back(std::move(family));
}

}  // namespace

// Upper bounds in seconds, from 0.1 ms to 30 s. The function-local static gives every caller the
// same vector.
const std::vector<double>& TMetrics::DurationBuckets() {
  static const std::vector<double> buckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                              0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                              1,      2.5,     5,      10,    30};
  return buckets;
}

// Members are initialised in declaration order: registry_ exists before any family is registered
// in it, and build_ is set before duration_ reads build_.mode for its label.
TMetrics::TMetrics(BuildInfo build, std::span<const std::string_view> request_types,
                   bool shared_store, Clock clock)
    : build_(std::move(build)),
      request_types_(request_types),
      shared_store_(shared_store),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      registry_(std::make_shared<prometheus::Registry>()),
      requests_(BuildCounter()
                    .Name("kq_requests_total")
                    .Help("Requests handled, by mode, request type and result code")
                    .Register(*registry_)),
      duration_(BuildHistogram()
                    .Name("kq_request_duration_seconds")
                    .Help("From the request line's arrival to the answer written")
                    .Register(*registry_)
                    .Add({{"mode", build_.mode}}, DurationBuckets())),
      listener_up_(OneGauge(*registry_, "kq_listener_up", "1 while the request listener serves")),
      device_waiting_(OneGauge(*registry_, "kq_device_waiting_requests",
                               "Requests waiting for the device now")),
      connections_open_(
          OneGauge(*registry_, "kq_connections_open", "Request connections open now")),
      refused_(BuildCounter()
                   .Name("kq_connections_refused_total")
                   .Help("Connections closed as soon as accepted, by reason")
                   .Register(*registry_)),
      refused_allow_list_(refused_.Add({{"reason", "allowed_clients"}})),
      refused_client_cap_(refused_.Add({{"reason", "client_cap"}})),
      device_up_(OneGauge(*registry_, "kq_device_up",
                          "1 when the device's last operation succeeded, 0 when it failed")),
      device_last_success_(OneGauge(*registry_, "kq_device_last_success_timestamp_seconds",
                                    "Unix time of the device's last successful operation")),
      device_failures_(
          OneCounter(*registry_, "kq_device_failures_total", "Failed device operations")),
      store_up_(OneGauge(*registry_, "kq_store_up",
                         "1 when the record store answered its last statement or probe")),
      store_reconnects_(OneCounter(*registry_, "kq_store_reconnects_total",
                                   "Times the store connection was made again after a loss")),
      store_last_failure_(OneGauge(*registry_, "kq_store_last_failure_timestamp_seconds",
                                   "Unix time of the store's last failure")),
      store_failures_(
          OneCounter(*registry_, "kq_store_failures_total", "Failed store statements or probes")),
      log_bytes_(OneCounter(*registry_, "kq_log_written_bytes_total",
                            "Bytes written to the operation log")),
      log_failures_(OneCounter(*registry_, "kq_log_write_failures_total",
                               "Operation log entries that could not be written")),
      store_answered_at_(std::chrono::steady_clock::now()) {
  // The handle is not kept. The value stays 1, and the information is carried by the labels.
  BuildGauge()
      .Name("kq_build_info")
      .Help("What runs: version, mode, device and record store kind")
      .Register(*registry_)
      .Add({{"version", build_.version},
            {"mode", build_.mode},
            {"device", build_.device},
            {"store", build_.store}})
      .Set(1);
  // The device and the store count as up until a failure is reported.
  device_up_.Set(1);
  store_up_.Set(1);
  // The entries are appended in a fixed order: the mode's types, then "other", then "unreadable".
  // RequestCounter's end() - 2 depends on this order.
  MutexLock lock(&mutex_);
  for (std::string_view type : request_types_) types_.push_back({std::string(type), {}});
  types_.push_back({std::string(kOtherRequestType), {}});
  types_.push_back({std::string(kUnreadableRequestType), {}});
}

TMetrics::~TMetrics() = default;

// Seconds since the injected clock's epoch, with fractions. The timestamp gauges use this unit.
double TMetrics::Now() const {
  return std::chrono::duration<double>(clock_().time_since_epoch()).count();
}

// Normalises the labels before the lookup. An empty type and an empty result become "unreadable"
// and "none"; a type outside the mode's list uses the "other" entry.
prometheus::Counter& TMetrics::RequestCounter(std::string_view type, std::string_view result) {
  if (type.empty()) type = kUnreadableRequestType;
  if (result.empty()) result = kUnansweredResult;
  if (!IsResultWord(result)) result = kOtherResult;
  MutexLock lock(&mutex_);
  // The mode's types, else "other" (the last two entries are "other" and
  // "unreadable").
  auto entry = std::find_if(types_.begin(), types_.end(),
                            [&](const TypeCounters& counters) { return counters.type == type; });
  // An unknown type falls back to the second-to-last entry, which is "other".
  if (entry == types_.end()) entry = types_.end() - 2;
  for (const auto& [code, counter] : entry->results) {
    if (code == result) return *counter;
  }
  // A type fills up with 16 distinct codes. The 17th distinct code creates the type's "other"
  // series, and every later new code finds that series, so a type never holds more than 17 series.
  if (entry->results.size() >= kMaxResults) {
    result = kOtherResult;
    for (const auto& [code, counter] : entry->results) {
      if (code == result) return *counter;
    }
  }
  // The cached pointer stays valid because the registry-owned family keeps the series, and nothing
  // here removes it.
  prometheus::Counter& counter = requests_.Add(
      {{"mode", build_.mode}, {"type", entry->type}, {"result", std::string(result)}});
  entry->results.emplace_back(std::string(result), &counter);
  return counter;
}

// The start line is not used.
void TMetrics::ServerStarted(std::string_view) { listener_up_.Set(1); }

void TMetrics::ServerStopped() { listener_up_.Set(0); }

// The duration histogram carries only the mode label, so every type and result share one series.
void TMetrics::RequestDone(const RequestOutcome& outcome) {
  RequestCounter(outcome.type, outcome.result).Increment();
  duration_.Observe(std::chrono::duration<double>(outcome.duration).count());
}

void TMetrics::ConnectionOpened() { connections_open_.Increment(); }

void TMetrics::ConnectionClosed() { connections_open_.Decrement(); }

// Any reason other than kAllowList is counted as client_cap.
void TMetrics::ConnectionRefused(ConnectionRefusal reason) {
  (reason == ConnectionRefusal::kAllowList ? refused_allow_list_ : refused_client_cap_).Increment();
}

void TMetrics::DeviceWaiting(size_t waiting) { device_waiting_.Set(static_cast<double>(waiting)); }

// A device outcome updates only its metrics. Every other part is treated as the store, whose
// outcome is also kept for HealthProblem.
void TMetrics::PartOperation(ServerPart part, bool succeeded, std::string_view problem) {
  if (part == ServerPart::kDevice) {
    device_up_.Set(succeeded ? 1 : 0);
    if (succeeded) {
      device_last_success_.Set(Now());
    } else {
      device_failures_.Increment();
    }
    return;
  }
  store_up_.Set(succeeded ? 1 : 0);
  if (!succeeded) {
    store_failures_.Increment();
    store_last_failure_.Set(Now());
  }
  // Locked because HealthProblem reads these fields from the endpoint's thread.
  MutexLock lock(&mutex_);
  store_answered_ = succeeded;
  if (succeeded) {
    store_answered_at_ = std::chrono::steady_clock::now();
  } else {
    // A generic text stands in for an empty problem, so /healthz never answers a bare "record
    // store: ".
    store_problem_.assign(problem.empty() ? std::string_view("the record store failed") : problem);
  }
}

void TMetrics::StoreReconnected() { store_reconnects_.Increment(); }

void TMetrics::LogWritten(size_t bytes, bool succeeded) {
  if (succeeded) {
    log_bytes_.Increment(static_cast<double>(bytes));
  } else {
    log_failures_.Increment();
  }
}

// The registry's families come first, then the process gauges. These are read afresh on every
// call.
std::vector<prometheus::MetricFamily> TMetrics::Collect() const {
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  const platform::ProcessFigures process = platform::ReadProcessFigures();
  AddProcessGauge(families, "process_start_time_seconds",
                  "Start time of the process since unix epoch in seconds",
                  process.start_time_seconds);
  AddProcessGauge(families, "process_resident_memory_bytes", "Resident memory size in bytes",
                  process.resident_bytes);
  AddProcessGauge(families, "process_open_fds", "Number of open file descriptors (handles)",
                  process.open_descriptors);
  AddProcessGauge(families, "process_threads", "Number of threads of the process", process.threads);
  return families;
}

std::string TMetrics::Text() const { return prometheus::TextSerializer().Serialize(Collect()); }

// The listener is checked first; the store is checked only when it is shared. After a failure, the
// stored problem is returned until a later success. After a success 75 s ago, with kStoreAnswerAge
// at 60 s, the answer is "record store: no answer for 75 s".
std::string TMetrics::HealthProblem() const {
  if (listener_up_.Value() != 1) return "the request listener does not serve";
  if (!shared_store_) return "";
  MutexLock lock(&mutex_);
  if (!store_answered_) return "record store: " + store_problem_;
  const auto age = std::chrono::steady_clock::now() - store_answered_at_;
  if (age > kStoreAnswerAge) {
    return "record store: no answer for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(age).count()) + " s";
  }
  return "";
}

}  // namespace kq

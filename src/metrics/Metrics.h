// The server's figures for Prometheus: a receiver of the server events that
// keeps the counters and gauges of the kq_ metrics in a prometheus-cpp
// registry, plus the process figures read when they are collected.
//
// Labels are bounded whatever the peers send: a request type is one of the
// mode's own types, "other" or "unreadable"; a result code is a short word
// of letters and digits (at most kMaxResults of them per type), else
// "other". No label or value holds personal data: the client address of a
// request is not kept.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include "base/Mutex.h"
#include "events/ServerEvents.h"

namespace kq {

class TMetrics final : public TServerEvents {
 public:
  // What runs: the labels of kq_build_info.
  struct BuildInfo {
    std::string version;
    std::string mode;    // "member", "doorlock", "police"
    std::string device;  // "vendor", "sim", "pcsc", "module", "none"
    std::string store;   // "sqlite", "postgresql", "none"
  };

  // Distinct result codes kept per request type; further ones count as
  // "other".
  static constexpr size_t kMaxResults = 16;
  // How long a shared store may go unanswered before /healthz fails.
  static constexpr std::chrono::seconds kStoreAnswerAge{60};
  // The buckets of kq_request_duration_seconds.
  static const std::vector<double>& DurationBuckets();

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `request_types`: the types the mode serves (TMode::RequestTypes); they
  // must outlive the object. With `shared_store`, /healthz asks that the
  // store answered within kStoreAnswerAge (a PostgreSQL store shared by
  // desks). `clock` gives the time of day (tests); empty: the system's.
  TMetrics(BuildInfo build, std::span<const std::string_view> request_types, bool shared_store,
           Clock clock = {});
  ~TMetrics() override;

  TMetrics(const TMetrics&) = delete;
  TMetrics& operator=(const TMetrics&) = delete;

  // Every metric now, the process figures included: what /metrics shows.
  std::vector<prometheus::MetricFamily> Collect() const;
  // Collect in the text exposition format 0.0.4.
  std::string Text() const;

  // What /healthz answers: empty when the desk is healthy (the listener
  // serves and, with a shared store, the store answered its last statement
  // or probe within kStoreAnswerAge); otherwise one line naming what is
  // wrong.
  std::string HealthProblem() const EXCLUDES(mutex_);

  // TServerEvents.
  void ServerStarted(std::string_view start_line) override;
  void ServerStopped() override;
  void RequestDone(const RequestOutcome& outcome) override EXCLUDES(mutex_);
  void ConnectionOpened() override;
  void ConnectionClosed() override;
  void ConnectionRefused(ConnectionRefusal reason) override;
  void DeviceWaiting(size_t waiting) override;
  void PartOperation(ServerPart part, bool succeeded, std::string_view problem) override
      EXCLUDES(mutex_);
  void StoreReconnected() override;
  void LogWritten(size_t bytes, bool succeeded) override;

 private:
  // The counters of one request type, by result code.
  struct TypeCounters {
    std::string type;
    std::vector<std::pair<std::string, prometheus::Counter*>> results;
  };

  prometheus::Counter& RequestCounter(std::string_view type, std::string_view result)
      EXCLUDES(mutex_);
  double Now() const;  // Unix time in seconds

  const BuildInfo build_;
  const std::span<const std::string_view> request_types_;
  const bool shared_store_;
  const Clock clock_;
  const std::shared_ptr<prometheus::Registry> registry_;

  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Histogram& duration_;
  prometheus::Gauge& listener_up_;
  prometheus::Gauge& device_waiting_;
  prometheus::Gauge& connections_open_;
  prometheus::Family<prometheus::Counter>& refused_;
  prometheus::Counter& refused_allow_list_;
  prometheus::Counter& refused_client_cap_;
  prometheus::Gauge& device_up_;
  prometheus::Gauge& device_last_success_;
  prometheus::Counter& device_failures_;
  prometheus::Gauge& store_up_;
  prometheus::Counter& store_reconnects_;
  prometheus::Gauge& store_last_failure_;
  prometheus::Counter& store_failures_;
  prometheus::Counter& log_bytes_;
  prometheus::Counter& log_failures_;

  mutable Mutex mutex_;
  // The mode's types, then "other" and "unreadable".
  std::vector<TypeCounters> types_ GUARDED_BY(mutex_);
  // The store's state for /healthz.
  bool store_answered_ GUARDED_BY(mutex_) = true;
  std::string store_problem_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point store_answered_at_ GUARDED_BY(mutex_);
};

}  // namespace kq

// Looks at the record store now and then while the desk serves with its
// metrics on, so that a store that stopped answering (or answers again)
// shows within seconds, not only at the next request that needs it. The
// store reports each probe through the server events itself.
//
// Thread-safety: one thread of its own; construction and destruction on
// one thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "base/Mutex.h"

namespace kq {

class TDoorlockRecordManager;

class TPartProbe {
 public:
  // How often the store is probed.
  static constexpr std::chrono::seconds kPeriod{5};

  // Starts probing `store` (not null) at once, then every `period`.
  explicit TPartProbe(std::shared_ptr<TDoorlockRecordManager> store,
                      std::chrono::milliseconds period = kPeriod);
  // Stops, waiting for a probe under way (bounded by the store's own wait).
  ~TPartProbe();

  TPartProbe(const TPartProbe&) = delete;
  TPartProbe& operator=(const TPartProbe&) = delete;

 private:
  void Run() EXCLUDES(mutex_);

  const std::shared_ptr<TDoorlockRecordManager> store_;
  const std::chrono::milliseconds period_;
  Mutex mutex_;
  CondVar stop_changed_;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace kq

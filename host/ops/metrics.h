// The host's counters and gauges, and their Prometheus text form. Counting is lock-free
// (atomics), so that pages and the I/O threads never wait for it.
#ifndef DORVAK_HOST_OPS_METRICS_H_
#define DORVAK_HOST_OPS_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/asp/intrinsics.h"

namespace dorvak::host {

class Metrics {
 public:
  // Upper bounds of the page duration histogram, in seconds.
  static constexpr std::array<double, 12> kPageBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                          0.5,   1,    2.5,   5,    10,  60};

  static Metrics& Get();

  void Answered(int status);
  void PageRan(std::chrono::nanoseconds duration);
  void UploadStarted() { ++uploads_started_; }
  void UploadEnded(bool whole) { ++(whole ? uploads_finished_ : uploads_failed_); }
  void Received(int64_t bytes) { received_bytes_ += bytes; }
  void BudgetRefused() { ++budget_refusals_; }
  void Saved(asp::SaveOutcome outcome);

  // What only the server knows at the moment of a scrape.
  struct Gauges {
    int64_t bodies_in_flight = 0;
    int64_t body_bytes_reserved = 0;
    int64_t pages_in_progress = 0;
    int threads = 0;
    std::optional<size_t> sessions;  // none: the store does not count them
  };
  std::string Render(const Gauges& gauges) const;

 private:
  static constexpr int kStatuses = 600;
  std::array<std::atomic<uint64_t>, kStatuses> answered_{};
  std::array<std::atomic<uint64_t>, kPageBuckets.size()> page_buckets_{};
  std::atomic<uint64_t> pages_{0};
  std::atomic<uint64_t> page_nanoseconds_{0};
  std::atomic<uint64_t> uploads_started_{0};
  std::atomic<uint64_t> uploads_finished_{0};
  std::atomic<uint64_t> uploads_failed_{0};
  std::atomic<int64_t> received_bytes_{0};
  std::atomic<uint64_t> budget_refusals_{0};
  std::array<std::atomic<uint64_t>, 7> saves_{};  // by SaveOutcome: codes 0 to 5, then failures
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_METRICS_H_

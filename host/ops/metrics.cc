// Counting, and the text exposition format (version 0.0.4).
#include "host/ops/metrics.h"

#include <cstdio>

namespace dorvak::host {

Metrics& Metrics::Get() {
  static Metrics metrics;
  return metrics;
}

void Metrics::Answered(int status) {
  if (status >= 100 && status < kStatuses) ++answered_[static_cast<size_t>(status)];
}

void Metrics::PageRan(std::chrono::nanoseconds duration) {
  ++pages_;
  page_nanoseconds_ += static_cast<uint64_t>(duration.count());
  const double seconds = std::chrono::duration<double>(duration).count();
  for (size_t i = 0; i < kPageBuckets.size(); ++i) {
    if (seconds <= kPageBuckets[i]) {
      ++page_buckets_[i];
      break;
    }
  }
}

void Metrics::Saved(std::string_view outcome) {
  const size_t at = outcome.size() == 1 && outcome[0] >= '0' && outcome[0] <= '5' ? outcome[0] - '0' : 6;
  ++saves_[at];
}

std::string Metrics::Render(const Gauges& g) const {
  std::string out;
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&](const std::string& name, auto value) { out += name + " " + std::to_string(value) + "\n"; };

  family("dorvak_http_requests_total", "counter", "Requests answered, by status.");
  for (int status = 100; status < kStatuses; ++status) {
    const uint64_t n = answered_[static_cast<size_t>(status)].load();
    if (n > 0) sample("dorvak_http_requests_total{status=\"" + std::to_string(status) + "\"}", n);
  }
  family("dorvak_page_duration_seconds", "histogram", "Time from a page's start to its answer.");
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kPageBuckets.size(); ++i) {
    cumulative += page_buckets_[i].load();
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", kPageBuckets[i]);
    sample(std::string("dorvak_page_duration_seconds_bucket{le=\"") + bound + "\"}", cumulative);
  }
  const uint64_t pages = pages_.load();
  sample("dorvak_page_duration_seconds_bucket{le=\"+Inf\"}", pages);
  char sum[32];
  std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(page_nanoseconds_.load()) / 1e9);
  out += std::string("dorvak_page_duration_seconds_sum ") + sum + "\n";
  sample("dorvak_page_duration_seconds_count", pages);

  family("dorvak_uploads_started_total", "counter", "Multipart bodies a page began to receive.");
  sample("dorvak_uploads_started_total", uploads_started_.load());
  family("dorvak_uploads_finished_total", "counter", "Uploads read whole and answered without a server error.");
  sample("dorvak_uploads_finished_total", uploads_finished_.load());
  family("dorvak_uploads_failed_total", "counter", "Uploads cut short or answered with a server error.");
  sample("dorvak_uploads_failed_total", uploads_failed_.load());
  family("dorvak_received_body_bytes_total", "counter", "Body bytes that pages read.");
  sample("dorvak_received_body_bytes_total", received_bytes_.load());
  family("dorvak_bodies_in_flight", "gauge", "Request bodies being received now.");
  sample("dorvak_bodies_in_flight", g.bodies_in_flight);
  family("dorvak_body_bytes_reserved", "gauge", "Bytes of the in-flight budget that bodies hold now.");
  sample("dorvak_body_bytes_reserved", g.body_bytes_reserved);
  family("dorvak_budget_refusals_total", "counter",
         "Bodies refused with 503 because the in-flight budget or their address's share was spent.");
  sample("dorvak_budget_refusals_total", budget_refusals_.load());
  family("dorvak_saves_total", "counter", "File.SaveAs calls, by outcome code (error: a failure).");
  for (size_t i = 0; i < saves_.size(); ++i) {
    const std::string outcome = i < 6 ? std::to_string(i) : "error";
    sample("dorvak_saves_total{outcome=\"" + outcome + "\"}", saves_[i].load());
  }
  family("dorvak_pages_in_progress", "gauge", "Pages queued for or running on a page thread.");
  sample("dorvak_pages_in_progress", g.pages_in_progress);
  family("dorvak_page_threads", "gauge", "Page threads.");
  sample("dorvak_page_threads", g.threads);
  if (g.sessions) {
    family("dorvak_sessions", "gauge", "Sessions the store holds.");
    sample("dorvak_sessions", *g.sessions);
  }
  return out;
}

}  // namespace dorvak::host

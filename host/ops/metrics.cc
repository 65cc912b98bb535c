// Counting, and the text exposition format (version 0.0.4).
#include "host/ops/metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "host/ops/settings.h"

#ifndef DORVAK_COMMIT
// Used when the build defines no commit; Render joins it to a std::string, so a definition from
// the build has to be a string literal, quotes included.
#define DORVAK_COMMIT "unknown"
#endif

namespace dorvak::host {

namespace {

// SaveAs's outcome codes by name, in code order; the last counts failures.
constexpr std::array<const char*, 7> kSaveOutcomes = {"saved",     "no_folder", "exists", "extension_refused",
                                                      "too_large", "empty",     "error"};

// The process's own figures, as the usual process_* families name them.
struct ProcessFigures {
  double resident_bytes = 0;
  double virtual_bytes = 0;
  double cpu_seconds = 0;
  // -1 means that the figure could not be read; Render then leaves the family out rather than
  // report a false number.
  double open_fds = -1;
  double max_fds = -1;
};

// Reads the figures anew for each scrape. Each source may fail on its own: its fields then keep
// their defaults and the others are still filled.
ProcessFigures ReadProcess() {
  ProcessFigures p;
  std::ifstream statm("/proc/self/statm");
  double pages_total = 0, pages_resident = 0;
  // The first two numbers of statm are the total and the resident size in pages, hence the page
  // size as factor: 1000 pages of 4096 bytes are 4096000 bytes.
  if (statm >> pages_total >> pages_resident) {
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    p.virtual_bytes = pages_total * page;
    p.resident_bytes = pages_resident * page;
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    // User and system time are added, whole seconds apart from microseconds: 1.7 s and 0.6 s give
    // 1 + 1300000 / 1e6 = 2.3.
    p.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  std::error_code failed;
  double fds = 0;
  // The overloads that take an error code are used so that a folder that cannot be read ends the
  // loop instead of throwing; a partial count is then dropped below.
  for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end;
       it.increment(failed)) {
    ++fds;
  }
  if (!failed) p.open_fds = fds;
  rlimit limit{};
  // No limit has no number to report, so max_fds stays -1 and its family is left out.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    p.max_fds = static_cast<double>(limit.rlim_cur);
  }
  return p;
}

// When the process started, taken as the program is loaded: /proc/stat, which the
// kernel's own start time needs, is hidden from a unit with ProcSubset=pid.
const double kStartedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

// 17 significant digits are enough to read the same double back, where std::to_string would stop
// at six decimals. The longest such text has 24 characters, so it fits the buffer.
std::string Figure(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

Metrics& Metrics::Get() {
  // Made at the first call, which the language makes safe between threads; callers share this one
  // object.
  static Metrics metrics;
  return metrics;
}

void Metrics::Answered(int status) {
  // The status is the index into answered_, so one outside 100 to 599 is left uncounted rather
  // than written out of bounds.
  if (status >= 100 && status < kStatuses) ++answered_[static_cast<size_t>(status)];
}

void Metrics::PageRan(std::chrono::nanoseconds duration) {
  // Counted before its bucket, while Render reads the buckets before pages_: a scrape in between
  // may then see a page without its bucket but not a bucket without its page, and the +Inf bucket
  // is never below the others.
  ++pages_;
  page_nanoseconds_ += static_cast<uint64_t>(duration.count());
  const double seconds = std::chrono::duration<double>(duration).count();
  for (size_t i = 0; i < kPageBuckets.size(); ++i) {
    // A page goes into the first bucket that holds it and no other, since Render does the adding
    // up: 0.03 s counts under 0.05. A page over 60 s is in no bucket and shows only in pages_,
    // which is the +Inf bucket.
    if (seconds <= kPageBuckets[i]) {
      ++page_buckets_[i];
      break;
    }
  }
}

void Metrics::Saved(asp::SaveOutcome outcome) {
  const size_t at = static_cast<size_t>(outcome);
  // A code past the end of the array is counted as a failure, which keeps the index in bounds.
  ++saves_[at < saves_.size() ? at : static_cast<size_t>(asp::SaveOutcome::kFailed)];
}

std::string Metrics::Render(const Gauges& g) const {
  std::string out;
  // Writes the HELP and TYPE lines of a family, which must stand before its samples.
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&](const std::string& name, auto value) { out += name + " " + std::to_string(value) + "\n"; };

  family("dorvak_http_requests_total", "counter", "Requests answered, by status.");
  for (int status = 100; status < kStatuses; ++status) {
    const uint64_t n = answered_[static_cast<size_t>(status)].load();
    // A status that has not occurred gets no line, or a scrape would carry 500 of them.
    if (n > 0) sample("dorvak_http_requests_total{status=\"" + std::to_string(status) + "\"}", n);
  }
  family("dorvak_page_duration_seconds", "histogram", "Time from a page's start to its answer.");
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kPageBuckets.size(); ++i) {
    // The format wants each bucket to include the smaller ones: counts of 2, 0 and 3 are printed
    // as 2, 2 and 5.
    cumulative += page_buckets_[i].load();
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", kPageBuckets[i]);
    sample(std::string("dorvak_page_duration_seconds_bucket{le=\"") + bound + "\"}", cumulative);
  }
  // Read once, so that the +Inf bucket and the _count sample agree, as the format requires.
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
  family("dorvak_received_body_bytes_total", "counter", "Request body bytes received, counted as they arrive.");
  sample("dorvak_received_body_bytes_total", received_bytes_.load());
  family("dorvak_bodies_in_flight", "gauge", "Request bodies being received now.");
  sample("dorvak_bodies_in_flight", g.bodies_in_flight);
  family("dorvak_reserved_body_bytes", "gauge", "Bytes of the in-flight budget that bodies hold now.");
  sample("dorvak_reserved_body_bytes", g.body_bytes_reserved);
  family("dorvak_budget_refusals_total", "counter",
         "Bodies refused with 503 because the in-flight budget or their address's share was spent.");
  sample("dorvak_budget_refusals_total", budget_refusals_.load());
  family("dorvak_saves_total", "counter",
         "File.SaveAs calls, by outcome: saved, no_folder, exists, extension_refused, too_large, empty "
         "(codes 0 to 5), error (a failure).");
  for (size_t i = 0; i < saves_.size(); ++i) {
    // The name and the counter are paired by index alone, so kSaveOutcomes and saves_ must keep
    // the same order and length.
    sample(std::string("dorvak_saves_total{outcome=\"") + kSaveOutcomes[i] + "\"}", saves_[i].load());
  }
  family("dorvak_pages_in_progress", "gauge", "Pages queued for or running on a page thread.");
  sample("dorvak_pages_in_progress", g.pages_in_progress);
  family("dorvak_page_threads", "gauge", "Page threads.");
  sample("dorvak_page_threads", g.threads);
  if (g.sessions) {
    family("dorvak_sessions", "gauge", "Sessions the store holds.");
    sample("dorvak_sessions", *g.sessions);
  }

  family("dorvak_build_info", "gauge", "The host's version and commit; always 1.");
  // Takes what follows the first space. Without a space, find gives npos, and npos + 1 wraps to 0,
  // so the whole text is the version.
  const std::string_view version = std::string_view(kHostVersion).substr(std::string_view(kHostVersion).find(' ') + 1);
  out += "dorvak_build_info{version=\"" + std::string(version) + "\",commit=\"" + DORVAK_COMMIT + "\"} 1\n";
  const ProcessFigures p = ReadProcess();
  family("process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.");
  out += "process_cpu_seconds_total " + Figure(p.cpu_seconds) + "\n";
  family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out += "process_resident_memory_bytes " + Figure(p.resident_bytes) + "\n";
  family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out += "process_virtual_memory_bytes " + Figure(p.virtual_bytes) + "\n";
  if (p.open_fds >= 0) {
    family("process_open_fds", "gauge", "Open file descriptors.");
    out += "process_open_fds " + Figure(p.open_fds) + "\n";
  }
  if (p.max_fds >= 0) {
    family("process_max_fds", "gauge", "The most file descriptors the process may open.");
    out += "process_max_fds " + Figure(p.max_fds) + "\n";
  }
  family("process_start_time_seconds", "gauge", "Start time of the process since the epoch, in seconds.");
  out += "process_start_time_seconds " + Figure(kStartedAt) + "\n";
  return out;
}

}  // namespace dorvak::host

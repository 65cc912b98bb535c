// SaveAs's write against the limit, side by side in one run: the platform's safe write of
// a 256 MiB buffer (an unnamed file, its bytes, fdatasync, the link) and a plain write of
// the same bytes in 1 MiB pieces to a new file with the same fdatasync. They take turns
// (a warm-up, then 7 runs each by default) in one folder (the current one, or
// DORVAK_BENCH_DIR); medians and the ratio are printed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/automation/text.h"
#include "platform/filesystem/filesystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double PlainWrite(const std::string& path, const std::vector<uint8_t>& data) {
  const auto start = Clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < data.size();) {
    ssize_t n = write(fd, data.data() + at, std::min(kPiece, data.size() - at));
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  if (fdatasync(fd) != 0) std::abort();
  close(fd);
  return Seconds(start);
}

double SafeWrite(const std::string& path, const std::vector<uint8_t>& data) {
  const auto start = Clock::now();
  dorvak::fs::WriteFile(dorvak::FromUtf8(path), data.data(), data.size(), true);
  return Seconds(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const size_t size = argc > 2 ? static_cast<size_t>(std::atoll(argv[2])) : size_t{256} << 20;
  const char* dir = std::getenv("DORVAK_BENCH_DIR");
  const std::string folder = dir != nullptr ? dir : ".";
  std::vector<uint8_t> data(size);
  uint32_t x = 2463534242u;
  for (uint8_t& b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  const std::string ours = folder + "/save-bench-ours.bin", plain = folder + "/save-bench-plain.bin";
  std::vector<double> a, b;
  for (int i = -1; i < runs; ++i) {
    const double t_ours = SafeWrite(ours, data);
    const double t_plain = PlainWrite(plain, data);
    if (i >= 0) {
      a.push_back(t_ours);
      b.push_back(t_plain);
    }
    unlink(ours.c_str());
    unlink(plain.c_str());
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("| write of %.0f MiB, then fdatasync | median | MB/s |\n|---|---|---|\n", mib);
  std::printf("| SaveAs's write (unnamed file, link) | %.1f ms | %.0f |\n", Median(a) * 1e3, size / Median(a) / 1e6);
  std::printf("| plain write in 1 MiB pieces | %.1f ms | %.0f |\n", Median(b) * 1e3, size / Median(b) / 1e6);
  std::printf("ratio (plain / ours, target >= 0.9): %.2f\n", Median(b) / Median(a));
  return 0;
}

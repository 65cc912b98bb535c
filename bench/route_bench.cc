// Routing a URL against its peer, side by side in one run: RouteFor through the site index
// (a file three folders deep, asked in its own case and in another) and what routing did
// before it, realpath and stat of the same path. They take turns (7 runs of N lookups
// each, N from the command line, default 200,000); medians, and the ratio against the
// target (the index at most as costly as realpath and stat), are printed.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/pages/route.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.0;  // index / (realpath + stat)

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 200000;
  namespace fs = std::filesystem;
  const fs::path scratch = fs::temp_directory_path() / ("route-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch / "Site/Shop/Items/Images");
  std::ofstream(scratch / "Site/Shop/Items/Images/Photo.jpg") << "x";
  const std::string root = fs::canonical(scratch / "Site").string();
  dorvak::host::Settings settings;
  long sink = 0;
  auto index = [&](const char* url) {
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) sink += dorvak::host::RouteFor(settings, root, url).kind;
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(n);
  };
  auto peer = [&] {
    const std::string path = root + "/Shop/Items/Images/Photo.jpg";
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
      char* real = realpath(path.c_str(), nullptr);
      struct stat st;
      sink += real != nullptr && stat(real, &st) == 0 ? 1 : 0;
      free(real);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(n);
  };
  std::vector<double> exact, folded, realpath_stat;
  index("/Shop/Items/Images/Photo.jpg");  // the folders read once
  for (int run = 0; run < 7; ++run) {
    exact.push_back(index("/Shop/Items/Images/Photo.jpg"));
    folded.push_back(index("/shop/ITEMS/images/photo.JPG"));
    realpath_stat.push_back(peer());
  }
  fs::remove_all(scratch);
  const double peer_ns = Median(realpath_stat);
  std::printf("route, exact case:     %8.0f ns  ratio %.2f (target <= %.2f)\n", Median(exact), Median(exact) / peer_ns,
              kTarget);
  std::printf("route, other case:     %8.0f ns  ratio %.2f (target <= %.2f)\n", Median(folded),
              Median(folded) / peer_ns, kTarget);
  std::printf("realpath + stat (peer): %7.0f ns  (exact name only)\n", peer_ns);
  return sink == 0 ? 1 : 0;
}

// The Redis session store against the in-memory one, in one run on this machine:
//  1. a large upload with an ID (a progress record after every 3096-byte chunk), read and
//     parsed by a host on each store, alternately, median MB/s of each and their ratio;
//  2. how old the record is that a poll sees while a host takes a paced upload: for each
//     poll, how long ago the client had sent the bytes that would have moved the record on
//     (0 when it had not), p50 and p99; on a second host with the Redis store, and on the
//     uploading host itself with the memory store, where records are never held back, as
//     the measure's own floor (the client's bytes wait in socket buffers before the host
//     reads them).
//   session_store_bench [SIZE_MIB [RUNS]]    (default 256 MiB, 5 runs each)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/services.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads and parses the upload, publishing its progress, and says how large the file was.
// It does not save it: the disk's time varies far more than the store's cost, and is the
// same for both stores.
constexpr char kUploadPage[] = R"(<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.ID = "upload-" + Request.QueryString("id");
var ok = up.ReadDatas();
Response.Write(ok + " " + up.Files(1).FileSize + " [" + up.ErrDescription + "]");
%>)";

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double UploadMBps(int port, const std::string& body, const std::string& cookie) {
  const auto start = Clock::now();
  HttpReply reply = Post(port, "/bench-upload.asp?id=bench", body, MultipartType("AB"), cookie);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (reply.status != 200 || reply.body.rfind("true ", 0) != 0 || reply.body.find(" []") == std::string::npos) {
    std::fprintf(stderr, "upload failed: %d %s\n", reply.status, reply.body.substr(0, 300).c_str());
    std::exit(1);
  }
  return static_cast<double>(body.size()) / seconds / 1e6;
}

void Throughput(size_t size_mib, int runs) {
  RedisServer redis;
  TestSite memory_site, redis_site;
  memory_site.Page("bench-upload.asp", kUploadPage);
  redis_site.Page("bench-upload.asp", kUploadPage);
  const std::string max_body = std::to_string((size_mib + 1) << 20);
  HostProcess memory({"--root", memory_site.root(), "--state-dir", memory_site.state(), "--max-body", max_body});
  HostProcess shared({"--root", redis_site.root(), "--state-dir", redis_site.state(), "--max-body", max_body,
                      "--session-store", redis.url()});
  const std::string body = MultipartBody("AB").File("f", "big.bin", std::string(size_mib << 20, 'b')).Build();
  const std::string memory_cookie = CookieOf(Get(memory.port(), "/session-set.asp"));
  const std::string redis_cookie = CookieOf(Get(shared.port(), "/session-set.asp"));
  std::vector<double> in_memory, in_redis;
  // Alternately, and each first every other time, so that neither gains from the order.
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) in_memory.push_back(UploadMBps(memory.port(), body, memory_cookie));
    in_redis.push_back(UploadMBps(shared.port(), body, redis_cookie));
    if (i % 2 == 1) in_memory.push_back(UploadMBps(memory.port(), body, memory_cookie));
  }
  std::printf("%zu MiB upload with an ID, read and parsed, median of %d each: "
              "memory store %.0f MB/s, Redis store %.0f MB/s: ratio %.2f\n",
              size_mib, runs, Median(in_memory), Median(in_redis), Median(in_redis) / Median(in_memory));
}

void RecordAge(bool shared_store) {
  RedisServer redis;
  TestSite a, b;
  a.Page("bench-upload.asp", kUploadPage);
  std::vector<std::string> store;
  if (shared_store) store = {"--session-store", redis.url()};
  auto args = [&](const TestSite& site) {
    std::vector<std::string> all = {"--root", site.root(), "--state-dir", site.state()};
    all.insert(all.end(), store.begin(), store.end());
    return all;
  };
  HostProcess uploader(args(a));
  std::optional<HostProcess> other;
  if (shared_store) other.emplace(args(b));
  const int watch_port = shared_store ? other->port() : uploader.port();
  const std::string cookie = CookieOf(Get(uploader.port(), "/session-set.asp"));
  // 64 MiB at about 32 MB/s, in 64 KiB pieces; when each body byte count was sent.
  constexpr size_t kPiece = 64 << 10;
  const std::string body = MultipartBody("AB").File("f", "paced.bin", std::string(64 << 20, 'p')).Build();
  std::vector<std::pair<size_t, Clock::time_point>> sent;
  std::mutex sent_mutex;
  std::atomic<bool> done{false};
  std::thread upload([&] {
    int fd = Connect(uploader.port());
    // A small send buffer, so that a byte counts as sent when the host is about to read it.
    const int buffer = 64 << 10;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const std::string head = PostHead("/bench-upload.asp?id=age", body.size(), cookie);
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The first bytes, then a pause in which the page starts and sets up its buffer, so
    // that the paced bytes are read as they come.
    constexpr size_t kOpening = 8192;
    send(fd, body.data(), kOpening, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto next = Clock::now();
    for (size_t at = kOpening; at < body.size(); at += kPiece) {
      const size_t n = std::min(kPiece, body.size() - at);
      for (size_t off = 0; off < n;) {
        const ssize_t wrote = send(fd, body.data() + at + off, n - off, MSG_NOSIGNAL);
        if (wrote <= 0) std::exit(1);
        off += static_cast<size_t>(wrote);
      }
      {
        std::lock_guard<std::mutex> lock(sent_mutex);
        sent.emplace_back(at + n, Clock::now());
      }
      next += std::chrono::microseconds(2000);
      std::this_thread::sleep_until(next);
    }
    char reply[4096];
    while (recv(fd, reply, sizeof reply, 0) > 0) {
    }
    close(fd);
    done = true;
  });

  std::vector<double> ages;
  while (!done) {
    const std::string reading = Get(watch_port, "/progress.asp?id=age", cookie).body;
    const auto seen_at = Clock::now();
    const size_t comma = reading.find(',');
    if (comma == std::string::npos || std::stoul(reading) != body.size()) continue;
    const size_t read = std::stoul(reading.substr(comma + 1));
    if (read >= body.size()) continue;
    // The uploading host could read past `read` once the next chunk had been sent.
    Clock::time_point could_read_more = Clock::time_point::max();
    {
      std::lock_guard<std::mutex> lock(sent_mutex);
      for (const auto& [bytes, when] : sent) {
        if (bytes >= read + 3096) {
          could_read_more = when;
          break;
        }
      }
    }
    ages.push_back(could_read_more > seen_at
                       ? 0.0
                       : std::chrono::duration<double, std::milli>(seen_at - could_read_more).count());
  }
  upload.join();
  if (ages.empty()) {
    std::fprintf(stderr, "no reading taken during the upload\n");
    std::exit(1);
  }
  std::printf("record age, %s, %zu polls during a 64 MiB upload at ~32 MB/s: p50 %.1f ms, p99 %.1f ms\n",
              shared_store ? "Redis store, polled on the other host" : "memory store, polled on the same host",
              ages.size(), Percentile(ages, 0.5), Percentile(ages, 0.99));
}

}  // namespace
}  // namespace dorvak::testing

int main(int argc, char** argv) {
  const size_t size_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  dorvak::testing::Throughput(size_mib, runs);
  dorvak::testing::RecordAge(false);
  dorvak::testing::RecordAge(true);
  return 0;
}

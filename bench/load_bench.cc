// A load on the demo site through a real host over loopback, with the host's default
// settings. First an attack, for --attack-seconds: 10 clients trickle bodies of 100 KB at
// a byte a second, 16 drip request heads a line a second, 8 announce 256 MiB bodies and
// send a byte every two seconds, each from an address of its own and starting over when
// the host ends it; meanwhile a normal request every 250 ms must be answered within
// 100 ms, and an honest upload of --big-mib MiB must complete. Then, for --seconds: --clients uploaders, each from an address of its own,
// post files of --size-mib MiB in a loop, while as many keep-alive pollers read their own
// upload's progress every 100 ms; every saved file's SHA-256 must equal what was sent, no
// request may fail, and polls must answer within 50 ms at the 99th percentile. Then
// --big-clients clients post one file of --big-mib MiB each at once: every attempt must
// either complete or be refused with 503 and Retry-After, none may time out. Afterwards
// the host's resident memory must be within 64 MiB of where it started. Last, slow bodies
// against few threads, on a host of its own with --threads --drip-threads (8): --drippers
// (200) uploads drip a byte a second, each from an address of its own, for --drip-seconds
// (30), while a normal page every 100 ms must answer within 100 ms at the 99th percentile
// and an honest upload's progress must be seen between its start and its end; the host's
// resident memory and its threads are printed before, at the highest during, and 5 s
// after (--only-slow-bodies 1 runs this part alone). Prints the figures and each target's
// verdict; exits 1 when one is missed.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/http/exchange.h"
#include "host/ops/digest.h"
#include "tests/fixtures/host_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/site.h"

namespace {

using namespace dorvak::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
  int attack_seconds = 60;
  int seconds = 60;
  int clients = 32;
  int size_mib = 16;
  int big_clients = 64;
  int big_mib = 64;
  int drippers = 200;
  int drip_seconds = 30;
  int drip_threads = 8;
  bool only_slow_bodies = false;  // the slow-body attack alone
};

struct Reply {
  int status = 0;  // 0: no answer (timed out or closed)
  std::string head;
  std::string body;
  // The value of a header (`name` lower-case), or nothing.
  std::optional<std::string> Header(const std::string& name) const {
    const size_t at = dorvak::host::AsciiLower(head).find("\r\n" + name + ":");
    if (at == std::string::npos) return std::nullopt;
    size_t start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one answer off `fd`, `pending` holding what was read past the last one.
Reply ReadReply(int fd, std::string& pending) {
  Reply r;
  char buf[65536];
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return r;
    pending.append(buf, static_cast<size_t>(n));
  }
  r.head = pending.substr(0, end + 2);
  pending.erase(0, end + 4);
  r.status = std::atoi(r.head.c_str() + 9);
  const size_t length = std::strtoull(r.Header("content-length").value_or("0").c_str(), nullptr, 10);
  while (pending.size() < length) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.status = 0;
      return r;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
  r.body = pending.substr(0, length);
  pending.erase(0, length);
  return r;
}

void SetTimeout(int fd, int seconds) {
  timeval t{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

std::string Address(int n) { return "127.0." + std::to_string(1 + n / 200) + "." + std::to_string(10 + n % 200); }

// The session cookie the demo's first page gives.
std::string SessionCookie(int port, const std::string& source) {
  int fd = Connect(port, source.c_str());
  std::string request = "GET / HTTP/1.1\r\nHost: load\r\nConnection: close\r\n\r\n", pending;
  SendAll(fd, request.data(), request.size());
  Reply r = ReadReply(fd, pending);
  close(fd);
  const std::string cookie = r.Header("set-cookie").value_or("");
  return cookie.substr(0, cookie.find(';'));
}

std::string Content(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

struct Upload {
  Reply reply;
  double seconds = 0;
  bool intact = false;  // the saved file's SHA-256 is that of what was sent
};

// Posts `content` as one file to the demo's upload page and checks what it saved.
Upload PostFile(int port, const std::string& source, const std::string& cookie, const std::string& key,
                const std::string& name, const std::string& content, const std::string& content_sha256,
                const std::string& upload_dir) {
  const std::string prefix = "--LOADBOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                             "\"\r\nContent-Type: application/zip\r\n\r\n";
  const std::string suffix = "\r\n--LOADBOUNDARY--\r\n";
  const std::string head = "POST /upload.asp?id=" + key + " HTTP/1.1\r\nHost: load\r\nAccept: application/json\r\n" +
                           "Cookie: " + cookie + "\r\nContent-Type: multipart/form-data; boundary=LOADBOUNDARY\r\n" +
                           "Content-Length: " + std::to_string(prefix.size() + content.size() + suffix.size()) +
                           "\r\nConnection: close\r\n\r\n" + prefix;
  Upload u;
  const auto start = Clock::now();
  int fd = Connect(port, source.c_str());
  SetTimeout(fd, 120);
  std::string pending;
  // A refusal may come before the body is taken: the answer is read either way.
  (void)(SendAll(fd, head.data(), head.size()) && SendAll(fd, content.data(), content.size()) &&
         SendAll(fd, suffix.data(), suffix.size()));
  u.reply = ReadReply(fd, pending);
  close(fd);
  u.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t at = u.reply.body.find("\"savedAs\":\"");
  if (u.reply.status == 200 && at != std::string::npos) {
    const std::string saved = u.reply.body.substr(at + 11, u.reply.body.find('"', at + 11) - at - 11);
    if (!saved.empty()) {
      const std::string path = upload_dir + "/" + saved;
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      u.intact = dorvak::host::Sha256Hex(bytes) == content_sha256;
      std::filesystem::remove(path);
    }
  }
  return u;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Attack {
  std::vector<double> normal_ms;  // the normal requests' times
  long normal_failed = 0;
  long rounds = 0;  // connections the attackers opened
  Upload honest;
};

// One attacker: connects, sends `head`, then `drip` every `every`, and starts over when
// the host closes the connection or answers.
void Attacker(int port, const std::string& source, const std::string& head, const std::string& drip,
              milliseconds every, const std::atomic<bool>& stop, std::atomic<long>& rounds) {
  while (!stop) {
    int fd = Connect(port, source.c_str());
    ++rounds;
    bool open = SendAll(fd, head.data(), head.size());
    while (open && !stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(every.count())) > 0) break;  // an answer, or the close
      open = SendAll(fd, drip.data(), drip.size());
    }
    close(fd);
  }
}

Attack RunAttack(int port, const Options& o, const std::string& uploads) {
  Attack a;
  if (o.attack_seconds <= 0) return a;
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::vector<std::thread> attackers;
  int n = 0;
  auto address = [&n] { return "127.0.9." + std::to_string(++n); };
  for (int i = 0; i < 10; ++i) {
    attackers.emplace_back(Attacker, port, address(),
                           "POST /upload.asp HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=X\r\n"
                           "Content-Length: 100000\r\n\r\n",
                           "x", milliseconds(1000), std::cref(stop), std::ref(rounds));
  }
  for (int i = 0; i < 16; ++i) {
    attackers.emplace_back(Attacker, port, address(), "GET / HTTP/1.1\r\n", "X-Drip: 1\r\n", milliseconds(1000),
                           std::cref(stop), std::ref(rounds));
  }
  for (int i = 0; i < 8; ++i) {
    attackers.emplace_back(Attacker, port, address(),
                           "POST /upload.asp HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=X\r\n"
                           "Content-Length: 268435456\r\n\r\n",
                           "x", milliseconds(2000), std::cref(stop), std::ref(rounds));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(o.attack_seconds);
  // The honest upload, begun when the attack has run three quarters of its time.
  std::thread honest([&] {
    std::this_thread::sleep_until(deadline - std::chrono::seconds(o.attack_seconds) / 4);
    const std::string source = "127.0.8.2";
    const std::string content = Content((static_cast<size_t>(o.big_mib) << 20) - 4096, 11);
    a.honest = PostFile(port, source, SessionCookie(port, source), "honest", "honest.zip", content,
                        dorvak::host::Sha256Hex(content), uploads);
  });
  const std::string normal = "GET /progress.asp?id=none HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  while (Clock::now() < deadline) {
    const auto start = Clock::now();
    int fd = Connect(port, "127.0.8.1");
    SetTimeout(fd, 10);
    std::string pending;
    Reply r;
    if (SendAll(fd, normal.data(), normal.size())) r = ReadReply(fd, pending);
    close(fd);
    if (r.status == 200) {
      a.normal_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else {
      ++a.normal_failed;
    }
    std::this_thread::sleep_until(start + milliseconds(250));
  }
  honest.join();
  stop = true;
  for (std::thread& t : attackers) t.join();
  a.rounds = rounds;
  return a;
}

long ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS"); }

// A number of the demo's progress answer ({"total":N,"read":N,...}); -1 when absent.
long JsonNumber(const std::string& json, const std::string& name) {
  const size_t at = json.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::atol(json.c_str() + at + name.size() + 3);
}

struct Dripping {
  std::vector<double> normal_ms;
  long normal_failed = 0;
  long rounds = 0;
  long progress_seen_moving = 0;  // polls of the honest upload that saw it between 0 and 100%
  Upload honest;
  long rss_before = 0, rss_during = 0, rss_after = 0;  // KiB
  long threads_before = 0, threads_during = 0, threads_after = 0;  // the host's
};

// Slow bodies against few page threads, on a host of its own.
Dripping RunDripping(const Options& o, const std::string& root, const std::string& state, const std::string& uploads) {
  Dripping d;
  HostProcess host({"--root", root, "--state-dir", state, "--threads", std::to_string(o.drip_threads)});
  const int port = host.port();
  d.rss_before = ResidentKiB(host.pid());
  d.threads_before = StatusKiB(host.pid(), "Threads");
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  std::vector<std::thread> drippers;
  const std::string head =
      "POST /upload.asp HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=X\r\n"
      "Content-Length: 100000\r\n\r\n";
  for (int i = 0; i < o.drippers; ++i) {
    const std::string source = "127.0." + std::to_string(20 + i / 250) + "." + std::to_string(1 + i % 250);
    drippers.emplace_back(Attacker, port, source, head, "x", milliseconds(1000), std::cref(stop), std::ref(rounds));
  }
  const auto begun = Clock::now();
  const auto deadline = begun + std::chrono::seconds(o.drip_seconds);
  // From the first second on: the drippers are all connected by then.
  std::this_thread::sleep_until(begun + std::chrono::seconds(1));
  std::atomic<bool> honest_done{false};
  const std::string source = "127.0.8.3";
  const std::string cookie = SessionCookie(port, source);
  // The honest upload, a piece every 20 ms, begun halfway through.
  std::thread honest([&] {
    std::this_thread::sleep_until(begun + std::chrono::seconds(o.drip_seconds) / 2);
    const std::string content = Content(4 << 20, 13);
    const std::string prefix = "--LOADBOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"drip-honest.zip\"\r\nContent-Type: application/zip\r\n\r\n";
    const std::string suffix = "\r\n--LOADBOUNDARY--\r\n";
    const std::string request = "POST /upload.asp?id=dripper-honest HTTP/1.1\r\nHost: load\r\n"
                                "Accept: application/json\r\nCookie: " + cookie +
                                "\r\nContent-Type: multipart/form-data; boundary=LOADBOUNDARY\r\nContent-Length: " +
                                std::to_string(prefix.size() + content.size() + suffix.size()) +
                                "\r\nConnection: close\r\n\r\n" + prefix + content + suffix;
    const auto start = Clock::now();
    int fd = Connect(port, source.c_str());
    SetTimeout(fd, 60);
    constexpr size_t kPiece = 64 << 10;
    bool sent = true;
    for (size_t at = 0; sent && at < request.size(); at += kPiece) {
      sent = SendAll(fd, request.data() + at, std::min(kPiece, request.size() - at));
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::string pending;
    d.honest.reply = ReadReply(fd, pending);
    close(fd);
    d.honest.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    d.honest.intact = d.honest.reply.status == 200 && d.honest.reply.body.find("\"savedAs\":\"") != std::string::npos;
    const size_t at = d.honest.reply.body.find("\"savedAs\":\"");
    if (at != std::string::npos) {
      std::filesystem::remove(uploads + "/" + d.honest.reply.body.substr(at + 11, d.honest.reply.body.find('"', at + 11) - at - 11));
    }
    honest_done = true;
  });
  const std::string normal = "GET /progress.asp?id=none HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  const std::string watch = "GET /progress.asp?id=dripper-honest HTTP/1.1\r\nHost: a\r\nCookie: " + cookie +
                            "\r\nConnection: close\r\n\r\n";
  for (int round = 0; Clock::now() < deadline || !honest_done; ++round) {
    const auto start = Clock::now();
    // Every other request watches the honest upload from its session.
    const bool watching = round % 2 == 1;
    int fd = Connect(port, watching ? source.c_str() : "127.0.8.4");
    SetTimeout(fd, 10);
    std::string pending;
    Reply r;
    const std::string& request = watching ? watch : normal;
    if (SendAll(fd, request.data(), request.size())) r = ReadReply(fd, pending);
    close(fd);
    if (r.status == 200) {
      d.normal_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (watching) {
        const long total = JsonNumber(r.body, "total"), read = JsonNumber(r.body, "read");
        d.progress_seen_moving += total > (4 << 20) && read > 0 && read < total;
      }
    } else {
      ++d.normal_failed;
    }
    d.rss_during = std::max(d.rss_during, ResidentKiB(host.pid()));
    d.threads_during = std::max(d.threads_during, StatusKiB(host.pid(), "Threads"));
    std::this_thread::sleep_until(start + milliseconds(100));
  }
  honest.join();
  stop = true;
  for (std::thread& t : drippers) t.join();
  d.rounds = rounds;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  d.rss_after = ResidentKiB(host.pid());
  d.threads_after = StatusKiB(host.pid(), "Threads");
  return d;
}

// Prints the slow-body figures and their verdicts; whether both targets were met.
bool ReportDripping(const Options& o, const Dripping& d) {
  std::printf("  slow bodies (%d drippers at a byte a second, --threads %d, %d s, %ld connections): normal "
              "pages p50 %.2f ms, p99 %.2f ms, slowest %.2f ms, %ld failed; the honest 4 MiB upload: %s in "
              "%.1f s, its progress seen moving %ld times\n",
              o.drippers, o.drip_threads, o.drip_seconds, d.rounds, Percentile(d.normal_ms, 0.5),
              Percentile(d.normal_ms, 0.99), Percentile(d.normal_ms, 1.0), d.normal_failed,
              d.honest.intact ? "saved" : "FAILED", d.honest.seconds, d.progress_seen_moving);
  std::printf("  resident under slow bodies: %.0f MiB before, %.0f MiB at the highest during, %.0f MiB 5 s after; "
              "threads %ld, %ld, %ld\n",
              d.rss_before / 1024.0, d.rss_during / 1024.0, d.rss_after / 1024.0, d.threads_before, d.threads_during,
              d.threads_after);
  const bool prompt = d.normal_failed == 0 && !d.normal_ms.empty() && Percentile(d.normal_ms, 0.99) < 100;
  const bool watched = d.progress_seen_moving > 0 && d.honest.intact;
  std::printf("  %-58s %s\n", "under slow bodies, normal pages' p99 under 100 ms", prompt ? "met" : "MISSED");
  std::printf("  %-58s %s\n", "under slow bodies, an upload's progress seen, upload saved", watched ? "met" : "MISSED");
  return prompt && watched;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--attack-seconds") o.attack_seconds = value;
    else if (flag == "--seconds") o.seconds = value;
    else if (flag == "--clients") o.clients = value;
    else if (flag == "--size-mib") o.size_mib = value;
    else if (flag == "--big-clients") o.big_clients = value;
    else if (flag == "--big-mib") o.big_mib = value;
    else if (flag == "--drippers") o.drippers = value;
    else if (flag == "--drip-seconds") o.drip_seconds = value;
    else if (flag == "--drip-threads") o.drip_threads = value;
    else if (flag == "--only-slow-bodies") o.only_slow_bodies = value != 0;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  TestSite registry;  // the component registered in a scratch state folder
  TempDir site;
  std::filesystem::copy(std::string(DORVAK_SOURCE_DIR) + "/site", site.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(site / "upload");
  std::filesystem::create_directory(site / "upload");
  if (o.only_slow_bodies) {
    std::printf("load: slow bodies alone\n");
    return ReportDripping(o, RunDripping(o, site.path(), registry.state(), site / "upload")) ? 0 : 1;
  }
  HostProcess host({"--root", site.path(), "--state-dir", registry.state()});
  const int port = host.port();
  const std::string uploads = site / "upload";

  const long rss_before_attack = ResidentKiB(host.pid());
  const Attack attack = RunAttack(port, o, uploads);
  const long rss_attack_peak = StatusKiB(host.pid(), "VmHWM");

  std::vector<std::string> cookies(static_cast<size_t>(o.clients));
  for (int i = 0; i < o.clients; ++i) cookies[static_cast<size_t>(i)] = SessionCookie(port, Address(i));
  const long rss_start = rss_before_attack;

  // Phase 1: uploaders and their pollers.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<double> polls_ms;
  long uploads_done = 0, uploads_failed = 0, poll_failures = 0, polls_seen_moving = 0;
  double bytes_sent = 0;
  const size_t size = static_cast<size_t>(o.size_mib) << 20;
  const auto phase1_start = Clock::now();
  const auto deadline = phase1_start + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < o.clients; ++i) {
    threads.emplace_back([&, i] {
      const std::string source = Address(i), key = "load" + std::to_string(i);
      // The uploaders' own work (sending, reading back, hashing) yields to the pollers', so
      // that a poll's time is the host's and not this program's. One file a client, made
      // and hashed once.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
      const std::string content = Content(size, static_cast<uint64_t>(i) + 1);
      const std::string sha256 = dorvak::host::Sha256Hex(content);
      for (int n = 0; Clock::now() < deadline; ++n) {
        Upload u = PostFile(port, source, cookies[static_cast<size_t>(i)], key,
                            "load-" + std::to_string(i) + "-" + std::to_string(n) + ".zip", content, sha256, uploads);
        std::lock_guard lock(mutex);
        if (u.intact) {
          ++uploads_done;
          bytes_sent += static_cast<double>(content.size());
        } else {
          ++uploads_failed;
          std::fprintf(stderr, "upload %d/%d: status %d, %s\n", i, n, u.reply.status,
                       u.reply.body.substr(0, 200).c_str());
        }
      }
    });
    threads.emplace_back([&, i] {
      const std::string source = Address(i), key = "load" + std::to_string(i);
      const std::string request = "GET /progress.asp?id=" + key + " HTTP/1.1\r\nHost: load\r\nCookie: " +
                                  cookies[static_cast<size_t>(i)] + "\r\n\r\n";
      int fd = -1;
      std::string pending;
      std::vector<double> mine;
      long failures = 0, moving = 0;
      while (!stop) {
        if (fd < 0) {
          fd = Connect(port, source.c_str());
          SetTimeout(fd, 10);
          pending.clear();
        }
        const auto start = Clock::now();
        Reply r;
        if (SendAll(fd, request.data(), request.size())) r = ReadReply(fd, pending);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (r.status == 200) {
          mine.push_back(ms);
          moving += r.body.find("\"read\":") != std::string::npos && r.body.find("\"percent\":100") == std::string::npos;
        } else {
          ++failures;
        }
        if (r.status != 200 || r.head.find("Connection: close") != std::string::npos) {
          close(fd);
          fd = -1;
        }
        std::this_thread::sleep_for(milliseconds(100));
      }
      if (fd >= 0) close(fd);
      std::lock_guard lock(mutex);
      polls_ms.insert(polls_ms.end(), mine.begin(), mine.end());
      poll_failures += failures;
      polls_seen_moving += moving;
    });
  }
  for (size_t t = 0; t < threads.size(); t += 2) threads[t].join();
  const double phase1_seconds = std::chrono::duration<double>(Clock::now() - phase1_start).count();
  stop = true;
  for (size_t t = 1; t < threads.size(); t += 2) threads[t].join();
  threads.clear();
  const long rss_peak1 = StatusKiB(host.pid(), "VmHWM");
  std::this_thread::sleep_for(milliseconds(1500));
  const long rss_after1 = ResidentKiB(host.pid());

  // Phase 2: many large uploads at once.
  long big_done = 0, big_refused = 0, big_failed = 0;
  // The body is --big-mib MiB; the file a little less, as the demo refuses files of its
  // limit (64 MiB) and larger.
  const std::string big = Content((static_cast<size_t>(o.big_mib) << 20) - 4096, 7);
  const std::string big_sha256 = dorvak::host::Sha256Hex(big);
  const auto phase2_start = Clock::now();
  for (int i = 0; i < o.big_clients; ++i) {
    threads.emplace_back([&, i] {
      const std::string source = Address(o.clients + i);
      const std::string cookie = SessionCookie(port, source);
      Upload u = PostFile(port, source, cookie, "big" + std::to_string(i), "big-" + std::to_string(i) + ".zip", big,
                          big_sha256, uploads);
      std::lock_guard lock(mutex);
      if (u.intact) {
        ++big_done;
      } else if (u.reply.status == 503 && u.reply.Header("retry-after")) {
        ++big_refused;
      } else {
        ++big_failed;
        std::fprintf(stderr, "large upload %d: status %d after %.1f s: %s\n", i, u.reply.status, u.seconds,
                     u.reply.body.substr(0, 200).c_str());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double phase2_seconds = std::chrono::duration<double>(Clock::now() - phase2_start).count();
  const long rss_peak2 = StatusKiB(host.pid(), "VmHWM");
  std::this_thread::sleep_for(milliseconds(1500));
  const long rss_end = ResidentKiB(host.pid());
  const Dripping drip = o.drippers > 0 ? RunDripping(o, site.path(), registry.state(), uploads) : Dripping{};

  const double p50 = Percentile(polls_ms, 0.50), p99 = Percentile(polls_ms, 0.99);
  // The host's own time for the polls, from its log: from the head read to the answer out.
  std::vector<double> host_ms;
  {
    const std::string log = host.Log();
    for (size_t at = log.find("/progress.asp"); at != std::string::npos; at = log.find("/progress.asp", at + 1)) {
      const size_t ms = log.find("ms", at);
      const size_t space = log.rfind(' ', ms);
      if (ms != std::string::npos && space != std::string::npos && space > at) {
        host_ms.push_back(std::atof(log.c_str() + space + 1));
      }
    }
  }
  const double growth_mib = static_cast<double>(std::max(rss_after1, rss_end) - rss_start) / 1024.0;
  std::printf("load: %d uploaders of %d MiB for %d s, with %d pollers; then %d uploads of %d MiB at once\n",
              o.clients, o.size_mib, o.seconds, o.clients, o.big_clients, o.big_mib);
  std::printf("  attack (%d s, 34 attackers, %ld connections): normal requests p50 %.2f ms, p99 %.2f ms, "
              "slowest %.2f ms, %ld failed; the honest %d MiB upload: %s in %.1f s\n",
              o.attack_seconds, attack.rounds, Percentile(attack.normal_ms, 0.5), Percentile(attack.normal_ms, 0.99),
              Percentile(attack.normal_ms, 1.0), attack.normal_failed, o.big_mib,
              attack.honest.intact ? "saved intact" : "FAILED", attack.honest.seconds);
  std::printf("  resident at the attack's peak: %.0f MiB\n", rss_attack_peak / 1024.0);
  std::printf("  uploads: %ld saved intact, %ld failed; %.0f MB/s in all\n", uploads_done, uploads_failed,
              bytes_sent / phase1_seconds / 1e6);
  std::printf("  polls: %zu answered, %ld failed, %ld saw an upload in progress; p50 %.2f ms, p99 %.2f ms\n",
              polls_ms.size(), poll_failures, polls_seen_moving, p50, p99);
  std::printf("  polls as the host timed them: p50 %.0f ms, p99 %.0f ms (whole milliseconds)\n",
              Percentile(host_ms, 0.5), Percentile(host_ms, 0.99));
  std::printf("  large uploads: %ld completed, %ld refused with 503 and Retry-After, %ld failed; %.1f s\n", big_done,
              big_refused, big_failed, phase2_seconds);
  std::printf("  resident: %.0f MiB at the start, %.0f MiB peak and %.0f MiB after the first part, "
              "%.0f MiB peak and %.0f MiB at the end\n",
              rss_start / 1024.0, rss_peak1 / 1024.0, rss_after1 / 1024.0, rss_peak2 / 1024.0, rss_end / 1024.0);
  bool ok = true;
  auto verdict = [&](const char* what, bool met) {
    std::printf("  %-58s %s\n", what, met ? "met" : "MISSED");
    ok = ok && met;
  };
  if (o.attack_seconds > 0) {
    verdict("under attack, every normal request answered within 100 ms",
            attack.normal_failed == 0 && !attack.normal_ms.empty() && Percentile(attack.normal_ms, 1.0) < 100);
    verdict("under attack, the honest upload saved intact", attack.honest.intact);
  }
  verdict("every upload saved intact, none failed", uploads_failed == 0 && uploads_done > 0);
  verdict("no poll failed, poll p99 under 50 ms", poll_failures == 0 && !polls_ms.empty() && p99 < 50);
  verdict("every large upload completed or was refused with Retry-After", big_failed == 0);
  verdict("resident memory after the load within 64 MiB of the start", growth_mib < 64);
  if (o.drippers > 0) ok = ReportDripping(o, drip) && ok;
  return ok ? 0 : 1;
}

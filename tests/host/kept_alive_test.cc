// One kept-alive connection and what comes on it: a page thread serves the requests that
// follow each other closely itself, and hands the connection back to the I/O threads
// when it falls quiet, when a head comes slowly or cannot be read, or when what is asked
// is no page. Whichever side reads a head, every request gets its own answer, in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/host_process.h"
#include "tests/host/site.h"

namespace dorvak::testing {
namespace {

using std::chrono::milliseconds;

struct Answer {
  std::string status;  // the status line
  std::string body;
};

// The answers the connection gives for `pieces`, sent in turn with `pause` between them,
// until `count` answers have come whole (or nothing comes for five seconds, or it closes).
std::vector<Answer> Exchange(int fd, const std::vector<std::string>& pieces, milliseconds pause, size_t count) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pieces[i].size())) {
      return {};
    }
  }
  std::vector<Answer> answers;
  std::string got;
  while (answers.size() < count) {
    const size_t head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const std::string head = got.substr(0, head_end);
      size_t length = 0;
      const size_t at = head.find("Content-Length: ");
      if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
      if (got.size() >= head_end + 4 + length) {
        answers.push_back({head.substr(0, head.find("\r\n")), got.substr(head_end + 4, length)});
        got.erase(0, head_end + 4 + length);
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return answers;
}

std::string GetHead(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

class KeptAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.Page("n.asp", "<% Response.Write \"page \" & Request.QueryString(\"n\") %>");
    site_.Page("form.asp", "<%= Request.Form(\"a\") %>");
    site_.Page("plain.txt", "plain");
  }
  TestSite site_;
};

TEST_F(KeptAliveTest, EveryRequestOnTheConnectionGetsItsAnswerInOrder) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state(), "--threads", "2"});
  const std::string post = "POST /form.asp HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 5\r\n\r\na=xyz";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    milliseconds pause;
    std::vector<Answer> wanted;
  };
  const std::vector<Case> cases = {
      {"pipelined, in one write", {GetHead("/n.asp?n=1") + GetHead("/n.asp?n=2") + GetHead("/n.asp?n=3")},
       milliseconds(0),
       {{"HTTP/1.1 200 OK", "page 1"}, {"HTTP/1.1 200 OK", "page 2"}, {"HTTP/1.1 200 OK", "page 3"}}},
      {"a page, then the next head after a quiet spell", {GetHead("/n.asp?n=1"), GetHead("/n.asp?n=2")},
       milliseconds(100), {{"HTTP/1.1 200 OK", "page 1"}, {"HTTP/1.1 200 OK", "page 2"}}},
      {"a head in two pieces, slower than a page thread waits",
       {GetHead("/n.asp?n=1") + "GET /n.asp?n=2 HTTP/1.1\r\n", "Host: x\r\n\r\n"}, milliseconds(100),
       {{"HTTP/1.1 200 OK", "page 1"}, {"HTTP/1.1 200 OK", "page 2"}}},
      {"a file and a missing page between pages",
       {GetHead("/n.asp?n=1") + GetHead("/plain.txt") + GetHead("/gone.asp") + GetHead("/n.asp?n=4")},
       milliseconds(0),
       {{"HTTP/1.1 200 OK", "page 1"},
        {"HTTP/1.1 200 OK", "plain"},
        {"HTTP/1.1 404 Not Found", ""},
        {"HTTP/1.1 200 OK", "page 4"}}},
      {"a page with a body between pages", {GetHead("/n.asp?n=1") + post + GetHead("/n.asp?n=3")}, milliseconds(0),
       {{"HTTP/1.1 200 OK", "page 1"}, {"HTTP/1.1 200 OK", "xyz"}, {"HTTP/1.1 200 OK", "page 3"}}},
      {"a head that cannot be read after a page", {GetHead("/n.asp?n=1") + "NOT A HEAD\r\n\r\n"}, milliseconds(0),
       {{"HTTP/1.1 200 OK", "page 1"}, {"HTTP/1.1 400 Bad Request", ""}}},
  };
  for (const Case& c : cases) {
    const int fd = Connect(host.port());
    const std::vector<Answer> got = Exchange(fd, c.pieces, c.pause, c.wanted.size());
    close(fd);
    ASSERT_EQ(got.size(), c.wanted.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, c.wanted[i].status) << c.what << ", answer " << i;
      // Error pages have bodies of their own: only a page's body is compared.
      if (c.wanted[i].status == "HTTP/1.1 200 OK") {
        EXPECT_EQ(got[i].body, c.wanted[i].body) << c.what << ", answer " << i;
      }
    }
  }
}

// More busy connections than page threads: a connection whose page thread finds its next
// head at once still lets the others' pages have their turn.
TEST_F(KeptAliveTest, BusyConnectionsShareFewPageThreads) {
  HostProcess host({"--root", site_.root(), "--state-dir", site_.state(), "--threads", "1"});
  constexpr int kConnections = 6;
  constexpr int kRequests = 40;
  std::vector<std::thread> clients;
  std::vector<int> answered(kConnections, 0);
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      const int fd = Connect(host.port());
      for (int i = 0; i < kRequests; ++i) {
        const std::string n = std::to_string(c * 1000 + i);
        const std::vector<Answer> got = Exchange(fd, {GetHead("/n.asp?n=" + n)}, milliseconds(0), 1);
        if (got.size() != 1 || got[0].body != "page " + n) break;
        ++answered[c];
      }
      close(fd);
    });
  }
  for (std::thread& t : clients) t.join();
  for (int c = 0; c < kConnections; ++c) EXPECT_EQ(answered[c], kRequests) << "connection " << c;
}

}  // namespace
}  // namespace dorvak::testing

// The responder: a few lines of SMTP's server side, every command answered with success.
#include "runtime/mail/pickup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/automation/failures.h"

namespace dorvak::runtime {
namespace {

// Plays the server for one message on a thread of its own. The constructor opens the listener and
// starts Run; Attach then makes libcurl create its socket through Open, which records the port by
// which Run recognises the connection. Run fills the sender, the recipients and the message
// without a lock, so they may be read only after Finish has joined the thread. The order is
// Attach, the transfer, the clean-up of the curl handle, Finish, then the accessors.
std::string Upper4(const std::string& line) {
  std::string word = line.substr(0, 4);
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return word;
}

// The address inside the angle brackets of "MAIL FROM:<a@b>" or "RCPT TO:<a@b>".
std::string Bracketed(const std::string& line) {
  // The first opening and the last closing bracket count, and text after them is ignored. In the
  // RCPT example above they stand at 8 and 12, which gives the three characters from 9. Without a
  // pair the result is empty.
  size_t open = line.find('<'), close = line.rfind('>');
  return open != std::string::npos && close != std::string::npos && close > open ? line.substr(open + 1, close - open - 1)
                                                                                : std::string();
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int PortOf(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return rc == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : -1;
}

}  // namespace

PickupResponder::PickupResponder() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Raise(failures::kTooManyFiles);
  sockaddr_in any = Loopback(0);
  // Port 0 lets the system choose a free port. On failure the socket is closed by hand, because
  // the destructor does not run for an object whose constructor throws.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(listener_, 4) != 0) {
    close(listener_);
    Raise(failures::kDeviceIo);
  }
  url_ = "smtp://127.0.0.1:" + std::to_string(PortOf(listener_, false));
  thread_ = std::thread([this] { Run(); });
}

// The thread must have ended before the listener closes, as Run may still be waiting in accept on
// that descriptor.
PickupResponder::~PickupResponder() { Finish(); close(listener_); }

void PickupResponder::Attach(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &PickupResponder::Open);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
}

// libcurl's socket, bound here so that its port is known before it connects.
curl_socket_t PickupResponder::Open(void* self, curlsocktype, struct curl_sockaddr* address) {
  auto* responder = static_cast<PickupResponder*>(self);
  if (address->family != AF_INET) return CURL_SOCKET_BAD;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CURL_SOCKET_BAD;
  sockaddr_in any = Loopback(0);
  int port = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 ? PortOf(fd, false) : -1;
  if (port <= 0) {
    close(fd);
    return CURL_SOCKET_BAD;
  }
  // Stored before libcurl connects, so Run finds it set when it accepts this connection; atomic
  // because the two run on different threads.
  responder->client_port_ = port;
  return fd;
}

bool PickupResponder::Finish() {
  // Ends a wait for a connection that will not come; a conversation goes on to its end.
  shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  return complete_;
}

void PickupResponder::Say(const char* line) {
  size_t size = std::strlen(line);
  while (size > 0) {
    // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE.
    ssize_t n = send(ours_, line, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    line += n;
    size -= static_cast<size_t>(n);
  }
}

void PickupResponder::Run() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_port_ != 0 && PortOf(fd, true) == client_port_) {
      ours_ = fd;
      break;
    }
    close(fd);
  }
  Say("220 pickup\r\n");
  std::string buffer;
  bool in_data = false;
  size_t scanned = 0;
  for (;;) {
    size_t eol = buffer.find("\r\n", scanned);
    if (eol == std::string::npos) {
      // The next search starts at the last byte, because a line end can be split between two
      // reads: "QUIT\r" resumes at 4 and finds the pair once "\n" arrives.
      scanned = buffer.empty() ? 0 : buffer.size() - 1;
      char chunk[16384];
      ssize_t n = read(ours_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    std::string line = buffer.substr(0, eol);
    buffer.erase(0, eol + 2);
    scanned = 0;
    if (in_data) {
      if (line == ".") {
        in_data = false;
        complete_ = true;
        Say("250 kept\r\n");
      } else {
        // The sending side put a dot before each line that starts with one, so one is taken off:
        // "..a" becomes ".a".
        message_ += (line.rfind('.', 0) == 0 ? line.substr(1) : line) + "\r\n";
      }
      continue;
    }
    std::string word = Upper4(line);
    if (word == "EHLO" || word == "HELO") {
      Say("250 pickup\r\n");
    } else if (word == "MAIL") {
      sender_ = Bracketed(line);
      Say("250 ok\r\n");
    } else if (word == "RCPT") {
      recipients_.push_back(Bracketed(line));
      Say("250 ok\r\n");
    } else if (word == "DATA") {
      in_data = true;
      Say("354 go on\r\n");
    } else if (word == "QUIT") {
      Say("221 bye\r\n");
      break;
    } else {
      Say("250 ok\r\n");
    }
  }
  close(ours_);
}

}  // namespace dorvak::runtime

// The Beast server: connections, heads, limits and the hand-over to page threads.
#include "host/server/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/executor/page_run.h"
#include "host/executor/page_threads.h"
#include "host/http/encoding.h"
#include "host/http/error_response.h"
#include "host/http/forwarded.h"
#include "host/http/request_head.h"
#include "host/http/address_list.h"
#include "host/ops/log.h"
#include "host/ops/metrics.h"
#include "host/pages/route.h"

namespace dorvak::host {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int64_t kDrainLimit = 1 << 20;
constexpr int64_t kTrimAfter = 1 << 20;
constexpr int64_t kLongLimit = 2147483647;
// What a body holds of the in-flight budget before any of it arrives: one read's worth.
constexpr int64_t kBodyChunk = 16 << 10;
constexpr std::chrono::milliseconds kDrainTime{2000};
constexpr std::chrono::milliseconds kStopGrace{900};
constexpr char kRequestIdHeader[] = "X-Request-Id";

// Waits until `fd` is ready for `events`, at most `wait`.
bool Await(int fd, short events, std::chrono::milliseconds wait) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = poll(&p, 1, static_cast<int>(wait.count()));
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Writes every byte, waiting at most `timeout` for the client to take more.
bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!Await(fd, POLLOUT, timeout)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A page's body from its connection: first what came in with the head, then from the
// socket. A large read goes straight into the reader's memory; small ones (a component
// reads 3096 bytes at a time) are served from a read-ahead of up to 256 KiB, so that the
// socket is read in large pieces rather than with a call for every few kilobytes. Nothing
// past the body is ever read. What arrives is added to the in-flight budget as it arrives.
class SocketBody final : public BodySource {
 public:
  static constexpr size_t kReadAhead = 256 << 10;

  SocketBody(int fd, beast::flat_buffer& early, bool expects_continue, std::chrono::milliseconds write_timeout,
             std::atomic<int64_t>& inflight, int64_t length)
      : fd_(fd), early_(early), expects_continue_(expects_continue), write_timeout_(write_timeout),
        inflight_(inflight), unread_(std::max<int64_t>(length, 0)) {}

  int64_t arrived() const { return arrived_; }
  // When the last byte came (or the body began): the client's idle time is counted from it.
  Clock::time_point last_arrival() const { return last_arrival_; }
  // Whether the client closed its end (or the connection failed) before the body's end.
  bool hung_up() const { return hung_up_; }

  ptrdiff_t ReadSome(char* out, size_t size, std::chrono::milliseconds wait) override {
    if (early_.size() > 0) {
      size_t n = std::min(size, early_.size());
      std::memcpy(out, early_.data().data(), n);
      early_.consume(n);
      unread_ -= static_cast<int64_t>(n);
      return Arrived(static_cast<ptrdiff_t>(n));
    }
    if (ahead_at_ < ahead_size_) return FromAhead(out, size);
    if (size >= kReadAhead / 4 || unread_ <= static_cast<int64_t>(size)) return Receive(out, size, wait);
    if (!ahead_) ahead_ = std::make_unique_for_overwrite<char[]>(kReadAhead);
    ptrdiff_t n = Receive(ahead_.get(), static_cast<size_t>(std::min<int64_t>(kReadAhead, unread_)), wait);
    ahead_size_ = n > 0 ? static_cast<size_t>(n) : 0;
    ahead_at_ = 0;
    return n > 0 ? FromAhead(out, size) : n;
  }
  size_t Buffered() const override { return early_.size() + (ahead_size_ - ahead_at_); }
  bool ClientConnected() override {
    if (early_.size() > 0 || ahead_at_ < ahead_size_) return true;
    char probe;
    ssize_t n = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return true;
    if (n == 0) return false;  // the client closed its end
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  void Continue() override {
    if (expects_continue_) SendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n", write_timeout_);
  }

 private:
  ptrdiff_t Arrived(ptrdiff_t n) {
    last_arrival_ = Clock::now();
    arrived_ += n;
    inflight_ += n;
    Metrics::Get().Received(n);
    return n;
  }
  // Straight from the socket: counted as arrived, and as read of the body.
  ptrdiff_t Receive(char* out, size_t size, std::chrono::milliseconds wait) {
    for (bool waited = false;; waited = true) {
      ssize_t n = recv(fd_, out, size, 0);
      if (n > 0) {
        unread_ -= n;
        return Arrived(n);
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        hung_up_ = true;
        return -1;
      }
      if (waited || !Await(fd_, POLLIN, wait)) return 0;
    }
  }
  // From the read-ahead, already counted when it arrived.
  ptrdiff_t FromAhead(char* out, size_t size) {
    const size_t n = std::min(size, ahead_size_ - ahead_at_);
    std::memcpy(out, ahead_.get() + ahead_at_, n);
    ahead_at_ += n;
    return static_cast<ptrdiff_t>(n);
  }

  int fd_;
  beast::flat_buffer& early_;
  bool expects_continue_;
  std::chrono::milliseconds write_timeout_;
  std::atomic<int64_t>& inflight_;
  int64_t arrived_ = 0;
  Clock::time_point last_arrival_ = Clock::now();
  bool hung_up_ = false;
  int64_t unread_;  // of the body, not yet taken from the socket or the head's buffer
  std::unique_ptr<char[]> ahead_;
  size_t ahead_size_ = 0;
  size_t ahead_at_ = 0;
};

// While a page thread has a connection (it reads the body from the socket itself, and then
// the connection's next head), the socket is out of the I/O threads' epoll set: else every
// piece that arrives wakes one of them for nothing (thousands of wakeups in a large
// upload, one a request on a kept-alive connection, each one a switch and, in a virtual
// machine, an exit). The descriptor stays open and this thread's; Rewatch hands it back.
class Unwatched {
 public:
  explicit Unwatched(tcp::socket& socket) : socket_(socket) {
    beast::error_code ec;
    const auto local = socket.local_endpoint(ec);
    if (ec) return;
    protocol_ = local.protocol();
    fd_ = socket.release(ec);
    if (ec) fd_ = -1;
  }
  ~Unwatched() { Rewatch(); }
  Unwatched(const Unwatched&) = delete;
  Unwatched& operator=(const Unwatched&) = delete;

  // False when the socket cannot be watched again (it is closed then).
  bool Rewatch() {
    if (fd_ < 0) return true;
    const int fd = std::exchange(fd_, -1);
    beast::error_code ec;
    socket_.assign(protocol_, fd, ec);
    if (!ec) return true;
    ::close(fd);
    return false;
  }

 private:
  tcp::socket& socket_;
  tcp protocol_ = tcp::v4();
  int fd_ = -1;
};

class SocketExchange final : public Exchange {
 public:
  SocketExchange(const HttpRequest& request, SocketBody& body, int fd, std::chrono::milliseconds write_timeout,
                 const std::string& request_id)
      : request_(request), body_(body), fd_(fd), write_timeout_(write_timeout), request_id_(request_id) {}
  const HttpRequest& request() const override { return request_; }
  BodySource& body() override { return body_; }
  bool CanStream() const override { return true; }
  // A streamed answer's first bytes are its head: the request's identifier goes in after
  // the status line, as in every other answer.
  bool Send(std::string_view bytes) override {
    if (head_sent_) return SendAll(fd_, bytes, write_timeout_);
    head_sent_ = true;
    const size_t line_end = bytes.find("\r\n");
    if (line_end == std::string_view::npos) return SendAll(fd_, bytes, write_timeout_);
    std::string head(bytes.substr(0, line_end + 2));
    head += std::string(kRequestIdHeader) + ": " + request_id_ + "\r\n";
    head += bytes.substr(line_end + 2);
    return SendAll(fd_, head, write_timeout_);
  }

 private:
  const HttpRequest& request_;
  SocketBody& body_;
  int fd_;
  std::chrono::milliseconds write_timeout_;
  const std::string& request_id_;
  bool head_sent_ = false;
};

// The settings in force, replaced whole by a reload. (A mutex, not atomic<shared_ptr>:
// libstdc++ 12's releases its lock without ordering after a load, which is a race.)
class LiveSettings {
 public:
  explicit LiveSettings(const Settings& s) { store(std::make_shared<const Settings>(s)); }
  std::shared_ptr<const Settings> load() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  // The trusted proxies of the settings in force, read once for each settings.
  std::shared_ptr<const AddressList> proxies() const {
    std::lock_guard lock(mutex_);
    return proxies_;
  }
  void store(std::shared_ptr<const Settings> s) {
    std::string ignored;  // the list was checked when the settings were read
    auto proxies = std::make_shared<const AddressList>(
        AddressList::Parse(s->trusted_proxies, &ignored).value_or(AddressList()));
    std::lock_guard lock(mutex_);
    current_.swap(s);
    proxies_.swap(proxies);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Settings> current_;
  std::shared_ptr<const AddressList> proxies_;
};

HttpResponse Refusal(const HttpRequest& request, int status, const std::string& why) {
  HttpResponse r = ErrorResponse(request, status, why);
  r.close = true;
  if (status == 503) r.headers.emplace_back("Retry-After", "5");
  return r;
}

class Connection;

}  // namespace

class Server::Impl {
 public:
  Impl(const Settings& s, std::string r, SessionStore& store)
      : settings(s), root(std::move(r)), env{&settings, &store, &application, &cache, &running, root},
        live(s) {}

  void Accept();
  // Out of descriptors: says so (once a minute), sheds the oldest idle connections and
  // accepts again after a pause that doubles up to a second, instead of spinning.
  void OutOfDescriptors();

  // Connections waiting for a next request on a kept-alive connection, oldest first.
  uint64_t EnterIdle(std::weak_ptr<Connection> connection) {
    std::lock_guard lock(idle_mutex);
    idle.emplace(++idle_serial, std::move(connection));
    return idle_serial;
  }
  void LeaveIdle(uint64_t key) {
    std::lock_guard lock(idle_mutex);
    idle.erase(key);
  }
  void ShedIdle(size_t count);

  // One more body from `client`, unless it has `limit` in flight already.
  bool AdmitBody(const std::string& client, int limit) { return TakeShare(client_bodies, client, limit); }
  void EndBody(const std::string& client) { GiveShare(client_bodies, client); }
  // One more open connection from `client`, unless it has `limit` open already.
  bool AdmitConnection(const std::string& client, int limit) { return TakeShare(client_connections, client, limit); }
  void EndConnection(const std::string& client) { GiveShare(client_connections, client); }

  const Settings settings;  // as the server started: its address and threads
  const std::string root;
  PageCache cache;
  ApplicationState application;
  RunningPages running;
  SiteGlobals site;
  PageEnvironment env;  // global.asa's part is set when the server starts
  // What a reload may change (limits, timeouts, the no-exec folder); each request takes
  // the settings of the moment its head is read and keeps them to its end.
  LiveSettings live;
  std::atomic<bool> draining{false};
  std::atomic<bool> ending{false};
  std::atomic<int> busy{0};  // pages queued or running, until their answer is out
  std::atomic<int64_t> inflight{0};
  std::atomic<int64_t> bodies{0};  // pages with a body to read, until it is off the wire
  std::mutex clients_mutex;
  std::unordered_map<std::string, int> client_bodies;  // bodies in flight by client address
  std::unordered_map<std::string, int> client_connections;  // open connections by peer address

  // A client's count in `counts` one higher, unless it is at `limit`; one lower, and gone
  // at none.
  bool TakeShare(std::unordered_map<std::string, int>& counts, const std::string& client, int limit) {
    std::lock_guard lock(clients_mutex);
    int& n = counts[client];
    if (n >= limit) return false;
    ++n;
    return true;
  }
  void GiveShare(std::unordered_map<std::string, int>& counts, const std::string& client) {
    std::lock_guard lock(clients_mutex);
    auto it = counts.find(client);
    if (it != counts.end() && --it->second <= 0) counts.erase(it);
  }

  std::mutex idle_mutex;
  std::map<uint64_t, std::weak_ptr<Connection>> idle;
  uint64_t idle_serial = 0;
  // Destroyed in this order from the bottom up: page threads, I/O threads, acceptor, I/O.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> io_threads;
  std::unique_ptr<PageThreads> pages;
  // Once a second, when global.asa cares: the sessions that ended by themselves get
  // Session_OnEnd on a page thread.
  std::unique_ptr<asio::steady_timer> sweep;
  // Used by the accept chain alone (one accept is outstanding at a time); after io, so
  // that the timer goes before the context it belongs to.
  std::unique_ptr<asio::steady_timer> accept_retry;
  std::chrono::milliseconds accept_pause{0};
  std::optional<Clock::time_point> descriptors_told;
  void Sweep() {
    sweep->expires_after(std::chrono::seconds(1));
    sweep->async_wait([this](beast::error_code ec) {
      if (ec) return;
      env.sessions->Sweep();
      if (!env.sessions->SeesEnds()) env.shared->DropIdle(settings.session_timeout);
      for (std::shared_ptr<Session>& session : env.sessions->TakeEnded()) {
        pages->Submit([this, session = std::move(session)]() mutable { RunSessionEnd(env, std::move(session)); });
      }
      Sweep();
    });
  }
};

namespace {

// What a page holds of the server from its admission until its body is off the wire (the
// in-flight budget, a body slot, its client's share) and until its answer is out (a busy
// page): each count taken here is given back exactly once, by Release* or, on any way
// out of the page (an exception too), by the destructor.
class PageAdmission {
 public:
  PageAdmission(Server::Impl& server, std::string client) : server_(server), client_(std::move(client)) {
    ++server_.busy;
  }
  ~PageAdmission() {
    ReleaseBody(0);
    --server_.busy;
  }
  PageAdmission(const PageAdmission&) = delete;
  PageAdmission& operator=(const PageAdmission&) = delete;

  // A body's reservation and slot, taken by Reserve; false (nothing held) when the
  // budget or the client's share is spent, with the reason in `why`.
  bool Reserve(int64_t reserved, int64_t max_inflight, int max_client_bodies, const char** why) {
    if (server_.inflight.fetch_add(reserved) + reserved > max_inflight) {
      server_.inflight.fetch_sub(reserved);
      *why = "too many uploads are in flight; try again shortly";
      return false;
    }
    if (!server_.AdmitBody(client_, max_client_bodies)) {
      server_.inflight.fetch_sub(reserved);
      *why = "too many uploads from this address at once; try again shortly";
      return false;
    }
    ++server_.bodies;
    reserved_ = reserved;
    return true;
  }
  // The body is off the wire: its reservation and what arrived of it (counted into the
  // budget as it came) are free. True when it was the last body in flight.
  bool ReleaseBody(int64_t arrived) {
    if (reserved_ == 0) return false;
    server_.inflight.fetch_sub(std::exchange(reserved_, 0) + arrived);
    server_.EndBody(client_);
    return server_.bodies.fetch_sub(1) == 1;
  }

 private:
  Server::Impl& server_;
  const std::string client_;
  int64_t reserved_ = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = remote.address().to_string();
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) {
      local_ = local.address().to_string();
      local_port_ = local.port();
    }
  }

  ~Connection() {
    if (counted_) server_.EndConnection(remote_);
  }

  // A peer that holds its share of connections already is closed at once, before a byte of
  // it is read; a trusted proxy's connections carry many clients and are not counted.
  void Start() {
    const std::shared_ptr<const Settings> live = server_.live.load();
    if (!server_.live.proxies()->Contains(remote_)) {
      if (!server_.AdmitConnection(remote_, live->max_connections_per_client)) return Close();
      counted_ = true;
    }
    ReadHead(live->head_timeout);
  }
  // Closed from outside, on its own executor: the pending read ends and closes it.
  void Shed() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  int fd() { return stream_.socket().native_handle(); }
  const Settings& settings() const { return *settings_; }

  void ReadHead(std::chrono::milliseconds wait) {
    settings_ = server_.live.load();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(settings().max_head_bytes));
    parser_->body_limit(boost::none);  // the limits on bodies are the host's, checked after the head
    stream_.expires_after(wait);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  // A kept-alive connection between requests: the first to go when descriptors run out.
  void WaitForNextRequest() {
    idle_key_ = server_.EnterIdle(weak_from_this());
    ReadHead(settings().keep_alive);
  }

  // What a head asks for, judged before anything is sent: an answer of the I/O side (a
  // refusal, a file, a close) or a page, admitted, for a page thread.
  struct Verdict {
    enum Kind { kClose, kSend, kFile, kPage } kind = kClose;
    HttpResponse response;  // kSend
    int64_t drain = 0;      // kSend: bytes of the body read off before the connection closes
    Route route;            // kFile, kPage
    bool expects = false;   // kPage: the client waits for "100 Continue"
    std::shared_ptr<PageAdmission> admission;  // kPage
  };

  void OnHead(beast::error_code ec) {
    if (idle_key_ != 0) {
      server_.LeaveIdle(idle_key_);
      idle_key_ = 0;
    }
    Act(Judge(ec));
  }

  static Verdict Answering(HttpResponse response, int64_t drain = 0) {
    Verdict v;
    v.kind = Verdict::kSend;
    v.response = std::move(response);
    v.drain = drain;
    return v;
  }

  // The head that parser_ read (or the failure to read one): the request, its limits and
  // its route. Sends nothing, so that a page thread may judge the next head of its
  // connection itself.
  Verdict Judge(beast::error_code ec) {
    started_ = Clock::now();
    request_ = HttpRequest();
    request_.remote_addr = remote_;
    request_id_ = RequestIdFor({});
    if (ec == http::error::header_limit) return Answering(Refusal(request_, 431, "the request head is too large"));
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      return Verdict();
    }
    if (ec) return Answering(Refusal(request_, 400, "not a well-formed request: " + ec.message()));
    RequestHead head = InterpretHead(*parser_, remote_, settings().max_head_fields);
    request_ = std::move(head.request);
    ApplyForwarding(request_, *server_.live.proxies());
    request_.local_addr = local_;
    request_.local_port = local_port_;
    keep_alive_ = head.keep_alive;
    KeepRequestId();
    if (head.refusal != 0) return Answering(Refusal(request_, head.refusal, head.why));
    if (server_.draining) return Answering(Refusal(request_, 503, "the server is stopping"));
    if (IsMetricsRequest()) return Answering(MetricsAnswer());
    Verdict v;
    v.route = RouteFor(settings(), server_.root, request_.path);
    if (v.route.kind == Route::kFile || v.route.kind == Route::kDownload) {
      v.kind = Verdict::kFile;
      return v;
    }
    if (v.route.kind != Route::kPage) return Answering(NotServed(request_, v.route));
    v.expects = AsciiLower(HeaderValue(request_.headers, "Expect")) == "100-continue";
    if (request_.content_length > settings().max_body || request_.content_length > kLongLimit) {
      // Then read a bounded amount before closing, so that a browser still sending sees
      // the answer rather than a reset connection.
      return Answering(Refusal(request_, 413,
                               "the body is larger than this server accepts (" + std::to_string(settings().max_body) +
                                   " bytes)"),
                       v.expects ? 0 : kDrainLimit);
    }
    // A body holds one chunk of the budget from the start and what has arrived of it, so
    // that a client announcing a large body and sending little holds little.
    const int64_t reserved = request_.content_length > 0 ? kBodyChunk : 0;
    v.admission = std::make_shared<PageAdmission>(server_, request_.remote_addr);
    const char* full = nullptr;
    if (reserved > 0 && !v.admission->Reserve(reserved, settings().max_inflight, settings().max_client_bodies, &full)) {
      Metrics::Get().BudgetRefused();
      return Answering(Refusal(request_, 503, full));
    }
    v.kind = Verdict::kPage;
    return v;
  }

  // On the connection's strand: what the verdict says.
  void Act(Verdict v) {
    switch (v.kind) {
      case Verdict::kClose: return Close();
      case Verdict::kSend: return Send(std::move(v.response), v.drain);
      case Verdict::kFile: return SendFile(v.route);
      case Verdict::kPage:
        stream_.expires_never();
        server_.pages->Submit([self = shared_from_this(), v = std::move(v)]() mutable { self->ServePages(std::move(v)); });
        return;
    }
  }

  // What a page's run leaves for the steps after it.
  struct PageOutcome {
    HttpResponse response;
    int64_t left = 0;  // of the body, not read off the wire
    std::string session_id;
  };

  // On a page thread: the page, its answer, and then the connection's next requests while
  // they come at once (a client that sends its next request as soon as it has the answer
  // is served by this thread, without a hand-over to the I/O threads and back); the
  // connection goes back to the I/O pool when it falls quiet, or closed.
  void ServePages(Verdict page) {
    stream_.socket().non_blocking(true);
    const int socket_fd = fd();
    // While this thread has the connection, its socket is out of the I/O threads' watch:
    // what arrives for it wakes this thread alone.
    Unwatched unwatched(stream_.socket());
    while (true) {
      const bool keep = ServePage(page, socket_fd);
      page.admission.reset();
      if (!keep) {
        unwatched.Rewatch();
        return Close();
      }
      Verdict next = NextHead(socket_fd);
      if (next.kind == Verdict::kPage && server_.pages->TryTakeSlot()) {
        page = std::move(next);
        continue;
      }
      if (!unwatched.Rewatch()) return;
      if (!next_head_read_) {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->WaitForNextRequest(); });
      } else {
        // A head read here that the I/O side answers, or a page that waits its turn in the
        // queue behind the others.
        asio::post(stream_.get_executor(), [self = shared_from_this(), next = std::move(next)]() mutable {
          self->Act(std::move(next));
        });
      }
      return;
    }
  }

  // The next head of the connection when it comes within kLinger, read and judged here;
  // else (next_head_read_ false) the I/O side waits for it, with what arrived of it kept
  // in buffer_. A head that does not parse is left to the I/O side too, which reads it
  // again from the start and answers it as it answers every head.
  static constexpr std::chrono::microseconds kLinger{10000};
  Verdict NextHead(int socket_fd) {
    next_head_read_ = false;
    settings_ = server_.live.load();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(settings().max_head_bytes));
    parser_->body_limit(boost::none);
    const auto until = Clock::now() + kLinger;
    while (true) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        const size_t used = parser_->put(buffer_.data(), ec);
        if (!ec && parser_->is_header_done()) {
          buffer_.consume(used);
          next_head_read_ = true;
          return Judge({});
        }
        if (ec && ec != http::error::need_more) return Verdict();
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
      if (left.count() <= 0 || server_.draining) return Verdict();
      const timespec wait{0, static_cast<long>(left.count()) * 1000};
      pollfd p{socket_fd, POLLIN, 0};
      if (ppoll(&p, 1, &wait, nullptr) <= 0) return Verdict();
      const size_t room = std::max<size_t>(4096, buffer_.capacity() - buffer_.size());
      const ssize_t n = recv(socket_fd, buffer_.prepare(room).data(), room, 0);
      // The end of the connection, or its failure, the I/O side meets on its own read.
      if (n <= 0) return Verdict();
      buffer_.commit(static_cast<size_t>(n));
    }
  }

  // One page on this page thread, holding a run slot for its run: its answer, its log line.
  // Whether the connection goes on to a next request, with the slot given back.
  bool ServePage(Verdict& page, int socket_fd) {
    PageAdmission& admission = *page.admission;
    SocketBody body(socket_fd, buffer_, page.expects, settings().read_timeout, server_.inflight,
                    request_.content_length);
    RequestScope scope(request_id_);
    PageOutcome outcome = AdmittedRun(page.route, body, socket_fd);
    // From here on the page's script is done: what is left waits on the client alone, and
    // holds none of the slots that run pages.
    server_.pages->LeaveSlot();
    DrainUnread(body, outcome);
    const bool keep = keep_alive_ && !outcome.response.close && outcome.left == 0 && !server_.draining;
    outcome.response.close = !keep;
    // The body is off the wire: its budget is free before the client can see the answer.
    const bool last_body = admission.ReleaseBody(body.arrived());
    size_t body_bytes = outcome.response.streamed_bytes;
    bool sent = Answer(outcome.response, socket_fd, &body_bytes);
    // A client that hung up before its body's end, or that did not take the answer, is
    // gone: whatever the page answered, nobody saw it.
    const bool gone = body.hung_up() || !sent;
    Log(outcome.response.status, body_bytes, !gone,
        std::max<int64_t>(request_.content_length, 0) - outcome.left, outcome.session_id, outcome.response.log_note);
    TrimAfter(last_body, body.arrived());
    return keep && sent;
  }

  // The page run, unless the server is ending; any failure that gets past it is a 500.
  PageOutcome AdmittedRun(const Route& route, SocketBody& body, int socket_fd) {
    PageOutcome outcome;
    outcome.left = std::max<int64_t>(request_.content_length, 0);
    try {
      if (server_.ending) {
        outcome.response = Refusal(request_, 503, "the server is stopping");
      } else {
        SocketExchange exchange(request_, body, socket_fd, settings().read_timeout, request_id_);
        CountedRun(route, exchange, outcome);
      }
    } catch (...) {
      Failure f = CurrentFailure();
      LogMessage(route.url + ": " + std::to_string(f.Number) + " " + ToUtf8(f.Description), LogLevel::kError);
      outcome.response = Refusal(request_, 500, ToUtf8(f.Description));
    }
    return outcome;
  }

  // The page itself, with the metrics of its run and of its upload.
  void CountedRun(const Route& route, SocketExchange& exchange, PageOutcome& outcome) {
    PageEnvironment env = server_.env;
    env.settings = settings_.get();
    PageRun run(env, exchange, route.physical, route.url);
    const bool upload = outcome.left > 0 && AsciiLower(HeaderValue(request_.headers, "Content-Type"))
                                                .rfind("multipart/form-data", 0) == 0;
    if (upload) Metrics::Get().UploadStarted();
    const auto started = Clock::now();
    outcome.response = run.Run();
    Metrics::Get().PageRan(Clock::now() - started);
    const int64_t unread = run.BodyLeft();
    if (upload) Metrics::Get().UploadEnded(unread == 0 && outcome.response.status < 500);
    outcome.left = unread;
    outcome.session_id = run.SessionId();
  }

  // What the page left unread is read off, when it is little, so that the connection
  // can go on and the client sees the answer rather than a reset.
  void DrainUnread(SocketBody& body, PageOutcome& outcome) {
    if (outcome.left <= 0 || outcome.left > kDrainLimit || outcome.response.close) return;
    char sink[16384];
    auto until = Clock::now() + kDrainTime;
    // A client already idle for the read timeout (the page's read gave up on it) gets
    // its answer now, not after a second wait.
    while (outcome.left > 0 && Clock::now() < until &&
           Clock::now() - body.last_arrival() < settings().read_timeout) {
      ptrdiff_t n = body.ReadSome(sink, static_cast<size_t>(std::min<int64_t>(outcome.left, sizeof sink)),
                                  std::chrono::milliseconds(100));
      if (n < 0) break;
      outcome.left -= n;
    }
  }

  // The answer, unless the page streamed it already; whether the client took it all, and
  // in `body_bytes` how much of its body there was.
  bool Answer(HttpResponse& response, int socket_fd, size_t* body_bytes) {
    // Counted before it goes out, so that no client sees an answer the metrics lack.
    Metrics::Get().Answered(response.status);
    if (response.streamed) return response.delivered;
    response.headers.emplace_back(kRequestIdHeader, request_id_);
    std::string bytes = ResponseHead(response);
    if (request_.method != "HEAD") bytes += response.body;
    *body_bytes = response.body.size();
    return SendAll(socket_fd, bytes, settings().read_timeout);
  }

  // Large pages leave much freed memory in the allocator: the last body of a busy spell
  // gives it back. (Not after every one: a trim holds the allocator's locks while it
  // walks the heap, and the pages running meanwhile would wait for it.)
  static void TrimAfter(bool last_body, int64_t arrived) {
    if (last_body && arrived >= kTrimAfter) malloc_trim(0);
  }

  void Send(HttpResponse response, int64_t drain = 0) {
    const bool keep = !response.close && KeepsAliveWithoutBody();
    response.close = !keep;
    response.headers.emplace_back(kRequestIdHeader, request_id_);
    auto bytes = std::make_shared<std::string>(ResponseHead(response));
    if (request_.method != "HEAD") *bytes += response.body;
    stream_.expires_after(settings().read_timeout);
    int status = response.status;
    size_t size = response.body.size();
    Metrics::Get().Answered(status);
    asio::async_write(stream_, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes, keep, drain, status, size](beast::error_code ec, size_t) {
                        self->Log(status, size, !ec);
                        if (ec) return self->Close();
                        if (drain > 0) return self->Drain(drain);
                        if (keep) return self->WaitForNextRequest();
                        self->Close();
                      });
  }
  void Drain(int64_t left) {
    auto sink = std::make_shared<std::array<char, 16384>>();
    stream_.expires_after(kDrainTime);
    stream_.async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink, left](beast::error_code ec, size_t n) {
      int64_t rest = left - static_cast<int64_t>(n);
      if (ec || rest <= 0) return self->Close();
      self->Drain(rest);
    });
  }

  // A file or a download: its head, then the part of it the answer holds, read in
  // pieces as the client takes them.
  static constexpr size_t kFilePiece = 64 << 10;
  void SendFile(const Route& route) {
    auto file = std::make_shared<OpenFile>();
    file->fd = open(route.physical.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file->fd < 0 || fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return Send(NotServed(request_, {Route::kNotFound, {}, route.url}));
    }
    const FilePart part = FileAnswer(request_, st);
    HttpResponse response;
    response.status = part.status;
    response.reason = ReasonPhrase(part.status);
    response.headers = FileHeaders(route);
    for (const auto& h : part.headers) response.headers.push_back(h);
    response.headers.emplace_back(kRequestIdHeader, request_id_);
    const bool keep = KeepsAliveWithoutBody();
    response.close = !keep;
    file->at = part.offset;
    file->left = request_.method == "HEAD" ? 0 : part.length;
    auto head = std::make_shared<std::string>(ResponseHead(response, part.length));
    stream_.expires_after(settings().read_timeout);
    Metrics::Get().Answered(part.status);
    const int status = part.status;
    const uint64_t size = file->left;
    // The head goes out with the first piece of the file, in one write.
    size_t first = 0;
    if (file->left > 0) {
      file->buffer = std::make_unique_for_overwrite<char[]>(kFilePiece);
      const ssize_t n = pread(file->fd, file->buffer.get(), std::min<uint64_t>(file->left, kFilePiece),
                              static_cast<off_t>(file->at));
      if (n <= 0) return Send(Refusal(request_, 500, "the file cannot be read: " + route.url));
      first = static_cast<size_t>(n);
      file->at += first;
      file->left -= first;
    }
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(*head), asio::buffer(file->buffer.get(), first)};
    asio::async_write(stream_, buffers,
                      [self = shared_from_this(), head, file, keep, status, size](beast::error_code ec, size_t) {
                        if (ec) {
                          self->Log(status, size, false);
                          return self->Close();
                        }
                        self->SendFilePiece(file, keep, status, size);
                      });
  }
  struct OpenFile {
    int fd = -1;
    uint64_t at = 0;
    uint64_t left = 0;
    std::unique_ptr<char[]> buffer;
    ~OpenFile() {
      if (fd >= 0) ::close(fd);
    }
  };
  void SendFilePiece(std::shared_ptr<OpenFile> file, bool keep, int status, uint64_t size) {
    if (file->left == 0) {
      Log(status, size, true);
      if (keep) return WaitForNextRequest();
      return Close();
    }
    const ssize_t n = pread(file->fd, file->buffer.get(), std::min<uint64_t>(file->left, kFilePiece),
                            static_cast<off_t>(file->at));
    if (n <= 0) {  // the file shrank or failed under us: the answer cannot be completed
      Log(status, size, false);
      return Close();
    }
    file->at += static_cast<uint64_t>(n);
    file->left -= static_cast<uint64_t>(n);
    stream_.expires_after(settings().read_timeout);
    asio::async_write(stream_, asio::buffer(file->buffer.get(), static_cast<size_t>(n)),
                      [self = shared_from_this(), file, keep, status, size](beast::error_code ec, size_t) {
                        if (ec) {
                          self->Log(status, size, false);
                          return self->Close();
                        }
                        self->SendFilePiece(file, keep, status, size);
                      });
  }

  // The metrics path, asked by a client that may read it (others see what is there, if
  // anything, as if there were no metrics).
  bool IsMetricsRequest() const {
    const std::string& path = settings().metrics_path;
    if (path.empty() || request_.path != path) return false;
    std::string ignored;  // the settings were checked when read
    const std::optional<AddressList> allowed = AddressList::Parse(settings().metrics_allow, &ignored);
    return allowed && allowed->Contains(request_.remote_addr);
  }

  HttpResponse MetricsAnswer() const {
    Metrics::Gauges gauges;
    gauges.bodies_in_flight = server_.bodies.load();
    gauges.body_bytes_reserved = server_.inflight.load();
    gauges.pages_in_progress = server_.busy.load();
    gauges.threads = server_.settings.threads;
    gauges.sessions = server_.env.sessions->Count();
    HttpResponse response;
    response.headers = {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", "no-store"}};
    response.body = Metrics::Get().Render(gauges);
    return response;
  }

  // The client's X-Request-Id when it is fit to log and echo; else the one made for the
  // request. Pages read it as REQUEST_ID (the client's header stays as it came).
  void KeepRequestId() {
    const std::string offered = HeaderValue(request_.headers, kRequestIdHeader);
    if (!offered.empty() && RequestIdFor(offered) == offered) request_id_ = offered;
    request_.request_id = request_id_;
  }

  // A request answered without reading its body keeps the connection only when it had none.
  bool KeepsAliveWithoutBody() const { return keep_alive_ && request_.content_length <= 0; }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  void Log(int status, size_t bytes, bool sent, int64_t bytes_in = 0, std::string session_id = {},
           std::string note = {}) {
    AccessRecord r;
    r.client = request_.remote_addr;
    r.method = request_.method;
    r.path = request_.path;
    r.query = request_.query;
    r.protocol = request_.method.empty() ? std::string() : "HTTP/" + request_.http_version;
    r.request_id = request_id_;
    r.user_agent = HeaderValue(request_.headers, "User-Agent");
    r.referer = HeaderValue(request_.headers, "Referer");
    // An answer the client did not take, whatever its status, is logged as the client's.
    r.status = sent ? status : kClientGoneStatus;
    r.bytes_in = bytes_in;
    r.bytes_out = bytes;
    r.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    r.session_id = std::move(session_id);
    r.delivered = sent;
    r.note = std::move(note);
    LogAccess(r);
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<HeadParser> parser_;
  HttpRequest request_;
  std::shared_ptr<const Settings> settings_;
  bool keep_alive_ = false;
  std::string request_id_;
  Clock::time_point started_;
  uint64_t idle_key_ = 0;  // while waiting for a next request
  bool next_head_read_ = false;  // by NextHead, on the page thread
  bool counted_ = false;   // in its peer's share of connections
  std::string remote_;
  std::string local_;
  int local_port_ = 0;
};

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    // EMFILE or ENFILE, compared by value: comparing with an error condition goes through
    // the category's virtual equivalence on every accept.
    if (ec && ec.category() == asio::error::get_system_category() && (ec.value() == EMFILE || ec.value() == ENFILE)) {
      return OutOfDescriptors();
    }
    accept_pause = std::chrono::milliseconds(0);
    if (!ec) std::make_shared<Connection>(*this, std::move(socket))->Start();
    Accept();
  });
}

void Server::Impl::OutOfDescriptors() {
  constexpr size_t kShedAtOnce = 16;
  const auto now = Clock::now();
  if (!descriptors_told || now - *descriptors_told >= std::chrono::minutes(1)) {
    descriptors_told = now;
    LogMessage("out of file descriptors: new connections wait, the oldest idle ones are closed "
               "(raise the limit: LimitNOFILE= in the unit, or ulimit -n)");
  }
  ShedIdle(kShedAtOnce);
  accept_pause = std::clamp(accept_pause * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  accept_retry->expires_after(accept_pause);
  accept_retry->async_wait([this](beast::error_code ec) {
    if (!ec && acceptor.is_open()) Accept();
  });
}

void Server::Impl::ShedIdle(size_t count) {
  std::vector<std::shared_ptr<Connection>> shed;
  {
    std::lock_guard lock(idle_mutex);
    for (auto it = idle.begin(); it != idle.end() && shed.size() < count;) {
      if (auto connection = it->second.lock()) shed.push_back(std::move(connection));
      it = idle.erase(it);
    }
  }
  for (auto& connection : shed) connection->Shed();
}

Server::Server(const Settings& settings, std::string root, SessionStore& sessions)
    : impl_(std::make_unique<Impl>(settings, std::move(root), sessions)) {}

void Server::Reload(const Settings& settings) { impl_->live.store(std::make_shared<const Settings>(settings)); }

Server::~Server() = default;

int Server::port() const { return impl_->acceptor.local_endpoint().port(); }

Result Server::Start() {
  Impl& s = *impl_;
  beast::error_code ec;
  auto address = asio::ip::make_address(s.settings.bind, ec);
  if (ec) return Result::Failed("not an address to listen on: " + s.settings.bind);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(s.settings.port));
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string why = "cannot listen on " + s.settings.bind + ":" + std::to_string(s.settings.port) + ": " + ec.message();
    if (ec == asio::error::address_in_use) {
      why += "; another program listens there: choose another port with --port N (0: any free port), or PORT=N "
             "for scripts/run";
    }
    return Result::Failed(std::move(why));
  }
  if (Result loaded = s.site.Load(s.settings, s.root, s.cache, s.env); !loaded.ok()) return loaded;
  s.pages = std::make_unique<PageThreads>(s.settings.threads, s.settings.stack_bytes);
  if (s.site.WatchesSessions()) {
    s.env.sessions->KeepEnded();
    s.sweep = std::make_unique<asio::steady_timer>(s.io);
    s.Sweep();
  }
  s.accept_retry = std::make_unique<asio::steady_timer>(s.io);
  s.Accept();
  unsigned io_threads = std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
  for (unsigned i = 0; i < io_threads; ++i) s.io_threads.emplace_back([&s] { s.io.run(); });
  return Result();
}

bool Server::Stop() {
  Impl& s = *impl_;
  s.draining = true;
  auto deadline = Clock::now() + s.live.load()->stop_deadline;
  while (s.busy.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool clean = true;
  if (s.busy.load() > 0) {
    LogMessage(std::to_string(s.busy.load()) + " pages still running at the deadline; ending them", LogLevel::kWarning);
    s.ending = true;
    s.running.AbortAll(RunControl::Stop::kStopped);
    auto grace = Clock::now() + kStopGrace;
    while (s.busy.load() > 0 && Clock::now() < grace) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clean = s.busy.load() == 0;
  }
  beast::error_code ec;
  s.acceptor.close(ec);
  if (s.sweep) s.sweep->cancel();
  s.io.stop();
  for (std::thread& t : s.io_threads) t.join();
  s.io_threads.clear();
  if (!clean) return false;
  // What runs now are Session_OnEnd events of sessions that have just expired, and more may
  // wait for a page thread: they end with the host rather than hold its exit, and before
  // Application_OnEnd, which would wait for a thread behind them. It runs after those
  // queued before it, each ended as it started.
  s.running.Close(RunControl::Stop::kStopped);
  s.pages->RunAndWait([&s] {
    s.running.Reopen();
    RunApplicationEnd(s.env);
  });
  // Events that another thread started beside it.
  s.running.Close(RunControl::Stop::kStopped);
  s.pages.reset();
  return true;
}

}  // namespace dorvak::host

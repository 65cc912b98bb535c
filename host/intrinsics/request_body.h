// A request's body behind a read-ahead buffer, so that BinaryRead can ask for any count
// without costing two system calls per small read; optionally throttled (for demos and
// tests). The server's read blocks until it has every byte it was asked for, so the
// read-ahead adapts: it grows while the client keeps the buffer full and shrinks to what
// the page needs when the client is slow, so that a slow upload still shows progress
// every chunk. Time spent waiting for the client is counted, so that a page's script timeout
// leaves it out.
#ifndef DORVAK_HOST_HTTP_REQUEST_BODY_H_
#define DORVAK_HOST_HTTP_REQUEST_BODY_H_

#include <chrono>
#include <vector>

#include "host/http/exchange.h"

namespace dorvak::host {

class RequestBody {
 public:
  static constexpr size_t kReadAhead = 128 * 1024;
  static constexpr size_t kFirstReadAhead = 16 * 1024;

  RequestBody(BodySource& source, int64_t length, int64_t throttle_bytes_per_second);

  int64_t length() const { return length_; }
  int64_t delivered() const { return delivered_; }
  // Up to `size` bytes, fewer only at the end of the body or when the client stalls.
  size_t Read(char* out, size_t size);
  // The whole remaining body (for url-encoded forms), at most `limit` bytes.
  std::string ReadRest(size_t limit);
  std::chrono::steady_clock::duration waited() const { return waited_; }
  bool used() const { return used_; }

 private:
  bool Fill(size_t needed);

  BodySource& source_;
  int64_t length_;
  int64_t throttle_;
  int64_t fetched_ = 0;    // from the client
  int64_t delivered_ = 0;  // to the page
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t ahead_ = kFirstReadAhead;
  bool continued_ = false;
  bool used_ = false;
  bool stalled_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration waited_{0};
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_REQUEST_BODY_H_

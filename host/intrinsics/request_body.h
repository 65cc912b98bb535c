// A request's body as the page reads it: straight from the connection into the caller's
// memory, each read returning as soon as the bytes asked for (or the rest of the body)
// have arrived, never waiting for more; optionally throttled (for demos and tests). A
// client that sends nothing for the read timeout, that sends slower than the minimum rate
// (averaged over the time spent waiting for it, a window at a time), or that goes, ends
// the body short, and so does a page that must stop. Time spent waiting for the client
// goes to the run control, so that a page's script timeout leaves it out. While a read
// waits, the page's turn at its session is paused, so that another page of the session (a
// progress poll) runs meanwhile, and its thread's run slot is given back (see RunSlot), so
// that a slow client holds no share of the threads that run pages. A reader that names a
// window for the rest of the body has the client read in large pieces straight into it,
// and its reads from there take no turns and no looks at the clock.
#ifndef DORVAK_HOST_INTRINSICS_REQUEST_BODY_H_
#define DORVAK_HOST_INTRINSICS_REQUEST_BODY_H_

#include <chrono>
#include <string>

#include "host/http/exchange.h"
#include "host/intrinsics/run_control.h"
#include "host/session/session_store.h"

namespace dorvak::host {

// The share of the page pool's running capacity that the calling thread holds. A page that
// must wait for its client gives it back for the wait and takes one again before its script
// runs on; the pool runs other pages meanwhile (on other threads: a page never changes
// thread, so its thread-local state stays its own).
class RunSlot {
 public:
  virtual void Release() = 0;
  // Waits for a slot; a page coming back from a wait goes ahead of pages not yet begun.
  virtual void Retake() = 0;

  // Makes `slot` the calling thread's: its pool's, for the pool's own threads.
  static void SetForThisThread(RunSlot* slot);

 protected:
  ~RunSlot() = default;
};

// Gives the calling thread's run slot back from its construction to its end (nothing on a
// thread outside a pool, or one that has given it back already).
class WaitOffSlot {
 public:
  WaitOffSlot();
  ~WaitOffSlot();
  WaitOffSlot(const WaitOffSlot&) = delete;
  WaitOffSlot& operator=(const WaitOffSlot&) = delete;

 private:
  RunSlot* slot_;
};

struct BodyPace {
  int64_t throttle = 0;  // bytes per second the page reads at most; 0: as fast as they come
  std::chrono::milliseconds read_timeout{30000};
  int64_t min_rate = 0;  // bytes per second the client must keep up; 0: no minimum
  std::chrono::milliseconds rate_window{20000};
};

class RequestBody {
 public:
  RequestBody(BodySource& source, int64_t length, const BodyPace& pace, RunControl& control);

  int64_t length() const { return length_; }
  int64_t remaining() const { return length_ - delivered_; }
  // Up to `size` bytes into `out`; fewer only at the end of the body or when it ended short.
  size_t Read(char* out, size_t size);
  // The body's next `size` bytes go to `window` (see asp::RequestReadInto::SetReadWindow):
  // a read into the window's next place that must go to the client takes what has come,
  // up to the window's end, and the reads after it find their bytes there. Null ends the
  // window; what it holds ahead of the reads is kept for them.
  void SetWindow(char* window, size_t size);
  // The whole remaining body (for url-encoded forms), at most `limit` bytes.
  std::string ReadRest(size_t limit);
  bool ClientConnected() { return source_.ClientConnected(); }
  // The page's turn at its session, paused while a read lasts; null: none.
  void set_turn(SessionTurn* turn) { turn_ = turn; }

 private:
  // Bytes taken from the client ahead of the reads, into `out` (where they are not there
  // already): how many.
  size_t TakeAhead(char* out, size_t size);
  // From the client, with the page's turn at its session paused: at least `need` bytes
  // (fewer only when the body ended short), and what has come besides up to `room`.
  size_t ReadSource(char* out, size_t need, size_t room);
  size_t ReadPaused(char* out, size_t need, size_t room);

  BodySource& source_;
  const int64_t length_;
  const BodyPace pace_;
  RunControl& control_;
  SessionTurn* turn_ = nullptr;
  int64_t delivered_ = 0;
  int64_t taken_ = 0;  // from the client: what was delivered and what is ahead of it
  // The window, and the body offsets of its first byte and past its last.
  char* window_ = nullptr;
  int64_t window_start_ = 0;
  int64_t window_end_ = 0;
  // What a window that ended held ahead of the reads, from its first byte not yet read.
  std::string ahead_;
  size_t ahead_at_ = 0;
  // The current window of the minimum rate: time spent waiting for the client, and what
  // arrived meanwhile.
  RunControl::Clock::duration window_waited_{};
  int64_t window_bytes_ = 0;
  bool used_ = false;
  bool ended_short_ = false;
  RunControl::Clock::time_point started_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_REQUEST_BODY_H_

// One run of one page. A PageRun owns everything the run needs: the run control, the
// request's body reader, the state the intrinsics share, the intrinsics and the scripting
// context; the engine's global environment lives for the length of Run. Its destructor
// gives every object OnEndPage and detaches the intrinsics, however the run ended.
#ifndef DORVAK_HOST_EXECUTOR_PAGE_RUN_H_
#define DORVAK_HOST_EXECUTOR_PAGE_RUN_H_

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/engines/engine.h"
#include "host/pages/global_asa.h"
#include "host/http/exchange.h"
#include "host/intrinsics/intrinsics.h"
#include "host/ops/settings.h"
#include "host/ops/result.h"
#include "host/pages/page_cache.h"
#include "host/session/session_store.h"

namespace dorvak::host {

// The run controls of the pages running now, so that a stop can end them. Kept in shards
// by address, each with its lock: every page adds itself and goes, and one lock for all
// of them made the page threads queue for it.
class RunningPages {
 public:
  void Add(RunControl* control);
  void Remove(RunControl* control);
  void AbortAll(RunControl::Stop why);
  // AbortAll, and every page added later ends at once for the same reason, until Reopen:
  // for the host's stop, after which an event that a sweep queued must not run on.
  void Close(RunControl::Stop why);
  void Reopen();

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    std::mutex mutex;
    std::set<RunControl*> controls;
  };
  Shard& ShardOf(RunControl* control);

  std::array<Shard, kShards> shards_;
  std::atomic<int> closed_{static_cast<int>(RunControl::Stop::kNone)};  // Close's reason
};

struct PageEnvironment {
  const Settings* settings;
  SessionStore* sessions;
  ApplicationState* application;
  PageCache* cache;
  RunningPages* running;  // may be null
  std::string root;       // real path, no trailing "/"
  const GlobalAsa* global = nullptr;   // the site's global.asa, if it has one
  SharedObjects* shared = nullptr;     // its objects; set with `global`
};

class PageRun final : public PageScope {
 public:
  // `physical_path` is the page's real path inside the root; `url_path` its URL path.
  // `session`, when given, is the page's session instead of the one its cookie names.
  PageRun(const PageEnvironment& env, Exchange& exchange, std::string physical_path, std::string url_path,
          std::shared_ptr<Session> session = nullptr);
  ~PageRun();
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  HttpResponse Run();
  // The session's end (Session_OnEnd, then its objects go), for a session that has expired
  // or was abandoned.
  void EndSession();
  // Application_OnEnd, when the host stops.
  void EndApplication();
  // How much of the body the page left unread.
  int64_t BodyLeft() const { return body_.remaining(); }
  // The session's identifier, for the log; empty when the store failed.
  const std::string& SessionId() const { return state_.session->id(); }

  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  void WriteLiteral(size_t index) override;
  void WriteValue(const Variant& value) override;
  RunControl& control() override { return control_; }
  Long* locale() override { return &state_.lcid; }

 private:
  // The steps of Run, in order.
  // Application_OnStart, for the site's first page.
  std::optional<PageError> StartApplication();
  // The page's compiled program, into compiled_ (null when it does not compile).
  std::optional<PageError> CompilePage();
  // Session_OnStart, for a session this request made.
  std::optional<PageError> StartSession();
  // The code page and locale: the page's, else those its session chose.
  void TakeSessionChoices();
  // The page's objects, its other language's module and its program, to their end.
  std::optional<PageError> RunScript();
  // After the script, whatever ended it: an abandoned session's end, OnEndPage for the
  // objects, the session's writes sent and its turn given back.
  void EndPage();
  // The answer for how the page ended: as it wrote it, the error, or the stop's.
  HttpResponse Answer(std::optional<PageError> error);
  // Whether nothing (Response.End, the timeout, the host's stop) has ended the page.
  bool Running() const;

  // The session that the request's cookie names (or a new one) and the page's turn at it;
  // none for a page that declares EnableSessionState=False.
  void OpenSession(bool wanted_by_page);
  // Gives the session's turn back (after its writes were sent).
  void EndTurn();
  // OnEndPage for every object that got OnStartPage, once.
  void EndObjects();
  // The intrinsics and global.asa's objects, once.
  void MakeGlobals();
  // The page's own <object> tags and global.asa's objects, as a program of `page` has them
  // after the intrinsics among its globals.
  std::vector<std::pair<std::string, Ref<Dispatch>>> ObjectGlobals(const CompiledPage& page);
  // An event of global.asa, under a run control of its own.
  std::optional<PageError> RunEvent(std::string_view name);
  // The answer's status and headers as the page set them.
  HttpResponse Head();
  HttpResponse Response();
  // Sends the head, the first time, and what the output holds (Response.Flush).
  void Flush();
  // Ends an answer that went out as the page ran; `failure`, when there is one, is said at
  // its end, since the status has gone.
  HttpResponse EndStream(const std::string* failure);
  // Server.Execute: the page at a URL path of the site, run here to its end.
  void ExecutePage(const std::string& url_path);
  // The error page, when the host names one, for the error that ended the page; false when
  // there is none or it failed too (the host's own answer follows then).
  bool RunErrorPage(const PageError& error);

  const PageEnvironment& env_;
  Exchange& exchange_;
  RunControl control_;
  RequestBody body_;
  PageState state_;
  std::unique_ptr<SessionTurn> turn_;  // after state_, whose session outlives it
  std::shared_ptr<const CompiledPage> compiled_;
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  std::unique_ptr<Module> module_;  // the page's code in its other language, while it runs
  // The intrinsics under their names (kPageGlobals), for pages that Server.Execute runs.
  std::vector<std::pair<std::string, Ref<Dispatch>>> intrinsics_;
  int nested_ = 0;  // pages of Server.Execute running now
  std::optional<PageError> inner_error_;  // where a page that Server.Execute ran failed
  bool ended_objects_ = false;
  bool chunked_ = false;      // how a streamed answer is framed
  bool client_gone_ = false;  // a streamed send failed: the rest is dropped
  size_t streamed_ = 0;       // body bytes sent so far
};

// The site's global.asa and the objects it declares, loaded once when the host starts.
struct SiteGlobals {
  std::unique_ptr<GlobalAsa> global;
  std::unique_ptr<SharedObjects> shared;
  // Reads global.asa, if the site has one, into `env` and `cache`; failed, with the reason
  // naming its line, when it does not compile.
  Result Load(const Settings& settings, const std::string& root, PageCache& cache, PageEnvironment& env);
  // Whether ended sessions matter: for Session_OnEnd, or for their objects.
  bool WatchesSessions() const;
};

// Session_OnEnd for a session that ended by itself, on the calling thread.
void RunSessionEnd(const PageEnvironment& env, std::shared_ptr<Session> session);
// Application_OnEnd, if the application started, on the calling thread.
void RunApplicationEnd(const PageEnvironment& env);

// A page's answer; the run ends before this returns.
HttpResponse RunPage(const PageEnvironment& env, Exchange& exchange, const std::string& physical_path,
                     const std::string& url_path);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_EXECUTOR_PAGE_RUN_H_

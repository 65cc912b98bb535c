// What one running page's intrinsics share: its request and body, its session, the
// response it builds, the objects it created (which get OnEndPage) and its run control.
// The page run owns it; every intrinsic object holds a plain pointer to it, which the run
// takes back (Detach) before it ends, so that an object that outlives its page fails
// cleanly instead of reaching freed memory.
#ifndef DORVAK_HOST_INTRINSICS_PAGE_STATE_H_
#define DORVAK_HOST_INTRINSICS_PAGE_STATE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/http/exchange.h"
#include "host/http/set_cookie.h"
#include "host/intrinsics/application.h"
#include "host/intrinsics/request_body.h"
#include "host/intrinsics/run_control.h"
#include "host/intrinsics/static_objects.h"
#include "host/ops/settings.h"
#include "host/session/session_store.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host {

class PageBound;

// A script error as the error page reads it (Server.GetLastError).
struct ScriptFault {
  Long number = 0;  // as an HRESULT: 0x800A0000 + the language's error number
  Text category;    // "VBScript runtime", "VBScript compilation", "JScript runtime"...
  Text description;
  Text file;        // the URL path of the page or include
  Long line = 0;
  Long column = -1;  // not known
  Text source;       // the line's text
};

struct PageState {
  PageState() = default;
  PageState(const PageState&) = delete;
  PageState& operator=(const PageState&) = delete;
  ~PageState() { DetachAll(); }

  const Settings* settings = nullptr;
  const HttpRequest* request = nullptr;
  RequestBody* body = nullptr;
  RunControl* control = nullptr;
  SessionStore* sessions = nullptr;
  ApplicationState* application = nullptr;
  std::shared_ptr<Session> session;
  bool session_is_new = false;
  SessionTurn* turn = nullptr;  // the page's turn at its session; null: none

  int code_page = 0;
  // The page (or its session) chose its code page: the directive, a byte-order mark,
  // Response.CodePage or Session.CodePage. Then its answer names its charset.
  bool code_page_chosen = false;
  std::string root;           // the site's real path, without a trailing "/"
  std::string url_path;       // the page's URL path
  std::string physical_path;  // the page's file
  std::string running_url;    // the page running now: this one, or one it runs with Server.Execute

  std::string output;  // encoded in the page's code page
  int status = 200;
  std::string status_text = "200 OK";
  std::string content_type = "text/html";
  std::optional<std::string> charset;  // none: the page's code page
  Headers headers;
  std::vector<CookieOut> cookies;
  std::optional<double> expires;  // Response.Expires(Absolute), a local date serial
  std::string cache_control;      // Response.CacheControl; empty: "private"
  Long lcid = 1033;
  std::string log_note;  // Response.AppendToLog, for the access log

  // Response.Buffer: False sends each write to the client as it is made. Once the head
  // has gone out, nothing may change it.
  bool buffer = true;
  bool head_sent = false;
  // Sends the head (the first time) and what the output holds; unset where the exchange
  // cannot stream, and then everything is buffered.
  std::function<void()> flush;
  // After output was added: sent at once when the page does not buffer.
  void Wrote() {
    if (!buffer && flush) flush();
  }
  // Raises unless the head can still change.
  void HeadersOpen() const;
  // The code page of what the page writes from now on; raises for one the host lacks.
  static void CheckCodePage(Long cp);
  void SetCodePage(Long cp) {
    CheckCodePage(cp);
    code_page = static_cast<int>(cp);
    code_page_chosen = true;
  }

  // Server.Execute: runs the page at a URL path of the site here, with these intrinsics.
  std::function<void(const std::string& url_path)> execute;
  // Server.MapPath: the file path of a site path, its names as on disk as far as they
  // exist (matched without regard to case); unset, the path as given under the root.
  std::function<std::string(const std::string& url_path)> map_path;
  std::optional<ScriptFault> last_error;  // on the error page: what ended the page

  enum class BodyUse { kNone, kBinaryRead, kForm } body_use = BodyUse::kNone;

  std::vector<Ref<Dispatch>> page_objects;  // objects with OnStartPage, for OnEndPage
  // global.asa's objects as this page reaches them (each made or found on first use).
  struct StaticObject {
    std::string id;
    bool session;
    Ref<Dispatch> object;
  };
  std::vector<StaticObject> static_objects;
  SharedObjects* shared_objects = nullptr;
  Ref<Dispatch> scripting_context;

  void Bind(PageBound* object) { bound_.push_back(object); }
  void Unbind(PageBound* object);
  // Every bound object lets go of this state; their later calls fail.
  void DetachAll();

 private:
  std::vector<PageBound*> bound_;
};

// The base of the intrinsic objects: the page they belong to, while it runs.
class PageBound {
 public:
  PageBound(const PageBound&) = delete;
  PageBound& operator=(const PageBound&) = delete;

 protected:
  explicit PageBound(PageState& page) : page_(&page) { page.Bind(this); }
  ~PageBound() {
    if (page_ != nullptr) page_->Unbind(this);
  }
  // The page, or the failure 91 once it has ended.
  PageState& page() const;

 private:
  friend struct PageState;
  PageState* page_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_PAGE_STATE_H_

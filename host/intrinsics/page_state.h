// Everything one running page owns: its request and body, its session, the response it
// builds, the objects it created (which get OnEndPage) and its run control.
#ifndef DORVAK_HOST_INTRINSICS_PAGE_CONTEXT_H_
#define DORVAK_HOST_INTRINSICS_PAGE_CONTEXT_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/http/exchange.h"
#include "host/http/request_body.h"
#include "host/script/bridge.h"
#include "host/session/session_store.h"
#include "host/settings.h"

namespace dorvak::host {

struct PageContext {
  const Settings* settings = nullptr;
  Exchange* exchange = nullptr;
  std::unique_ptr<RequestBody> body;
  SessionStore* sessions = nullptr;
  std::shared_ptr<Session> session;
  bool session_is_new = false;

  int code_page = 0;
  std::string root;           // the site's real path, without a trailing "/"
  std::string url_path;       // the page's URL path
  std::string physical_path;  // the page's file

  std::string output;  // encoded in the page's code page
  int status = 200;
  std::string status_text = "200 OK";
  std::string content_type = "text/html";
  std::optional<std::string> charset;  // none: the page's code page
  Headers headers;

  enum class BodyUse { kNone, kBinaryRead, kForm } body_use = BodyUse::kNone;
  std::optional<std::vector<std::pair<Text, Text>>> form;

  script::RunControl control;
  std::vector<Ref<Dispatch>> page_objects;  // objects with OnStartPage, for OnEndPage
  Ref<Dispatch> scripting_context;
  bool finished = false;  // the page is over; late calls fail
};

// Fails with a clear text once the page is over.
void CheckLive(const PageContext& page);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_PAGE_CONTEXT_H_

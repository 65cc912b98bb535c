// Running a page.
#include "host/executor/page_run.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "host/engines/exports.h"
#include "host/http/encoding.h"
#include "host/http/error_response.h"
#include "host/ops/log.h"
#include "platform/automation/dates.h"

namespace dorvak::host {

namespace {

// An HTTP date for a local date serial.
std::string HttpDate(double serial) {
  DateParts p = PartsOf(serial);
  struct tm local {};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char text[64];
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// One Set-Cookie value: name and value (or keys) URL-encoded in the page's code page.
std::string SetCookie(const CookieOut& c, int code_page) {
  std::string out = UrlEncode(EncodeText(c.name, code_page)) + "=";
  if (c.keys.empty()) {
    out += UrlEncode(EncodeText(c.value, code_page));
  } else {
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (i > 0) out += "&";
      out += UrlEncode(EncodeText(c.keys[i].first, code_page)) + "=" + UrlEncode(EncodeText(c.keys[i].second, code_page));
    }
  }
  if (c.expires) out += "; expires=" + HttpDate(*c.expires);
  if (!c.domain.empty()) out += "; domain=" + ToUtf8(c.domain);
  if (!c.path.empty()) out += "; path=" + ToUtf8(c.path);
  if (c.secure) out += "; secure";
  if (c.http_only) out += "; HttpOnly";
  return out;
}

std::string Describe(const PageError& e) {
  return e.where.file + ", line " + std::to_string(e.where.line) + ": " + e.what();
}

}  // namespace

void RunningPages::Add(RunControl* control) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_.insert(control);
}

void RunningPages::Remove(RunControl* control) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_.erase(control);
}

void RunningPages::AbortAll(RunControl::Stop why) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (RunControl* control : controls_) control->Abort(why);
}

PageRun::PageRun(const PageEnvironment& env, Exchange& exchange, std::string physical_path, std::string url_path)
    : env_(env), exchange_(exchange), control_(env.settings->script_timeout),
      body_(exchange.body(), exchange.request().content_length,
            BodyPace{env.settings->throttle_body, env.settings->read_timeout, env.settings->min_body_rate,
                     env.settings->body_rate_window},
            control_) {
  const HttpRequest& request = exchange.request();
  state_.settings = env.settings;
  state_.request = &request;
  state_.body = &body_;
  state_.control = &control_;
  state_.sessions = env.sessions;
  state_.application = env.application;
  state_.root = env.root;
  state_.url_path = std::move(url_path);
  state_.physical_path = std::move(physical_path);
  if (env_.running != nullptr) env_.running->Add(&control_);

  // The session: a known, live identifier from the cookie, or a new one.
  std::string wanted;
  for (const auto& [name, value] : CookiePairs(HeaderValue(request.headers, "Cookie"))) {
    if (name == kSessionCookie) {
      wanted = value;
      break;
    }
  }
  // A store that fails here fails only the pages that touch the session.
  try {
    state_.session = wanted.empty() ? nullptr : env.sessions->Find(wanted);
    if (!state_.session) {
      state_.session = env.sessions->Create();
      state_.session_is_new = true;
    }
  } catch (...) {
    Failure why = CurrentFailure();
    LogMessage(state_.url_path + ": " + ToUtf8(why.Description));
    state_.session = UnavailableSession(std::move(why));
  }
}

PageRun::~PageRun() {
  EndObjects();
  if (state_.application != nullptr) state_.application->Release(&state_);
  if (env_.running != nullptr) env_.running->Remove(&control_);
}

void PageRun::WriteLiteral(size_t index) {
  const std::vector<std::string>& literals = compiled_->page.literals;
  if (index < literals.size()) state_.output += literals[index];
}

void PageRun::WriteValue(const Variant& value) {
  const Variant& v = value.Deref();
  Text text;
  if (v.type() == VarType::kObject && v.dispatch_value() != nullptr) {
    text = DefaultValue(v.dispatch_value()).ToText();
  } else if (!v.IsNull() && !v.IsEmpty()) {
    text = v.ToText();
  }
  state_.output += EncodeText(text, state_.code_page);
}

void PageRun::EndObjects() {
  if (ended_objects_) return;
  ended_objects_ = true;
  for (Ref<Dispatch>& object : state_.page_objects) {
    try {
      Text names[1] = {u"OnEndPage"};
      DispId id = kDispIdUnknown;
      if (Succeeded(object->GetIDsOfNames(names, &id))) InvokeOrThrow(object.get(), id, kDispatchMethod, {});
    } catch (...) {
      Failure f = CurrentFailure();
      LogMessage(state_.url_path + ": OnEndPage failed: " + std::to_string(f.Number) + " " + ToUtf8(f.Description));
    }
  }
  state_.page_objects.clear();
  state_.scripting_context.Reset();
}

HttpResponse PageRun::Run() {
  const HttpRequest& request = exchange_.request();
  try {
    compiled_ = env_.cache->Get(env_.root, state_.physical_path, env_.settings->code_page,
                                env_.settings->default_language);
  } catch (const PageError& e) {
    std::string details = Describe(e);
    LogMessage("page error: " + details);
    return ErrorResponse(request, 500, details);
  }
  state_.code_page = compiled_->page.code_page;

  Intrinsics intrinsics = MakeIntrinsics(state_);
  const Ref<Dispatch>* objects[] = {&intrinsics.response, &intrinsics.request, &intrinsics.server, &intrinsics.session,
                                    &intrinsics.application};
  for (size_t i = 0; i < kPageGlobals.size(); ++i) globals_.emplace_back(kPageGlobals[i], *objects[i]);

  control_.Start();
  std::optional<PageError> error;
  if (compiled_->foreign_engine != nullptr) {
    // The other language's blocks run first; their procedures are the page's globals.
    try {
      module_ = compiled_->foreign_engine->Open(*compiled_->foreign_program, *this);
      Ref<Dispatch> table = module_->Object();
      for (const std::string& name : compiled_->foreign_exports) globals_.emplace_back(name, MakeExportedProcedure(table, name));
    } catch (const PageError& e) {
      error = e;
    }
  }
  if (!error) error = compiled_->engine->Run(*compiled_->program, *this);
  globals_.clear();
  module_.reset();
  // Objects get OnEndPage also when the script failed or called Response.End.
  EndObjects();
  // What the store held back is sent before the answer, so that the next request, on
  // any host, reads it.
  try {
    if (state_.session->abandoned()) {
      env_.sessions->Drop(state_.session->id());
    } else {
      state_.session->Flush();
    }
  } catch (...) {
    LogMessage(state_.url_path + ": " + ToUtf8(CurrentFailure().Description));
  }

  switch (control_.reason()) {
    case RunControl::Stop::kEnded: error.reset(); break;
    case RunControl::Stop::kStopped: {
      HttpResponse r = ErrorResponse(request, 503, "the server stopped while the page ran");
      r.headers.emplace_back("Retry-After", "5");
      r.close = true;
      return r;
    }
    case RunControl::Stop::kTimedOut:
      if (error) {
        *error = PageError(error->where, "the page ran longer than its script timeout (" +
                                             std::to_string(control_.timeout().count()) + " seconds)");
      }
      break;
    case RunControl::Stop::kNone: break;
  }
  if (error) {
    std::string details = Describe(*error);
    LogMessage("script error: " + details);
    return ErrorResponse(request, 500, details);
  }
  return Response();
}

HttpResponse PageRun::Response() {
  HttpResponse response;
  response.status = state_.status;
  size_t space = state_.status_text.find(' ');
  response.reason = space == std::string::npos ? ReasonPhrase(state_.status) : state_.status_text.substr(space + 1);
  std::string type = state_.content_type;
  std::string charset = state_.charset.value_or(CharsetName(state_.code_page));
  bool textual = type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
                 type.find("javascript") != std::string::npos || type.find("xml") != std::string::npos;
  if (textual && !charset.empty() && type.find("charset") == std::string::npos) type += "; charset=" + charset;
  response.headers.emplace_back("Content-Type", type);
  bool cache_set = std::any_of(state_.headers.begin(), state_.headers.end(),
                               [](const auto& h) { return strcasecmp(h.first.c_str(), "Cache-Control") == 0; });
  if (!cache_set) {
    response.headers.emplace_back("Cache-Control", state_.cache_control.empty() ? "private" : state_.cache_control);
  }
  if (state_.expires) response.headers.emplace_back("Expires", HttpDate(*state_.expires));
  for (const CookieOut& c : state_.cookies) response.headers.emplace_back("Set-Cookie", SetCookie(c, state_.code_page));
  if (state_.session_is_new && !state_.session->abandoned()) {
    response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + state_.session->id() +
                                                    "; Path=/; HttpOnly; SameSite=Lax");
  }
  for (const auto& h : state_.headers) response.headers.push_back(h);
  response.body = std::move(state_.output);
  return response;
}

HttpResponse RunPage(const PageEnvironment& env, Exchange& exchange, const std::string& physical_path,
                     const std::string& url_path) {
  PageRun run(env, exchange, physical_path, url_path);
  return run.Run();
}

}  // namespace dorvak::host

// Running a page.
#include "host/executor/page_run.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "host/engines/exports.h"
#include "host/executor/page_memory.h"
#include "host/http/encoding.h"
#include "host/http/error_response.h"
#include "host/http/set_cookie.h"
#include "host/http/url_path.h"
#include "host/ops/log.h"
#include "host/pages/site_index.h"
#include "host/pages/route.h"

namespace dorvak::host {

namespace {

std::string Describe(const PageError& e) {
  return e.where.file + ", line " + std::to_string(e.where.line) + ": " + e.what();
}

// A page's error in the log: `what` and the whole message, and its fields as they are.
void LogPageError(const std::string& what, const PageError& e) {
  LogMessage(what + ": " + Describe(e), LogLevel::kError, ErrorFields{e.category, e.number, e.where.file, e.where.line});
}

// A value written into the page's output: an object writes its default member.
void AppendValue(PageState& state, const Variant& value) {
  const Variant& v = value.Deref();
  Text text;
  if (v.type() == VarType::kObject && v.dispatch_value() != nullptr) {
    text = DefaultValue(v.dispatch_value()).ToText();
  } else if (!v.IsNull() && !v.IsEmpty()) {
    text = v.ToText();
  }
  state.output += EncodeText(text, state.code_page);
  state.Wrote();
}

// A page's error as the error page reads it (Server.GetLastError), with the text of its
// line as the page's file holds it.
ScriptFault FaultOf(const PageError& e, const std::string& root) {
  ScriptFault f;
  f.number = e.number;
  f.category = FromUtf8(e.category);
  f.description = FromUtf8(e.description);
  f.file = FromUtf8(e.where.file);
  f.line = e.where.line;
  std::ifstream in(root + e.where.file);
  std::string line;
  for (int n = 1; n <= e.where.line && std::getline(in, line); ++n) {
  }
  if (in && line.size() <= 1024) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    f.source = FromUtf8(line);
  }
  return f;
}

// The page's code in its other language, when it has some: its blocks run first, and its
// procedures join `globals` as the page's own code calls them; the error of its top-level
// code, if any.
std::optional<PageError> OpenForeignModule(const CompiledPage& page, PageScope& scope,
                                           std::vector<std::pair<std::string, Ref<Dispatch>>>& globals,
                                           std::unique_ptr<Module>& module) {
  if (page.foreign_engine == nullptr) return std::nullopt;
  try {
    module = page.foreign_engine->Open(*page.foreign_program, scope);
  } catch (const PageError& e) {
    return e;
  }
  Ref<Dispatch> table = module->Object();
  for (const std::string& name : page.foreign_exports) globals.emplace_back(name, MakeExportedProcedure(table, name));
  return std::nullopt;
}

// A page that Server.Execute runs: its own program and literals, the caller's intrinsics
// and output.
class NestedPage final : public PageScope {
 public:
  NestedPage(PageState& state, RunControl& control, const CompiledPage& page,
             std::vector<std::pair<std::string, Ref<Dispatch>>> globals)
      : state_(state), control_(control), page_(page), globals_(std::move(globals)) {}

  std::optional<PageError> Run() {
    std::optional<PageError> error = OpenForeignModule(page_, *this, globals_, module_);
    if (!error) error = page_.engine->Run(*page_.program, *this);
    module_.reset();
    return error;
  }

  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  void WriteLiteral(size_t index) override {
    if (index < page_.page.literals.size()) state_.output += page_.page.literals[index];
    state_.Wrote();
  }
  void WriteValue(const Variant& value) override { AppendValue(state_, value); }
  RunControl& control() override { return control_; }
  Long* locale() override { return &state_.lcid; }

 private:
  PageState& state_;
  RunControl& control_;
  const CompiledPage& page_;
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  std::unique_ptr<Module> module_;
};

// An event of global.asa: the intrinsics and its objects; its output, if any, joins the
// page's (Session_OnStart may write, or redirect).
class EventScope final : public PageScope {
 public:
  EventScope(PageState& state, std::chrono::seconds timeout, std::vector<std::pair<std::string, Ref<Dispatch>>> globals)
      : state_(state), control_(timeout), globals_(std::move(globals)), caller_(state.control) {
    state_.control = &control_;
    control_.Start();
  }
  ~EventScope() { state_.control = caller_; }

  const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() override { return globals_; }
  void WriteLiteral(size_t) override {}
  void WriteValue(const Variant& value) override { AppendValue(state_, value); }
  RunControl& control() override { return control_; }
  Long* locale() override { return &state_.lcid; }

 private:
  PageState& state_;
  RunControl control_;
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals_;
  RunControl* caller_;
};

// A request for the events that run outside any request.
class NoExchange final : public Exchange {
 public:
  NoExchange() { request_.method = "GET"; request_.path = "/global.asa"; }
  const HttpRequest& request() const override { return request_; }
  BodySource& body() override { return body_; }

 private:
  class NoBody final : public BodySource {
   public:
    ptrdiff_t ReadSome(char*, size_t, std::chrono::milliseconds) override { return -1; }
  };
  HttpRequest request_;
  NoBody body_;
};

}  // namespace

RunningPages::Shard& RunningPages::ShardOf(RunControl* control) {
  // A page's run control sits at the same place of each page thread's stack: only high
  // bits tell two threads' apart, and a multiplicative hash brings them down.
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(control)) * 0x9E3779B97F4A7C15ull;
  return shards_[(mixed >> 32) % kShards];
}

void RunningPages::Add(RunControl* control) {
  Shard& shard = ShardOf(control);
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.controls.insert(control);
  }
  // Set before Close walks the shards: a control it did not find there sees it here.
  if (int why = closed_.load(); why != static_cast<int>(RunControl::Stop::kNone)) {
    control->Abort(static_cast<RunControl::Stop>(why));
  }
}

void RunningPages::Remove(RunControl* control) {
  Shard& shard = ShardOf(control);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.controls.erase(control);
}

void RunningPages::AbortAll(RunControl::Stop why) {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (RunControl* control : shard.controls) control->Abort(why);
  }
}

void RunningPages::Close(RunControl::Stop why) {
  closed_.store(static_cast<int>(why));
  AbortAll(why);
}

void RunningPages::Reopen() { closed_.store(static_cast<int>(RunControl::Stop::kNone)); }

PageRun::PageRun(const PageEnvironment& env, Exchange& exchange, std::string physical_path, std::string url_path,
                 std::shared_ptr<Session> session)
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
  state_.running_url = state_.url_path;
  state_.physical_path = std::move(physical_path);
  if (env_.running != nullptr) env_.running->Add(&control_);
  if (exchange.CanStream()) state_.flush = [this] { Flush(); };
  state_.execute = [this](const std::string& url) { ExecutePage(url); };
  state_.map_path = [root = env.root](const std::string& url) {
    bool leaves = false;
    return SiteIndex::Of(root).OnDisk(PathSegments(url, &leaves));
  };
  state_.shared_objects = env.shared;
  if (session) {
    state_.session = std::move(session);
    return;
  }
  // The page's session is opened once its directives are known (OpenSession); until then,
  // as in Application_OnStart, there is none.
  state_.session = UnavailableSession(Failure{failures::kObjectRequired.number, u"Session is not available here"});
}

void PageRun::OpenSession(bool wanted_by_page) {
  if (!wanted_by_page) {
    state_.session = UnavailableSession(
        Failure{failures::kObjectRequired.number, u"Session: this page declares EnableSessionState=False"});
    return;
  }
  // The session: a known, live identifier from the cookie, or a new one.
  std::string wanted;
  for (const auto& [name, value] : CookiePairs(HeaderValue(exchange_.request().headers, "Cookie"))) {
    if (name == kSessionCookie) {
      wanted = value;
      break;
    }
  }
  // A store that fails here fails only the pages that touch the session.
  try {
    state_.session = wanted.empty() ? nullptr : env_.sessions->Find(wanted);
    if (!state_.session) {
      state_.session = env_.sessions->Create();
      state_.session_is_new = true;
    }
  } catch (...) {
    Failure why = CurrentFailure();
    LogMessage(state_.url_path + ": " + ToUtf8(why.Description), LogLevel::kError);
    state_.session = UnavailableSession(std::move(why));
    return;
  }
  // One page of a session at a time, for no longer than its script timeout unless it
  // takes its turn anew (after each wait for its body). The wait is not the script's time.
  const auto asked = RunControl::Clock::now();
  try {
    turn_ = state_.session->TakeTurn(std::chrono::duration_cast<std::chrono::milliseconds>(control_.timeout()),
                                     [this] { return control_.reason() != RunControl::Stop::kNone; });
  } catch (...) {
    // The page runs; those of its steps that touch the session meet the store's failure.
    LogMessage(state_.url_path + ": the session's turn: " + ToUtf8(CurrentFailure().Description));
  }
  control_.AddWaited(RunControl::Clock::now() - asked);
  body_.set_turn(turn_.get());
  state_.turn = turn_.get();
}

void PageRun::EndTurn() {
  body_.set_turn(nullptr);
  state_.turn = nullptr;
  turn_.reset();
}

PageRun::~PageRun() {
  EndObjects();
  if (state_.application != nullptr) state_.application->Release(&state_);
  if (env_.shared != nullptr) env_.shared->Release(&state_);
  if (env_.running != nullptr) env_.running->Remove(&control_);
}

void PageRun::WriteLiteral(size_t index) {
  const std::vector<std::string>& literals = compiled_->page.literals;
  if (index < literals.size()) state_.output += literals[index];
  state_.Wrote();
}

void PageRun::WriteValue(const Variant& value) { AppendValue(state_, value); }

void PageRun::ExecutePage(const std::string& url_path) {
  constexpr int kMostNested = 8;
  if (nested_ >= kMostNested) Raise(failures::kOutOfStack.number, u"Server.Execute: pages nest more than 8 deep");
  if (nested_ == 0) inner_error_.reset();
  Route route = RouteFor(*env_.settings, env_.root, url_path);
  if (route.kind != Route::kPage) Raise(failures::kFileNotFound.number, FromUtf8("Server.Execute: no page at " + url_path));
  std::shared_ptr<const CompiledPage> page;
  try {
    page = env_.cache->Get(env_.root, route.physical, env_.settings->code_page, env_.settings->default_language);
  } catch (const PageError& e) {
    Raise(failures::kInvalidCall.number, FromUtf8("Server.Execute: " + Describe(e)));
  }
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals = intrinsics_;
  for (auto& g : ObjectGlobals(*page)) globals.push_back(std::move(g));
  NestedPage nested(state_, control_, *page, std::move(globals));
  const std::string caller = std::exchange(state_.running_url, route.url);
  ++nested_;
  std::optional<PageError> error = nested.Run();
  --nested_;
  state_.running_url = caller;
  // Response.End there ends this page too; the host's stop and the timeout likewise.
  if (control_.reason() != RunControl::Stop::kNone) Raise(0, u"the page has ended");
  if (error) {
    // Said once, where it happened, however deep the pages that ran each other.
    if (!inner_error_) inner_error_ = *error;
    const uint32_t code = static_cast<uint32_t>(inner_error_->number);
    const Long number =
        (code & 0xFFFF0000u) == 0x800A0000u ? static_cast<Long>(code & 0xFFFFu) : failures::kInvalidCall.number;
    Raise(number, FromUtf8("Server.Execute: " + Describe(*inner_error_)));
  }
}

bool PageRun::RunErrorPage(const PageError& error) {
  const std::string& url = env_.settings->error_page;
  if (url.empty() || nested_ > 0 || state_.head_sent || control_.reason() != RunControl::Stop::kNone) return false;
  state_.last_error = FaultOf(error, env_.root);
  state_.output.clear();
  state_.status = 500;
  state_.status_text = "500 Internal Server Error";
  try {
    ExecutePage(url);
  } catch (...) {
    if (control_.reason() == RunControl::Stop::kEnded) return true;
    LogMessage("the error page " + url + " failed: " + ToUtf8(CurrentFailure().Description), LogLevel::kError);
    return false;
  }
  return true;
}

void PageRun::Flush() {
  const bool head_only = exchange_.request().method == "HEAD";
  if (!state_.head_sent) {
    chunked_ = exchange_.request().http_version != "1.0" && !head_only;
    state_.head_sent = true;
    if (!exchange_.Send(StreamedHead(Head(), chunked_))) client_gone_ = true;
  }
  if (state_.output.empty()) return;
  if (!client_gone_ && !head_only) {
    std::string frame;
    if (chunked_) {
      frame = ChunkOf(state_.output);
    } else {
      frame.swap(state_.output);
    }
    if (exchange_.Send(frame)) {
      streamed_ += chunked_ ? state_.output.size() : frame.size();
    } else {
      client_gone_ = true;
    }
  }
  state_.output.clear();
}

HttpResponse PageRun::EndStream(const std::string* failure) {
  if (failure != nullptr) {
    // The client was told 200 already; what went wrong ends the body instead, with the
    // details only for a client on this machine, as on an error page.
    const std::string said = IsLoopback(exchange_.request().remote_addr) ? *failure : "the page failed";
    state_.output += "\r\n[" + said + "]\r\n";
  }
  Flush();
  if (chunked_ && !client_gone_) client_gone_ = !exchange_.Send(std::string(kLastChunk));
  HttpResponse r;
  r.status = state_.status;
  r.streamed = true;
  r.streamed_bytes = streamed_;
  r.close = !chunked_ || client_gone_;
  r.delivered = !client_gone_;
  r.log_note = std::move(state_.log_note);
  return r;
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
      LogMessage(state_.url_path + ": OnEndPage failed: " + std::to_string(f.Number) + " " + ToUtf8(f.Description),
                 LogLevel::kError);
    }
  }
  state_.page_objects.clear();
  state_.scripting_context.Reset();
}

void PageRun::MakeGlobals() {
  if (!intrinsics_.empty()) return;
  if (state_.code_page == 0) state_.code_page = env_.settings->code_page;
  Intrinsics intrinsics = MakeIntrinsics(state_);
  const Ref<Dispatch>* objects[] = {&intrinsics.response, &intrinsics.request, &intrinsics.server, &intrinsics.session,
                                    &intrinsics.application};
  for (size_t i = 0; i < kPageGlobals.size(); ++i) intrinsics_.emplace_back(kPageGlobals[i], *objects[i]);
  if (env_.shared == nullptr) return;
  const auto& declared = env_.shared->declared();
  for (size_t i = 0; i < declared.size(); ++i) {
    Ref<Dispatch> object = MakeDeferredObject([this, i] {
      const std::string& session = state_.session->id();
      if (env_.shared->declared()[i].session && session.empty()) {
        Raise(failures::kObjectNotSet.number, u"this page has no session for the object");
      }
      return env_.shared->Acquire(i, session, &state_, state_.control);
    });
    state_.static_objects.push_back({declared[i].id, declared[i].session, std::move(object)});
  }
}

std::vector<std::pair<std::string, Ref<Dispatch>>> PageRun::ObjectGlobals(const CompiledPage& page) {
  std::vector<std::pair<std::string, Ref<Dispatch>>> out;
  for (const ObjectTag& o : page.objects) {
    Text prog_id = FromUtf8(o.prog_id);
    out.emplace_back(o.id, MakeDeferredObject([this, prog_id] { return CreatePageObject(state_, prog_id); }));
  }
  for (const PageState::StaticObject& o : state_.static_objects) out.emplace_back(o.id, o.object);
  return out;
}

std::optional<PageError> PageRun::RunEvent(std::string_view name) {
  if (env_.global == nullptr || !env_.global->Has(name)) return std::nullopt;
  MakeGlobals();
  std::vector<std::pair<std::string, Ref<Dispatch>>> globals = intrinsics_;
  for (const PageState::StaticObject& o : state_.static_objects) globals.emplace_back(o.id, o.object);
  EventScope scope(state_, env_.settings->script_timeout, std::move(globals));
  // The host's stop ends an event as it ends pages.
  if (env_.running != nullptr) env_.running->Add(&scope.control());
  std::optional<PageError> error = env_.global->Run(name, scope);
  if (env_.running != nullptr) env_.running->Remove(&scope.control());
  // Response.End there (after a Redirect, say) ends the page too.
  if (scope.control().reason() == RunControl::Stop::kEnded) {
    control_.Abort(RunControl::Stop::kEnded);
    error.reset();
  }
  if (error) LogPageError("global.asa: " + std::string(name), *error);
  return error;
}

void PageRun::EndSession() {
  RunEvent("Session_OnEnd");
  if (env_.shared != nullptr) env_.shared->EndSession(state_.session->id());
}

void PageRun::EndApplication() {
  RunEvent("Application_OnEnd");
  EndObjects();
}

HttpResponse PageRun::Run() {
  PageMemory memory(env_.settings->page_memory_limit, control_);
  MakeGlobals();
  globals_ = intrinsics_;
  control_.Start();
  // Each step runs only while the ones before it went well and nothing stopped the page;
  // the session opens whatever happened, since the answer and the error page use it.
  std::optional<PageError> error = StartApplication();
  if (!error && Running()) error = CompilePage();
  OpenSession(compiled_ == nullptr || compiled_->page.session_state);
  if (!error && Running()) error = StartSession();
  if (compiled_ != nullptr) TakeSessionChoices();
  if (!error && compiled_ != nullptr) error = RunScript();
  if (error && Running() && RunErrorPage(*error)) error.reset();
  EndPage();
  return Answer(std::move(error));
}

bool PageRun::Running() const { return control_.reason() == RunControl::Stop::kNone; }

std::optional<PageError> PageRun::StartApplication() {
  std::optional<PageError> error;
  if (env_.global != nullptr) std::call_once(env_.global->started, [&] { error = RunEvent("Application_OnStart"); });
  return error;
}

std::optional<PageError> PageRun::CompilePage() {
  try {
    compiled_ = env_.cache->Get(env_.root, state_.physical_path, env_.settings->code_page,
                                env_.settings->default_language);
  } catch (const PageError& e) {
    LogPageError("page error", e);
    return e;
  }
  return std::nullopt;
}

std::optional<PageError> PageRun::StartSession() {
  if (env_.global == nullptr || !state_.session_is_new) return std::nullopt;
  return RunEvent("Session_OnStart");
}

void PageRun::TakeSessionChoices() {
  state_.code_page = compiled_->page.code_page;
  state_.code_page_chosen = compiled_->page.code_page_given;
  // The session's choices, for a page that makes none of its own.
  try {
    const Long code_page = state_.session->Get(Session::Setting::kCodePage);
    if (code_page != 0 && !compiled_->page.code_page_given) {
      state_.code_page = static_cast<int>(code_page);
      state_.code_page_chosen = true;
    }
    const Long lcid = state_.session->Get(Session::Setting::kLcid);
    if (lcid != 0) state_.lcid = lcid;
  } catch (...) {
    // A session the store could not give: the page runs with its own settings.
  }
}

std::optional<PageError> PageRun::RunScript() {
  // The answer holds at least the page's literal text: its buffer grows once, not block by
  // block.
  state_.output.reserve(state_.output.size() + compiled_->page.literal_bytes);
  for (auto& g : ObjectGlobals(*compiled_)) globals_.push_back(std::move(g));
  std::optional<PageError> error = OpenForeignModule(*compiled_, *this, globals_, module_);
  if (!error) error = compiled_->engine->Run(*compiled_->program, *this);
  if (error && Running()) LogPageError("script error", *error);
  globals_.clear();
  module_.reset();
  return error;
}

void PageRun::EndPage() {
  globals_.clear();
  const bool abandoned = state_.session->abandoned();
  if (abandoned) EndSession();
  intrinsics_.clear();
  // Objects get OnEndPage also when the script failed or called Response.End.
  EndObjects();
  // What the store held back is sent before the answer, so that the next request, on
  // any host, reads it.
  try {
    if (abandoned) {
      env_.sessions->Drop(state_.session->id());
    } else {
      state_.session->Flush();
    }
  } catch (...) {
    LogMessage(state_.url_path + ": " + ToUtf8(CurrentFailure().Description), LogLevel::kError);
  }
  // The next page of the session reads what this one stored.
  EndTurn();
}

HttpResponse PageRun::Answer(std::optional<PageError> error) {
  const HttpRequest& request = exchange_.request();
  switch (control_.reason()) {
    case RunControl::Stop::kEnded: error.reset(); break;
    case RunControl::Stop::kStopped: {
      if (state_.head_sent) {
        const std::string why = "the server stopped while the page ran";
        HttpResponse r = EndStream(&why);
        r.close = true;
        return r;
      }
      HttpResponse r = ErrorResponse(request, 503, "the server stopped while the page ran");
      r.headers.emplace_back("Retry-After", "5");
      r.close = true;
      return r;
    }
    case RunControl::Stop::kTimedOut:
      if (error) {
        *error = PageError(error->where, "ASP 0113: Script timed out: the page ran longer than its script timeout (" +
                                             std::to_string(control_.timeout().count()) + " seconds)");
      }
      break;
    case RunControl::Stop::kOutOfMemory:
      if (error) {
        const bool jscript = compiled_ != nullptr && strcasecmp(compiled_->page.language.c_str(), "JScript") == 0;
        const std::string category = jscript ? "JScript runtime" : "VBScript runtime";
        const std::string description = "Out of memory (the page went past its memory limit of " +
                                        std::to_string(env_.settings->page_memory_limit >> 20) + " MiB)";
        *error = PageError(error->where, category, static_cast<Long>(0x800A0007u), description,
                           category + " error 7: " + description);
      }
      break;
    case RunControl::Stop::kNone: break;
  }
  if (error) {
    std::string details = Describe(*error);
    if (!Running()) LogPageError("script error", *error);
    if (state_.head_sent) return EndStream(&details);
    return ErrorResponse(request, 500, details);
  }
  if (state_.head_sent) return EndStream(nullptr);
  return Response();
}

HttpResponse PageRun::Response() {
  HttpResponse response = Head();
  response.body = std::move(state_.output);
  response.log_note = std::move(state_.log_note);
  return response;
}

HttpResponse PageRun::Head() {
  HttpResponse response;
  response.status = state_.status;
  size_t space = state_.status_text.find(' ');
  response.reason = space == std::string::npos ? ReasonPhrase(state_.status) : state_.status_text.substr(space + 1);
  std::string type = state_.content_type;
  // The charset goes out where the page or the site chose one (Response.Charset, a code
  // page the page chose, --codepage), as the classic host sent a bare text/html otherwise.
  const bool charset_chosen =
      state_.charset.has_value() || state_.code_page_chosen || env_.settings->code_page_given;
  std::string charset = charset_chosen ? state_.charset.value_or(CharsetName(state_.code_page)) : std::string();
  bool textual = type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
                 type.find("javascript") != std::string::npos || type.find("xml") != std::string::npos;
  if (textual && !charset.empty() && type.find("charset") == std::string::npos) type += "; charset=" + charset;
  response.headers.emplace_back("Content-Type", type);
  bool cache_set = std::any_of(state_.headers.begin(), state_.headers.end(),
                               [](const auto& h) { return strcasecmp(h.first.c_str(), "Cache-Control") == 0; });
  if (!cache_set) {
    response.headers.emplace_back("Cache-Control", state_.cache_control.empty() ? "private" : state_.cache_control);
  }
  if (state_.expires) response.headers.emplace_back("Expires", HttpDate(TimeOfLocalSerial(*state_.expires)));
  for (const CookieOut& c : state_.cookies) response.headers.emplace_back("Set-Cookie", SetCookieValue(c, state_.code_page));
  if (state_.session_is_new && !state_.session->abandoned()) {
    // Secure where the client came over HTTPS (as a trusted proxy says): the cookie then
    // never travels in the clear.
    response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + state_.session->id() +
                                                    "; Path=/; HttpOnly; SameSite=Lax" +
                                                    (exchange_.request().https ? "; Secure" : ""));
  }
  for (const auto& h : state_.headers) response.headers.push_back(h);
  return response;
}

Result SiteGlobals::Load(const Settings& settings, const std::string& root, PageCache& cache, PageEnvironment& env) {
  try {
    global = GlobalAsa::Load(root, settings.code_page, settings.default_language);
  } catch (const PageError& e) {
    return Result::Failed("global.asa does not compile: " + Describe(e));
  }
  if (!global) return Result();
  std::vector<SharedObjects::Declared> declared;
  std::vector<std::string> ids;
  for (const ObjectTag& o : global->objects()) {
    declared.push_back({o.id, o.prog_id, o.scope == "session"});
    ids.push_back(o.id);
  }
  shared = std::make_unique<SharedObjects>(std::move(declared));
  cache.SetSharedObjects(std::move(ids));
  env.global = global.get();
  env.shared = shared.get();
  return Result();
}

bool SiteGlobals::WatchesSessions() const {
  if (!global) return false;
  if (global->Has("Session_OnEnd")) return true;
  return std::any_of(shared->declared().begin(), shared->declared().end(), [](const auto& d) { return d.session; });
}

void RunSessionEnd(const PageEnvironment& env, std::shared_ptr<Session> session) {
  NoExchange exchange;
  PageRun run(env, exchange, env.root + "/global.asa", "/global.asa", std::move(session));
  run.EndSession();
}

void RunApplicationEnd(const PageEnvironment& env) {
  if (env.global == nullptr) return;
  // Only after Application_OnStart: call_once has nothing left to run then.
  bool started = true;
  std::call_once(env.global->started, [&] { started = false; });
  if (!started) return;
  NoExchange exchange;
  PageRun run(env, exchange, env.root + "/global.asa", "/global.asa",
              UnavailableSession(Failure{failures::kObjectNotSet.number, u"Application_OnEnd has no session"}));
  run.EndApplication();
}

HttpResponse RunPage(const PageEnvironment& env, Exchange& exchange, const std::string& physical_path,
                     const std::string& url_path) {
  PageRun run(env, exchange, physical_path, url_path);
  return run.Run();
}

}  // namespace dorvak::host

// The page runner and the cache of compiled pages.
#include "host/pages/page_runner.h"

#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "host/intrinsics/intrinsics.h"
#include "host/pages/encoding.h"
#include "host/pages/page_template.h"
#include "host/script/bridge.h"

namespace dorvak::host {

namespace {

// Shared between threads as a pointer to const, so it must not change once it is in the cache. A
// run keeps its own reference: when a newer compilation replaces the entry, the old one lives
// until that run ends. The bytecode is a function dumped by Duktape, which belongs to no heap and
// can be loaded into any thread's.
struct CompiledPage {
  PageTemplate page;
  std::string bytecode;
  std::vector<std::pair<std::string, struct timespec>> stamps;
};

// A file that cannot be read by stat gives {0, 0}. One deleted after compiling thus differs from
// its recorded stamp and counts as changed.
struct timespec Stamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return st.st_mtim;
}

// Costs one stat for each file until the first difference. Times are compared for inequality, not
// for being newer, so a file put back with an older time is noticed too.
bool Unchanged(const CompiledPage& page) {
  for (const auto& [path, stamp] : page.stamps) {
    struct timespec now = Stamp(path);
    if (now.tv_sec != stamp.tv_sec || now.tv_nsec != stamp.tv_nsec) return false;
  }
  return true;
}

struct ScriptError {
  SourceLine where;
  std::string message;
};

std::string Describe(const ScriptError& e) {
  return e.where.file + ", line " + std::to_string(e.where.line) + ": " + e.message;
}

SourceLine LineOf(const PageTemplate& page, int line) {
  if (line >= 1 && static_cast<size_t>(line) <= page.lines.size()) return page.lines[static_cast<size_t>(line) - 1];
  return page.lines.empty() ? SourceLine{"?", line} : page.lines.back();
}

// The message and line of the error on top of the stack.
ScriptError ErrorOnTop(duk_context* ctx, const PageTemplate& page) {
  // Stays 0 when the script threw something other than an object, as in throw "x"; LineOf then
  // falls back to the last known line.
  int line = 0;
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    line = duk_get_int_default(ctx, -1, 0);
    duk_pop(ctx);
  }
  // The safe form cannot throw, even if the value's own toString does. It replaces the value in
  // place, so the stack keeps its height and the caller still has one item to pop.
  std::string message = duk_safe_to_string(ctx, -1);
  return {LineOf(page, line), message};
}

class PageCache {
 public:
  // The lock covers the lookup and the store but not the compiling, so a slow page does not hold
  // up others that way. Two threads may compile the same page at once; the later store replaces
  // the earlier, and both callers hold a usable result.
  std::shared_ptr<const CompiledPage> Get(const std::string& root, const std::string& path, int code_page) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto hit = pages_.find(path);
      if (hit != pages_.end() && Unchanged(*hit->second)) return hit->second;
    }
    auto compiled = std::make_shared<CompiledPage>();
    compiled->page = CompileTemplate(root, path, code_page);
    for (const std::string& f : compiled->page.files) compiled->stamps.emplace_back(f, Stamp(f));
    // The name is the path below the root: with root /srv/site, /srv/site/a/b.asp becomes
    // /a/b.asp. This relies on `path` starting with `root` and on a root without a trailing slash.
    compiled->bytecode = Compile(compiled->page, path.substr(root.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = compiled;
    return compiled;
  }

 private:
  static std::string Compile(const PageTemplate& page, const std::string& name) {
    duk_context* ctx = script::Heap::ForThisThread().context();
    // The script starts on the wrapper's own line, so Duktape's line numbers match page.lines
    // without an offset. The newline before the closing brace keeps a final // comment from
    // swallowing it. The parameters must agree in order and number with what RunPage pushes.
    std::string source = "function (Response, Request, Server, Session, __lit, __out) {" + page.script + "\n}";
    duk_push_string(ctx, name.c_str());
    if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, source.data(), source.size()) != 0) {
      ScriptError e = ErrorOnTop(ctx, page);
      duk_pop(ctx);
      throw TemplateError(e.where, e.message);
    }
    duk_dump_function(ctx);
    duk_size_t size = 0;
    const char* data = static_cast<const char*>(duk_get_buffer(ctx, -1, &size));
    // Copied before the pop, since the buffer belongs to the Duktape heap and may be freed once it
    // leaves the stack.
    std::string bytecode(data, size);
    duk_pop(ctx);
    return bytecode;
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const CompiledPage>> pages_;
};

// One cache for the whole process, built at first use; the language makes that initialization safe
// between threads.
PageCache& Cache() {
  static PageCache cache;
  return cache;
}

// Hidden symbols keep these native pointers out of reach of ordinary property names in page
// scripts.
constexpr const char* kPageKey = DUK_HIDDEN_SYMBOL("page");
constexpr const char* kLiteralsKey = DUK_HIDDEN_SYMBOL("literals");

// Works only inside a native function made by PushWriter, since it reads the pointer from the
// function now running. Both pushed values are popped, so the arguments keep their positions.
PageContext* PageOf(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kPageKey);
  auto* page = static_cast<PageContext*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return page;
}

// __lit(i): literal text i of the template, already in the page's code page.
duk_ret_t WriteLiteral(duk_context* ctx) {
  script::CheckRunning(ctx);
  PageContext* page = PageOf(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kLiteralsKey);
  const auto* literals = static_cast<const std::vector<std::string>*>(duk_get_pointer(ctx, -1));
  // A negative index becomes a huge size_t, so the one comparison with size() below rejects it as
  // well as an index past the end.
  size_t i = static_cast<size_t>(duk_get_int(ctx, 0));
  if (page != nullptr && literals != nullptr && i < literals->size()) page->output += (*literals)[i];
  return 0;
}

// __out(value): <%= value %>; an object gives its default member.
duk_ret_t WriteValue(duk_context* ctx) {
  return script::Guarded(ctx, [&] {
    PageContext* page = PageOf(ctx);
    // Stays empty for null and undefined, so <%= null %> does not print the word "null".
    Text text;
    if (Dispatch* object = script::GetDispatch(ctx, 0)) {
      text = DefaultValue(object).ToText();
    } else if (!duk_is_null_or_undefined(ctx, 0)) {
      text = script::GetText(ctx, 0);
    }
    page->output += EncodeText(text, page->code_page);
    return 0;
  });
}

// Leaves the new function on the stack, taking exactly one argument. It stores raw pointers and
// owns neither target: the page and the literals must outlive every call. RunPage ensures this by
// holding `page` and `compiled` past the script's end.
void PushWriter(duk_context* ctx, duk_c_function f, PageContext* page, const std::vector<std::string>* literals) {
  duk_push_c_function(ctx, f, 1);
  duk_push_pointer(ctx, page);
  duk_put_prop_string(ctx, -2, kPageKey);
  duk_push_pointer(ctx, const_cast<std::vector<std::string>*>(literals));
  duk_put_prop_string(ctx, -2, kLiteralsKey);
}

bool IsLoopback(const std::string& addr) {
  // Covers the whole 127.x.x.x range, IPv6 loopback, and IPv4 loopback in the mapped form that a
  // dual-stack socket reports, such as ::ffff:127.0.0.1.
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

std::string HtmlEscape(const std::string& s) { return ToUtf8(HtmlEncode(FromUtf8(s))); }

// An object without OnEndPage fails the name lookup and is passed over. A Failure from one object
// is logged and the loop goes on, so the remaining objects still get their call.
void EndObjects(PageContext& page) {
  for (Ref<Dispatch>& object : page.page_objects) {
    try {
      Text names[1] = {u"OnEndPage"};
      DispId id = kDispIdUnknown;
      if (Succeeded(object->GetIDsOfNames(names, &id))) InvokeOrThrow(object.get(), id, kDispatchMethod, {});
    } catch (const Failure& f) {
      std::fprintf(stderr, "dorvak-host: %s: OnEndPage failed: %d %s\n", page.url_path.c_str(), f.Number,
                   ToUtf8(f.Description).c_str());
    }
  }
}

}  // namespace

HttpResponse ErrorResponse(const HttpRequest& request, int status, const std::string& details) {
  HttpResponse r;
  r.status = status;
  r.reason = ReasonPhrase(status);
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.headers.emplace_back("Cache-Control", "no-store");
  std::string title = std::to_string(status) + " " + r.reason;
  r.body = "<!DOCTYPE html><html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
  if (IsLoopback(request.remote_addr)) {
    // The details can hold text from a script's error message, so they are escaped before they go
    // into the markup.
    r.body += "<pre>" + HtmlEscape(details) + "</pre>";
  } else {
    r.body += "<p>An error occurred on the server when processing the URL.</p>";
  }
  r.body += "</body></html>\n";
  return r;
}

// Finds the session, gets the compiled page, runs it in a fresh global environment, lets the
// page's objects finish, and then builds the response. Output gathers in `page` meanwhile, so a
// script that fails halfway can still be answered with a clean 500 instead of half a page.
HttpResponse RunPage(const PageEnvironment& env, Exchange& exchange, const std::string& physical_path,
                     const std::string& url_path) {
  const HttpRequest& request = exchange.request();
  auto page = std::make_shared<PageContext>();
  page->settings = env.settings;
  page->exchange = &exchange;
  page->sessions = env.sessions;
  page->root = env.root;
  page->url_path = url_path;
  page->physical_path = physical_path;
  page->body = std::make_unique<RequestBody>(exchange.body(), request.content_length, env.settings->throttle_body);
  page->control.timeout = std::chrono::seconds(env.settings->script_timeout_seconds);
  page->control.waited = [body = page->body.get()] { return body->waited(); };

  // The session: a known, live identifier from the cookie, or a new one.
  std::string wanted;
  // The first cookie of this name decides; later ones are not tried, even if the first names no
  // live session.
  for (const auto& [name, value] : CookiePairs(HeaderValue(request.headers, "Cookie"))) {
    if (name == kSessionCookie) {
      wanted = value;
      break;
    }
  }
  page->session = wanted.empty() ? nullptr : env.sessions->Find(wanted);
  if (!page->session) {
    // Create picks the identifier itself; an unknown value sent by the client is not adopted.
    page->session = env.sessions->Create();
    page->session_is_new = true;
  }

  std::shared_ptr<const CompiledPage> compiled;
  try {
    compiled = Cache().Get(env.root, physical_path, env.settings->code_page);
  } catch (const TemplateError& e) {
    std::string details = e.where.file + ", line " + std::to_string(e.where.line) + ": " + e.what();
    std::fprintf(stderr, "dorvak-host: page error: %s\n", details.c_str());
    return ErrorResponse(request, 500, details);
  }
  page->code_page = compiled->page.code_page;

  Intrinsics intrinsics = MakeIntrinsics(page);
  script::Heap& heap = script::Heap::ForThisThread();
  duk_context* root_ctx = heap.context();
  // The heap serves one page after another on this thread, but new globals keep one page's
  // variables from the next. The entry on root_ctx's stack is what keeps the new context from
  // being collected, so it must stay until the run is over.
  duk_push_thread_new_globalenv(root_ctx);
  duk_context* ctx = duk_get_context(root_ctx, -1);
  script::InstallGlobals(ctx);
  const std::pair<const char*, const Ref<Dispatch>*> globals[] = {{"Response", &intrinsics.response},
                                                                  {"Request", &intrinsics.request},
                                                                  {"Server", &intrinsics.server},
                                                                  {"Session", &intrinsics.session}};
  // The page's function also gets these as parameters. The globals serve code outside its scope,
  // such as a function made with new Function.
  for (const auto& [name, object] : globals) {
    script::PushObject(ctx, *object);
    duk_put_global_string(ctx, name);
  }
  // duk_load_function wants the bytecode in a buffer on the stack and replaces it with the
  // function, hence the copy into this heap.
  void* code = duk_push_fixed_buffer(ctx, compiled->bytecode.size());
  std::memcpy(code, compiled->bytecode.data(), compiled->bytecode.size());
  duk_load_function(ctx);
  // Together with the two writers these are the six arguments of the pcall, in the order of the
  // wrapper's parameters: Response, Request, Server, Session, __lit, __out.
  for (const auto& [name, object] : globals) script::PushObject(ctx, *object);
  PushWriter(ctx, WriteLiteral, page.get(), &compiled->page.literals);
  PushWriter(ctx, WriteValue, page.get(), &compiled->page.literals);

  // Set after compiling and loading, so that work is not part of the time measured from here.
  page->control.started = std::chrono::steady_clock::now();
  heap.set_control(&page->control);
  int rc = duk_pcall(ctx, 6);
  std::optional<ScriptError> error;
  // A run cut short with `ended` set also returns nonzero, but it is a normal finish: what was
  // written so far is sent.
  if (rc != 0 && !page->control.ended) {
    error = ErrorOnTop(ctx, compiled->page);
    if (page->control.timed_out) {
      // Only the message is replaced; the line still tells where the script was when it was
      // stopped.
      error->message = "the page ran longer than its script timeout (" +
                       std::to_string(page->control.timeout.count()) + " seconds)";
    }
  }
  duk_pop(ctx);
  // The heap outlives this page, so it must not keep a pointer to the page's control.
  heap.set_control(nullptr);
  // Objects get OnEndPage also when the script failed or called Response.End.
  EndObjects(*page);
  // Set after EndObjects, so the OnEndPage calls still meet an unfinished page.
  page->finished = true;
  page->page_objects.clear();
  page->scripting_context.Reset();
  duk_pop(root_ctx);
  // With the context popped, the page's globals are unreachable; collecting now reclaims them here
  // rather than during a later page.
  duk_gc(root_ctx, 0);

  // Dropped after the run, so the script could go on using the session it abandoned, and before
  // the error return, so a failing page drops it too.
  if (page->session->abandoned()) env.sessions->Drop(page->session->id());
  if (error) {
    std::fprintf(stderr, "dorvak-host: script error: %s\n", Describe(*error).c_str());
    return ErrorResponse(request, 500, Describe(*error));
  }

  HttpResponse response;
  response.status = page->status;
  size_t space = page->status_text.find(' ');
  // "404 Not Found" gives "Not Found"; a status text without a space gets the standard phrase for
  // the code.
  response.reason = space == std::string::npos ? ReasonPhrase(page->status) : page->status_text.substr(space + 1);
  std::string type = page->content_type;
  std::string charset = page->charset.value_or(CharsetName(page->code_page));
  bool textual = type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
                 type.find("javascript") != std::string::npos || type.find("xml") != std::string::npos;
  // With charset utf-8, text/html becomes "text/html; charset=utf-8", while image/png, or a type
  // that already names a charset, stays as it is.
  if (textual && !charset.empty() && type.find("charset") == std::string::npos) type += "; charset=" + charset;
  response.headers.emplace_back("Content-Type", type);
  bool cache_set = std::any_of(page->headers.begin(), page->headers.end(),
                               [](const auto& h) { return strcasecmp(h.first.c_str(), "Cache-Control") == 0; });
  // A default for pages that set no Cache-Control of their own, in whatever letter case: shared
  // caches must not store the answer.
  if (!cache_set) response.headers.emplace_back("Cache-Control", "private");
  // A session both created and abandoned in this run has already been dropped, so its identifier
  // is not sent.
  if (page->session_is_new && !page->session->abandoned()) {
    response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + page->session->id() +
                                                    "; Path=/; HttpOnly; SameSite=Lax");
  }
  for (const auto& h : page->headers) response.headers.push_back(h);
  response.body = std::move(page->output);
  return response;
}

}  // namespace dorvak::host

// Server: CreateObject with the page hooks, MapPath, Execute and Transfer, the encoders,
// ScriptTimeout, GetLastError for the error page, and Sleep for pages that stream.
#include <algorithm>
#include <thread>

#include "host/http/encoding.h"
#include "host/http/url_path.h"
#include "host/intrinsics/intrinsics.h"
#include "platform/automation/registry.h"
#include "runtime/classes.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kLong[] = {{u"value", V::kLong}};
constexpr ParamInfo kName[] = {{u"name", V::kString}};

using ErrorInterface = DispatchInterface<Guid{0x6da75a43, 0x21e7, 0x45ac, {0x82, 0xde, 0x7c, 0x56, 0x4a, 0xb8, 0x6b, 0xc4}}>;

// What Server.GetLastError gives: a copy of the fault, valid after the page too.
class HostError final : public DispatchImpl<HostError, ErrorInterface> {
 public:
  static const TypeInfo& Type();
  explicit HostError(ScriptFault what) : fault(std::move(what)) {}
  const ScriptFault fault;
};

HostError* E(Dispatch* s) { return static_cast<HostError*>(s); }

constexpr MemberInfo kErrorMembers[] = {
    {u"Number", 1, K::kGet, {}, V::kLong, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.number; }},
    {u"Description", 2, K::kGet, {}, V::kString, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.description; }},
    {u"File", 3, K::kGet, {}, V::kString, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.file; }},
    {u"Line", 4, K::kGet, {}, V::kLong, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.line; }},
    {u"Column", 5, K::kGet, {}, V::kLong, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.column; }},
    {u"Source", 6, K::kGet, {}, V::kString, {}, 6, false, [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.source; }},
    {u"Category", 7, K::kGet, {}, V::kString, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = E(s)->fault.category; }},
    {u"ASPCode", 8, K::kGet, {}, V::kString, {}, 8, false, [](Dispatch*, Args, Variant* r) { *r = Text(); }},
    {u"ASPDescription", 9, K::kGet, {}, V::kString, {}, 9, false, [](Dispatch*, Args, Variant* r) { *r = Text(); }},
};

const TypeInfo& HostError::Type() {
  static const TypeInfo info{u"ASPError", ErrorInterface::kIid, kErrorMembers};
  return info;
}

class ServerInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x6da75a42, 0x21e7, 0x45ac, {0x82, 0xde, 0x7c, 0x56, 0x4a, 0xb8, 0x6b, 0xc3}};

 protected:
  ~ServerInterface() = default;
};

class HostServer final : public DispatchImpl<HostServer, ServerInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostServer(PageState& page) : PageBound(page) {}

  // Creates the class through the registry and, when it has page hooks, hands it the
  // page's ScriptingContext; OnEndPage follows when the page ends.
  Ref<Dispatch> CreateObject(const Text& prog_id) { return CreatePageObject(page(), prog_id); }
  // A path as pages give it ("/"-rooted, or relative to the folder of the page running
  // now, ".." inside the site) as the site's URL path.
  std::string SitePath(const Text& path, const char16_t* member) {
    PageState& p = page();
    std::string wanted = ToUtf8(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    const std::string& here = p.running_url.empty() ? p.url_path : p.running_url;
    std::string base = here.substr(0, here.rfind('/') + 1);
    std::string url = !wanted.empty() && wanted[0] == '/' ? wanted : base + wanted;
    bool leaves = false;
    std::vector<std::string> parts = PathSegments(url, &leaves);
    if (leaves) Raise(failures::kInvalidCall.number, Text(member) + u": the path leaves the site");
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
  }
  Text MapPath(const Text& path) {
    std::string url = SitePath(path, u"Server.MapPath");
    if (page().map_path) return FromUtf8(page().map_path(url));
    return FromUtf8(page().root + (url == "/" ? "" : url));
  }
  // Runs another page of the site here, in its own language, with this page's
  // intrinsics; it sees this request, and its output joins this page's.
  void Execute(const Text& path) {
    if (path.find(u'?') != Text::npos) {
      Raise(failures::kInvalidCall.number, u"Server.Execute takes a page's path without a query; the page sees this request");
    }
    std::string url = SitePath(path, u"Server.Execute");
    PageState& p = page();
    if (!p.execute) Raise(failures::kInvalidCall.number, u"Server.Execute is not available here");
    p.execute(url);
  }
  // Execute, then the end of this page.
  void Transfer(const Text& path) {
    Execute(path);
    page().control->Abort(RunControl::Stop::kEnded);
    Raise(0, u"Response.End");
  }
  Ref<HostError> GetLastError() {
    const auto& fault = page().last_error;
    return MakeRef<HostError>(fault.value_or(ScriptFault{}));
  }
  // Waits, at most ten seconds a call, for pages that stream (a server-sent event page
  // between its looks at what changed); the host's stop and the script timeout end it.
  // Meanwhile the page's turn at its session is paused, as while it waits for its body, so
  // that a page streaming an upload's progress does not hold up the upload.
  void Sleep(Long milliseconds) {
    PageState& p = page();
    if (milliseconds < 0 || milliseconds > 10000) {
      Raise(failures::kInvalidCall.number, u"Server.Sleep takes 0 to 10000 milliseconds");
    }
    struct Paused {
      explicit Paused(PageState& state) : p(state) {
        if (p.turn != nullptr) p.turn->Pause();
      }
      ~Paused() {
        if (p.turn != nullptr) p.turn->Resume([this] { return p.control->reason() != RunControl::Stop::kNone; });
      }
      PageState& p;
    } paused(p);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!p.control->Aborting()) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    Raise(0, u"the page has ended");
  }
  Text UrlEncodeText(const Text& t) { return FromUtf8(UrlEncode(EncodeText(t, page().code_page))); }
  Text UrlPathEncodeText(const Text& t) { return FromUtf8(UrlPathEncode(EncodeText(t, page().code_page))); }
  Long ScriptTimeout() { return static_cast<Long>(page().control->timeout().count()); }
  void SetScriptTimeout(Long seconds) {
    PageState& p = page();
    if (seconds < 1) Raise(failures::kInvalidCall);
    p.control->set_timeout(std::chrono::seconds(seconds));
  }
};

}  // namespace

Ref<Dispatch> CreateClassObject(const Text& prog_id) {
  const Text name = Trim(prog_id);
  Ref<Dispatch> object = runtime::CreateBuiltin(name);
  if (object == nullptr) object = registry::CreateObject(ToUtf8(name));
  return object;
}

Ref<Dispatch> CreatePageObject(PageState& p, const Text& prog_id) {
  Ref<Dispatch> object = CreateClassObject(prog_id);
  Text names[1] = {u"OnStartPage"};
  DispId id = kDispIdUnknown;
  if (Succeeded(object->GetIDsOfNames(names, &id))) {
    Variant context[1] = {Variant(p.scripting_context)};
    p.page_objects.push_back(object);
    InvokeOrThrow(object.get(), id, kDispatchMethod, context);
  }
  return object;
}

namespace {

HostServer* Self(Dispatch* s) { return static_cast<HostServer*>(s); }

constexpr MemberInfo kMembers[] = {
    {u"CreateObject", 1, K::kMethod, kName, V::kObject, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant(Self(s)->CreateObject(a[0].text_value())); }},
    {u"MapPath", 2, K::kMethod, kText, V::kString, {}, 2, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->MapPath(a[0].text_value()); }},
    {u"HTMLEncode", 3, K::kMethod, kText, V::kString, {}, 3, false,
     [](Dispatch*, Args a, Variant* r) { *r = HtmlEncode(a[0].text_value()); }},
    {u"URLEncode", 4, K::kMethod, kText, V::kString, {}, 4, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->UrlEncodeText(a[0].text_value()); }},
    {u"ScriptTimeout", 5, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->ScriptTimeout(); }},
    {u"ScriptTimeout", 5, K::kLet, kLong, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetScriptTimeout(a[0].long_value()); }},
    {u"Execute", 6, K::kMethod, kText, V::kEmpty, {}, 7, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->Execute(a[0].text_value()); }},
    {u"Transfer", 7, K::kMethod, kText, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->Transfer(a[0].text_value()); }},
    {u"GetLastError", 8, K::kMethod, {}, V::kObject, u"ASPError", 9, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->GetLastError()); }},
    {u"URLPathEncode", 9, K::kMethod, kText, V::kString, {}, 10, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->UrlPathEncodeText(a[0].text_value()); }},
    {u"Sleep", 10, K::kMethod, kLong, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->Sleep(a[0].long_value()); }},
};

const TypeInfo& HostServer::Type() {
  static const TypeInfo info{u"Server", ServerInterface::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeServer(PageState& page) { return Ref<Dispatch>(MakeRef<HostServer>(page)); }

}  // namespace dorvak::host

// Server: CreateObject with the page hooks, MapPath, the encoders and ScriptTimeout.
#include <algorithm>

#include "host/http/encoding.h"
#include "host/http/url_path.h"
#include "host/intrinsics/intrinsics.h"
#include "platform/automation/registry.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kLong[] = {{u"value", V::kLong}};
constexpr ParamInfo kName[] = {{u"name", V::kString}};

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
  Ref<Dispatch> CreateObject(const Text& prog_id) {
    PageState& p = page();
    Ref<Dispatch> object = registry::CreateObject(ToUtf8(Trim(prog_id)));
    Text names[1] = {u"OnStartPage"};
    DispId id = kDispIdUnknown;
    if (Succeeded(object->GetIDsOfNames(names, &id))) {
      Variant context[1] = {Variant(p.scripting_context)};
      p.page_objects.push_back(object);
      InvokeOrThrow(object.get(), id, kDispatchMethod, context);
    }
    return object;
  }
  Text MapPath(const Text& path) {
    PageState& p = page();
    std::string wanted = ToUtf8(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    std::string base = p.url_path.substr(0, p.url_path.rfind('/') + 1);
    std::string url = !wanted.empty() && wanted[0] == '/' ? wanted : base + wanted;
    bool leaves = false;
    std::vector<std::string> parts = PathSegments(url, &leaves);
    if (leaves) Raise(failures::kInvalidCall.number, u"Server.MapPath: the path leaves the site");
    std::string out = p.root;
    for (const std::string& part : parts) out += "/" + part;
    return FromUtf8(out);
  }
  Text UrlEncodeText(const Text& t) { return FromUtf8(UrlEncode(EncodeText(t, page().code_page))); }
  Long ScriptTimeout() { return static_cast<Long>(page().control->timeout().count()); }
  void SetScriptTimeout(Long seconds) {
    PageState& p = page();
    if (seconds < 1) Raise(failures::kInvalidCall);
    p.control->set_timeout(std::chrono::seconds(seconds));
  }
};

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
};

const TypeInfo& HostServer::Type() {
  static const TypeInfo info{u"Server", ServerInterface::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeServer(PageState& page) { return Ref<Dispatch>(MakeRef<HostServer>(page)); }

}  // namespace dorvak::host

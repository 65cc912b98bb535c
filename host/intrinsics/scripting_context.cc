// The ScriptingContext that objects with page hooks receive in OnStartPage.
#include "host/intrinsics/intrinsics.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using Args = std::span<Variant>;

// Holds its own references to four intrinsics, taken once at construction. Components read them
// through the typed getters and late-bound callers through kMembers; both hand out the same
// objects.
class HostContext final : public DispatchImpl<HostContext, asp::ScriptingContext> {
 public:
  static const TypeInfo& Type();
  explicit HostContext(const Intrinsics& i) : request_(i.request), response_(i.response), server_(i.server), session_(i.session) {}

  // The reference is kept as a plain Dispatch, so the typed interface is asked for at each call.
  Status get_Request(Ref<asp::Request>* out) noexcept override {
    *out = request_.As<asp::Request>();
    return Status::Ok();
  }
  Status get_Session(Ref<asp::Session>* out) noexcept override {
    *out = session_.As<asp::Session>();
    return Status::Ok();
  }
  const Ref<Dispatch>& request() const { return request_; }
  const Ref<Dispatch>& response() const { return response_; }
  const Ref<Dispatch>& server() const { return server_; }
  const Ref<Dispatch>& session() const { return session_; }

 private:
  Ref<Dispatch> request_, response_, server_, session_;
};

// An unchecked downcast: it holds only because kMembers is attached to HostContext's type alone.
HostContext* X(Dispatch* s) { return static_cast<HostContext*>(s); }

constexpr MemberInfo kMembers[] = {
    {u"Request", 1, K::kGet, {}, VarType::kObject, u"Request", 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = X(s)->request(); }},
    {u"Response", 2, K::kGet, {}, VarType::kObject, u"Response", 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = X(s)->response(); }},
    {u"Server", 3, K::kGet, {}, VarType::kObject, u"Server", 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = X(s)->server(); }},
    {u"Session", 4, K::kGet, {}, VarType::kObject, u"Session", 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = X(s)->session(); }},
};

// The TypeInfo is a function-local static, built once at the first call and shared by every page's
// context.
const TypeInfo& HostContext::Type() {
  static const TypeInfo info{u"ScriptingContext", asp::ScriptingContext::kIid, kMembers};
  return info;
}

}  // namespace

Intrinsics MakeIntrinsics(PageState& page) {
  Intrinsics i;
  i.request = MakeRequest(page);
  i.response = MakeResponse(page);
  i.server = MakeServer(page);
  i.session = MakeSession(page);
  i.application = MakeApplication(page);
  // This must come after the assignments to request, response, server and session: HostContext
  // copies those references in its constructor, so a context made earlier would keep empty ones.
  // CreatePageObject later passes page.scripting_context to OnStartPage.
  page.scripting_context = Ref<Dispatch>(MakeRef<HostContext>(i));
  return i;
}

}  // namespace dorvak::host

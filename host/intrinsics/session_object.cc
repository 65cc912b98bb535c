// Session and its Contents: the page's view of its session in the store.
#include "host/intrinsics/intrinsics.h"
#include "host/intrinsics/static_objects.h"
#include "host/intrinsics/string_collection.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// The key is a Variant because Contents takes a number as a position and anything else as a name.
constexpr ParamInfo kKey[] = {{u"key", V::kVariant}};
constexpr ParamInfo kText[] = {{u"value", V::kString}};
// Session's own Value goes by name only, so its key is a string, unlike the one in kValueKey.
constexpr ParamInfo kKeyValue[] = {{u"key", V::kString}, {u"value", V::kVariant}};
constexpr ParamInfo kValueKey[] = {{u"key", V::kVariant}, {u"value", V::kVariant}};
constexpr ParamInfo kLong[] = {{u"value", V::kLong}};

// Keeps no items of its own. Each call goes to the page's session, so a change made through
// Session("k") shows here at once, and the other way round.
class HostSessionContents final : public DispatchImpl<HostSessionContents, asp::SessionContents>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostSessionContents(PageState& page) : PageBound(page) {}

  // A component's removal (an upload's progress record at its end): published, so that
  // a store that is down fails neither the page nor the upload.
  Status Remove(const Variant& key) noexcept override {
    // The method is noexcept, so a raise that got out of it would end the process; Capture hands
    // the failure back as a Status instead.
    return Capture([&] { page().session->Unpublish(key.Deref().ToText()); });
  }
  // The script's removal, reached through the type table. It uses the session's Remove, not
  // Unpublish, which is kept for components.
  void RemoveKey(const Variant& key) { page().session->Remove(key.Deref().ToText()); }
  void RemoveAll() { page().session->RemoveAll(); }
  // By position in the order of storing, or by key.
  Variant Item(const Variant& key) {
    host::Session& session = *page().session;
    const Variant& k = key.Deref();
    if (k.IsNumeric()) {
      auto contents = session.Contents();
      Long i = k.ToLong();
      // The range is checked before the cast to size_t: position 0 would otherwise become a huge
      // index. With three items, 1 to 3 are accepted, and position 2 reads contents[1].
      if (i < 1 || i > static_cast<Long>(contents.size())) Raise(failures::kSubscript);
      return contents[static_cast<size_t>(i - 1)].second;
    }
    return session.Get(k.ToText());
  }
  // Contents("k") = v and Contents.Item("k") = v store as Session("k") = v does; by
  // position, the item already there.
  void SetItem(const Variant& key, const Variant& value) {
    host::Session& session = *page().session;
    const Variant& k = key.Deref();
    if (k.IsNumeric()) {
      auto contents = session.Contents();
      Long i = k.ToLong();
      if (i < 1 || i > static_cast<Long>(contents.size())) Raise(failures::kSubscript);
      // The local list serves only to turn the position into a key. The value has to go through
      // Put under that key, since changing the list would not reach the session. With keys a, b
      // and c, position 2 stores under b; position 4 raises above and adds nothing.
      session.Put(contents[static_cast<size_t>(i - 1)].first, value);
      return;
    }
    session.Put(k.ToText(), value);
  }
  Long Count() { return static_cast<Long>(page().session->Contents().size()); }
  // A for-each yields keys, not values. They are gathered into a separate list first, so what the
  // loop body stores or removes does not alter the list being walked.
  Ref<Unknown> NewEnum() {
    std::vector<Text> names;
    for (auto& [k, v] : page().session->Contents()) names.push_back(k);
    return EnumerateNames(names);
  }
};

// An unchecked downcast, valid because kContentsMembers is attached to HostSessionContents alone.
HostSessionContents* C(Dispatch* s) { return static_cast<HostSessionContents*>(s); }

// Both Item entries share kDispIdValue and differ in kind: a read goes to Item, an assignment to
// SetItem. RemoveKey serves scripts here, while components call the virtual Remove, so a new
// removal rule has to be put in both.
constexpr MemberInfo kContentsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = C(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->Count(); }},
    {u"Remove", 2, K::kMethod, kKey, V::kEmpty, {}, 3, false, [](Dispatch* s, Args a, Variant*) { C(s)->RemoveKey(a[0]); }},
    {u"RemoveAll", 3, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch* s, Args, Variant*) { C(s)->RemoveAll(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 5, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(C(s)->NewEnum()); }},
    {u"Item", kDispIdValue, K::kLet, kValueKey, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetItem(a[0], a[1]); }},
};

const TypeInfo& HostSessionContents::Type() {
  static const TypeInfo info{u"SessionContents", asp::SessionContents::kIid, kContentsMembers};
  return info;
}

// One object with two ways in: components call the virtual get_Value, put_Value and get_Contents,
// which return a Status, while scripts come through kSessionMembers to methods that raise. Reads
// end in the same session call either way; writes do not, as put_Value publishes and SetValue
// puts.
class HostSession final : public DispatchImpl<HostSession, asp::Session>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostSession(PageState& page) : PageBound(page) {}

  Status get_Value(const Text& key, Variant* out) noexcept override {
    // Value may raise, and Capture keeps that inside this noexcept method; when Value raises, the
    // assignment to out is not reached.
    return Capture([&] { *out = Value(key); });
  }
  // Components store through here, scripts through the type table (SetValue): what a
  // component stores (an upload's progress, after every chunk) is published, so that a
  // store that is down does not fail an upload whose body is arriving.
  Status put_Value(const Text& key, const Variant& value) noexcept override {
    return Capture([&] { page().session->Publish(key, value); });
  }
  Status get_Contents(Ref<asp::SessionContents>* out) noexcept override {
    return Capture([&] { *out = Contents(); });
  }

  Variant Value(const Text& key) { return page().session->Get(key); }
  // The script's store goes through Put, so a failure that Put raises reaches the page as the
  // failure of its own statement.
  void SetValue(const Text& key, const Variant& value) { page().session->Put(key, value); }
  Ref<HostSessionContents> Contents() {
    PageState& p = page();
    // Made at the first use and kept, so that repeated reads of Session.Contents within a page
    // give the same object.
    if (!contents_) contents_ = MakeRef<HostSessionContents>(p);
    return contents_;
  }
  host::Session& session() { return *page().session; }
  // The code page and LCID of this page, and from now on of the session's pages that do
  // not choose their own.
  Long CodePage() { return static_cast<Long>(page().code_page); }
  void SetCodePage(Long cp) {
    PageState& p = page();
    // The check comes first so that a code page it refuses raises before the session's setting is
    // touched. Only after the session has taken the value does the page itself switch, so the two
    // cannot end up different through a failed store.
    PageState::CheckCodePage(cp);
    p.session->Set(host::Session::Setting::kCodePage, cp);  // may fail: then nothing has changed
    p.SetCodePage(cp);
  }
  Long Lcid() { return page().lcid; }
  void SetLcid(Long lcid) {
    PageState& p = page();
    // Same order as in SetCodePage: the session's setting first, then the page's. If Set raises,
    // the page goes on with its old LCID.
    p.session->Set(host::Session::Setting::kLcid, lcid);
    p.lcid = lcid;
  }
  Ref<Dispatch> StaticObjects() {
    PageState& p = page();
    // The argument true picks the Session-scope objects; the collection is made once per
    // HostSession and then reused.
    if (!static_objects_) static_objects_ = MakeStaticObjectsCollection(p, true);
    return static_objects_;
  }

 private:
  // Both stay empty until a script or component first asks for them, so a page that only reads and
  // writes values makes neither collection.
  Ref<HostSessionContents> contents_;
  Ref<Dispatch> static_objects_;
};

// An unchecked downcast, valid because kSessionMembers is attached to HostSession alone.
HostSession* S(Dispatch* s) { return static_cast<HostSession*>(s); }

// Value carries kDispIdValue, which makes it the default member: Session("k") reads through Value
// and Session("k") = v stores through SetValue. SessionID, Timeout and Abandon go straight to the
// host's session, while CodePage and LCID go through HostSession because they change the page as
// well.
constexpr MemberInfo kSessionMembers[] = {
    {u"Value", kDispIdValue, K::kGet, kText, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = S(s)->Value(a[0].text_value()); }},
    {u"Value", kDispIdValue, K::kLet, kKeyValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { S(s)->SetValue(a[0].text_value(), a[1]); }},
    {u"Contents", 1, K::kGet, {}, V::kObject, u"SessionContents", 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(S(s)->Contents()); }},
    {u"SessionID", 2, K::kGet, {}, V::kString, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(S(s)->session().id()); }},
    {u"Timeout", 3, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = S(s)->session().TimeoutMinutes(); }},
    {u"Timeout", 3, K::kLet, kLong, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { S(s)->session().SetTimeoutMinutes(a[0].long_value()); }},
    {u"Abandon", 4, K::kMethod, {}, V::kEmpty, {}, 7, false, [](Dispatch* s, Args, Variant*) { S(s)->session().Abandon(); }},
    {u"CodePage", 5, K::kGet, {}, V::kLong, {}, 8, false, [](Dispatch* s, Args, Variant* r) { *r = S(s)->CodePage(); }},
    {u"CodePage", 5, K::kLet, kLong, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { S(s)->SetCodePage(a[0].long_value()); }},
    {u"LCID", 6, K::kGet, {}, V::kLong, {}, 10, false, [](Dispatch* s, Args, Variant* r) { *r = S(s)->Lcid(); }},
    {u"LCID", 6, K::kLet, kLong, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { S(s)->SetLcid(a[0].long_value()); }},
    {u"StaticObjects", 7, K::kGet, {}, V::kObject, u"StaticObjects", 12, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant(S(s)->StaticObjects()); }},
};

const TypeInfo& HostSession::Type() {
  static const TypeInfo info{u"Session", asp::Session::kIid, kSessionMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeSession(PageState& page) { return Ref<Dispatch>(MakeRef<HostSession>(page)); }

}  // namespace dorvak::host

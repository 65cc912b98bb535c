// The Application's values and lock, and the page's Application object over them.
#include "host/intrinsics/application.h"

#include <chrono>

#include "host/intrinsics/intrinsics.h"
#include "host/intrinsics/static_objects.h"
#include "host/intrinsics/string_collection.h"
#include "host/session/session_store.h"
#include "platform/collection/keyed_list.h"

namespace dorvak::host {

namespace {

// Holds values shared by the pages of a site and gives each page script objects that read and
// change them. Script calls go through the member tables to HostApplication or
// HostApplicationContents, and from there to the one ApplicationState, which guards its list with
// a mutex. On top of that mutex lies a page-level lock, recorded as an owner and a depth: changes
// wait for it, reads do not. A page that calls Lock must call Unlock as often, or be let go
// through Release.
auto FindKey(std::vector<std::pair<Text, Variant>>& values, TextView key) {
  CaseFoldEqual equal;
  auto it = values.begin();
  while (it != values.end() && !equal(it->first, key)) ++it;
  return it;
}

}  // namespace

// Called with the mutex held, and returns with it held, so the caller can act on the free or own
// lock before another page gets in. The owning page passes straight through, which lets it change
// values between its Lock and Unlock.
void ApplicationState::WaitTurn(std::unique_lock<std::mutex>& lock, const void* page, RunControl* control) {
  while (owner_ != nullptr && owner_ != page) {
    // The wait gives up the mutex meanwhile. It ends on a notify or after 50 ms, because an abort
    // of the page does not signal turn_ and has to be polled for.
    turn_.wait_for(lock, std::chrono::milliseconds(50));
    if (control != nullptr && control->Aborting()) Raise(0, u"the page has ended");
  }
}

// Does not wait for a page's lock, so another page can read values while the owner is still
// changing them. An absent key gives an empty Variant, not an error.
Variant ApplicationState::Get(TextView key) {
  std::lock_guard lock(mutex_);
  auto it = FindKey(values_, key);
  return it == values_.end() ? Variant() : it->second;
}

void ApplicationState::Put(TextView key, const Variant& value, const void* page, RunControl* control) {
  // Checked before the mutex is taken, so a refused value neither waits nor changes anything.
  CheckStorable(value);
  std::unique_lock lock(mutex_);
  WaitTurn(lock, page, control);
  auto it = FindKey(values_, key);
  if (it == values_.end()) {
    values_.emplace_back(Text(key), value.Deref());
  } else {
    // A key already there keeps its position and the spelling it was first stored with; only the
    // value changes.
    it->second = value.Deref();
  }
}

void ApplicationState::Remove(TextView key, const void* page, RunControl* control) {
  std::unique_lock lock(mutex_);
  WaitTurn(lock, page, control);
  auto it = FindKey(values_, key);
  if (it != values_.end()) values_.erase(it);
}

void ApplicationState::RemoveAll(const void* page, RunControl* control) {
  std::unique_lock lock(mutex_);
  WaitTurn(lock, page, control);
  values_.clear();
}

// Returns a copy, so callers can walk it without the mutex while other pages go on changing the
// list.
std::vector<std::pair<Text, Variant>> ApplicationState::Contents() {
  std::lock_guard lock(mutex_);
  return values_;
}

void ApplicationState::Lock(const void* page, RunControl* control) {
  std::unique_lock lock(mutex_);
  WaitTurn(lock, page, control);
  owner_ = page;
  // Locks nest: a page that calls Lock twice has depth 2, and the first Unlock only brings it down
  // to 1.
  ++depth_;
}

void ApplicationState::Unlock(const void* page) {
  std::lock_guard lock(mutex_);
  // An Unlock from a page that does not own the lock is ignored, which also keeps depth_ from
  // falling below 0.
  if (owner_ != page) return;
  if (--depth_ == 0) {
    owner_ = nullptr;
    turn_.notify_all();
  }
}

// Drops the lock whatever its depth, as an ended page can no longer make the matching Unlock
// calls.
void ApplicationState::Release(const void* page) {
  std::lock_guard lock(mutex_);
  if (owner_ != page) return;
  owner_ = nullptr;
  depth_ = 0;
  turn_.notify_all();
}

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

using ApplicationInterface = DispatchInterface<Guid{0x5d0c7a31, 0x2e7b, 0x4f0e, {0x8a, 0x6d, 0x13, 0x4b, 0x90, 0x21, 0x7c, 0x01}}>;
using ContentsInterface = DispatchInterface<Guid{0x5d0c7a32, 0x2e7b, 0x4f0e, {0x8a, 0x6d, 0x13, 0x4b, 0x90, 0x21, 0x7c, 0x02}}>;

// Contents takes its key as a variant, so that a number can arrive as a number and select by
// position; the Application's own Value takes text.
constexpr ParamInfo kKey[] = {{u"key", V::kVariant}};
constexpr ParamInfo kText[] = {{u"key", V::kString}};
constexpr ParamInfo kKeyValue[] = {{u"key", V::kString}, {u"value", V::kVariant}};
constexpr ParamInfo kValueKey[] = {{u"key", V::kVariant}, {u"value", V::kVariant}};

class HostApplicationContents final : public DispatchImpl<HostApplicationContents, ContentsInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostApplicationContents(PageState& page) : PageBound(page) {}

  ApplicationState& state() { return *page().application; }
  Variant Item(const Variant& key) {
    const Variant& k = key.Deref();
    if (k.IsNumeric()) {
      auto contents = state().Contents();
      Long i = k.ToLong();
      // Positions count from 1: with two values stored, 1 and 2 are valid while 0 and 3 raise.
      if (i < 1 || i > static_cast<Long>(contents.size())) Raise(failures::kSubscript);
      return contents[static_cast<size_t>(i - 1)].second;
    }
    return state().Get(k.ToText());
  }
  // Contents("k") = v and Contents.Item("k") = v store as Application("k") = v does; by
  // position, the item already there.
  void SetItem(const Variant& key, const Variant& value) {
    const Variant& k = key.Deref();
    // ApplicationState stores by key only, so a position is first turned into the key found there.
    // A position out of range raises before anything is stored.
    Text name = k.IsNumeric() ? KeyAt(k.ToLong()) : k.ToText();
    state().Put(name, value, &page(), page().control);
  }
  Long Count() { return static_cast<Long>(state().Contents().size()); }
  void Remove(const Variant& key) {
    const Variant& k = key.Deref();
    Text name = k.IsNumeric() ? KeyAt(k.ToLong()) : k.ToText();
    state().Remove(name, &page(), page().control);
  }
  void RemoveAll() { state().RemoveAll(&page(), page().control); }
  Text KeyAt(Long i) {
    auto contents = state().Contents();
    if (i < 1 || i > static_cast<Long>(contents.size())) Raise(failures::kSubscript);
    return contents[static_cast<size_t>(i - 1)].first;
  }
  // Enumerates the keys, not the values, as they stood at the time of the call.
  Ref<Unknown> NewEnum() {
    std::vector<Text> names;
    for (auto& [k, v] : state().Contents()) names.push_back(k);
    return EnumerateNames(names);
  }
};

HostApplicationContents* C(Dispatch* s) { return static_cast<HostApplicationContents*>(s); }

constexpr ParamInfo kIndex[] = {{u"index", V::kLong}};

// Item appears twice under one dispatch id, and the member kind tells reading from assignment. The
// casts hold only for objects whose Type() returns this table.
constexpr MemberInfo kContentsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = C(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->Count(); }},
    {u"Key", 2, K::kGet, kIndex, V::kString, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = C(s)->KeyAt(a[0].long_value()); }},
    {u"Remove", 3, K::kMethod, kKey, V::kEmpty, {}, 4, false, [](Dispatch* s, Args a, Variant*) { C(s)->Remove(a[0]); }},
    {u"RemoveAll", 4, K::kMethod, {}, V::kEmpty, {}, 5, false, [](Dispatch* s, Args, Variant*) { C(s)->RemoveAll(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 6, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(C(s)->NewEnum()); }},
    {u"Item", kDispIdValue, K::kLet, kValueKey, V::kEmpty, {}, 7, false,
     [](Dispatch* s, Args a, Variant*) { C(s)->SetItem(a[0], a[1]); }},
};

const TypeInfo& HostApplicationContents::Type() {
  static const TypeInfo info{u"ApplicationContents", ContentsInterface::kIid, kContentsMembers};
  return info;
}

// The address of the page serves as its identity for the lock, so every changing call must pass
// the same &page() that Lock passed.
class HostApplication final : public DispatchImpl<HostApplication, ApplicationInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostApplication(PageState& page) : PageBound(page) {}

  ApplicationState& state() { return *page().application; }
  Variant Value(const Text& key) { return state().Get(key); }
  void SetValue(const Text& key, const Variant& value) { state().Put(key, value, &page(), page().control); }
  void Lock() { state().Lock(&page(), page().control); }
  void Unlock() { state().Unlock(&page()); }
  Ref<HostApplicationContents> Contents() {
    PageState& p = page();
    // Made at the first request and then kept, so repeated uses of Contents on this object share
    // one collection.
    if (!contents_) contents_ = MakeRef<HostApplicationContents>(p);
    return contents_;
  }
  Ref<Dispatch> StaticObjects() {
    PageState& p = page();
    if (!static_objects_) static_objects_ = MakeStaticObjectsCollection(p, false);
    return static_objects_;
  }

 private:
  Ref<HostApplicationContents> contents_;
  Ref<Dispatch> static_objects_;
};

HostApplication* A(Dispatch* s) { return static_cast<HostApplication*>(s); }

constexpr MemberInfo kMembers[] = {
    {u"Value", kDispIdValue, K::kGet, kText, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = A(s)->Value(a[0].text_value()); }},
    {u"Value", kDispIdValue, K::kLet, kKeyValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { A(s)->SetValue(a[0].text_value(), a[1]); }},
    {u"Contents", 1, K::kGet, {}, V::kObject, u"ApplicationContents", 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(A(s)->Contents()); }},
    {u"Lock", 2, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch* s, Args, Variant*) { A(s)->Lock(); }},
    {u"Unlock", 3, K::kMethod, {}, V::kEmpty, {}, 5, false, [](Dispatch* s, Args, Variant*) { A(s)->Unlock(); }},
    {u"StaticObjects", 4, K::kGet, {}, V::kObject, u"StaticObjects", 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant(A(s)->StaticObjects()); }},
};

const TypeInfo& HostApplication::Type() {
  static const TypeInfo info{u"Application", ApplicationInterface::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeApplication(PageState& page) { return Ref<Dispatch>(MakeRef<HostApplication>(page)); }

}  // namespace dorvak::host

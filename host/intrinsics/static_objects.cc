// Shared objects, deferred objects and the StaticObjects collections.
#include "host/intrinsics/static_objects.h"

#include <chrono>

#include "host/intrinsics/intrinsics.h"
#include "host/intrinsics/string_collection.h"
#include "platform/automation/object.h"

namespace dorvak::host {

Ref<Dispatch> SharedObjects::Acquire(size_t index, const std::string& session_id, const void* page,
                                     RunControl* control) {
  // An index past the declared list throws here, before the lock is taken or an entry is made.
  const Declared& d = declared_.at(index);
  std::unique_lock lock(mutex_);
  // Application-scope objects are filed under an empty session id, so all sessions meet at one
  // entry: object 2 is ("", 2) for the site, but ("abc", 2) for session abc.
  Entry& e = entries_[{d.session ? session_id : std::string(), index}];
  // A page that already owns the object passes straight through, so using it twice does not make
  // the page wait for itself.
  while (e.owner != nullptr && e.owner != page) {
    // Only Release signals turn_; a stop or a timeout does not. The wait therefore ends by itself
    // every 50 ms so that Aborting can be asked. Without a control, the page waits until the
    // object is free.
    turn_.wait_for(lock, std::chrono::milliseconds(50));
    if (control != nullptr && control->Aborting()) Raise(0, u"the page has ended");
  }
  // Made before the owner is set: if creation raises, the entry stays without owner or object, and
  // the next page to ask tries again.
  if (!e.object) e.object = CreateClassObject(FromUtf8(d.prog_id));
  e.owner = page;
  // Idle time counts from the latest Acquire; Release does not renew it.
  e.used = std::chrono::steady_clock::now();
  return e.object;
}

// One page may hold several objects, so every entry is looked at. Only the ownership ends; the
// object stays for the next page.
void SharedObjects::Release(const void* page) {
  std::lock_guard lock(mutex_);
  bool freed = false;
  for (auto& [key, e] : entries_) {
    if (e.owner == page) {
      e.owner = nullptr;
      freed = true;
    }
  }
  // All waiters share one condition variable whichever object they want, so waking just one could
  // pick a page whose object is still held.
  if (freed) turn_.notify_all();
}

void SharedObjects::EndSession(const std::string& session_id) {
  // The empty id is the key of the Application-scope objects; going on would drop the whole
  // site's.
  if (session_id.empty()) return;
  // Declared before the lock guard and so destroyed after it. Releasing an object may run its own
  // code, which must not happen while other pages are shut out by mutex_.
  std::vector<Ref<Dispatch>> ending;  // released after the lock
  std::lock_guard lock(mutex_);
  // The map is ordered by session id, then index, so a session's entries stand together. For abc
  // the walk takes ("abc", 0) and ("abc", 3) and stops at ("abd", 1).
  for (auto it = entries_.lower_bound({session_id, 0}); it != entries_.end() && it->first.first == session_id;) {
    ending.push_back(std::move(it->second.object));
    it = entries_.erase(it);
  }
}

void SharedObjects::DropIdle(std::chrono::milliseconds idle) {
  const auto before = std::chrono::steady_clock::now() - idle;
  std::vector<Ref<Dispatch>> ending;  // released after the lock
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Site objects and objects a page still holds are kept, however old. With an idle time of 20
    // minutes, a free session object last acquired 21 minutes ago goes and one acquired 19 minutes
    // ago stays.
    if (!it->first.first.empty() && it->second.owner == nullptr && it->second.used < before) {
      ending.push_back(std::move(it->second.object));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// Stands for the object until then; every call goes to it.
class DeferredObject final : public DynamicDispatchImpl<DeferredObject> {
 public:
  // A member id that says the object could not be made: its Invoke raises why.
  static constexpr DispId kUnmade = 0x7FFF0001;

  explicit DeferredObject(std::function<Ref<Dispatch>()> resolve) : resolve_(std::move(resolve)) {}

  HResult GetTypeInfoCount(uint32_t* count) noexcept override {
    Dispatch* target = Target();
    if (target == nullptr) return DynamicDispatchImpl::GetTypeInfoCount(count);
    return target->GetTypeInfoCount(count);
  }
  HResult GetTypeInfo(uint32_t index, const TypeInfo** info) noexcept override {
    Dispatch* target = Target();
    if (target == nullptr) return hresult::kBadIndex;
    return target->GetTypeInfo(index, info);
  }
  HResult GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept override {
    Dispatch* target = Target();
    if (target == nullptr) {
      // The lookup claims success on purpose: it could return only a result code, while the Invoke
      // that follows can fill in ExcepInfo with the real reason.
      ids[0] = kUnmade;
      return hresult::kOk;
    }
    return target->GetIDsOfNames(names, ids);
  }
  HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result, ExcepInfo* excep) noexcept override {
    Dispatch* target = Target();
    if (target == nullptr) return FailedInvoke(why_, excep);
    return target->Invoke(id, flags, args, result, excep);
  }

 private:
  // Makes the object on the first call that needs it. A failure is caught here because the callers
  // are noexcept, and object_ stays empty, so the next call runs resolve_ again and why_ holds the
  // latest reason.
  Dispatch* Target() noexcept {
    if (!object_) {
      try {
        object_ = resolve_();
      } catch (...) {
        why_ = CurrentFailure();
        return nullptr;
      }
    }
    return object_.get();
  }

  std::function<Ref<Dispatch>()> resolve_;
  Ref<Dispatch> object_;
  Failure why_{0, {}};
};

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

using StaticObjectsInterface = DispatchInterface<Guid{0x5d0c7a33, 0x2e7b, 0x4f0e, {0x8a, 0x6d, 0x13, 0x4b, 0x90, 0x21, 0x7c, 0x03}}>;

// A view of the page's static_objects limited to one scope, filtered anew at each call.
class HostStaticObjects final : public DispatchImpl<HostStaticObjects, StaticObjectsInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  HostStaticObjects(PageState& page, bool session) : PageBound(page), session_(session) {}

  // The pointers lead into the page's own list, so they are good only while that list is
  // unchanged; callers use them within one call and do not keep them.
  std::vector<const PageState::StaticObject*> Objects() {
    std::vector<const PageState::StaticObject*> out;
    for (const PageState::StaticObject& o : page().static_objects) {
      if (o.session == session_) out.push_back(&o);
    }
    return out;
  }
  // By id, or by position from 1; Empty for an id that names none.
  Variant Item(const Variant& key) {
    const Variant& k = key.Deref();
    auto objects = Objects();
    if (k.IsNumeric()) {
      Long i = k.ToLong();
      // Positions count within this scope only: with a and c in Application and b in Session,
      // position 2 of the Application collection is c.
      if (i < 1 || i > static_cast<Long>(objects.size())) Raise(failures::kSubscript);
      return Variant(objects[static_cast<size_t>(i - 1)]->object);
    }
    CaseFoldEqual equal;
    const Text wanted = k.ToText();
    for (const auto* o : objects) {
      // Ids match without regard to case; if two are equal that way, the first declared in the
      // list wins.
      if (equal(FromUtf8(o->id), wanted)) return Variant(o->object);
    }
    return Variant();
  }
  Text Key(Long i) {
    auto objects = Objects();
    if (i < 1 || i > static_cast<Long>(objects.size())) Raise(failures::kSubscript);
    return FromUtf8(objects[static_cast<size_t>(i - 1)]->id);
  }
  Long Count() { return static_cast<Long>(Objects().size()); }
  Ref<Unknown> NewEnum() {
    std::vector<Text> names;
    // Only ids are read, so a for-each does not itself cause a deferred object to be made.
    for (const auto* o : Objects()) names.push_back(FromUtf8(o->id));
    return EnumerateNames(names);
  }

 private:
  const bool session_;
};

HostStaticObjects* S(Dispatch* s) { return static_cast<HostStaticObjects*>(s); }

constexpr ParamInfo kKey[] = {{u"key", V::kVariant}};
constexpr ParamInfo kIndex[] = {{u"index", V::kLong}};

constexpr MemberInfo kMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = S(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = S(s)->Count(); }},
    {u"Key", 2, K::kGet, kIndex, V::kString, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = S(s)->Key(a[0].long_value()); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 4, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(S(s)->NewEnum()); }},
};

const TypeInfo& HostStaticObjects::Type() {
  static const TypeInfo info{u"StaticObjects", StaticObjectsInterface::kIid, kMembers};
  return info;
}

}  // namespace

// Nothing is made here: resolve runs later, at the first call on the returned object, so whatever
// it captures must still be valid then.
Ref<Dispatch> MakeDeferredObject(std::function<Ref<Dispatch>()> resolve) {
  return MakeRef<DeferredObject>(std::move(resolve));
}

Ref<Dispatch> MakeStaticObjectsCollection(PageState& page, bool session) {
  return Ref<Dispatch>(MakeRef<HostStaticObjects>(page, session));
}

}  // namespace dorvak::host

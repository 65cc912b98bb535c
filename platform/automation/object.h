// The implementation half of the object model: reference counting and QueryInterface for
// one interface (ObjectImpl), and the table-driven dispatch slots on top (DispatchImpl),
// optionally with one more interface beside them (DispatchImplWith); or dispatch slots of
// the object's own, with no type information (DynamicDispatchImpl).
// A library passes its Module so that live objects keep it loaded.
#ifndef DORVAK_PLATFORM_AUTOMATION_OBJECT_H_
#define DORVAK_PLATFORM_AUTOMATION_OBJECT_H_

#include <atomic>
#include <type_traits>

#include "platform/automation/dispatch.h"

namespace dorvak {

struct NoModule {
  static void Lock() noexcept {}
  static void Unlock() noexcept {}
};

template <class Derived, class Interface, class Module = NoModule>
class ObjectImpl : public Interface {
 public:
  HResult QueryInterface(const Guid& iid, void** out) noexcept override {
    if (out == nullptr) return hresult::kPointer;
    bool known = iid == Unknown::kIid || iid == Interface::kIid;
    if constexpr (std::is_base_of_v<Dispatch, Interface>) known = known || iid == Dispatch::kIid;
    if (!known) {
      *out = nullptr;
      return hresult::kNoInterface;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return hresult::kOk;
  }
  uint32_t AddRef() noexcept override { return ++count_; }
  uint32_t Release() noexcept override {
    uint32_t left = --count_;
    if (left == 0) DestroyObject(static_cast<Derived*>(this));
    return left;
  }

 protected:
  ObjectImpl() noexcept { Module::Lock(); }
  ObjectImpl(const ObjectImpl&) = delete;
  ObjectImpl& operator=(const ObjectImpl&) = delete;
  ~ObjectImpl() { Module::Unlock(); }

 private:
  std::atomic<uint32_t> count_{0};
};

// Derived (or its Interface) provides `static const TypeInfo& Type()`.
template <class Derived, class Interface, class Module = NoModule>
class DispatchImpl : public ObjectImpl<Derived, Interface, Module> {
 public:
  HResult GetTypeInfoCount(uint32_t* count) noexcept override {
    if (count == nullptr) return hresult::kPointer;
    *count = 1;
    return hresult::kOk;
  }
  HResult GetTypeInfo(uint32_t index, const TypeInfo** info) noexcept override {
    if (info == nullptr) return hresult::kPointer;
    if (index != 0) return hresult::kBadIndex;
    *info = &Derived::Type();
    return hresult::kOk;
  }
  HResult GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept override {
    return TableGetIDsOfNames(Derived::Type(), names, ids);
  }
  HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep) noexcept override {
    return TableInvoke(Derived::Type(), this, id, flags, args, result, excep);
  }
};

// A Dispatch object whose members are found at run time rather than in a type-info table
// (script objects, proxies, tables of procedures): ObjectImpl's counting and
// QueryInterface, and type slots that say there is no type information. Derived provides
// GetIDsOfNames and Invoke, and may answer the type slots itself.
template <class Derived, class Module = NoModule>
class DynamicDispatchImpl : public ObjectImpl<Derived, Dispatch, Module> {
 public:
  HResult GetTypeInfoCount(uint32_t* count) noexcept override {
    if (count == nullptr) return hresult::kPointer;
    *count = 0;
    return hresult::kOk;
  }
  HResult GetTypeInfo(uint32_t, const TypeInfo**) noexcept override { return hresult::kBadIndex; }
};

// A DispatchImpl object that also has `Extra`, an interface with Unknown's members alone,
// which QueryInterface hands out as well.
template <class Derived, class Interface, class Extra, class Module = NoModule>
class DispatchImplWith : public DispatchImpl<Derived, Interface, Module>, public Extra {
  using Base = DispatchImpl<Derived, Interface, Module>;

 public:
  HResult QueryInterface(const Guid& iid, void** out) noexcept override {
    if (out == nullptr || iid != Extra::kIid) return Base::QueryInterface(iid, out);
    *out = static_cast<Extra*>(this);
    Base::AddRef();
    return hresult::kOk;
  }
  uint32_t AddRef() noexcept override { return Base::AddRef(); }
  uint32_t Release() noexcept override { return Base::Release(); }
};

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_OBJECT_H_

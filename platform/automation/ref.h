// Ref<T>, the intrusive smart pointer over AddRef and Release, and the only place where
// objects of the model are made and destroyed.
#ifndef DORVAK_PLATFORM_AUTOMATION_REF_H_
#define DORVAK_PLATFORM_AUTOMATION_REF_H_

#include <type_traits>
#include <utility>

#include "platform/automation/unknown.h"

namespace dorvak {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& other) noexcept : p_(other.Detach()) {}
  ~Ref() { Reset(); }

  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Wraps a pointer whose reference the caller hands over (as an out parameter gives it).
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

  // Asks the object for interface I; an empty Ref when it does not have it.
  template <class I>
  Ref<I> As() const {
    void* out = nullptr;
    if (!p_ || !Succeeded(p_->QueryInterface(I::kIid, &out))) return Ref<I>();
    return Ref<I>::Adopt(static_cast<I*>(out));
  }

 private:
  T* p_ = nullptr;
};

// Objects start with no references; the Ref returned holds the first.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Called by an object's Release when its last reference goes.
template <class T>
void DestroyObject(T* p) noexcept {
  delete p;
}

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_REF_H_

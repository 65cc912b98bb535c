// An ordered list with optional unique text keys and an enumerator. Keys compare without
// regard to letter case and are found by hashing; positions run from 1 to the count.
// Failures: a taken key 457, a missing key 5, a position out of range 9.
#ifndef DORVAK_PLATFORM_COLLECTION_KEYED_LIST_H_
#define DORVAK_PLATFORM_COLLECTION_KEYED_LIST_H_

#include <unordered_map>
#include <vector>

#include "platform/automation/enum_variant.h"
#include "platform/automation/failures.h"
#include "platform/automation/object.h"

namespace dorvak {

struct CaseFoldHash {
  using is_transparent = void;
  size_t operator()(TextView t) const noexcept;
};
struct CaseFoldEqual {
  using is_transparent = void;
  bool operator()(TextView a, TextView b) const noexcept;
};

// Selects by position when `index` holds a number, by key when it holds text.
struct ListIndex {
  bool by_key;
  Long position;
  Text key;
  static ListIndex From(const Variant& index);
};

template <class T, class Module = NoModule>
class KeyedList {
 public:
  Long Count() const { return static_cast<Long>(items_.size()); }
  bool HasKey(TextView key) const { return keys_.find(key) != keys_.end(); }

  void Add(T item) { items_.push_back(std::move(item)); }
  void Add(T item, TextView key) {
    if (!TryAdd(std::move(item), key)) Raise(failures::kKeyTaken);
  }
  // Adds under `key` unless the list holds it already; then nothing changes.
  bool TryAdd(T item, TextView key) { return TryAdd(std::move(item), Text(key)); }
  // The same with a key of its own, which it keeps.
  bool TryAdd(T item, Text&& key) {
    auto [slot, added] = keys_.try_emplace(std::move(key), items_.size());
    if (!added) return false;
    try {
      items_.push_back(std::move(item));
    } catch (...) {
      keys_.erase(slot);
      throw;
    }
    return true;
  }

  const T& Item(const Variant& index) const {
    ListIndex at = ListIndex::From(index);
    if (at.by_key) {
      auto hit = keys_.find(TextView(at.key));
      if (hit == keys_.end()) Raise(failures::kInvalidCall);
      return items_[hit->second];
    }
    if (at.position < 1 || at.position > Count()) Raise(failures::kSubscript);
    return items_[static_cast<size_t>(at.position) - 1];
  }
  const T& At(size_t zero_based) const { return items_[zero_based]; }

  // An enumerator over the items themselves; `owner` keeps this list alive.
  Ref<EnumVariant> Enumerate(Ref<Unknown> owner) const;

 private:
  class Enumerator;

  std::vector<T> items_;
  std::unordered_map<Text, size_t, CaseFoldHash, CaseFoldEqual> keys_;
};

template <class T, class Module>
class KeyedList<T, Module>::Enumerator final
    : public ObjectImpl<typename KeyedList<T, Module>::Enumerator, EnumVariant, Module> {
 public:
  Enumerator(Ref<Unknown> owner, const KeyedList* list, size_t next)
      : owner_(std::move(owner)), list_(list), next_(next) {}

  HResult Next(uint32_t count, Variant* out, uint32_t* fetched) noexcept override {
    uint32_t done = 0;
    try {
      while (done < count && next_ < list_->items_.size()) {
        out[done] = Variant(list_->items_[next_]);
        ++done;
        ++next_;
      }
    } catch (...) {
      if (fetched) *fetched = done;
      return hresult::kOutOfMemory;
    }
    if (fetched) *fetched = done;
    return done == count ? hresult::kOk : hresult::kFalse;
  }
  HResult Skip(uint32_t count) noexcept override {
    size_t left = list_->items_.size() - next_;
    if (count > left) {
      next_ = list_->items_.size();
      return hresult::kFalse;
    }
    next_ += count;
    return hresult::kOk;
  }
  HResult Reset() noexcept override {
    next_ = 0;
    return hresult::kOk;
  }
  HResult Clone(EnumVariant** out) noexcept override {
    if (out == nullptr) return hresult::kPointer;
    try {
      *out = MakeRef<Enumerator>(owner_, list_, next_).Detach();
      return hresult::kOk;
    } catch (...) {
      *out = nullptr;
      return hresult::kOutOfMemory;
    }
  }

 private:
  Ref<Unknown> owner_;
  const KeyedList* list_;
  size_t next_;
};

template <class T, class Module>
Ref<EnumVariant> KeyedList<T, Module>::Enumerate(Ref<Unknown> owner) const {
  return MakeRef<Enumerator>(std::move(owner), this, 0);
}

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_COLLECTION_KEYED_LIST_H_

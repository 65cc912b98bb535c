// An ordered list with optional unique text keys and an enumerator. Keys compare without
// regard to letter case and are found by hashing (open addressing, no node per key);
// positions run from 1 to the count. A run of adds where the first of a key wins is
// indexed in one pass when the list is next searched.
// Failures: a taken key 457, a missing key 5, a position out of range 9.
#ifndef DORVAK_PLATFORM_COLLECTION_KEYED_LIST_H_
#define DORVAK_PLATFORM_COLLECTION_KEYED_LIST_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/automation/enum_variant.h"
#include "platform/automation/failures.h"
#include "platform/automation/object.h"
#include "platform/automation/text.h"

namespace dorvak {

// Selects by position when `index` holds a number, by key when it holds text.
struct ListIndex {
  bool by_key;
  Long position;
  Text key;
  static ListIndex From(const Variant& index);
};

// The key index of a KeyedList: open addressing over the positions of the keyed items,
// each slot holding the key's hash beside the position, so that a probe touches one flat
// array and compares a key's text only when the hashes agree. Keys themselves live with
// the list, one per item.
class KeyIndex {
 public:
  // The position (0-based) of the item whose key matches, or npos.
  template <class KeyAt>
  size_t Find(TextView key, size_t hash, KeyAt&& key_at) const {
    if (slots_.empty()) return npos;
    const uint32_t h = static_cast<uint32_t>(hash);
    for (size_t i = h & Mask();; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (slot.position_plus_one == 0) return npos;
      if (slot.hash == h && CaseFoldEqual{}(key_at(slot.position_plus_one - 1), key)) {
        return slot.position_plus_one - 1;
      }
    }
  }
  // Makes room for `keys` keys in all; may throw, and changes nothing that Find sees.
  void Reserve(size_t keys) {
    if ((keys + 1) * 2 <= slots_.size()) return;
    size_t size = std::max<size_t>(16, slots_.size() * 2);
    while ((keys + 1) * 2 > size) size *= 2;
    std::vector<Slot> grown(size);
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.position_plus_one == 0) continue;
      size_t i = slot.hash & mask;
      while (grown[i].position_plus_one != 0) i = (i + 1) & mask;
      grown[i] = slot;
    }
    slots_ = std::move(grown);
  }
  // Asks for the slot where a probe for `hash` starts to be brought into the cache.
  void Prefetch(size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[static_cast<uint32_t>(hash) & Mask()]);
  }
  // Records a key known to be absent; room was made by Reserve.
  void Insert(size_t hash, size_t position) {
    const uint32_t h = static_cast<uint32_t>(hash);
    size_t i = h & Mask();
    while (slots_[i].position_plus_one != 0) i = (i + 1) & Mask();
    slots_[i] = Slot{h, static_cast<uint32_t>(position + 1)};
  }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t position_plus_one = 0;  // 0: an empty slot
  };
  size_t Mask() const { return slots_.size() - 1; }

  std::vector<Slot> slots_;  // a power of two long, at most half full
};

template <class T, class Module = NoModule>
class KeyedList {
 public:
  Long Count() const { return static_cast<Long>(items_.size()); }
  bool HasKey(TextView key) const { return Find(key) != KeyIndex::npos; }

  void Add(T item) {
    items_.push_back(std::move(item));
    try {
      keys_.emplace_back();
    } catch (...) {
      items_.pop_back();
      throw;
    }
  }
  void Add(T item, TextView key) {
    if (!TryAdd(std::move(item), key)) Raise(failures::kKeyTaken);
  }
  // Adds `item` at the end: under `key` where no earlier item holds that key, else (or for
  // an empty key) without one, so that it is reached by position and the key keeps reaching
  // the earlier item. Such keys are indexed when the list is next searched or keyed, all in
  // one pass over a table sized once for them, with each probe's slot fetched a few keys
  // ahead: a probe per add would wait on memory for each key once the table outgrows the
  // processor's caches.
  void AddFirstKeyWins(T item, Text&& key) {
    Add(std::move(item));
    keys_.back() = std::move(key);
  }
  // Adds under `key` unless the list holds it already; then nothing changes.
  bool TryAdd(T item, TextView key) { return TryAdd(std::move(item), Text(key)); }
  // The same with a key of its own, which it keeps.
  bool TryAdd(T item, Text&& key) {
    const size_t hash = CaseFoldHash{}(key);
    if (Find(key, hash) != KeyIndex::npos) return false;
    index_.Reserve(keyed_ + 1);
    Add(std::move(item));
    keys_.back() = std::move(key);
    index_.Insert(hash, items_.size() - 1);
    ++keyed_;
    indexed_ = items_.size();
    return true;
  }

  const T& Item(const Variant& index) const {
    ListIndex at = ListIndex::From(index);
    if (at.by_key) {
      const size_t hit = Find(at.key);
      if (hit == KeyIndex::npos) Raise(failures::kInvalidCall);
      return items_[hit];
    }
    if (at.position < 1 || at.position > Count()) Raise(failures::kSubscript);
    return items_[static_cast<size_t>(at.position) - 1];
  }
  const T& At(size_t zero_based) const { return items_[zero_based]; }

  // An enumerator over the items themselves; `owner` keeps this list alive.
  Ref<EnumVariant> Enumerate(Ref<Unknown> owner) const;

 private:
  class Enumerator;

  size_t Find(TextView key) const { return Find(key, CaseFoldHash{}(key)); }
  size_t Find(TextView key, size_t hash) const {
    CatchUp();
    return FindIndexed(key, hash);
  }
  size_t FindIndexed(TextView key, size_t hash) const {
    return index_.Find(key, hash, [this](size_t position) { return TextView(keys_[position]); });
  }

  // Indexes the keys added by AddFirstKeyWins since the last search, in order; a key that an
  // earlier item holds stays out. Where the table cannot grow, nothing changes.
  void CatchUp() const {
    const size_t end = items_.size();
    if (indexed_ == end) return;
    index_.Reserve(keyed_ + (end - indexed_));
    constexpr size_t kAhead = 8;
    size_t hashes[kAhead];
    auto look_ahead = [&](size_t i) {
      hashes[i % kAhead] = CaseFoldHash{}(keys_[i]);
      index_.Prefetch(hashes[i % kAhead]);
    };
    for (size_t i = indexed_; i < std::min(end, indexed_ + kAhead); ++i) look_ahead(i);
    for (size_t i = indexed_; i < end; ++i) {
      const size_t hash = hashes[i % kAhead];
      if (i + kAhead < end) look_ahead(i + kAhead);
      if (keys_[i].empty()) continue;
      if (FindIndexed(keys_[i], hash) == KeyIndex::npos) {
        index_.Insert(hash, i);
        ++keyed_;
      }
    }
    indexed_ = end;
  }

  std::vector<T> items_;
  // The index catches up with the keys on the first search after a run of adds, which is
  // why it changes in const members (a list is used by one thread at a time).
  std::vector<Text> keys_;  // beside items_; empty for an item added without a key
  mutable KeyIndex index_;
  mutable size_t keyed_ = 0;
  mutable size_t indexed_ = 0;  // the items before this one are in the index or have no key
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

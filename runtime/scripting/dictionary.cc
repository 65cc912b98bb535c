// The Dictionary: a key is its kind and value (numbers of every type by value, so that 1
// and 1.0 are one key while "1" is another; texts by their characters, or without regard
// to letter case in text mode; objects by identity). Entries sit in a vector in the order
// they were added, and a hash map leads from a key to its entry; a removed entry leaves a
// hole that is closed when the holes outnumber the entries.
#include "runtime/scripting/dictionary.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "platform/automation/object.h"
#include "platform/collection/keyed_list.h"
#include "runtime/collections/values.h"

namespace dorvak::runtime {
namespace {

// Serves the Dictionary's members through the table kMembers, whose lambdas cast back to
// Dictionary and call its methods. A method that takes a key turns it into a Key with KeyOf and
// looks it up in index_, which gives a position in entries_, where the caller's own key and the
// item sit. Every change must keep the two in step: each live entry has one index element with its
// position, and holes_ counts the dead entries. Keys, Items and NewEnum work on copies made by
// Live, so later changes do not reach them.
constexpr Long kBinaryCompare = 0;
constexpr Long kTextCompare = 1;

// Different kinds are never equal, so Empty, an empty text, the number 0 and False are four
// separate keys.
enum class KeyKind : uint8_t { kEmpty, kNull, kNumber, kBoolean, kText, kObject };

struct Key {
  KeyKind kind = KeyKind::kEmpty;
  double number = 0;  // a number or a Boolean
  Text text;
  const void* identity = nullptr;
};

Key KeyOf(const Variant& v_ref) {
  const Variant& v = v_ref.Deref();
  Key k;
  switch (v.type()) {
    case VarType::kEmpty: k.kind = KeyKind::kEmpty; break;
    case VarType::kNull: k.kind = KeyKind::kNull; break;
    case VarType::kBoolean:
      k.kind = KeyKind::kBoolean;
      k.number = v.long_value() != 0 ? 1 : 0;
      break;
    case VarType::kString:
      k.kind = KeyKind::kText;
      k.text = v.text_value();
      break;
    case VarType::kObject:
    case VarType::kUnknown:
      k.kind = KeyKind::kObject;
      k.identity = Identity(v);
      break;
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate:
      k.kind = KeyKind::kNumber;
      // Dates are converted to double like the other numeric types, so a Date and a Long of the
      // same value are one key.
      k.number = v.ToDouble();
      if (k.number == 0) k.number = 0;  // -0 and 0 are one key
      break;
    default: Raise(failures::kTypeMismatch);
  }
  return k;
}

// Equal keys must have equal hashes, so text_mode here and in KeyEqual have to agree. The kind is
// mixed in because the number 1 and True both hold the double 1.
struct KeyHash {
  bool text_mode = false;
  size_t operator()(const Key& k) const noexcept {
    size_t h = static_cast<size_t>(k.kind) * 0x9E3779B97F4A7C15ull;
    switch (k.kind) {
      case KeyKind::kNumber:
      case KeyKind::kBoolean: return h ^ std::hash<double>()(k.number);
      case KeyKind::kText: return h ^ (text_mode ? CaseFoldHash()(k.text) : std::hash<Text>()(k.text));
      case KeyKind::kObject: return h ^ std::hash<const void*>()(k.identity);
      default: return h;
    }
  }
};

struct KeyEqual {
  bool text_mode = false;
  bool operator()(const Key& a, const Key& b) const noexcept {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case KeyKind::kNumber:
      case KeyKind::kBoolean: return a.number == b.number;
      case KeyKind::kText: return text_mode ? CaseFoldEqual()(a.text, b.text) : a.text == b.text;
      case KeyKind::kObject: return a.identity == b.identity;
      default: return true;
    }
  }
};

using DictionaryInterface = DispatchInterface<Guid{0x42C642C1, 0x97E1, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x29, 0x44, 0xDF}}>;

class Dictionary final : public DispatchImpl<Dictionary, DictionaryInterface> {
 public:
  static const TypeInfo& Type();

  void Add(const Variant& key, const Variant& item) {
    Key k = KeyOf(key);
    // Insert does not look for duplicates: for a taken key it would append an entry that no index
    // element points to, so the test has to come first.
    if (index_.count(k)) Raise(failures::kKeyTaken);
    Insert(std::move(k), key.Deref(), item.Deref());
  }
  // Reading a key that is not there adds it, with Empty.
  Variant Item(const Variant& key) {
    Key k = KeyOf(key);
    auto hit = index_.find(k);
    if (hit != index_.end()) return entries_[hit->second].item;
    Insert(std::move(k), key.Deref(), Variant());
    return Variant();
  }
  void SetItem(const Variant& key, const Variant& item) {
    Key k = KeyOf(key);
    auto hit = index_.find(k);
    if (hit != index_.end()) {
      // Only the item changes. The entry keeps its place and its key as first written: in text
      // mode, setting "ABC" over "abc" still lists "abc".
      entries_[hit->second].item = item.Deref();
      return;
    }
    Insert(std::move(k), key.Deref(), item.Deref());
  }
  bool Exists(const Variant& key) const { return index_.count(KeyOf(key)) != 0; }
  Long Count() const { return static_cast<Long>(index_.size()); }
  Variant Keys() const { return ZeroBasedArray(Live(&Entry::key)); }
  Variant Items() const { return ZeroBasedArray(Live(&Entry::item)); }
  void Remove(const Variant& key) {
    auto hit = index_.find(KeyOf(key));
    if (hit == index_.end()) Raise(kElementNotFound);
    Entry& e = entries_[hit->second];
    // The entry stays as a hole, so the positions stored for later entries remain right; its key
    // and item are let go at once.
    e.live = false;
    e.key = Variant();
    e.item = Variant();
    index_.erase(hit);
    ++holes_;
    // Up to 16 holes are left alone. With 101 entries, the 51st removal leaves 50 keys and 51
    // holes and triggers the rebuild. It moves fewer entries than were removed since the last one,
    // so the average cost of a removal stays small.
    if (holes_ > 16 && holes_ > index_.size()) Compact();
  }
  void RemoveAll() {
    index_.clear();
    entries_.clear();
    holes_ = 0;
  }
  // Renames a key: the entry keeps its place and its item.
  void Rename(const Variant& old_key, const Variant& new_key) {
    auto hit = index_.find(KeyOf(old_key));
    if (hit == index_.end()) Raise(kElementNotFound);
    Key fresh = KeyOf(new_key);
    auto taken = index_.find(fresh);
    if (taken != index_.end()) {
      // The new key equals the old one under the current comparison, such as 1 and 1.0, or "abc"
      // and "ABC" in text mode. Only the stored key is replaced.
      if (taken == hit) {
        entries_[hit->second].key = new_key.Deref();
        return;
      }
      Raise(failures::kKeyTaken);
    }
    // Erasing invalidates hit, so the position is saved first.
    size_t at = hit->second;
    index_.erase(hit);
    index_.emplace(std::move(fresh), at);
    entries_[at].key = new_key.Deref();
  }
  Long CompareMode() const { return mode_; }
  void SetCompareMode(Long mode) {
    if (mode < kBinaryCompare) Raise(failures::kInvalidCall);
    // Hashes and equality depend on the mode, so it can change only while the index is empty. Any
    // positive mode ignores letter case, and CompareMode returns the number as it was set.
    if (!index_.empty()) Raise(failures::kInvalidCall);
    mode_ = mode;
    bool text = mode != kBinaryCompare;
    // The map's hash and equality are fixed when it is built, so a new map replaces it. Holes may
    // still sit in entries_; Insert takes its position from the vector's size and so counts them
    // in.
    index_ = Index(0, KeyHash{text}, KeyEqual{text});
  }
  Ref<Unknown> NewEnum() const { return Ref<Unknown>(EnumerateValues(Live(&Entry::key))); }

 private:
  struct Entry {
    Variant key;
    Variant item;
    bool live = true;
  };
  using Index = std::unordered_map<Key, size_t, KeyHash, KeyEqual>;

  // Adds to both structures or to neither: if the index throws, the entry just appended is taken
  // off again.
  void Insert(Key k, const Variant& key, const Variant& item) {
    entries_.push_back(Entry{key, item});
    try {
      index_.emplace(std::move(k), entries_.size() - 1);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
  }
  // The member pointer chooses keys or items. Both come out in entry order, so position i of Keys
  // belongs to position i of Items.
  std::vector<Variant> Live(Variant Entry::*field) const {
    std::vector<Variant> out;
    out.reserve(index_.size());
    for (const Entry& e : entries_) {
      if (e.live) out.push_back(e.*field);
    }
    return out;
  }
  void Compact() {
    std::vector<Entry> kept;
    kept.reserve(index_.size());
    for (Entry& e : entries_) {
      if (e.live) kept.push_back(std::move(e));
    }
    // The old hash and equality are handed on, or a rebuild would lose text mode.
    Index fresh(kept.size(), index_.hash_function(), index_.key_eq());
    // The moved Key objects are not reused: each is computed again from the stored key and paired
    // with the entry's new position.
    for (size_t i = 0; i < kept.size(); ++i) fresh.emplace(KeyOf(kept[i].key), i);
    entries_ = std::move(kept);
    index_ = std::move(fresh);
    holes_ = 0;
  }

  std::vector<Entry> entries_;
  Index index_;
  size_t holes_ = 0;
  Long mode_ = kBinaryCompare;
};

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// The cast is unchecked and relies on the table below being used only with Dictionary's own type
// info.
Dictionary* D(Dispatch* s) { return static_cast<Dictionary*>(s); }

constexpr ParamInfo kKey[] = {{u"Key", V::kVariant}};
constexpr ParamInfo kKeyItem[] = {{u"Key", V::kVariant}, {u"Item", V::kVariant}};
constexpr ParamInfo kKeyNewKey[] = {{u"Key", V::kVariant}, {u"NewKey", V::kVariant}};
constexpr ParamInfo kMode[] = {{u"Compare", V::kLong}};

// A property that can be read and written takes two rows with the same name and id; Key has only a
// kLet row. The lambdas index their arguments without a check, so each must match the parameter
// list in its row.
constexpr MemberInfo kMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = D(s)->Item(a[0]); }},
    {u"Item", kDispIdValue, K::kLet, kKeyItem, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { D(s)->SetItem(a[0], a[1]); }},
    {u"Add", 1, K::kMethod, kKeyItem, V::kEmpty, {}, 3, false,
     [](Dispatch* s, Args a, Variant*) { D(s)->Add(a[0], a[1]); }},
    {u"Count", 2, K::kGet, {}, V::kLong, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = D(s)->Count(); }},
    {u"Exists", 3, K::kMethod, kKey, V::kBoolean, {}, 5, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant::Bool(D(s)->Exists(a[0])); }},
    {u"Items", 4, K::kMethod, {}, V::kVariant, {}, 6, false, [](Dispatch* s, Args, Variant* r) { *r = D(s)->Items(); }},
    {u"Keys", 5, K::kMethod, {}, V::kVariant, {}, 7, false, [](Dispatch* s, Args, Variant* r) { *r = D(s)->Keys(); }},
    {u"Remove", 6, K::kMethod, kKey, V::kEmpty, {}, 8, false, [](Dispatch* s, Args a, Variant*) { D(s)->Remove(a[0]); }},
    {u"RemoveAll", 7, K::kMethod, {}, V::kEmpty, {}, 9, false, [](Dispatch* s, Args, Variant*) { D(s)->RemoveAll(); }},
    {u"CompareMode", 8, K::kGet, {}, V::kLong, {}, 10, false,
     [](Dispatch* s, Args, Variant* r) { *r = D(s)->CompareMode(); }},
    {u"CompareMode", 8, K::kLet, kMode, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { D(s)->SetCompareMode(a[0].long_value()); }},
    {u"Key", 10, K::kLet, kKeyNewKey, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { D(s)->Rename(a[0], a[1]); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 13, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(D(s)->NewEnum()); }},
};

const TypeInfo& Dictionary::Type() {
  static const TypeInfo info{u"Dictionary", DictionaryInterface::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeDictionary() { return Ref<Dispatch>(MakeRef<Dictionary>()); }

}  // namespace dorvak::runtime

// The ArrayList. Indexes run from 0 to Count - 1 and one outside fails with 9 (the list
// raises ArgumentOutOfRangeException there); Sort orders numbers by value and texts by
// their letters without regard to case first (ties by the characters themselves), and a
// list that mixes numbers and texts cannot be sorted (5, as the list's comparer fails).
#include "runtime/collections/array_list.h"

#include <algorithm>
#include <vector>

#include "platform/automation/object.h"
#include "platform/collection/keyed_list.h"
#include "runtime/collections/values.h"

namespace dorvak::runtime {
namespace {

using ArrayListInterface = DispatchInterface<Guid{0x6a3f8d10, 0x5c21, 0x4e47, {0x9b, 0x11, 0x2d, 0x70, 0x4e, 0x8a, 0x31, 0x01}}>;

// The order of two items of a sort: numbers before texts is not defined, so that pair fails.
int CompareItems(const Variant& a_ref, const Variant& b_ref) {
  const Variant& a = a_ref.Deref();
  const Variant& b = b_ref.Deref();
  // Empty sorts before everything else and equals another Empty, so it never reaches the failure
  // below.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty() ? 0 : (a.IsEmpty() ? -1 : 1);
  if (a.IsText() && b.IsText()) {
    Text la = Lower(a.text_value()), lb = Lower(b.text_value());
    if (int c = la.compare(lb)) return c < 0 ? -1 : 1;
    // Reached when the texts differ at most in letter case: "Apple" comes before "apple" because
    // 'A' is 65 and 'a' is 97. Without this step the two would keep the order they were added in.
    int c = a.text_value().compare(b.text_value());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Booleans have their own rule below, so a Boolean beside a number falls through to the failure.
  if (a.IsNumeric() && b.IsNumeric() && a.type() != VarType::kBoolean && b.type() != VarType::kBoolean) {
    double x = a.ToDouble(), y = b.ToDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.type() == VarType::kBoolean && b.type() == VarType::kBoolean) {
    // False before True.
    return (a.long_value() != 0) - (b.long_value() != 0);
  }
  Raise(failures::kInvalidCall.number, u"ArrayList.Sort: the items cannot be compared with each other");
}

// Holds the list behind the members in kMembers. Items are stored dereferenced, so the list keeps
// values and not references to the caller's variables. Indexes are tested before items_ is
// touched, since the vector itself does not test them.
class ArrayList final : public DispatchImpl<ArrayList, ArrayListInterface> {
 public:
  static const TypeInfo& Type();

  Long Add(const Variant& value) {
    items_.push_back(value.Deref());
    return static_cast<Long>(items_.size() - 1);
  }
  // index may equal Count, which appends, so this has its own test instead of Check: with 3 items,
  // 3 is accepted and 4 fails.
  void Insert(Long index, const Variant& value) {
    if (index < 0 || index > Count()) Raise(failures::kSubscript);
    items_.insert(items_.begin() + index, value.Deref());
  }
  // Only the first match goes, and a value that is not in the list is no failure.
  void Remove(const Variant& value) {
    Long at = IndexOf(value);
    if (at >= 0) items_.erase(items_.begin() + at);
  }
  void RemoveAt(Long index) {
    Check(index);
    items_.erase(items_.begin() + index);
  }
  // Equality is that of SameValue, not of the sort: the Long 1 matches the Double 1.0, but "a"
  // does not match "A". Remove and Contains rely on -1 for no match.
  Long IndexOf(const Variant& value) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (SameValue(items_[i], value)) return static_cast<Long>(i);
    }
    return -1;
  }
  void Sort() {
    // Sorts a copy because CompareItems may raise halfway; items_ is replaced only after success
    // and otherwise keeps its old order. A list of one item makes no comparison, so it sorts
    // whatever its type.
    std::vector<Variant> sorted = items_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Variant& a, const Variant& b) { return CompareItems(a, b) < 0; });
    items_ = std::move(sorted);
  }
  void Reverse() { std::reverse(items_.begin(), items_.end()); }
  void Clear() { items_.clear(); }
  Long Count() const { return static_cast<Long>(items_.size()); }
  // The reference points into items_ and holds only until the list next changes.
  const Variant& Item(Long index) const {
    Check(index);
    return items_[static_cast<size_t>(index)];
  }
  void SetItem(Long index, const Variant& value) {
    Check(index);
    items_[static_cast<size_t>(index)] = value.Deref();
  }
  Variant ToArray() const { return ZeroBasedArray(items_); }
  // items_ is passed by value, so the enumerator walks a snapshot, and a loop that adds or removes
  // items does not disturb it.
  Ref<Unknown> NewEnum() const { return Ref<Unknown>(EnumerateValues(items_)); }

 private:
  void Check(Long index) const {
    if (index < 0 || index >= Count()) Raise(failures::kSubscript);
  }

  std::vector<Variant> items_;
};

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// The cast is unchecked and relies on the handlers in kMembers being called with an ArrayList.
ArrayList* L(Dispatch* s) { return static_cast<ArrayList*>(s); }

constexpr ParamInfo kValue[] = {{u"value", V::kVariant}};
// The declared kLong matters: the handlers read long_value() from the argument without converting
// it themselves.
constexpr ParamInfo kIndex[] = {{u"index", V::kLong}};
constexpr ParamInfo kIndexValue[] = {{u"index", V::kLong}, {u"value", V::kVariant}};

// Both Item entries use kDispIdValue, which makes Item the default member, so list(0) reads an
// item and list(0) = x replaces it.
constexpr MemberInfo kMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kIndex, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = L(s)->Item(a[0].long_value()); }},
    {u"Item", kDispIdValue, K::kLet, kIndexValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { L(s)->SetItem(a[0].long_value(), a[1]); }},
    {u"Add", 1, K::kMethod, kValue, V::kLong, {}, 3, false, [](Dispatch* s, Args a, Variant* r) { *r = L(s)->Add(a[0]); }},
    {u"Insert", 2, K::kMethod, kIndexValue, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { L(s)->Insert(a[0].long_value(), a[1]); }},
    {u"Remove", 3, K::kMethod, kValue, V::kEmpty, {}, 5, false, [](Dispatch* s, Args a, Variant*) { L(s)->Remove(a[0]); }},
    {u"RemoveAt", 4, K::kMethod, kIndex, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { L(s)->RemoveAt(a[0].long_value()); }},
    {u"Contains", 5, K::kMethod, kValue, V::kBoolean, {}, 7, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant::Bool(L(s)->IndexOf(a[0]) >= 0); }},
    {u"IndexOf", 6, K::kMethod, kValue, V::kLong, {}, 8, false,
     [](Dispatch* s, Args a, Variant* r) { *r = L(s)->IndexOf(a[0]); }},
    {u"Sort", 7, K::kMethod, {}, V::kEmpty, {}, 9, false, [](Dispatch* s, Args, Variant*) { L(s)->Sort(); }},
    {u"Reverse", 8, K::kMethod, {}, V::kEmpty, {}, 10, false, [](Dispatch* s, Args, Variant*) { L(s)->Reverse(); }},
    {u"Clear", 9, K::kMethod, {}, V::kEmpty, {}, 11, false, [](Dispatch* s, Args, Variant*) { L(s)->Clear(); }},
    {u"Count", 10, K::kGet, {}, V::kLong, {}, 12, false, [](Dispatch* s, Args, Variant* r) { *r = L(s)->Count(); }},
    {u"ToArray", 11, K::kMethod, {}, V::kVariant, {}, 13, false,
     [](Dispatch* s, Args, Variant* r) { *r = L(s)->ToArray(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 14, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(L(s)->NewEnum()); }},
};

// Built on the first call and kept for the life of the program, as callers get a reference.
const TypeInfo& ArrayList::Type() {
  static const TypeInfo info{u"ArrayList", ArrayListInterface::kIid, kMembers};
  return info;
}

constexpr BuiltinClass kClasses[] = {
    {u"System.Collections.ArrayList", &MakeArrayList},
};

}  // namespace

Ref<Dispatch> MakeArrayList() { return Ref<Dispatch>(MakeRef<ArrayList>()); }

std::span<const BuiltinClass> CollectionsClasses() { return kClasses; }

}  // namespace dorvak::runtime

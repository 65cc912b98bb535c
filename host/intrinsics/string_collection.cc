// The Request's collections.
#include "host/intrinsics/string_collection.h"

#include "platform/collection/keyed_list.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

constexpr ParamInfo kOptionalKey[] = {{u"key", V::kVariant, false, true}};
constexpr ParamInfo kIndex[] = {{u"index", V::kLong}};

StringCollection* Self(Dispatch* s) { return static_cast<StringCollection*>(s); }

constexpr MemberInfo kMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kOptionalKey, V::kString, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->Count(); }},
    {u"Key", 2, K::kGet, kIndex, V::kString, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->Key(a[0].long_value()); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 4, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(Self(s)->NewEnum()); }},
};

}  // namespace

Ref<Unknown> EnumerateNames(const std::vector<Text>& names) {
  // The names are copied into a list that the enumerator keeps alive through `holder`.
  struct NameList final : ObjectImpl<NameList, Unknown> {
    KeyedList<Text> list;
  };
  Ref<NameList> holder = MakeRef<NameList>();
  for (const Text& n : names) holder->list.Add(n);
  return Ref<Unknown>(holder->list.Enumerate(Ref<Unknown>(holder.get())));
}

const TypeInfo& StringCollection::Type() {
  static const TypeInfo info{u"RequestCollection", asp::RequestDictionary::kIid, kMembers};
  return info;
}

Variant StringCollection::Item(const Variant& key) {
  page();
  const Variant& k = key.Deref();
  if (k.IsMissing()) return Variant(whole_);
  if (k.IsNumeric()) {
    Long i = k.ToLong();
    if (i < 1 || i > Count()) Raise(failures::kSubscript);
    return Variant(pairs_[static_cast<size_t>(i - 1)].second);
  }
  Text name = k.ToText();
  CaseFoldEqual equal;
  Text joined;
  bool found = false;
  for (const auto& [n, v] : pairs_) {
    if (equal(n, name)) {
      if (found) joined += u", ";
      joined += v;
      found = true;
    }
  }
  return Variant(joined);
}

Text StringCollection::Key(Long i) const {
  if (i < 1 || i > Count()) Raise(failures::kSubscript);
  return pairs_[static_cast<size_t>(i - 1)].first;
}

Ref<Unknown> StringCollection::NewEnum() const {
  std::vector<Text> names;
  for (const auto& p : pairs_) names.push_back(p.first);
  return EnumerateNames(names);
}

}  // namespace dorvak::host

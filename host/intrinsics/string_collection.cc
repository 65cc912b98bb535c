// The Request's collections.
#include "host/intrinsics/string_collection.h"

#include "platform/collection/keyed_list.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Holds a request's name/value pairs in order and answers lookups by name, by position or with no
// key. Scripts come in through the member table, where Item leads to ItemObject: a name yields a
// new RequestItem holding its own copies of the matching values and keys, while a number or a
// missing key yields plain text from StringCollection::Item. Both classes hand enumeration to
// EnumerateNames. Names compare without regard to letter case, and positions count from 1.
constexpr ParamInfo kOptionalKey[] = {{u"key", V::kVariant, false, true}};
constexpr ParamInfo kIndex[] = {{u"index", V::kLong}};

// The cast is unchecked; it holds because kMembers is attached only to StringCollection's type.
StringCollection* Self(Dispatch* s) { return static_cast<StringCollection*>(s); }

using RequestItemInterface = DispatchInterface<Guid{0x5d0c7a40, 0x2e7b, 0x4f0e, {0x8a, 0x6d, 0x13, 0x4b, 0x90, 0x21, 0x7c, 0x10}}>;

// The values of one name in a Request collection.
class RequestItem final : public DispatchImpl<RequestItem, RequestItemInterface> {
 public:
  static const TypeInfo& Type();
  explicit RequestItem(std::vector<Text> values, std::vector<std::pair<Text, Text>> keys = {})
      : values_(std::move(values)), keys_(std::move(keys)) {}

  // Text is tested before the number conversion, so an index of "2" is looked up as a key and not
  // as a position. The first matching key wins, and an unknown key gives an empty text instead of
  // an error.
  Variant Value(const Variant& index) const {
    const Variant& i = index.Deref();
    if (i.IsText()) {
      CaseFoldEqual equal;
      const Text wanted = i.ToText();
      for (const auto& [key, value] : keys_) {
        if (equal(key, wanted)) return Variant(value);
      }
      return Variant(Text());
    }
    if (i.IsMissing()) {
      if (values_.empty()) return Variant();
      Text joined;
      // One empty value still gives a text, unlike no values at all; "a" and "b" give "a, b".
      for (size_t k = 0; k < values_.size(); ++k) joined += (k == 0 ? u"" : u", ") + values_[k];
      return Variant(joined);
    }
    Long at = i.ToLong();
    // Checked before the subtraction, since 0 would turn into a huge size_t below.
    if (at < 1 || at > Count()) Raise(failures::kSubscript);
    return Variant(values_[static_cast<size_t>(at - 1)]);
  }
  Long Count() const { return static_cast<Long>(values_.size()); }
  Ref<Unknown> NewEnum() const { return EnumerateNames(values_); }
  bool HasKeys() const { return !keys_.empty(); }

 private:
  std::vector<Text> values_;
  std::vector<std::pair<Text, Text>> keys_;
};

RequestItem* ItemSelf(Dispatch* s) { return static_cast<RequestItem*>(s); }

constexpr ParamInfo kOptionalIndex[] = {{u"index", V::kVariant, false, true}};

// Item carries kDispIdValue, so using the object as a plain value runs Value with no index and
// gives the joined text.
constexpr MemberInfo kItemMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kOptionalIndex, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ItemSelf(s)->Value(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = ItemSelf(s)->Count(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 3, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(ItemSelf(s)->NewEnum()); }},
    {u"HasKeys", 2, K::kGet, {}, V::kBoolean, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(ItemSelf(s)->HasKeys()); }},
};

const TypeInfo& RequestItem::Type() {
  static const TypeInfo info{u"IStringList", RequestItemInterface::kIid, kItemMembers};
  return info;
}

constexpr MemberInfo kMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kOptionalKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->ItemObject(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->Count(); }},
    {u"Key", 2, K::kGet, kIndex, V::kString, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->Key(a[0].long_value()); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 4, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(Self(s)->NewEnum()); }},
};

}  // namespace

// The copy matters because StringCollection::NewEnum passes a local vector that is gone once it
// returns.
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
  // Tracked apart from `joined`, which may still be empty after a match: the values "" and "x"
  // must give ", x".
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

Variant StringCollection::ItemObject(const Variant& key) {
  page();
  const Variant& k = key.Deref();
  if (k.IsMissing() || k.IsNumeric()) return Item(key);
  Text name = k.ToText();
  CaseFoldEqual equal;
  std::vector<Text> values;
  std::vector<std::pair<Text, Text>> keys;
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (!equal(pairs_[i].first, name)) continue;
    // Keys come from the first matching pair only. With a=1, b=2, a=3, asking for "A" gives the
    // values 1 and 3 and the keys at index 0. keys_ stays empty unless SetKeys is called, hence
    // the bounds test.
    if (values.empty() && i < keys_.size()) keys = keys_[i];
    values.push_back(pairs_[i].second);
  }
  return Variant(Ref<Dispatch>(MakeRef<RequestItem>(std::move(values), std::move(keys))));
}

// A name whose values are all empty counts as absent here, though ItemObject still returns those
// values.
bool StringCollection::Has(TextView name) const {
  CaseFoldEqual equal;
  for (const auto& p : pairs_) {
    if (equal(p.first, name) && !p.second.empty()) return true;
  }
  return false;
}

Text StringCollection::Key(Long i) const {
  if (i < 1 || i > Count()) Raise(failures::kSubscript);
  return pairs_[static_cast<size_t>(i - 1)].first;
}

// Goes by pair, so a name that occurs twice is listed twice, in step with Count and Key.
Ref<Unknown> StringCollection::NewEnum() const {
  std::vector<Text> names;
  for (const auto& p : pairs_) names.push_back(p.first);
  return EnumerateNames(names);
}

}  // namespace dorvak::host

// The Error and Errors objects' members.
#include "runtime/adodb/errors.h"

#include "runtime/adodb/enumerator.h"

namespace dorvak::runtime::adodb {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Describes the Error and Errors objects to scripts through two member tables, whose small
// functions forward to the C++ objects. R and L downcast without a check, so each table may be
// attached only to the class it was written for, which the two Type functions do. Errors reads the
// list it shares with its creator, while each Error it hands out carries its own record.
const ErrorRecord& R(Dispatch* s) { return static_cast<ErrorObject*>(s)->record(); }
ErrorsObject* L(Dispatch* s) { return static_cast<ErrorsObject*>(s); }

constexpr ParamInfo kIndex[] = {{u"Index", V::kVariant}};

// Description sits at kDispIdValue, which makes it the default member. HelpFile and HelpContext
// are constants, an empty text and 0, because they do not read the record.
constexpr MemberInfo kErrorMembers[] = {
    {u"Description", kDispIdValue, K::kGet, {}, V::kString, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s).description; }},
    {u"Number", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = R(s).number; }},
    {u"Source", 2, K::kGet, {}, V::kString, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = R(s).source; }},
    {u"SQLState", 3, K::kGet, {}, V::kString, {}, 4, false, [](Dispatch* s, Args, Variant* r) { *r = R(s).sql_state; }},
    {u"NativeError", 4, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = R(s).native_error; }},
    {u"HelpFile", 5, K::kGet, {}, V::kString, {}, 6, false, [](Dispatch*, Args, Variant* r) { *r = Text(); }},
    {u"HelpContext", 6, K::kGet, {}, V::kLong, {}, 7, false, [](Dispatch*, Args, Variant* r) { *r = Long{0}; }},
};

// Refresh is accepted and does nothing, since Count and Item read the shared list afresh on each
// call.
constexpr MemberInfo kErrorsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kIndex, V::kObject, u"Error", 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(L(s)->Item(a[0])); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = L(s)->Count(); }},
    {u"Clear", 2, K::kMethod, {}, V::kEmpty, {}, 3, false, [](Dispatch* s, Args, Variant*) { L(s)->Clear(); }},
    {u"Refresh", 3, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch*, Args, Variant*) {}},
    {u"_NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 5, true,
     [](Dispatch* s, Args, Variant* r) { *r = L(s)->NewEnum(); }},
};

}  // namespace

const TypeInfo& ErrorObject::Type() {
  static const TypeInfo info{u"Error", ErrorInterface::kIid, kErrorMembers};
  return info;
}

const TypeInfo& ErrorsObject::Type() {
  static const TypeInfo info{u"Errors", ErrorsInterface::kIid, kErrorsMembers};
  return info;
}

Ref<ErrorObject> ErrorsObject::Item(const Variant& index) const {
  Long i = index.Deref().ToLong();
  // Indexes are zero-based, so with three records 0 to 2 are valid. The test for negatives has to
  // come before the cast to size_t, which would turn -1 into a huge index.
  if (i < 0 || i >= Count()) Raise(ado_errors::kItemNotFound);
  return MakeRef<ErrorObject>((*list_)[static_cast<size_t>(i)]);
}

Variant ErrorsObject::NewEnum() const {
  std::vector<Variant> items;
  // Every record is copied into its own object here, so a Clear inside the loop does not disturb
  // the items still to come.
  for (const ErrorRecord& r : *list_) items.push_back(Variant(MakeRef<ErrorObject>(r)));
  return EnumerateItems(std::move(items));
}

}  // namespace dorvak::runtime::adodb

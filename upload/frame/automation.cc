// The type tables of the six default interfaces: names, dispatch identifiers, kinds,
// parameters, result types and slots, each member with the thunk that calls its slot.
#include "upload/frame/automation.h"

#include "upload/frame/component_object.h"

namespace dorvak::upload {

namespace {

// Casts down without a runtime check. A thunk is therefore only valid on an object that implements
// the interface whose table holds it; calling it on another object is undefined behaviour.
template <class I>
I* Self(Dispatch* d) {
  return static_cast<I*>(d);
}

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

constexpr ParamInfo kTextValue[] = {{u"value", V::kString}};
constexpr ParamInfo kLongValue[] = {{u"value", V::kLong}};
// The lists whose third field is true, this one and kIndexKey, belong to members that take a
// Variant pointer. Their thunks pass the address of a[0].Deref() instead of a converted value.
constexpr ParamInfo kContext[] = {{u"PassedScriptingContext", V::kObject, true}};
constexpr ParamInfo kIndexKey[] = {{u"vntIndexKey", V::kVariant, true}};

// A readable and writable property has two rows with one name and one identifier: AllowExtName is
// 0x68030002 both as kGet in slot 8 and as kLet in slot 9. A lookup by identifier alone is thus
// ambiguous and needs the kind too. ID has only a kLet row, so scripts can't read it back. The
// thunks index their arguments without checking the count, so the caller must first supply as many
// as the row's parameter list names, already in the listed types.
constexpr MemberInfo kUpLoadMembers[] = {
    {u"OnStartPage", 0x60030008, K::kMethod, kContext, V::kEmpty, {}, 1, false,
     [](Dispatch* s, Args a, Variant*) { Self<_UpLoad>(s)->OnStartPage(&a[0].Deref()); }},
    {u"OnEndPage", 0x60030009, K::kMethod, {}, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args, Variant*) { Self<_UpLoad>(s)->OnEndPage(); }},
    {u"ErrDescription", 0x68030007, K::kGet, {}, V::kString, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_UpLoad>(s)->get_ErrDescription(); }},
    {u"ProgressPercent", 0x68030006, K::kGet, {}, V::kLong, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_UpLoad>(s)->get_ProgressPercent(); }},
    {u"Progress", 0x68030005, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_UpLoad>(s)->get_Progress(); }},
    {u"Forms", 0x68030004, K::kGet, {}, V::kObject, u"_Forms", 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self<_UpLoad>(s)->get_Forms()); }},
    {u"Files", 0x68030003, K::kGet, {}, V::kObject, u"_Files", 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self<_UpLoad>(s)->get_Files()); }},
    {u"AllowExtName", 0x68030002, K::kGet, {}, V::kString, {}, 8, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_UpLoad>(s)->get_AllowExtName(); }},
    {u"AllowExtName", 0x68030002, K::kLet, kTextValue, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { Self<_UpLoad>(s)->put_AllowExtName(a[0].text_value()); }},
    {u"FileMaxSize", 0x68030001, K::kGet, {}, V::kLong, {}, 10, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_UpLoad>(s)->get_FileMaxSize(); }},
    {u"FileMaxSize", 0x68030001, K::kLet, kLongValue, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) { Self<_UpLoad>(s)->put_FileMaxSize(a[0].long_value()); }},
    {u"ReadDatas", 0x60030010, K::kMethod, {}, V::kBoolean, {}, 12, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self<_UpLoad>(s)->ReadDatas() != 0); }},
    {u"ID", 0x68030000, K::kLet, kTextValue, V::kEmpty, {}, 13, false,
     [](Dispatch* s, Args a, Variant*) { Self<_UpLoad>(s)->put_ID(a[0].text_value()); }},
};

// Only NewFileName sets the fourth field. The SaveAs thunk reads a[2] regardless, so the span it
// receives must hold three arguments even when a script passes fewer.
constexpr ParamInfo kSaveAsParams[] = {
    {u"OverWrite", V::kBoolean}, {u"Path", V::kString}, {u"NewFileName", V::kString, false, true}};

// SaveAs returns a Boolean that is compared with zero before it is wrapped, so any non-zero result
// reaches the script as true.
constexpr MemberInfo kFileMembers[] = {
    {u"SaveAs", 0x60030007, K::kMethod, kSaveAsParams, V::kBoolean, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) {
       *r = Variant::Bool(Self<_File>(s)->SaveAs(a[0].ToBoolean(), a[1].text_value(), a[2].text_value()) != 0);
     }},
    {u"FileSize", 0x68030003, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_File>(s)->get_FileSize(); }},
    {u"ExtName", 0x68030002, K::kGet, {}, V::kString, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_File>(s)->get_ExtName(); }},
    {u"FileName", 0x68030001, K::kGet, {}, V::kString, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_File>(s)->get_FileName(); }},
};

// Value sits at kDispIdValue, the identifier automation uses for an object's default member, so an
// item used where a plain value is wanted yields its Value.
constexpr MemberInfo kFormMembers[] = {
    {u"sName", 0x68030000, K::kGet, {}, V::kString, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_Form>(s)->get_sName(); }},
    {u"Value", kDispIdValue, K::kGet, {}, V::kString, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_Form>(s)->get_Value(); }},
};

// _Forms and _Files have one shape; only the item interface differs.
template <class I>
constexpr MemberInfo kCollectionMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kIndexKey, V::kObject, std::is_same_v<I, _Forms> ? u"_Form" : u"_File", 1,
     false, [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(Self<I>(s)->get_Item(&a[0].Deref())); }},
    {u"Count", 0x68030000, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<I>(s)->get_Count(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 3, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(Self<I>(s)->get_NewEnum()); }},
};

// Identifiers hold only within one interface: OnStartPage is 0x60030004 here but 0x60030008 in
// _UpLoad.
constexpr MemberInfo kProgressMembers[] = {
    {u"OnStartPage", 0x60030004, K::kMethod, kContext, V::kEmpty, {}, 1, false,
     [](Dispatch* s, Args a, Variant*) { Self<_Progress>(s)->OnStartPage(&a[0].Deref()); }},
    {u"OnEndPage", 0x60030005, K::kMethod, {}, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args, Variant*) { Self<_Progress>(s)->OnEndPage(); }},
    {u"Percent", 0x68030003, K::kGet, {}, V::kLong, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_Progress>(s)->get_Percent(); }},
    {u"ReadByte", 0x68030002, K::kGet, {}, V::kLong, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_Progress>(s)->get_ReadByte(); }},
    {u"CountByte", 0x68030001, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self<_Progress>(s)->get_CountByte(); }},
    {u"ID", 0x68030000, K::kLet, kTextValue, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { Self<_Progress>(s)->put_ID(a[0].text_value()); }},
};

constexpr TypeInfo kUpLoadType{u"_UpLoad", _UpLoad::kIid, kUpLoadMembers};
// This instantiation names _File as the result of Item, the one for _Forms names _Form. In both,
// Item has the default member's identifier, so indexing the collection itself reaches it.
constexpr TypeInfo kFilesType{u"_Files", _Files::kIid, kCollectionMembers<_Files>};
constexpr TypeInfo kFileType{u"_File", _File::kIid, kFileMembers};
constexpr TypeInfo kFormsType{u"_Forms", _Forms::kIid, kCollectionMembers<_Forms>};
constexpr TypeInfo kFormType{u"_Form", _Form::kIid, kFormMembers};
constexpr TypeInfo kProgressType{u"_Progress", _Progress::kIid, kProgressMembers};

// A new interface needs an entry here as well as its own Type() definition, or AllInterfaces()
// will not list it.
constexpr const TypeInfo* kAll[] = {&kUpLoadType, &kFilesType, &kFileType, &kFormsType, &kFormType, &kProgressType};

}  // namespace

// The Type() functions are the way out of the unnamed namespace for these tables. The constants
// have static storage, so the references stay valid for the whole run.
const TypeInfo& _UpLoad::Type() { return kUpLoadType; }
const TypeInfo& _Files::Type() { return kFilesType; }
const TypeInfo& _File::Type() { return kFileType; }
const TypeInfo& _Forms::Type() { return kFormsType; }
const TypeInfo& _Form::Type() { return kFormType; }
const TypeInfo& _Progress::Type() { return kProgressType; }

std::span<const TypeInfo* const> AllInterfaces() { return kAll; }

// Looks the identifier up among methods and then compares names, because the hooks' identifiers
// differ between interfaces. With _UpLoad, 0x60030008 finds OnStartPage and gives true, while
// 0x60030010 finds ReadDatas and gives false. An identifier without a method row gives false too.
// Renaming a hook in its table means changing the names here.
bool IsPageHook(const TypeInfo& info, DispId id) {
  const MemberInfo* member = info.Find(id, MemberKind::kMethod);
  return member != nullptr && (member->name == u"OnStartPage" || member->name == u"OnEndPage");
}

}  // namespace dorvak::upload

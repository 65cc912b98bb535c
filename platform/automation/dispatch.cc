// Table-driven GetIDsOfNames and Invoke: finding the member, checking and converting the
// arguments, and turning every failure into a status with a number and a text.
#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"

#include <vector>


namespace dorvak {

// Looks members up in a static table, checks and converts the arguments of a call, and runs the
// member's thunk. TableGetIDsOfNames turns a name into an identifier through IdOfName; TableInvoke
// takes that identifier, picks the entry with Choose and reports failures as a status plus an
// ExcepInfo. The functions for C++ callers at the end go through the Dispatch interface and turn a
// failed status back into an exception. InvokeIndexed relies on the particular status values that
// TableInvoke returns, so the two must change together.
bool TypeInfo::IdOfName(TextView member, DispId* id) const {
  CaseFoldEqual equal;
  for (const MemberInfo& m : members) {
    if (equal(m.name, member)) {
      *id = m.id;
      return true;
    }
  }
  return false;
}

// A property's getter and its let may share one identifier, so the kind is needed to tell the
// entries apart.
const MemberInfo* TypeInfo::Find(DispId id, MemberKind kind) const {
  for (const MemberInfo& m : members) {
    if (m.id == id && m.kind == kind) return &m;
  }
  return nullptr;
}

bool TypeInfo::HasMember(DispId id) const {
  for (const MemberInfo& m : members) {
    if (m.id == id) return true;
  }
  return false;
}

HResult TableGetIDsOfNames(const TypeInfo& info, std::span<const Text> names, DispId* ids) noexcept {
  if (ids == nullptr) return hresult::kPointer;
  if (names.empty()) return hresult::kInvalidArg;
  HResult hr = hresult::kOk;
  if (!info.IdOfName(names[0], &ids[0])) {
    ids[0] = kDispIdUnknown;
    hr = hresult::kUnknownName;
  }
  // Further names would be named arguments, which no member of the platform takes.
  for (size_t i = 1; i < names.size(); ++i) {
    ids[i] = kDispIdUnknown;
    hr = hresult::kUnknownName;
  }
  return hr;
}

namespace {

HResult Refuse(HResult hr, const Failure& failure, ExcepInfo* excep) {
  if (excep != nullptr) {
    excep->Number = failure.Number;
    excep->Description = failure.Description;
  }
  return hr;
}

HResult Refuse(HResult hr, const FailureCode& code, ExcepInfo* excep) { return Refuse(hr, MakeFailure(code), excep); }

}  // namespace

HResult FailedInvoke(const Failure& failure, ExcepInfo* excep) noexcept {
  return Refuse(hresult::kException, failure, excep);
}

namespace {

const MemberInfo* Choose(const TypeInfo& info, DispId id, uint16_t flags) {
  // A put looks for nothing but a let, whatever other flags are set, so an assignment can never
  // end up running a method or a getter.
  if (flags & (kDispatchPropertyPut | kDispatchPropertyPutRef)) return info.Find(id, MemberKind::kLet);
  const MemberInfo* m = nullptr;
  if (flags & kDispatchMethod) m = info.Find(id, MemberKind::kMethod);
  // A call with arguments of a property (Forms("k")) is a read of that property.
  if (m == nullptr && (flags & (kDispatchPropertyGet | kDispatchMethod))) m = info.Find(id, MemberKind::kGet);
  return m;
}

// Reads through references first, so the thunk gets a value of its own. A conversion that fails
// throws, and TableInvoke turns that into a type mismatch status.
Variant Convert(const Variant& arg, VarType type) {
  const Variant& v = arg.Deref();
  switch (type) {
    case VarType::kString: return v.ToText();
    case VarType::kLong: return v.ToLong();
    case VarType::kInteger: return Variant::Int16(v.ToInteger());
    case VarType::kDouble: return v.ToDouble();
    case VarType::kBoolean: return Variant::Bool(v.ToBoolean() != 0);
    case VarType::kByteArray: return v.ToBytes();
    case VarType::kObject: return Variant(v.ToDispatch());
    default: return v;
  }
}

}  // namespace

HResult TableInvoke(const TypeInfo& info, Dispatch* self, DispId id, uint16_t flags, std::span<Variant> args,
                    Variant* result, ExcepInfo* excep) noexcept {
  // An identifier missing from the table altogether is told apart from one that exists but lacks
  // the wanted kind, since an assignment to the latter reports failure 450 instead of 438.
  if (!info.HasMember(id)) return Refuse(hresult::kMemberNotFound, failures::kNoSuchMember, excep);
  const MemberInfo* member = Choose(info, id, flags);
  if (member == nullptr) {
    // A let on a read-only property, or a read of a write-only one.
    bool assigning = flags & (kDispatchPropertyPut | kDispatchPropertyPutRef);
    return Refuse(hresult::kMemberNotFound, assigning ? failures::kWrongArguments : failures::kNoSuchMember, excep);
  }
  size_t total = member->params.size();
  size_t required = 0;
  for (const ParamInfo& p : member->params) required += p.optional ? 0 : 1;
  // For a let the new value counts as a parameter too. An index passed to a getter without
  // parameters is refused here, and InvokeIndexed waits for exactly this status.
  if (args.size() < required || args.size() > total) {
    return Refuse(hresult::kBadParamCount, failures::kWrongArguments, excep);
  }
  try {
    std::vector<Variant> converted(total);
    for (size_t i = 0; i < total; ++i) {
      const ParamInfo& p = member->params[i];
      bool missing = i >= args.size() || args[i].Deref().IsMissing();
      if (missing) {
        // The count alone does not prove that each required argument is there: a caller can pass a
        // missing marker in the middle.
        if (!p.optional) return Refuse(hresult::kParamNotFound, failures::kWrongArguments, excep);
        // An omitted optional string arrives as empty text; other types keep the missing marker,
        // so the thunk can tell that nothing was given.
        converted[i] = p.type == VarType::kString ? Variant(Text()) : Variant::Missing();
      } else if (p.in_out) {
        // Refers to the caller's own slot, so what the thunk writes reaches the caller. The
        // declared type is not enforced here.
        converted[i] = Variant::ByRef(&args[i]);
      } else {
        // An inner try of its own keeps conversion errors apart: they return kTypeMismatch, while
        // a failure inside the member returns kException.
        try {
          converted[i] = Convert(args[i], p.type);
        } catch (...) {
          return Refuse(hresult::kTypeMismatch, CurrentFailure(), excep);
        }
      }
    }
    Variant local;
    // The thunk gets a valid, emptied result slot even when the caller wants no result.
    Variant* out = result != nullptr ? result : &local;
    *out = Variant();
    member->call(self, converted, out);
    return hresult::kOk;
  } catch (...) {
    return Refuse(hresult::kException, CurrentFailure(), excep);
  }
}

DispId IdOfName(Dispatch* object, TextView name) {
  if (object == nullptr) Raise(failures::kObjectNotSet);
  Text names[1] = {Text(name)};
  DispId id = kDispIdUnknown;
  if (!Succeeded(object->GetIDsOfNames(names, &id))) Raise(failures::kNoSuchMember);
  return id;
}

Variant InvokeOrThrow(Dispatch* object, DispId id, uint16_t flags, std::span<Variant> args) {
  if (object == nullptr) Raise(failures::kObjectNotSet);
  Variant result;
  ExcepInfo excep;
  HResult hr = object->Invoke(id, flags, args, &result, &excep);
  if (!Succeeded(hr)) {
    // A callee may fail without filling in the details; failure 438 then stands in for the empty
    // record.
    if (excep.Number == 0 && excep.Description.empty()) Raise(failures::kNoSuchMember);
    Raise(excep.Number, excep.Description);
  }
  return result;
}

Variant InvokeIndexed(Dispatch* object, DispId id, uint16_t flags, std::span<Variant> args) {
  if (object == nullptr) Raise(failures::kObjectNotSet);
  bool put = flags & (kDispatchPropertyPut | kDispatchPropertyPutRef);
  // The last argument of a put is the new value, not an index.
  size_t indexes = put ? args.size() - 1 : args.size();
  Variant result;
  ExcepInfo excep;
  HResult hr = object->Invoke(id, flags, args, &result, &excep);
  if (Succeeded(hr)) return result;
  // Retries only when the status shows that the member itself could not take the call; failures
  // raised inside the member are passed on. With obj.Items(1) and a getter without parameters the
  // first call gives kBadParamCount, so Items is read alone and 1 goes to its value. The default
  // member is left out, having no further member to hand the call to.
  bool to_value = id != kDispIdValue && indexes > 0 &&
                  (hr == hresult::kBadParamCount || (put && hr == hresult::kMemberNotFound));
  if (!to_value) {
    if (excep.Number == 0 && excep.Description.empty()) Raise(failures::kNoSuchMember);
    Raise(excep.Number, excep.Description);
  }
  Variant inner = InvokeOrThrow(object, id, kDispatchPropertyGet | kDispatchMethod, {});
  const Variant& got = inner.Deref();
  // An array has no default member to call, so the arguments index it directly.
  if (!put && got.type() == VarType::kArray) {
    std::vector<Long> at;
    for (Variant& a : args) at.push_back(a.ToLong());
    const SafeArray& items = *got.array_value();
    return items.items[items.Offset(at.data(), at.size())];
  }
  Ref<Dispatch> value = got.ToDispatch();
  if (!value) Raise(failures::kObjectNotSet);
  // The arguments go on unchanged, including the new value at the end of a put.
  return InvokeOrThrow(value.get(), kDispIdValue, flags, args);
}

Variant GetProperty(Dispatch* object, TextView name, std::span<Variant> args) {
  return InvokeOrThrow(object, IdOfName(object, name), kDispatchPropertyGet, args);
}

void PutProperty(Dispatch* object, TextView name, Variant value) {
  Variant args[1] = {std::move(value)};
  InvokeOrThrow(object, IdOfName(object, name), kDispatchPropertyPut, args);
}

Variant CallMethod(Dispatch* object, TextView name, std::span<Variant> args) {
  // Both flags are passed, so a property read with arguments works through the same call when no
  // method has that identifier.
  return InvokeOrThrow(object, IdOfName(object, name), kDispatchMethod | kDispatchPropertyGet, args);
}

}  // namespace dorvak

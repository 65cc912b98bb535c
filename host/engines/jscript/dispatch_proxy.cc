// The Proxy handler of Dispatch objects: property reads, assignments, method calls, calls
// of the object itself and assignments to a call, each through GetIDsOfNames and Invoke.
// Every trap holds a counted reference to its object for the whole call, since reading an
// argument may run script.
#include "host/engines/jscript/dispatch_proxy.h"

#include <vector>

#include "host/engines/jscript/values.h"

namespace dorvak::host::jscript {

namespace {

constexpr const char* kMethodsKey = DUK_HIDDEN_SYMBOL("methods");
constexpr const char* kIdKey = DUK_HIDDEN_SYMBOL("dispid");

void Invoke(duk_context* ctx, Dispatch* object, DispId id, uint16_t flags, std::vector<Variant>& args) {
  PushVariant(ctx, InvokeOrThrow(object, id, flags, args));
}

std::vector<Variant> Arguments(duk_context* ctx, duk_idx_t first, duk_idx_t end) {
  std::vector<Variant> args;
  for (duk_idx_t i = first; i < end; ++i) args.push_back(GetVariant(ctx, i));
  return args;
}

// The object's default value as a text, for toString and valueOf.
duk_ret_t DefaultText(duk_context* ctx) {
  return Guarded(ctx, [&] {
    duk_push_this(ctx);
    Ref<Dispatch> object = GetDispatch(ctx, -1);
    if (!object) throw MakeFailure(failures::kObjectNotSet);
    PushText(ctx, DefaultValue(object.get()).ToText());
    return 1;
  });
}

// A member that is called: a method, or a property read with arguments (Item("k")).
duk_ret_t MemberCall(duk_context* ctx) {
  return Guarded(ctx, [&] {
    duk_idx_t nargs = duk_get_top(ctx);
    duk_push_current_function(ctx);
    Ref<Dispatch> object = GetDispatch(ctx, -1);
    duk_get_prop_string(ctx, -1, kIdKey);
    DispId id = static_cast<DispId>(duk_get_int(ctx, -1));
    if (!object) throw MakeFailure(failures::kObjectNotSet);
    std::vector<Variant> args = Arguments(ctx, 0, nargs);
    Invoke(ctx, object.get(), id, kDispatchMethod | kDispatchPropertyGet, args);
    return 1;
  });
}

// Calling the object itself reaches its default member.
duk_ret_t ObjectCall(duk_context* ctx) {
  return Guarded(ctx, [&] {
    duk_idx_t nargs = duk_get_top(ctx);
    duk_push_current_function(ctx);
    Ref<Dispatch> object = GetDispatch(ctx, -1);
    if (!object) throw MakeFailure(failures::kObjectNotSet);
    std::vector<Variant> args = Arguments(ctx, 0, nargs);
    Invoke(ctx, object.get(), kDispIdValue, kDispatchMethod | kDispatchPropertyGet, args);
    return 1;
  });
}

bool IsCalled(const TypeInfo* info, DispId id) {
  if (info == nullptr) return true;
  if (info->Find(id, MemberKind::kMethod)) return true;
  const MemberInfo* get = info->Find(id, MemberKind::kGet);
  return get != nullptr && !get->params.empty();
}

// get(target, key, receiver)
duk_ret_t GetTrap(duk_context* ctx) {
  return Guarded(ctx, [&] {
    if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return 0;
    Ref<Dispatch> object = GetDispatch(ctx, 0);
    if (!object) return 0;
    std::string key = duk_get_string(ctx, 1);
    if (key == "toString" || key == "valueOf") {
      duk_push_c_function(ctx, DefaultText, 0);
      return 1;
    }
    Text names[1] = {FromCesu8(key)};
    DispId id = kDispIdUnknown;
    if (!Succeeded(object->GetIDsOfNames(names, &id))) return 0;  // undefined, as for any object
    const TypeInfo* info = nullptr;
    if (!Succeeded(object->GetTypeInfo(0, &info))) info = nullptr;
    if (!IsCalled(info, id)) {
      std::vector<Variant> none;
      Invoke(ctx, object.get(), id, kDispatchPropertyGet, none);
      return 1;
    }
    // A function for the member, made once per object and name.
    if (!duk_get_prop_string(ctx, 0, kMethodsKey)) {
      duk_pop(ctx);
      duk_push_bare_object(ctx);
      duk_dup_top(ctx);
      duk_put_prop_string(ctx, 0, kMethodsKey);
    }
    std::string folded = ToUtf8(Lower(names[0]));
    if (duk_get_prop_lstring(ctx, -1, folded.data(), folded.size())) return 1;
    duk_pop(ctx);
    // The function holds the object itself rather than the script object that holds the
    // function: no cycle, so that both go with their last reference, not at a collection.
    duk_push_c_function(ctx, MemberCall, DUK_VARARGS);
    AttachReference(ctx, -1, kObjectKey, object.get());
    duk_push_int(ctx, id);
    duk_put_prop_string(ctx, -2, kIdKey);
    duk_dup_top(ctx);
    duk_put_prop_lstring(ctx, -3, folded.data(), folded.size());
    return 1;
  });
}

// set(target, key, value, receiver)
duk_ret_t SetTrap(duk_context* ctx) {
  return Guarded(ctx, [&] {
    Ref<Dispatch> object = GetDispatch(ctx, 0);
    if (!object || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
      duk_push_false(ctx);
      return 1;
    }
    Text names[1] = {FromCesu8(duk_get_string(ctx, 1))};
    DispId id = kDispIdUnknown;
    if (!Succeeded(object->GetIDsOfNames(names, &id))) throw MakeFailure(failures::kNoSuchMember);
    std::vector<Variant> args = {GetVariant(ctx, 2)};
    Invoke(ctx, object.get(), id, kDispatchPropertyPut, args);
    duk_push_true(ctx);
    return 1;
  });
}

// __let(object, name, [args], value): an assignment to a call, X("k") = v or o.M(1) = v.
duk_ret_t CallAssign(duk_context* ctx) {
  return Guarded(ctx, [&] {
    Ref<Dispatch> object = GetDispatch(ctx, 0);
    if (!object) throw MakeFailure(failures::kObjectNotSet);
    Text name = GetText(ctx, 1);
    DispId id = kDispIdValue;
    if (!name.empty()) {
      Text names[1] = {name};
      if (!Succeeded(object->GetIDsOfNames(names, &id))) throw MakeFailure(failures::kNoSuchMember);
    }
    std::vector<Variant> args;
    duk_size_t n = duk_get_length(ctx, 2);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
      args.push_back(GetVariant(ctx, -1));
      duk_pop(ctx);
    }
    args.push_back(GetVariant(ctx, 3));
    InvokeIndexed(object.get(), id, kDispatchPropertyPut, args);
    return 0;
  });
}

}  // namespace

void PushObject(duk_context* ctx, Ref<Dispatch> object) {
  if (!object) {
    duk_push_null(ctx);
    return;
  }
  duk_push_c_function(ctx, ObjectCall, DUK_VARARGS);
  AttachReference(ctx, -1, kObjectKey, object.get());
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kHandlerKey);
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
}

void InstallDispatchHandler(duk_context* ctx) {
  duk_push_global_stash(ctx);
  if (!duk_has_prop_string(ctx, -1, kHandlerKey)) {
    duk_push_bare_object(ctx);
    duk_push_c_function(ctx, GetTrap, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_c_function(ctx, SetTrap, 4);
    duk_put_prop_string(ctx, -2, "set");
    duk_put_prop_string(ctx, -2, kHandlerKey);
  }
  duk_pop(ctx);
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, CallAssign, 4);
  duk_put_prop_string(ctx, -2, "__let");
  duk_pop(ctx);
}

}  // namespace dorvak::host::jscript

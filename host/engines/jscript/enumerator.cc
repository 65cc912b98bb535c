// `new Enumerator(collection)` with atEnd, item, moveNext and moveFirst, over a
// collection's NewEnum.
#include "host/engines/jscript/enumerator.h"

#include "host/engines/jscript/values.h"
#include "platform/automation/enum_variant.h"

namespace dorvak::host::jscript {

namespace {

// Gives scripts an Enumerator object over a collection's native enumerator. The constructor asks
// the collection for that enumerator, attaches it to the new object and fetches the first item at
// once. The current item and the end flag are kept in hidden properties, so atEnd and item read
// them without moving, while moveNext and moveFirst fetch again.
constexpr const char* kItemKey = DUK_HIDDEN_SYMBOL("item");
constexpr const char* kAtEndKey = DUK_HIDDEN_SYMBOL("atEnd");

// Methods can be called on a foreign object; without the hidden pointer the lookup gives null and
// the call fails.
EnumVariant* EnumOf(duk_context* ctx) {
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, kEnumeratorKey);
  auto* e = static_cast<EnumVariant*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  if (e == nullptr) throw MakeFailure(failures::kObjectNotSet);
  return e;  // `this` stays on the stack
}

// Expects the script object on top of the stack, where EnumOf leaves it. A failed or empty fetch
// counts as the end and stores an empty item, so the previous one does not linger.
void FetchItem(duk_context* ctx, EnumVariant* e) {
  Variant item;
  uint32_t fetched = 0;
  bool at_end = e->Next(1, &item, &fetched) != hresult::kOk || fetched == 0;
  PushVariant(ctx, at_end ? Variant() : item);
  duk_put_prop_string(ctx, -2, kItemKey);
  duk_push_boolean(ctx, at_end);
  duk_put_prop_string(ctx, -2, kAtEndKey);
}

duk_ret_t EnumeratorConstruct(duk_context* ctx) {
  return Guarded(ctx, [&] {
    if (!duk_is_constructor_call(ctx)) throw MakeFailure(failures::kInvalidCall);
    Ref<Dispatch> collection = GetDispatch(ctx, 0);
    if (!collection) throw MakeFailure(failures::kTypeMismatch);
    // Both flags are passed so that the member may be either a property or a method.
    Variant result = InvokeOrThrow(collection.get(), kDispIdNewEnum, kDispatchPropertyGet | kDispatchMethod, {});
    Ref<EnumVariant> e = Ref<Unknown>(result.Deref().unknown_value()).As<EnumVariant>();
    if (!e) throw MakeFailure(failures::kTypeMismatch);
    // Must be on top before FetchItem, which stores its results there.
    duk_push_this(ctx);
    AttachReference(ctx, -1, kEnumeratorKey, e.get());
    FetchItem(ctx, e.get());
    return 0;
  });
}

duk_ret_t EnumeratorAtEnd(duk_context* ctx) {
  return Guarded(ctx, [&] {
    EnumOf(ctx);
    duk_get_prop_string(ctx, -1, kAtEndKey);
    return 1;
  });
}

duk_ret_t EnumeratorItem(duk_context* ctx) {
  return Guarded(ctx, [&] {
    EnumOf(ctx);
    duk_get_prop_string(ctx, -1, kItemKey);
    return 1;
  });
}

duk_ret_t EnumeratorMoveNext(duk_context* ctx) {
  return Guarded(ctx, [&] {
    FetchItem(ctx, EnumOf(ctx));
    return 0;
  });
}

duk_ret_t EnumeratorMoveFirst(duk_context* ctx) {
  return Guarded(ctx, [&] {
    EnumVariant* e = EnumOf(ctx);
    // Reset alone would leave the old item and flag in place, so a fetch has to follow.
    e->Reset();
    FetchItem(ctx, e);
    return 0;
  });
}

}  // namespace

void InstallEnumerator(duk_context* ctx) {
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, EnumeratorConstruct, 1);
  // Duktape gives native functions no prototype object of their own, so the one that new hands to
  // instances is made here.
  duk_push_object(ctx);
  const duk_function_list_entry methods[] = {{"atEnd", EnumeratorAtEnd, 0},
                                             {"item", EnumeratorItem, 0},
                                             {"moveNext", EnumeratorMoveNext, 0},
                                             {"moveFirst", EnumeratorMoveFirst, 0},
                                             {nullptr, nullptr, 0}};
  duk_put_function_list(ctx, -1, methods);
  duk_put_prop_string(ctx, -2, "prototype");
  duk_put_prop_string(ctx, -2, "Enumerator");
  duk_pop(ctx);
}

}  // namespace dorvak::host::jscript

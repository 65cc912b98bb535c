// The Duktape bridge.
#include "host/script/bridge.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/automation/enum_variant.h"

namespace dorvak::host::script {

namespace {

constexpr const char* kObjectKey = DUK_HIDDEN_SYMBOL("dispatch");
constexpr const char* kUnknownKey = DUK_HIDDEN_SYMBOL("unknown");
constexpr const char* kMethodsKey = DUK_HIDDEN_SYMBOL("methods");
constexpr const char* kSelfKey = DUK_HIDDEN_SYMBOL("self");
constexpr const char* kIdKey = DUK_HIDDEN_SYMBOL("dispid");
constexpr const char* kHandlerKey = DUK_HIDDEN_SYMBOL("dispatchHandler");
constexpr const char* kEnumKey = DUK_HIDDEN_SYMBOL("enum");
constexpr const char* kItemKey = DUK_HIDDEN_SYMBOL("item");
constexpr const char* kAtEndKey = DUK_HIDDEN_SYMBOL("atEnd");

Heap* HeapOf(duk_context* ctx) {
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  return static_cast<Heap*>(funcs.udata);
}

void Fatal(void*, const char* message) {
  std::fprintf(stderr, "dorvak-host: script engine fatal error: %s\n", message ? message : "?");
  std::abort();
}

// Releases the reference a script object holds; idempotent, since a finalizer may run
// more than once for an object that was rescued.
duk_ret_t ReleaseFinalizer(duk_context* ctx) {
  for (const char* key : {kObjectKey, kUnknownKey, kEnumKey}) {
    if (duk_get_prop_string(ctx, 0, key)) {
      if (auto* u = static_cast<Unknown*>(duk_get_pointer(ctx, -1))) u->Release();
      duk_pop(ctx);
      duk_push_pointer(ctx, nullptr);
      duk_put_prop_string(ctx, 0, key);
    } else {
      duk_pop(ctx);
    }
  }
  return 0;
}

void AttachReference(duk_context* ctx, duk_idx_t index, const char* key, Unknown* object) {
  index = duk_normalize_index(ctx, index);
  object->AddRef();
  duk_push_pointer(ctx, object);
  duk_put_prop_string(ctx, index, key);
  duk_push_c_function(ctx, ReleaseFinalizer, 2);
  duk_set_finalizer(ctx, index);
}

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
    Dispatch* object = GetDispatch(ctx, -1);
    if (object == nullptr) throw MakeFailure(failures::kObjectNotSet);
    PushText(ctx, DefaultValue(object).ToText());
    return 1;
  });
}

// A member that is called: a method, or a property read with arguments (Item("k")).
duk_ret_t MemberCall(duk_context* ctx) {
  return Guarded(ctx, [&] {
    duk_idx_t nargs = duk_get_top(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kSelfKey);
    Dispatch* object = GetDispatch(ctx, -1);
    duk_get_prop_string(ctx, -2, kIdKey);
    DispId id = static_cast<DispId>(duk_get_int(ctx, -1));
    if (object == nullptr) throw MakeFailure(failures::kObjectNotSet);
    std::vector<Variant> args = Arguments(ctx, 0, nargs);
    Invoke(ctx, object, id, kDispatchMethod | kDispatchPropertyGet, args);
    return 1;
  });
}

// Calling the object itself reaches its default member.
duk_ret_t ObjectCall(duk_context* ctx) {
  return Guarded(ctx, [&] {
    duk_idx_t nargs = duk_get_top(ctx);
    duk_push_current_function(ctx);
    Dispatch* object = GetDispatch(ctx, -1);
    if (object == nullptr) throw MakeFailure(failures::kObjectNotSet);
    std::vector<Variant> args = Arguments(ctx, 0, nargs);
    Invoke(ctx, object, kDispIdValue, kDispatchMethod | kDispatchPropertyGet, args);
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
    Dispatch* object = GetDispatch(ctx, 0);
    if (object == nullptr) return 0;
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
      Invoke(ctx, object, id, kDispatchPropertyGet, none);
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
    duk_push_c_function(ctx, MemberCall, DUK_VARARGS);
    duk_dup(ctx, 2);  // the receiver: the script object itself
    duk_put_prop_string(ctx, -2, kSelfKey);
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
    Dispatch* object = GetDispatch(ctx, 0);
    if (object == nullptr || !duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
      duk_push_false(ctx);
      return 1;
    }
    Text names[1] = {FromCesu8(duk_get_string(ctx, 1))};
    DispId id = kDispIdUnknown;
    if (!Succeeded(object->GetIDsOfNames(names, &id))) throw MakeFailure(failures::kNoSuchMember);
    std::vector<Variant> args = {GetVariant(ctx, 2)};
    Invoke(ctx, object, id, kDispatchPropertyPut, args);
    duk_push_true(ctx);
    return 1;
  });
}

// __let(object, name, [args], value): an assignment to a call, X("k") = v or o.M(1) = v.
duk_ret_t CallAssign(duk_context* ctx) {
  return Guarded(ctx, [&] {
    Dispatch* object = GetDispatch(ctx, 0);
    if (object == nullptr) throw MakeFailure(failures::kObjectNotSet);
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
    Invoke(ctx, object, id, kDispatchPropertyPut, args);
    return 0;
  });
}

EnumVariant* EnumOf(duk_context* ctx) {
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, kEnumKey);
  auto* e = static_cast<EnumVariant*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  if (e == nullptr) throw MakeFailure(failures::kObjectNotSet);
  return e;  // `this` stays on the stack
}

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
    Dispatch* collection = GetDispatch(ctx, 0);
    if (collection == nullptr) throw MakeFailure(failures::kTypeMismatch);
    Variant result = InvokeOrThrow(collection, kDispIdNewEnum, kDispatchPropertyGet | kDispatchMethod, {});
    Ref<EnumVariant> e = Ref<Unknown>(result.Deref().unknown_value()).As<EnumVariant>();
    if (!e) throw MakeFailure(failures::kTypeMismatch);
    duk_push_this(ctx);
    AttachReference(ctx, -1, kEnumKey, e.get());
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
    e->Reset();
    FetchItem(ctx, e);
    return 0;
  });
}

void Append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Heap::Heap() {
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, this, Fatal);
  if (ctx_ == nullptr) throw std::bad_alloc();
}

Heap::~Heap() { duk_destroy_heap(ctx_); }

Heap& Heap::ForThisThread() {
  thread_local std::unique_ptr<Heap> heap = std::make_unique<Heap>();
  return *heap;
}

bool Heap::TimedOut() {
  RunControl* c = control_;
  if (c == nullptr) return false;
  if (c->aborting) return true;
  auto waited = c->waited ? c->waited() : std::chrono::steady_clock::duration::zero();
  if (std::chrono::steady_clock::now() - c->started - waited > c->timeout) {
    c->timed_out = true;
    c->aborting = true;
  }
  return c->aborting;
}

void InstallGlobals(duk_context* ctx) {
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
  duk_push_c_function(ctx, EnumeratorConstruct, 1);
  duk_push_object(ctx);
  const duk_function_list_entry methods[] = {{"atEnd", EnumeratorAtEnd, 0},
                                             {"item", EnumeratorItem, 0},
                                             {"moveNext", EnumeratorMoveNext, 0},
                                             {"moveFirst", EnumeratorMoveFirst, 0},
                                             {nullptr, nullptr, 0}};
  duk_put_function_list(ctx, -1, methods);
  duk_put_prop_string(ctx, -2, "prototype");
  duk_put_prop_string(ctx, -2, "Enumerator");
  duk_push_c_function(ctx, CallAssign, 4);
  duk_put_prop_string(ctx, -2, "__let");
  duk_pop(ctx);
}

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

Dispatch* GetDispatch(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return nullptr;
  duk_get_prop_string(ctx, index, kObjectKey);
  auto* object = static_cast<Dispatch*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return object;
}

void PushVariant(duk_context* ctx, const Variant& value) {
  const Variant& v = value.Deref();
  switch (v.type()) {
    case VarType::kNull: duk_push_null(ctx); break;
    case VarType::kInteger:
    case VarType::kLong: duk_push_int(ctx, v.long_value()); break;
    case VarType::kDouble: duk_push_number(ctx, v.double_value()); break;
    case VarType::kBoolean: duk_push_boolean(ctx, v.long_value() != 0); break;
    case VarType::kString: PushText(ctx, v.text_value()); break;
    case VarType::kObject: PushObject(ctx, Ref<Dispatch>(v.dispatch_value())); break;
    case VarType::kUnknown:
      duk_push_object(ctx);
      if (v.unknown_value() != nullptr) AttachReference(ctx, -1, kUnknownKey, v.unknown_value());
      break;
    case VarType::kByteArray: {
      const ByteString& bytes = v.bytes_value();
      void* data = duk_push_fixed_buffer(ctx, bytes.size());
      if (bytes.size() > 0) std::memcpy(data, bytes.data(), bytes.size());
      duk_push_buffer_object(ctx, -1, 0, bytes.size(), DUK_BUFOBJ_UINT8ARRAY);
      duk_remove(ctx, -2);
      break;
    }
    default: duk_push_undefined(ctx); break;
  }
}

Variant GetVariant(duk_context* ctx, duk_idx_t index) {
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: return Variant();
    case DUK_TYPE_NULL: return Variant::Null();
    case DUK_TYPE_BOOLEAN: return Variant::Bool(duk_get_boolean(ctx, index));
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, index);
      if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d))) {
        return Variant(static_cast<Long>(d));
      }
      return Variant(d);
    }
    case DUK_TYPE_STRING: return Variant(GetText(ctx, index));
    case DUK_TYPE_BUFFER: {
      duk_size_t size = 0;
      void* data = duk_get_buffer(ctx, index, &size);
      return Variant(ByteString::Copy(static_cast<const uint8_t*>(data), size));
    }
    default: break;
  }
  if (duk_is_buffer_data(ctx, index)) {
    duk_size_t size = 0;
    void* data = duk_get_buffer_data(ctx, index, &size);
    return Variant(ByteString::Copy(static_cast<const uint8_t*>(data), size));
  }
  if (Dispatch* object = GetDispatch(ctx, index)) return Variant(Ref<Dispatch>(object));
  if (duk_get_prop_string(ctx, index, kUnknownKey)) {
    auto* u = static_cast<Unknown*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (u != nullptr) return Variant::FromUnknown(Ref<Unknown>(u));
  } else {
    duk_pop(ctx);
  }
  // Other script objects travel as their text, as a default value would give it.
  duk_dup(ctx, index);
  Text text = FromCesu8(duk_safe_to_string(ctx, -1));
  duk_pop(ctx);
  return Variant(text);
}

Text GetText(duk_context* ctx, duk_idx_t index) {
  duk_size_t size = 0;
  const char* s = duk_get_lstring(ctx, index, &size);
  if (s == nullptr) {
    duk_dup(ctx, index);
    s = duk_safe_to_lstring(ctx, -1, &size);
    Text t = FromCesu8(std::string_view(s, size));
    duk_pop(ctx);
    return t;
  }
  return FromCesu8(std::string_view(s, size));
}

void PushText(duk_context* ctx, TextView text) {
  std::string bytes = ToCesu8(text);
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

void ThrowFailure(duk_context* ctx, const Failure& failure) {
  std::string description = ToCesu8(failure.Description);
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", description.c_str());
  duk_push_int(ctx, failure.Number);
  duk_put_prop_string(ctx, -2, "number");
  duk_push_lstring(ctx, description.data(), description.size());
  duk_put_prop_string(ctx, -2, "description");
  duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

void CheckRunning(duk_context* ctx) {
  Heap* heap = HeapOf(ctx);
  if (heap != nullptr && heap->control() != nullptr && heap->control()->aborting) {
    duk_error(ctx, DUK_ERR_ERROR, "the page has ended");
  }
}

std::string ToCesu8(TextView text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) Append(out, c);
  return out;
}

Text FromCesu8(std::string_view bytes) {
  // UTF-8 whose surrogates are encoded one by one; a 4-byte sequence becomes a pair.
  Text out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto cont = [&](size_t k) { return i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80; };
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + k]) & 0x3F); };
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if (b >= 0xC0 && b < 0xE0 && cont(1)) {
      out.push_back(static_cast<char16_t>(((b & 0x1Fu) << 6) | at(1)));
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
      out.push_back(static_cast<char16_t>(((b & 0x0Fu) << 12) | (at(1) << 6) | at(2)));
      i += 3;
    } else if (b >= 0xF0 && b < 0xF8 && cont(1) && cont(2) && cont(3)) {
      uint32_t cp = ((b & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + ((cp >> 10) & 0x3FF)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      i += 4;
    } else {
      out.push_back(u'\uFFFD');
      i += 1;
    }
  }
  return out;
}

}  // namespace dorvak::host::script

// The engine's execution-timeout check (see duk_config.h in the build tree).
int dorvak_duk_exec_timeout_check(void* udata) {
  auto* heap = static_cast<dorvak::host::script::Heap*>(udata);
  return heap != nullptr && heap->TimedOut() ? 1 : 0;
}

// Values between Duktape and the automation runtime.
#include "host/engines/jscript/values.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/engines/jscript/enumerator.h"
#include "host/engines/jscript/var_date.h"
#include "host/engines/jscript/vb_array.h"

namespace dorvak::host::jscript {

namespace {

// Carries values across the boundary between Duktape and the automation runtime, one stack value
// for one Variant. PushVariant and GetVariant choose by type and hand text to the CESU-8
// converters. Counted objects travel as raw pointers in hidden properties: AttachReference takes
// the count and installs ReleaseFinalizer, which gives it back, and both keep held_references in
// step. ThrowFailure turns a runtime failure into a script Error and does not return.
constexpr const char* kUnknownKey = DUK_HIDDEN_SYMBOL("unknown");

// Per heap, as a heap is per thread.
thread_local size_t held_references = 0;

// A script object has a single finalizer, so this one tries every key that may hold a reference.
// Each pointer is set to null after its release, so a second run on the same object releases
// nothing and the count stays right.
duk_ret_t ReleaseFinalizer(duk_context* ctx) {
  for (const char* key : {kObjectKey, kUnknownKey, kEnumeratorKey}) {
    if (duk_get_prop_string(ctx, 0, key)) {
      if (auto* u = static_cast<Unknown*>(duk_get_pointer(ctx, -1))) {
        u->Release();
        --held_references;
      }
      duk_pop(ctx);
      duk_push_pointer(ctx, nullptr);
      duk_put_prop_string(ctx, 0, key);
    } else {
      duk_pop(ctx);
    }
  }
  return 0;
}

// Takes one UTF-16 unit, so three bytes are enough and a surrogate is encoded by itself. U+00E9
// gives C3 A9, and the surrogate D83D gives ED A0 BD.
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

void AttachReference(duk_context* ctx, duk_idx_t index, const char* key, Unknown* object) {
  // A relative index would shift with the push below: -1 would then name the pointer instead of
  // the script object.
  index = duk_normalize_index(ctx, index);
  object->AddRef();
  ++held_references;
  duk_push_pointer(ctx, object);
  duk_put_prop_string(ctx, index, key);
  duk_push_c_function(ctx, ReleaseFinalizer, 2);
  duk_set_finalizer(ctx, index);
}

size_t HeldReferences() { return held_references; }

// Non-objects leave early because reading a property of undefined or null throws. An object
// without the key yields undefined, which reads as a null pointer and so as a null Ref.
Ref<Dispatch> GetDispatch(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return {};
  duk_get_prop_string(ctx, index, kObjectKey);
  auto* object = static_cast<Dispatch*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return Ref<Dispatch>(object);
}

// Leaves exactly one value on the stack in every case, which the recursive call for array items
// relies on. Types without a case of their own become undefined.
void PushVariant(duk_context* ctx, const Variant& value) {
  const Variant& v = value.Deref();
  switch (v.type()) {
    case VarType::kNull: duk_push_null(ctx); break;
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong: duk_push_int(ctx, v.long_value()); break;
    case VarType::kSingle:
    case VarType::kCurrency:
    case VarType::kDouble: duk_push_number(ctx, v.double_value()); break;
    case VarType::kDate: PushVarDate(ctx, v.double_value()); break;
    case VarType::kArray: {
      // The items in their order in memory (the first index fastest).
      const SafeArray& a = *v.array_value();
      duk_idx_t array = duk_push_array(ctx);
      for (size_t i = 0; i < a.items.size(); ++i) {
        PushVariant(ctx, a.items[i]);
        duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
      }
      // The script array is flat, so its shape survives only in these bounds. With lower bounds 0
      // and counts 3 and 2, item (1, 1) sits at 1 + 1 * 3 = 4, which is how getItem finds it.
      AttachBounds(ctx, array, a);
      break;
    }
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
      // Drops the plain buffer from under its Uint8Array view, leaving one value; the view keeps
      // the buffer alive.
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
      // Whole numbers in the 32-bit range become Long: 3.0 does, while 3.5 and 2147483648 stay
      // Double. NaN fails the first comparison and infinities fail the range. Negative zero stays
      // Double because a Long would lose its sign.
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
  // Buffer objects such as Uint8Array have the object type, not the buffer type, so byte arrays
  // pushed by PushVariant come back through here.
  if (duk_is_buffer_data(ctx, index)) {
    duk_size_t size = 0;
    void* data = duk_get_buffer_data(ctx, index, &size);
    return Variant(ByteString::Copy(static_cast<const uint8_t*>(data), size));
  }
  if (Ref<Dispatch> object = GetDispatch(ctx, index)) return Variant(std::move(object));
  if (duk_get_prop_string(ctx, index, kUnknownKey)) {
    auto* u = static_cast<Unknown*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (u != nullptr) return Variant::FromUnknown(Ref<Unknown>(u));
  } else {
    duk_pop(ctx);
  }
  // Must come before the text fallback, which would turn the date into its toString and lose the
  // serial.
  if (double serial = 0; GetVarDate(ctx, index, &serial)) return Variant::Date(serial);
  // Other script objects travel as their text, as a default value would give it; an
  // error thrown by their toString goes on to the script.
  duk_dup(ctx, index);
  Text text = FromCesu8(duk_to_string(ctx, -1));
  duk_pop(ctx);
  return Variant(text);
}

Text GetText(duk_context* ctx, duk_idx_t index) {
  duk_size_t size = 0;
  const char* s = duk_get_lstring(ctx, index, &size);
  if (s == nullptr) {
    duk_dup(ctx, index);
    s = duk_to_lstring(ctx, -1, &size);
    // The text is copied before the pop, since s points into a string that the stack entry keeps
    // alive. The conversion works on a duplicate because it replaces its stack slot, and the
    // caller's value must stay as it was.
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
  // The description goes through "%s" so that a percent sign in it is not read as a format.
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", description.c_str());
  duk_push_int(ctx, failure.Number);
  duk_put_prop_string(ctx, -2, "number");
  duk_push_lstring(ctx, description.data(), description.size());
  duk_put_prop_string(ctx, -2, "description");
  // The line is that of the script's call that failed: the nearest caller with a line
  // (the error's own would be the native function's, which has none).
  for (duk_int_t level = -2; level >= -16; --level) {
    duk_inspect_callstack_entry(ctx, level);
    if (duk_is_undefined(ctx, -1)) {
      duk_pop(ctx);
      break;
    }
    duk_get_prop_string(ctx, -1, "lineNumber");
    const duk_int_t line = duk_get_int_default(ctx, -1, 0);
    duk_pop_n(ctx, 2);
    if (line > 0) {
      duk_push_int(ctx, line);
      duk_put_prop_string(ctx, -2, "lineNumber");
      break;
    }
  }
  duk_throw(ctx);
  std::abort();  // duk_throw does not return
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
  // Checks the bounds as well as the byte, so at(k) may be used only after cont(k) has held.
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
      // F0 9F 98 80 is 1F600; less 10000 it is F600, whose upper bits give D83D and lower ten
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + ((cp >> 10) & 0x3FF)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      i += 4;
    } else {
      // A stray or cut-off byte becomes one replacement character and only that byte is skipped,
      // so the loop always advances and decoding resumes at the next byte.
      out.push_back(u'\uFFFD');
      i += 1;
    }
  }
  return out;
}

}  // namespace dorvak::host::jscript

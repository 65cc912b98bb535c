// Variant, the automation value: Empty, Null, Integer, Long, Double, Boolean, String,
// Object, byte array, the missing-argument marker and a reference to another Variant,
// with conversions as the classic automation runtime makes them.
#ifndef DORVAK_PLATFORM_AUTOMATION_VARIANT_H_
#define DORVAK_PLATFORM_AUTOMATION_VARIANT_H_

#include <variant>

#include "platform/automation/byte_string.h"
#include "platform/automation/ref.h"
#include "platform/automation/text.h"
#include "platform/automation/unknown.h"

namespace dorvak {

class Dispatch;

enum class VarType : uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInteger = 2,
  kLong = 3,
  kDouble = 5,
  kString = 8,
  kObject = 9,
  kError = 10,  // the missing-argument marker
  kBoolean = 11,
  kVariant = 12,
  kUnknown = 13,
  kByteArray = 0x2011,
  kByRef = 0x4000,
};

const char16_t* VarTypeName(VarType t);

class Variant {
 public:
  Variant() = default;
  Variant(Long v) : type_(VarType::kLong), value_(v) {}
  Variant(double v) : type_(VarType::kDouble), value_(v) {}
  Variant(Text v) : type_(VarType::kString), value_(std::move(v)) {}
  Variant(const char16_t* v) : Variant(Text(v)) {}
  Variant(ByteString v) : type_(VarType::kByteArray), value_(std::move(v)) {}
  Variant(Ref<Dispatch> v);
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, Dispatch*>>>
  Variant(Ref<T> v) : Variant(Ref<Dispatch>(std::move(v))) {}

  static Variant Null() { return Variant(VarType::kNull); }
  static Variant Missing() { return Variant(VarType::kError); }
  static Variant Int16(Integer v);
  static Variant Bool(bool v);
  static Variant FromUnknown(Ref<Unknown> v);
  // A reference to `target`: a callee that writes through it changes the caller's value.
  static Variant ByRef(Variant* target);

  VarType type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::kEmpty; }
  bool IsNull() const { return type_ == VarType::kNull; }
  bool IsMissing() const { return type_ == VarType::kError; }
  bool IsByRef() const { return type_ == VarType::kByRef; }
  bool IsNumeric() const;
  bool IsText() const { return type_ == VarType::kString; }
  bool IsObject() const { return type_ == VarType::kObject || type_ == VarType::kUnknown; }
  bool IsBytes() const { return type_ == VarType::kByteArray; }

  // The value itself, through any references.
  const Variant& Deref() const;
  Variant& Deref();

  // Direct access; the type must match (checked by the caller).
  Long long_value() const { return std::get<Long>(value_); }
  double double_value() const { return std::get<double>(value_); }
  const Text& text_value() const { return std::get<Text>(value_); }
  const ByteString& bytes_value() const { return std::get<ByteString>(value_); }
  Unknown* unknown_value() const { return std::get<Ref<Unknown>>(value_).get(); }
  Dispatch* dispatch_value() const;  // null unless the type is Object

  // Conversions; each fails as the runtime does (13 "Type mismatch", 6 "Overflow",
  // 94 "Invalid use of Null"). An object converts through its default member.
  Text ToText() const;
  Long ToLong() const;
  Integer ToInteger() const;
  double ToDouble() const;
  Boolean ToBoolean() const;
  ByteString ToBytes() const;
  // A Dispatch reference, or 13 "Type mismatch"; Nothing (a null object) gives null.
  Ref<Dispatch> ToDispatch() const;

 private:
  explicit Variant(VarType t) : type_(t) {}

  VarType type_ = VarType::kEmpty;
  std::variant<std::monostate, Long, double, Text, ByteString, Ref<Unknown>, Variant*> value_;
};

// Rounds half to even, as the runtime does when it turns a fraction into an integer.
double RoundHalfEven(double v);

// The value of an object's default member (identifier 0, property get).
Variant DefaultValue(Dispatch* object);

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_VARIANT_H_

// Variant, the automation value: Empty, Null, Byte, Integer, Long, Single, Double,
// Currency, Date, Boolean, String, Object, byte array, array of Variants, the
// missing-argument marker and a reference to another Variant, with conversions as the
// classic automation runtime makes them.
#ifndef DORVAK_PLATFORM_AUTOMATION_VARIANT_H_
#define DORVAK_PLATFORM_AUTOMATION_VARIANT_H_

#include <memory>
#include <variant>
#include <vector>

#include "platform/automation/byte_string.h"
#include "platform/automation/ref.h"
#include "platform/automation/text.h"
#include "platform/automation/unknown.h"

namespace dorvak {

class Dispatch;
struct SafeArray;

enum class VarType : uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInteger = 2,
  kLong = 3,
  kSingle = 4,
  kDouble = 5,
  kCurrency = 6,
  kDate = 7,
  kString = 8,
  kObject = 9,
  kError = 10,  // the missing-argument marker
  kBoolean = 11,
  kVariant = 12,
  kUnknown = 13,
  kByte = 17,
  kArray = 0x200C,  // of Variants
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
  static Variant Byte(uint8_t v);
  static Variant Single(float v);
  // Currency keeps four decimal places.
  static Variant Currency(double v);
  // Days since 30 December 1899, the time of day as the fraction.
  static Variant Date(double serial);
  static Variant Array(std::shared_ptr<SafeArray> v);
  // A reference to `target`: a callee that writes through it changes the caller's value.
  static Variant ByRef(Variant* target);

  // Makes this an Integer or a Long in place (a loop's counter, a sum).
  void SetWhole(Long v, bool integer) {
    if (Long* p = std::get_if<Long>(&value_)) {
      *p = v;
    } else {
      value_ = v;
    }
    type_ = integer ? VarType::kInteger : VarType::kLong;
  }

  VarType type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::kEmpty; }
  bool IsNull() const { return type_ == VarType::kNull; }
  bool IsMissing() const { return type_ == VarType::kError; }
  bool IsByRef() const { return type_ == VarType::kByRef; }
  bool IsNumeric() const;
  bool IsText() const { return type_ == VarType::kString; }
  bool IsObject() const { return type_ == VarType::kObject || type_ == VarType::kUnknown; }
  bool IsBytes() const { return type_ == VarType::kByteArray; }
  bool IsArray() const { return type_ == VarType::kArray || type_ == VarType::kByteArray; }

  // The value itself, through any references.
  const Variant& Deref() const {
    const Variant* v = this;
    while (v->type_ == VarType::kByRef) v = *std::get_if<Variant*>(&v->value_);
    return *v;
  }
  Variant& Deref() {
    Variant* v = this;
    while (v->type_ == VarType::kByRef) v = *std::get_if<Variant*>(&v->value_);
    return *v;
  }

  // Direct access; the type must match (checked by the caller). Byte, Integer, Long and
  // Boolean keep a Long; Single, Double, Currency and Date a double.
  Long long_value() const { return std::get<Long>(value_); }
  double double_value() const { return std::get<double>(value_); }
  const std::shared_ptr<SafeArray>& array_value() const { return std::get<std::shared_ptr<SafeArray>>(value_); }
  const Text& text_value() const { return std::get<Text>(value_); }
  Text& mutable_text() { return std::get<Text>(value_); }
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
  std::variant<std::monostate, Long, double, Text, ByteString, Ref<Unknown>, Variant*, std::shared_ptr<SafeArray>>
      value_;
};

// An array of Variants with one or more dimensions, each with its lower bound and count;
// the first index varies fastest, so that growing the last dimension keeps every item in
// place.
struct SafeArray {
  std::vector<Long> lower;
  std::vector<Long> count;
  std::vector<Variant> items;
  bool fixed = false;  // its size was given where it was declared

  // The offset of the item at `index` (one per dimension), or 9 "Subscript out of range".
  size_t Offset(const Long* index, size_t n) const;
};

// Rounds half to even, as the runtime does when it turns a fraction into an integer.
double RoundHalfEven(double v);

// The value of an object's default member (identifier 0, property get).
Variant DefaultValue(Dispatch* object);

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_VARIANT_H_

// Dispatch, the four automation slots after Unknown's three, and the type information
// that drives them: one static table per interface with every member's name, dispatch
// identifier, kind, parameters, result type and slot.
#ifndef DORVAK_PLATFORM_AUTOMATION_DISPATCH_H_
#define DORVAK_PLATFORM_AUTOMATION_DISPATCH_H_

#include <span>

#include "platform/automation/failures.h"
#include "platform/automation/variant.h"

namespace dorvak {

// Invoke flags.
inline constexpr uint16_t kDispatchMethod = 1;
inline constexpr uint16_t kDispatchPropertyGet = 2;
inline constexpr uint16_t kDispatchPropertyPut = 4;
inline constexpr uint16_t kDispatchPropertyPutRef = 8;

inline constexpr DispId kDispIdValue = 0;
inline constexpr DispId kDispIdNewEnum = -4;
inline constexpr DispId kDispIdUnknown = -1;

// What a failed Invoke reports besides its status code.
struct ExcepInfo {
  Long Number = 0;
  Text Description;
};

enum class MemberKind : uint8_t { kGet, kLet, kMethod };

struct ParamInfo {
  std::u16string_view name;
  VarType type;  // kVariant for "any", kObject for an object reference
  bool in_out = false;
  bool optional = false;
};

class Dispatch;
// Calls one member on `self` with arguments already checked and converted to their
// declared types (in/out arguments as references to the caller's values).
using MemberThunk = void (*)(Dispatch* self, std::span<Variant> args, Variant* result);

struct MemberInfo {
  std::u16string_view name;
  DispId id;
  MemberKind kind;
  std::span<const ParamInfo> params;  // for a let: the new value as the one parameter
  VarType result;                     // kEmpty for none
  std::u16string_view result_interface;  // the interface of an object result, if any
  uint16_t slot;                      // 1-based, after the seven base slots
  bool hidden;
  MemberThunk call;
};

struct TypeInfo {
  std::u16string_view name;  // the interface, e.g. "_UpLoad"
  Guid iid;
  std::span<const MemberInfo> members;

  // Members are matched without regard to letter case, as scripts expect.
  bool IdOfName(TextView member, DispId* id) const;
  const MemberInfo* Find(DispId id, MemberKind kind) const;
  bool HasMember(DispId id) const;
};

class Dispatch : public Unknown {
 public:
  static constexpr Guid kIid = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  virtual HResult GetTypeInfoCount(uint32_t* count) noexcept = 0;
  virtual HResult GetTypeInfo(uint32_t index, const TypeInfo** info) noexcept = 0;
  virtual HResult GetIDsOfNames(std::span<const Text> names, DispId* ids) noexcept = 0;
  // Arguments are in their natural order; for a property put the new value comes last.
  // On failure `excep` (when given) receives the failure's number and text.
  virtual HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result,
                         ExcepInfo* excep) noexcept = 0;

 protected:
  ~Dispatch() = default;
};

// An interface that is Dispatch's members alone under an identity of its own; one alias
// an interface (`using FileInterface = DispatchInterface<Guid{...}>;`), the identity
// being the type.
template <Guid Iid>
class DispatchInterface : public Dispatch {
 public:
  static constexpr Guid kIid = Iid;
};

// The table-driven implementation behind every Dispatch of the platform.
HResult TableGetIDsOfNames(const TypeInfo& info, std::span<const Text> names, DispId* ids) noexcept;
HResult TableInvoke(const TypeInfo& info, Dispatch* self, DispId id, uint16_t flags,
                    std::span<Variant> args, Variant* result, ExcepInfo* excep) noexcept;
// What an Invoke that fails returns: the failure in `excep` (when given), and the
// exception status.
HResult FailedInvoke(const Failure& failure, ExcepInfo* excep) noexcept;

// Late-bound calls for C++ callers: throw the callee's failure as a Failure.
DispId IdOfName(Dispatch* object, TextView name);
Variant InvokeOrThrow(Dispatch* object, DispId id, uint16_t flags, std::span<Variant> args);
// Member `id` with arguments that may be the indexes of what it gives, as scripts write
// obj.Items(1) and Response.Cookies("c") = v: when the member takes no arguments (or, for
// a put, has no let of its own), it is read, and the call goes to the default member of
// its value. For a put the new value comes last in `args`.
Variant InvokeIndexed(Dispatch* object, DispId id, uint16_t flags, std::span<Variant> args);
Variant GetProperty(Dispatch* object, TextView name, std::span<Variant> args = {});
void PutProperty(Dispatch* object, TextView name, Variant value);
Variant CallMethod(Dispatch* object, TextView name, std::span<Variant> args = {});

// Helpers for thunks: the object result of a getter, and an argument's value.
template <class T>
Variant ObjectResult(Ref<T> r) {
  return Variant(Ref<Dispatch>(std::move(r)));
}

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_DISPATCH_H_

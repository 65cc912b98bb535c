// The root of the object model: interface identifiers, status codes and Unknown, the
// three base slots (QueryInterface, AddRef, Release). Interfaces have no virtual
// destructor, so that an interface's own members follow these slots directly.
#ifndef DORVAK_PLATFORM_AUTOMATION_UNKNOWN_H_
#define DORVAK_PLATFORM_AUTOMATION_UNKNOWN_H_

#include <cstdint>
#include <string>

namespace dorvak {

// Defines the identifiers, status codes and base interface that objects are reached through. A
// caller passes a Guid to QueryInterface and judges the returned HResult by its sign with
// Succeeded. AddRef and Release complete the three base slots, whose order is part of the binary
// contract.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  // Compares field by field, which also works in constant expressions.
  friend constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
  }
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and back; ParseGuid returns false on bad text.
std::string GuidText(const Guid& g);
bool ParseGuid(const std::string& text, Guid* out);

using HResult = int32_t;
using DispId = int32_t;

namespace hresult {
inline constexpr HResult kOk = 0;
// A success code although not zero: Succeeded(kFalse) is true, so compare with kOk where the
// difference matters. It is also not dorvak::kFalse of text.h, which is 0.
inline constexpr HResult kFalse = 1;
// From here on the top bit is set, so the cast to a signed 32-bit value makes each code negative.
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kMemberNotFound = static_cast<HResult>(0x80020003);
inline constexpr HResult kParamNotFound = static_cast<HResult>(0x80020004);
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005);
inline constexpr HResult kUnknownName = static_cast<HResult>(0x80020006);
inline constexpr HResult kException = static_cast<HResult>(0x80020009);
inline constexpr HResult kBadIndex = static_cast<HResult>(0x8002000B);
inline constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000E);
inline constexpr HResult kNoAggregation = static_cast<HResult>(0x80040110);
inline constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111);
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154);
inline constexpr HResult kModuleNotFound = static_cast<HResult>(0x8007007E);
}  // namespace hresult

inline constexpr bool Succeeded(HResult hr) { return hr >= 0; }

class Unknown {
 public:
  static constexpr Guid kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  // Declaration order fixes the slot order, so these three must not be reordered or have others
  // put between them. Being noexcept, an implementation has to report failure through its result;
  // an escaping exception would end the process.
  virtual HResult QueryInterface(const Guid& iid, void** out) noexcept = 0;
  virtual uint32_t AddRef() noexcept = 0;
  virtual uint32_t Release() noexcept = 0;

 protected:
  // Protected, so that nobody can delete an object through an Unknown pointer; references are
  // given up through Release.
  ~Unknown() = default;
};

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_UNKNOWN_H_

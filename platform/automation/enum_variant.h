// The enumerator interface that a for-each loop uses: Next, Skip, Reset, Clone.
#ifndef DORVAK_PLATFORM_AUTOMATION_ENUM_VARIANT_H_
#define DORVAK_PLATFORM_AUTOMATION_ENUM_VARIANT_H_

#include "platform/automation/variant.h"

namespace dorvak {

class EnumVariant : public Unknown {
 public:
  static constexpr Guid kIid = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  // Fills up to `count` values; kFalse when fewer were left.
  virtual HResult Next(uint32_t count, Variant* out, uint32_t* fetched) noexcept = 0;
  virtual HResult Skip(uint32_t count) noexcept = 0;
  virtual HResult Reset() noexcept = 0;
  virtual HResult Clone(EnumVariant** out) noexcept = 0;

 protected:
  ~EnumVariant() = default;
};

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_ENUM_VARIANT_H_

// The class-factory interface and the four entry points of an in-process server library.
#ifndef DORVAK_PLATFORM_AUTOMATION_CLASS_FACTORY_H_
#define DORVAK_PLATFORM_AUTOMATION_CLASS_FACTORY_H_

#include "platform/automation/unknown.h"

namespace dorvak {

class ClassFactory : public Unknown {
 public:
  static constexpr Guid kIid = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  // `outer` must be null: no class of the platform aggregates.
  virtual HResult CreateInstance(Unknown* outer, const Guid& iid, void** out) noexcept = 0;
  // A lock keeps the server loaded while no object is alive.
  virtual HResult LockServer(bool lock) noexcept = 0;

 protected:
  ~ClassFactory() = default;
};

// C linkage: what a server library exports, by these names.
extern "C" {
using DllGetClassObjectFunction = HResult (*)(const Guid* clsid, const Guid* iid, void** out);
using DllCanUnloadNowFunction = HResult (*)();
using DllRegisterServerFunction = HResult (*)();
using DllUnregisterServerFunction = HResult (*)();
}

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_CLASS_FACTORY_H_

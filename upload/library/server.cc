// The library's front door: the class factory and the four exported entry points. The one
// place that knows every concrete class; nothing includes it.
#include "platform/automation/class_factory.h"
#include "platform/automation/registry.h"
#include "upload/engine/upload_object.h"
#include "upload/progress/progress.h"
#include "upload/results/collections.h"

namespace dorvak::upload {

namespace {

// Lets a host create the component's objects and lets an installer register them. One table ties
// each class's name and identifier to the function that makes it. DllGetClassObject finds a row
// and wraps it in a Factory, whose CreateInstance calls that function; registering and
// unregistering walk the same table. Exceptions become result codes before they reach the C
// callers, and Module's count decides whether the library may be unloaded.
constexpr Guid kLibId = {0xcdbde860, 0x4a19, 0x408e, {0xaa, 0x65, 0xce, 0x86, 0x2f, 0x4b, 0xed, 0xad}};
constexpr char kLibraryName[] = "DorvakUpLoad";
constexpr char kLibraryVersion[] = "1.0";
constexpr char kThreading[] = "Apartment";

struct ClassInfo {
  const char* prog_id;
  Guid clsid;
  Ref<Dispatch> (*make)();
};

template <class T>
Ref<Dispatch> Make() {
  return Ref<Dispatch>(MakeRef<T>());
}

// A row added here is served, registered and unregistered without further code, since the entry
// points loop over the whole table.
constexpr ClassInfo kClasses[] = {
    {"DorvakUpLoad.UpLoad", {0xf1ca08d6, 0xd64e, 0x49c1, {0xa5, 0x85, 0xd1, 0xaf, 0x06, 0x73, 0xc0, 0xcf}},
     Make<UpLoad>},
    {"DorvakUpLoad.Files", {0x6228e722, 0x372c, 0x44e9, {0xae, 0xa0, 0x76, 0xb4, 0x3c, 0xad, 0xb3, 0xbe}},
     Make<Files>},
    {"DorvakUpLoad.File", {0xebd1a246, 0x3b5c, 0x4ec8, {0xb8, 0x6b, 0x79, 0x39, 0x53, 0x17, 0x5a, 0xab}},
     Make<File>},
    {"DorvakUpLoad.Forms", {0x5c7a5e60, 0x11b7, 0x464e, {0xb4, 0xa9, 0x0f, 0x70, 0x85, 0x64, 0x95, 0xfc}},
     Make<Forms>},
    {"DorvakUpLoad.Form", {0xf3391070, 0x998d, 0x412e, {0x88, 0x49, 0x9a, 0xab, 0x96, 0x24, 0x13, 0x12}},
     Make<Form>},
    {"DorvakUpLoad.Progress", {0xf9d073d6, 0xde64, 0x407b, {0x9a, 0x7b, 0x63, 0x0d, 0x1d, 0x5f, 0xdc, 0xbe}},
     Make<Progress>},
};

// The result code of the exception being handled, for the C entry points.
HResult CurrentResult() noexcept {
  // Running out of memory keeps its own code; any other number, such as 9, comes out as kFail.
  return CurrentFailure().Number == failures::kOutOfMemory.number ? hresult::kOutOfMemory : hresult::kFail;
}

// Factories are not counted as live objects; only their locks keep the library loaded.
class Factory final : public ObjectImpl<Factory, ClassFactory> {
 public:
  explicit Factory(const ClassInfo& info) : info_(info) {}

  HResult CreateInstance(Unknown* outer, const Guid& iid, void** out) noexcept override {
    // Checked first because the next line writes through the pointer, so that later failures leave
    // the caller with null.
    if (out == nullptr) return hresult::kPointer;
    *out = nullptr;
    if (outer != nullptr) return hresult::kNoAggregation;
    try {
      // This local reference is dropped on return. If the object lacks the requested interface,
      // the caller receives no reference and the object goes away with it.
      Ref<Dispatch> object = info_.make();
      return object->QueryInterface(iid, out);
    } catch (...) {
      return CurrentResult();
    }
  }
  HResult LockServer(bool lock) noexcept override {
    lock ? Module::Lock() : Module::Unlock();
    return hresult::kOk;
  }

 private:
  // Refers to a row of kClasses, which lasts as long as the library is loaded, so no copy is
  // needed.
  const ClassInfo& info_;
};

// The status's own number and text are dropped; the caller learns only success or failure.
HResult Reported(const Status& status) { return status.ok() ? hresult::kOk : hresult::kFail; }

}  // namespace

}  // namespace dorvak::upload

using dorvak::Guid;
using dorvak::HResult;
namespace hresult = dorvak::hresult;
namespace upload = dorvak::upload;

extern "C" {

HResult DllGetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return hresult::kPointer;
  *out = nullptr;
  for (const upload::ClassInfo& info : upload::kClasses) {
    if (info.clsid == *clsid) {
      try {
        auto factory = dorvak::MakeRef<upload::Factory>(info);
        return factory->QueryInterface(*iid, out);
      } catch (...) {
        return upload::CurrentResult();
      }
    }
  }
  return hresult::kClassNotAvailable;
}

HResult DllCanUnloadNow() { return upload::Module::Count() == 0 ? hresult::kOk : hresult::kFalse; }

HResult DllRegisterServer() {
  try {
    // The address of a function in this library identifies which loaded file to register.
    std::string library = dorvak::registry::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    std::vector<dorvak::registry::ClassEntry> classes;
    for (const upload::ClassInfo& info : upload::kClasses) {
      classes.push_back({info.prog_id, info.clsid, upload::kThreading, library});
    }
    return upload::Reported(dorvak::registry::Register(
        {upload::kLibId, upload::kLibraryName, upload::kLibraryVersion, library}, classes));
  } catch (...) {
    return upload::CurrentResult();
  }
}

HResult DllUnregisterServer() {
  try {
    std::vector<Guid> clsids;
    // Unregistering needs just the identifiers, not the names or the library path.
    for (const upload::ClassInfo& info : upload::kClasses) clsids.push_back(info.clsid);
    return upload::Reported(dorvak::registry::Unregister(upload::kLibId, clsids));
  } catch (...) {
    return upload::CurrentResult();
  }
}

}  // extern "C"

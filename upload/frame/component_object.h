// The base of every class of the component: the platform's table-driven dispatch, plus the
// rule that a failure which leaves a member called by a script first becomes the thread's
// error record, so that the caller's failure and ErrDescription read the same. The page
// hooks are the host's calls, not a script's: their failures leave the record alone.
#ifndef DORVAK_UPLOAD_FRAME_COMPONENT_OBJECT_H_
#define DORVAK_UPLOAD_FRAME_COMPONENT_OBJECT_H_

#include "platform/automation/object.h"
#include "upload/frame/err_record.h"
#include "upload/frame/module.h"

namespace dorvak::upload {

// Whether `id` names OnStartPage or OnEndPage in `info`.
bool IsPageHook(const TypeInfo& info, DispId id);

template <class Derived, class Interface>
class ComponentObject : public DispatchImpl<Derived, Interface, Module> {
 public:
  HResult Invoke(DispId id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep) noexcept override {
    ExcepInfo local;
    ExcepInfo* info = excep != nullptr ? excep : &local;
    const HResult hr = TableInvoke(Derived::Type(), this, id, flags, args, result, info);
    // Only a failure inside the member itself: refusals of the call (an unknown member,
    // a wrong argument count, an argument that does not convert) never entered it.
    if (hr == hresult::kException && !IsPageHook(Derived::Type(), id)) {
      try {
        RecordFailure(Failure{info->Number, info->Description});
      } catch (...) {
        // Out of memory for the text: the call still fails, with the failure's own number.
      }
    }
    return hr;
  }
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_FRAME_COMPONENT_OBJECT_H_

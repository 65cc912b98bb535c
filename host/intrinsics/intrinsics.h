// The intrinsic objects of a page as Dispatch objects: Request (with its collections),
// Response, Server, Session and the ScriptingContext that objects get in OnStartPage.
#ifndef DORVAK_HOST_INTRINSICS_INTRINSICS_H_
#define DORVAK_HOST_INTRINSICS_INTRINSICS_H_

#include "host/intrinsics/page_context.h"

namespace dorvak::host {

struct Intrinsics {
  Ref<Dispatch> request;
  Ref<Dispatch> response;
  Ref<Dispatch> server;
  Ref<Dispatch> session;
  Ref<Dispatch> context;
};

Intrinsics MakeIntrinsics(const std::shared_ptr<PageContext>& page);

// Response.End: thrown by the bridge's abort once the flag is set.
void EndPage(PageContext& page);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_INTRINSICS_H_

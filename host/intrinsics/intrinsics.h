// The intrinsic objects of a page as Dispatch objects, each with its own type table, so
// that scripts and components reach them by name alike: Request (with its collections),
// Response, Server, Session, Application, and the ScriptingContext that objects get in OnStartPage.
#ifndef DORVAK_HOST_INTRINSICS_INTRINSICS_H_
#define DORVAK_HOST_INTRINSICS_INTRINSICS_H_

#include "host/intrinsics/page_state.h"
#include "platform/asp/intrinsics.h"
#include "platform/automation/object.h"

namespace dorvak::host {

struct Intrinsics {
  Ref<Dispatch> request;
  Ref<Dispatch> response;
  Ref<Dispatch> server;
  Ref<Dispatch> session;
  Ref<Dispatch> application;
};

Ref<Dispatch> MakeRequest(PageState& page);
Ref<Dispatch> MakeResponse(PageState& page);
Ref<Dispatch> MakeServer(PageState& page);
Ref<Dispatch> MakeSession(PageState& page);
Ref<Dispatch> MakeApplication(PageState& page);
// An object of a registered class, as Server.CreateObject makes it: one with OnStartPage
// gets the page's ScriptingContext now and OnEndPage when the page ends.
Ref<Dispatch> CreatePageObject(PageState& page, const Text& prog_id);
// Makes an object by program identifier: the host's own classes first, then the registry's
// (429 naming the class when neither has it). No page hooks are called.
Ref<Dispatch> CreateClassObject(const Text& prog_id);
// All five, and the page's ScriptingContext over them (kept in the page's state).
Intrinsics MakeIntrinsics(PageState& page);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_INTRINSICS_H_

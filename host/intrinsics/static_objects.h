// Objects that <object runat="server"> tags declare. Those of global.asa live beyond one
// page: an Application-scope object is one for the whole site, a Session-scope object one
// per session (in this host; a session that moves to another host gets one there). Each
// is made when a page first uses it, and a page that uses one holds it until the page
// ends, so that no two pages call into it at once (the classes are apartment-threaded);
// another page that wants it waits, within its script timeout. A page's own objects (scope
// Page) are made on first use too, with the page hooks, as Server.CreateObject makes them.
#ifndef DORVAK_HOST_INTRINSICS_STATIC_OBJECTS_H_
#define DORVAK_HOST_INTRINSICS_STATIC_OBJECTS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/intrinsics/run_control.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host {

struct PageState;

class SharedObjects {
 public:
  struct Declared {
    std::string id;
    std::string prog_id;
    bool session = false;  // else Application
  };
  explicit SharedObjects(std::vector<Declared> declared) : declared_(std::move(declared)) {}

  const std::vector<Declared>& declared() const { return declared_; }
  // Object `index` of the declared ones (of `session_id`'s when it is Session-scoped),
  // made when first asked for; `page` holds it from now until Release.
  Ref<Dispatch> Acquire(size_t index, const std::string& session_id, const void* page, RunControl* control);
  // The page has ended: whatever it held is free.
  void Release(const void* page);
  // The session has ended: its objects go.
  void EndSession(const std::string& session_id);
  // Session objects that no page has used for `idle` go: for a store whose sessions end
  // where the host cannot see it.
  void DropIdle(std::chrono::milliseconds idle);

 private:
  struct Entry {
    Ref<Dispatch> object;
    const void* owner = nullptr;
    std::chrono::steady_clock::time_point used;
  };
  const std::vector<Declared> declared_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::map<std::pair<std::string, size_t>, Entry> entries_;  // ("", i) for the site's
};

// An object that is made (or found) when a script first reaches it, and then stands in for
// it. A failure to make it is the failure of that first call.
Ref<Dispatch> MakeDeferredObject(std::function<Ref<Dispatch>()> resolve);

// Session.StaticObjects and Application.StaticObjects: the objects of one scope by id,
// Count, Key(i) and for-each over the ids.
Ref<Dispatch> MakeStaticObjectsCollection(PageState& page, bool session);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_STATIC_OBJECTS_H_

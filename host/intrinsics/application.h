// What every page of the site shares: the Application's values, kept in the order they
// were first stored (keys without regard to letter case), and its lock, which one page at
// a time holds from Lock to Unlock (or to its end) while other pages that change values
// wait for it.
#ifndef DORVAK_HOST_INTRINSICS_APPLICATION_H_
#define DORVAK_HOST_INTRINSICS_APPLICATION_H_

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "host/intrinsics/run_control.h"
#include "platform/automation/variant.h"

namespace dorvak::host {

class ApplicationState {
 public:
  // `page` names the page that calls; `control` is its run control, which a wait for the
  // lock obeys (a page that waits too long ends with its script timeout).
  Variant Get(TextView key);
  void Put(TextView key, const Variant& value, const void* page, RunControl* control);
  void Remove(TextView key, const void* page, RunControl* control);
  void RemoveAll(const void* page, RunControl* control);
  std::vector<std::pair<Text, Variant>> Contents();

  void Lock(const void* page, RunControl* control);
  void Unlock(const void* page);
  // The page has ended: a lock it still holds is let go.
  void Release(const void* page);

 private:
  void WaitTurn(std::unique_lock<std::mutex>& lock, const void* page, RunControl* control);

  std::mutex mutex_;
  std::condition_variable turn_;
  const void* owner_ = nullptr;
  int depth_ = 0;
  std::vector<std::pair<Text, Variant>> values_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_APPLICATION_H_

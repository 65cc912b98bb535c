// Binding intrinsic objects to their page.
#include "host/intrinsics/page_state.h"

#include <algorithm>

#include "host/http/encoding.h"

namespace dorvak::host {

void PageState::Unbind(PageBound* object) { std::erase(bound_, object); }

// The state's destructor calls this too. The null page_ makes a later page() raise, and keeps
// ~PageBound from calling Unbind on a state that is gone.
void PageState::DetachAll() {
  for (PageBound* object : bound_) object->page_ = nullptr;
  bound_.clear();
}

void PageState::HeadersOpen() const {
  if (head_sent) {
    Raise(failures::kInvalidCall.number,
          u"The HTTP headers are already written to the client; they must be changed before the page's output is sent");
  }
}

void PageState::CheckCodePage(Long cp) {
  if (!IsPageCodePage(static_cast<int>(cp))) Raise(failures::kInvalidCall.number, u"That code page is not supported");
}

// Intrinsic methods reach the state through here on each call, since DetachAll can null the
// pointer between two calls.
PageState& PageBound::page() const {
  if (page_ == nullptr) Raise(failures::kObjectNotSet.number, u"The page that made this object has ended");
  return *page_;
}

}  // namespace dorvak::host

// The Request's collections of texts under names (QueryString, Form, Cookies,
// ServerVariables), and an enumerator over a list of names.
#ifndef DORVAK_HOST_INTRINSICS_STRING_COLLECTION_H_
#define DORVAK_HOST_INTRINSICS_STRING_COLLECTION_H_

#include <utility>
#include <vector>

#include "host/intrinsics/page_state.h"
#include "platform/asp/intrinsics.h"
#include "platform/automation/object.h"

namespace dorvak::host {

Ref<Unknown> EnumerateNames(const std::vector<Text>& names);

class StringCollection final : public DispatchImpl<StringCollection, asp::RequestDictionary>, PageBound {
 public:
  static const TypeInfo& Type();
  StringCollection(PageState& page, std::vector<std::pair<Text, Text>> pairs, Text whole)
      : PageBound(page), pairs_(std::move(pairs)), whole_(std::move(whole)) {}

  Status get_Item(const Variant& key, Variant* out) noexcept override {
    return Capture([&] { *out = Item(key); });
  }

  // The values under a name joined by ", ", the empty text when it is absent; a number
  // selects by position; no key gives the whole collection's text.
  Variant Item(const Variant& key);
  // What a page gets for Request.Form("a"): the values under the name as an object with
  // Count, Item(i) from 1, and as its default value all of them joined by ", " (Empty
  // when the name is absent); a number or no key as Item.
  Variant ItemObject(const Variant& key);
  bool Has(TextView name) const;
  Long Count() const { return static_cast<Long>(pairs_.size()); }
  Text Key(Long i) const;
  Ref<Unknown> NewEnum() const;
  // For Request.Cookies: the keys of each value ("lang=en&size=10"), as its items by name
  // (Cookies("c")("k")) and HasKeys.
  void SetKeys(std::vector<std::vector<std::pair<Text, Text>>> keys) { keys_ = std::move(keys); }

 private:
  std::vector<std::pair<Text, Text>> pairs_;
  std::vector<std::vector<std::pair<Text, Text>>> keys_;
  Text whole_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_INTRINSICS_STRING_COLLECTION_H_

// The test site: pages that exercise the intrinsics, the component and the host's limits,
// written into a temporary root, with the component registered in a scratch state folder.
#ifndef DORVAK_TESTS_HOST_SITE_H_
#define DORVAK_TESTS_HOST_SITE_H_

#include <string>

#include "tests/fixtures/temp_dir.h"

namespace dorvak::testing {

class TestSite {
 public:
  TestSite();
  const std::string& root() const { return root_.path(); }
  const std::string& state() const { return state_.path(); }
  const TempDir& dir() const { return root_; }
  void Page(const std::string& name, const std::string& text) const { root_.Write(name, text); }

 private:
  TempDir root_;
  TempDir state_;
};

}  // namespace dorvak::testing

#endif  // DORVAK_TESTS_HOST_SITE_H_

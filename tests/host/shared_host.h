// A test suite that shares one site (the test site and the suite's own pages, from
// Suite::AddPages) and one dorvak-host serving it, started once for the suite.
#ifndef DORVAK_TESTS_HOST_SHARED_HOST_H_
#define DORVAK_TESTS_HOST_SHARED_HOST_H_

#include <gtest/gtest.h>

#include "tests/fixtures/host_process.h"
#include "tests/host/site.h"

namespace dorvak::testing {

template <class Suite>
class SharedHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TestSite();
    Suite::AddPages(*site_);
    host_ = new HostProcess({"--root", site_->root(), "--state-dir", site_->state()});
  }
  static void TearDownTestSuite() {
    delete host_;
    delete site_;
  }
  static void AddPages(TestSite&) {}
  static int port() { return host_->port(); }

  static inline TestSite* site_ = nullptr;
  static inline HostProcess* host_ = nullptr;
};

}  // namespace dorvak::testing

#endif  // DORVAK_TESTS_HOST_SHARED_HOST_H_

// A test suite that shares one site (the test site and the suite's own pages, from
// Suite::AddPages) and one dorvak-host serving it (with Suite::HostArgs), started once for
// the suite.
#ifndef DORVAK_TESTS_HOST_SHARED_HOST_H_
#define DORVAK_TESTS_HOST_SHARED_HOST_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/host_process.h"
#include "tests/host/site.h"

namespace dorvak::testing {

template <class Suite>
class SharedHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TestSite();
    Suite::AddPages(*site_);
    std::vector<std::string> args = {"--root", site_->root(), "--state-dir", site_->state()};
    for (std::string& a : Suite::HostArgs()) args.push_back(std::move(a));
    host_ = new HostProcess(std::move(args));
  }
  static void TearDownTestSuite() {
    delete host_;
    delete site_;
  }
  static void AddPages(TestSite&) {}
  // Arguments for the host besides its root and state folder.
  static std::vector<std::string> HostArgs() { return {}; }
  static int port() { return host_->port(); }

  static inline TestSite* site_ = nullptr;
  static inline HostProcess* host_ = nullptr;
};

}  // namespace dorvak::testing

#endif  // DORVAK_TESTS_HOST_SHARED_HOST_H_

// The suite's process settings from the environment, so that every result can be checked
// under each: DORVAK_TEST_CODEPAGE, the code page (UTF-8 as well as the default
// double-byte page); DORVAK_TEST_SPOOL, the spool threshold in bytes (0: every body is
// kept in a spool file, in a scratch folder); DORVAK_TEST_BINARY_READ=1, a host that
// offers only BinaryRead, not the read into memory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/automation/spool.h"
#include "platform/codepage/codepage.h"
#include "tests/fixtures/memory_host.h"

namespace {

class SettingsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* code_page = std::getenv("DORVAK_TEST_CODEPAGE");
    if (code_page != nullptr && !dorvak::codepage::SetAnsiCodePage(std::atoi(code_page))) {
      FAIL() << "DORVAK_TEST_CODEPAGE names no code page this host accepts: " << code_page;
    }
    if (const char* only = std::getenv("DORVAK_TEST_BINARY_READ"); only != nullptr && std::string(only) == "1") {
      dorvak::testing::MemoryHost::OfferReadInto(false);
    }
    if (const char* threshold = std::getenv("DORVAK_TEST_SPOOL")) {
      char pattern[] = "/tmp/dorvak-spool-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      folder_ = pattern;
      dorvak::spool::Configure(std::strtoull(threshold, nullptr, 10), folder_);
    }
  }
  void TearDown() override {
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

 private:
  std::string folder_;
};

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

}  // namespace

// The suite runs in the code page that DORVAK_TEST_CODEPAGE names, when it is set, so that
// every result can be checked under UTF-8 as well as under the default double-byte page.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/codepage/codepage.h"

namespace {

class CodePageEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* wanted = std::getenv("DORVAK_TEST_CODEPAGE");
    if (wanted != nullptr && !dorvak::codepage::SetAnsiCodePage(std::atoi(wanted))) {
      FAIL() << "DORVAK_TEST_CODEPAGE names no code page this host accepts: " << wanted;
    }
  }
};

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CodePageEnvironment);

}  // namespace

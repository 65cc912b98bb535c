// The built-in classes' table: every name is unique and each maker gives an object.
#include "runtime/classes.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/automation/text.h"

namespace dorvak::runtime {
namespace {

// Checks the joined table for names that differ only in letter case, and CreateBuiltin for known
// and unknown names.
TEST(BuiltinClassesTest, NamesAreUniqueWhateverTheirCase) {
  std::set<Text> seen;
  for (const BuiltinClass& c : BuiltinClasses()) {
    EXPECT_TRUE(seen.insert(Lower(c.prog_id)).second) << ToUtf8(Text(c.prog_id));
  }
}

TEST(BuiltinClassesTest, EveryClassIsMadeByItsNameInAnyCase) {
  for (const BuiltinClass& c : BuiltinClasses()) {
    Text upper(c.prog_id);
    for (char16_t& ch : upper) {
      // Only a to z are changed; digits and dots in a name have no case.
      if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    }
    EXPECT_NE(CreateBuiltin(upper), nullptr) << ToUtf8(upper);
  }
}

TEST(BuiltinClassesTest, AnUnknownNameIsLeftToTheRegistry) {
  // Null, rather than a failure, is what lets the caller go on to the registry.
  EXPECT_EQ(CreateBuiltin(u"WScript.Shell"), nullptr);
  EXPECT_EQ(CreateBuiltin(u""), nullptr);
}

}  // namespace
}  // namespace dorvak::runtime

// Filter and Find criteria, LIKE patterns and the comparison of values.
#include "runtime/adodb/criteria.h"

#include <gtest/gtest.h>

#include "platform/automation/failures.h"

namespace dorvak::runtime::adodb {
namespace {

// Checks parsing and matching together by running criteria over three small rows, then tests
// LikeMatch and CompareValues directly. The row test does its own evaluation of the parsed groups,
// combining clauses with AND and groups with OR. The third row has a Null name, so it shows how
// Null fares in each clause on the name.
struct Row {
  Variant name, size;
};

TEST(CriteriaTest, ClausesGroupsAndValues) {
  const Row rows[] = {{Variant(u"it's"), Variant(Long{5})},
                      {Variant(u"Upload.TXT"), Variant(Long{20})},
                      {Variant::Null(), Variant(Long{7})}};
  struct Case {
    const char16_t* criteria;
    // For "size > 6 AND size <= 20" the sizes 5, 20 and 7 give "nyy". The quoted '7' in the last
    // case must compare as a number, because as text "20" would sort before "7" and the second row
    // would be lost.
    const char* kept;  // one letter a row: y or n
  } cases[] = {
      {u"name = 'it''s'", "ynn"},
      {u"size > 6 AND size <= 20", "nyy"},
      {u"name LIKE 'up*' OR size = 5", "yyn"},
      {u"name = NULL", "nny"},
      {u"name <> NULL", "yyn"},
      {u"[name] = 'UPLOAD.txt'", "nyn"},
      {u"(size >= '7')", "nyy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.criteria));
    Criteria parsed = ParseCriteria(c.criteria);
    std::string kept;
    for (const Row& r : rows) {
      bool any = false;
      for (const auto& group : parsed) {
        bool all = true;
        for (const Clause& clause : group) all = all && Matches(clause, clause.field == u"size" ? r.size : r.name);
        any = any || all;
      }
      kept += any ? 'y' : 'n';
    }
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(CriteriaTest, BadCriteriaAreRefused) {
  // Each text fails at a different check: no operator, no closing quote, no field name, an unknown
  // joining word, and a bare word that is not a number.
  for (const char16_t* bad : {u"name", u"name = 'open", u"= 5", u"size > 5 XOR size < 2", u"size = five"}) {
    EXPECT_THROW(ParseCriteria(bad), Failure) << ToUtf8(bad);
  }
}

TEST(CriteriaTest, LikePatterns) {
  EXPECT_TRUE(LikeMatch(u"report.pdf", u"*.PDF"));
  EXPECT_TRUE(LikeMatch(u"report.pdf", u"rep%"));
  EXPECT_TRUE(LikeMatch(u"abc", u"a_c"));
  // The pattern must cover the whole text: "_" takes b, and c is left over with no run to absorb
  // it.
  EXPECT_FALSE(LikeMatch(u"abc", u"a_"));
  EXPECT_TRUE(LikeMatch(u"aXbXc", u"a*b*c"));
  EXPECT_FALSE(LikeMatch(u"aXbXd", u"a*b*c"));
}

TEST(CriteriaTest, NullsFirstNumbersByValueTextWithoutCase) {
  EXPECT_LT(CompareValues(Variant::Null(), Variant(Long{0})), 0);
  EXPECT_EQ(CompareValues(Variant::Null(), Variant::Null()), 0);
  EXPECT_LT(CompareValues(Variant(Long{9}), Variant(Long{10})), 0);
  // As text "9" would sort after "10", so this holds only if the text is read as a number.
  EXPECT_LT(CompareValues(Variant(Long{9}), Variant(u"10")), 0);
  EXPECT_EQ(CompareValues(Variant(u"ABC"), Variant(u"abc")), 0);
  EXPECT_GT(CompareValues(Variant::Date(2.0), Variant::Date(1.5)), 0);
}

}  // namespace
}  // namespace dorvak::runtime::adodb

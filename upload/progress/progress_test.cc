// Progress: the numbers each stored text gives and the error record it leaves.
#include "upload/progress/progress.h"

#include <gtest/gtest.h>

#include "tests/fixtures/memory_host.h"
#include "upload/frame/err_record.h"

namespace dorvak::upload {
namespace {

using testing::MemoryHost;

// Runs Progress against an in-memory host and checks both what its getters return and what the
// thread's error record says. A test puts texts into the host's session values, starts the page,
// assigns ID and compares the three numbers. Other tests assign ID outside the page's life or make
// the host's read fail.
struct Numbers {
  Long count, read, percent;
  friend bool operator==(const Numbers&, const Numbers&) = default;
};
// The order count, read, percent is that of the pieces in the stored text, so "1,2,3" compares
// with {1, 2, 3}.
Numbers Of(Progress& p) { return {p.get_CountByte(), p.get_ReadByte(), p.get_Percent()}; }

TEST(ProgressTest, StoredTexts) {
  // Each case assigns ID "seed" (7,8,9) and then its key on one object.
  struct Case {
    const char* what;
    std::optional<Variant> stored;  // nothing: no value under the key
    Numbers numbers;                // starting from 7, 8, 9
    const char16_t* error;
    const char16_t* key = u"k";
  };
  // Where several pieces fail, the last failure is the one described: "x" first gives a type
  // mismatch, then two missing pieces give 9. A later success does not clear an earlier failure,
  // as the overflow case shows.
  const Case cases[] = {
      {"missing key", std::nullopt, {100, 1, 2}, u""},
      {"blanks", Variant(u"   "), {100, 1, 2}, u""},
      {"uploader's placeholder", Variant(u"100,1,1"), {100, 1, 1}, u""},
      {"a record", Variant(u"10000,3096,31"), {10000, 3096, 31}, u""},
      {"extra pieces", Variant(u"1,2,3,4"), {1, 2, 3}, u""},
      {"one piece", Variant(u"5000"), {5000, 8, 9}, u"Progress.ID: Err 9 Subscript out of range"},
      {"bad first piece", Variant(u"x,2,3"), {7, 2, 3}, u"Progress.ID: Err 13 Type mismatch"},
      {"empty middle piece", Variant(u"1,,3"), {1, 8, 3}, u"Progress.ID: Err 13 Type mismatch"},
      {"nothing convertible", Variant(u"x"), {7, 8, 9}, u"Progress.ID: Err 9 Subscript out of range"},
      {"out of range", Variant(u"1,99999999999,3"), {1, 8, 3}, u"Progress.ID: Err 6 Overflow"},
      {"a number, not a text", Variant(Long{42}), {42, 8, 9}, u"Progress.ID: Err 9 Subscript out of range"},
      {"a key of blanks is read", Variant(u"10,5,50"), {10, 5, 50}, u"", u"   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryHost host;
    host.Values()[u"seed"] = Variant(u"7,8,9");
    if (c.stored) host.Values()[c.key] = *c.stored;
    Ref<Progress> p = MakeRef<Progress>();
    Variant context = host.Context();
    p->OnStartPage(&context);
    // Gives the object known numbers, so that a piece that fails to convert shows as 7, 8 or 9
    // instead of a 0.
    p->put_ID(u"seed");
    p->put_ID(c.key);
    EXPECT_EQ(Of(*p), c.numbers);
    // Each assignment arms the record anew, so this text belongs to the second one alone.
    EXPECT_EQ(ThreadErrRecord().Description, c.error);
  }
}

TEST(ProgressTest, BeforeStartAndAfterEnd) {
  Ref<Progress> p = MakeRef<Progress>();
  EXPECT_EQ(Of(*p), (Numbers{0, 0, 0}));
  // There is no session yet: the read fails with 91, but the steps after it still run on the
  // placeholder.
  p->put_ID(u"k");
  EXPECT_EQ(Of(*p), (Numbers{100, 1, 2}));
  EXPECT_EQ(ThreadErrRecord().Description, u"Progress.ID: Err 91 Object variable or With block variable not set");

  MemoryHost host;
  host.Values()[u"k"] = Variant(u"10,5,50");
  Variant context = host.Context();
  p->OnStartPage(&context);
  p->put_ID(u"k");
  EXPECT_EQ(Of(*p), (Numbers{10, 5, 50}));
  host.Values()[u"k"] = Variant(u"10,10,100");
  EXPECT_EQ(Of(*p), (Numbers{10, 5, 50}));  // the getters never read the session
  p->OnEndPage();
  EXPECT_EQ(Of(*p), (Numbers{10, 5, 50}));

  // An empty ID clears the error text without reading, which the count of one host read confirms.
  p->put_ID(u"");
  EXPECT_EQ(Of(*p), (Numbers{10, 5, 50}));
  EXPECT_EQ(ThreadErrRecord().Description, u"");
  EXPECT_EQ(host.Calls(MemoryHost::Call::kRead), 1);

  // The session went with the page: a key reads nothing and gives the placeholder.
  p->put_ID(u"k");
  EXPECT_EQ(Of(*p), (Numbers{100, 1, 2}));
  EXPECT_EQ(ThreadErrRecord().Description, u"Progress.ID: Err 91 Object variable or With block variable not set");
  EXPECT_EQ(host.Calls(MemoryHost::Call::kRead), 1);
}

TEST(ProgressTest, AFailedReadIsAbsorbed) {
  MemoryHost host;
  host.Values()[u"k"] = Variant(u"1,2,3");
  // The failure makes the host's stored "1,2,3" unreachable, so the numbers expected below are the
  // placeholder's.
  host.Fail(MemoryHost::Call::kRead, 0, -2147467259, u"session lost");
  Ref<Progress> p = MakeRef<Progress>();
  Variant context = host.Context();
  p->OnStartPage(&context);
  p->put_ID(u"k");
  EXPECT_EQ(Of(*p), (Numbers{100, 1, 2}));
  // A negative number is left as the host set it.
  EXPECT_EQ(ThreadErrRecord().Description, u"session lost");
}

}  // namespace
}  // namespace dorvak::upload

// The three ways of treating failures and the exact texts they leave in the record.
#include "upload/frame/err_record.h"

#include <gtest/gtest.h>

#include <thread>

namespace dorvak::upload {
namespace {

// Raises known failures inside StopAtFirstFailure and CarryOn, then compares the thread's record
// with the exact number and text expected. The tests share one record when they run on the same
// thread, which works because both ways clear it before their first step.
TEST(ErrRecordTest, StopAtFirstFailureAbandonsTheRestAndFormatsTheMessage) {
  int steps = 0;
  bool ok = StopAtFirstFailure(u"SaveAs: Err ", [&] {
    ++steps;
    Raise(failures::kPathNotFound);
    ++steps;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(ThreadErrRecord().Number, 76);
  EXPECT_EQ(ThreadErrRecord().Description, u"SaveAs: Err 76 Path not found");

  // The record still holds 76 from the call above; arming alone brings it back to 0 and an empty
  // text.
  EXPECT_TRUE(StopAtFirstFailure(u"SaveAs: Err ", [] {}));
  EXPECT_EQ(ThreadErrRecord().Number, 0);
  EXPECT_EQ(ThreadErrRecord().Description, u"");
}

TEST(ErrRecordTest, AnEmptyDescriptionEndsTheMessageInItsBlank) {
  StopAtFirstFailure(u"ReadForm: Err ", [] { Raise(5, u""); });
  EXPECT_EQ(ThreadErrRecord().Description, u"ReadForm: Err 5 ");
}

TEST(ErrRecordTest, CarryOnRunsEveryStepAndDescribesTheLastFailure) {
  int steps = 0;
  CarryOn way(u"Progress.ID: Err ");
  way.Step([&] { ++steps, Raise(failures::kTypeMismatch); });
  // A step that succeeds does not clear the record, so the type mismatch stays until the third
  // step overwrites it with 9.
  way.Step([&] { ++steps; });
  way.Step([&] { ++steps, Raise(failures::kSubscript); });
  way.Describe();
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(ThreadErrRecord().Description, u"Progress.ID: Err 9 Subscript out of range");
}

TEST(ErrRecordTest, CarryOnLeavesANegativeNumberAsTheFailureSetIt) {
  CarryOn way(u"Forms.Item: Err ");
  way.Step([] { Raise(-2147024891, u"Access is denied."); });
  // The number is below 0, so Describe adds no "Forms.Item: Err " in front.
  way.Describe();
  EXPECT_EQ(ThreadErrRecord().Number, -2147024891);
  EXPECT_EQ(ThreadErrRecord().Description, u"Access is denied.");
}

TEST(ErrRecordTest, EachThreadHasItsOwnRecord) {
  StopAtFirstFailure(u"SaveAs: Err ", [] { Raise(failures::kDiskFull); });
  Text seen_elsewhere = u"unset";
  std::thread([&] { seen_elsewhere = ThreadErrRecord().Description; }).join();
  EXPECT_EQ(seen_elsewhere, u"");
  EXPECT_EQ(ThreadErrRecord().Description, u"SaveAs: Err 61 Disk full");
}

}  // namespace
}  // namespace dorvak::upload

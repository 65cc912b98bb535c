// The count of saves: each outcome that SaveAs hands over lands in the family of its own
// name, and nothing else moves.
#include "host/ops/metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace dorvak::host {
namespace {

// The value of one sample line of the rendered metrics; -1 when it is missing.
long long Sample(const std::string& rendered, const std::string& name) {
  const size_t at = rendered.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::atoll(rendered.c_str() + at + name.size() + 2);
}

TEST(MetricsTest, EachSaveOutcomeCountsUnderItsOwnName) {
  struct Case {
    asp::SaveOutcome outcome;
    const char* name;
  };
  const Case cases[] = {
      {asp::SaveOutcome::kSaved, "saved"},
      {asp::SaveOutcome::kNoDirectory, "no_folder"},
      {asp::SaveOutcome::kExists, "exists"},
      {asp::SaveOutcome::kExtensionRefused, "extension_refused"},
      {asp::SaveOutcome::kTooLarge, "too_large"},
      {asp::SaveOutcome::kNoContent, "empty"},
      {asp::SaveOutcome::kFailed, "error"},
  };
  Metrics& metrics = Metrics::Get();
  auto family = [](const char* name) { return std::string("dorvak_saves_total{outcome=\"") + name + "\"}"; };
  for (const Case& c : cases) {
    const std::string before = metrics.Render({});
    metrics.Saved(c.outcome);
    const std::string after = metrics.Render({});
    for (const Case& other : cases) {
      const long long was = Sample(before, family(other.name));
      ASSERT_GE(was, 0) << other.name;
      EXPECT_EQ(Sample(after, family(other.name)), was + (other.name == c.name ? 1 : 0))
          << "after a save of " << c.name << ", " << other.name;
    }
  }
  // A value from outside the list is a failure, never a count out of bounds.
  const long long errors = Sample(metrics.Render({}), family("error"));
  metrics.Saved(static_cast<asp::SaveOutcome>(200));
  EXPECT_EQ(Sample(metrics.Render({}), family("error")), errors + 1);
}

}  // namespace
}  // namespace dorvak::host

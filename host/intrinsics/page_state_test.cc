// The intrinsics of a page that has ended fail cleanly: the page state takes its pointer
// back from every object bound to it.
#include "host/intrinsics/page_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/intrinsics/intrinsics.h"

namespace dorvak::host {
namespace {

TEST(PageStateTest, ObjectsThatOutliveTheirPageFailWith91) {
  auto state = std::make_unique<PageState>();
  state->code_page = 65001;
  Intrinsics intrinsics = MakeIntrinsics(*state);
  Text names[1] = {u"Write"};
  DispId write = kDispIdUnknown;
  ASSERT_TRUE(Succeeded(intrinsics.response->GetIDsOfNames(names, &write)));
  Variant text[1] = {Variant(u"x")};
  InvokeOrThrow(intrinsics.response.get(), write, kDispatchMethod, text);
  EXPECT_EQ(state->output, "x");

  state.reset();
  try {
    InvokeOrThrow(intrinsics.response.get(), write, kDispatchMethod, text);
    ADD_FAILURE() << "a call after the page ended succeeded";
  } catch (const Failure& f) {
    EXPECT_EQ(f.Number, 91);
    EXPECT_EQ(f.Description, u"The page that made this object has ended");
  }
}

}  // namespace
}  // namespace dorvak::host

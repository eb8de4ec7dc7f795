// Every look of the real bundle makes an instance and renders through the whole road, or, while
// its render is not built, fails clearly and leaves the output untouched.
#include <gtest/gtest.h>

#include "plugin/looks/bundle_look_table.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

TEST(LooksBundle, EveryLookRendersOrSaysItIsNotAvailable) {
  h::Bundle& b = looksBundle();
  for (int i = 0; i < 9; ++i) {
    const sfx::Look& look = lookOfBundle(i);
    SCOPED_TRACE(look.label);
    OfxStatus st = kOfxStatOK;
    std::unique_ptr<h::Instance> inst = b.plugin(static_cast<size_t>(i)).createInstance(kOfxImageEffectContextFilter, &st);
    ASSERT_TRUE(inst) << st;
    auto src = solidImage(96, 54, 0.4f, 0.5f, 0.6f);
    src->fill([](int x, int y, float* px) {
      px[0] = x / 96.0f;
      px[1] = y / 54.0f;
      px[2] = 0.5f;
      px[3] = 1.0f;
    });
    auto out = canaryImage(96, 54);
    inst->setClipImage("Source", src);
    inst->setClipImage("Output", out);
    st = inst->render(renderAt(3.0, 96, 54));
    if (look.render) {
      EXPECT_EQ(st, kOfxStatOK);
      EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 96, 54}), 0);
    } else {
      EXPECT_EQ(st, kOfxStatFailed);
      EXPECT_EQ(countInLog(look.label + ": not available yet"), 1u);
      EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, 96, 54}), 96 * 54);
    }
    EXPECT_TRUE(out->paddingIntact());
  }
  EXPECT_EQ(takeHostErrors(), "");
}

}  // namespace
}  // namespace tavelund::test

// DITHER's line art takes the palette's darkest or lightest colour by luma, blue included: a
// two-tone palette whose "light" end is a deep blue barely brighter than its grey "dark" end.
#include <gtest/gtest.h>

#include "look_rig.h"
#include "looks/dither/dither_look.h"

namespace {

using lookrig::grey;
using lookrig::Image;
using lookrig::near;
using lookrig::Rig;
using lookrig::Values;
using sfx::F4;
using sfx::f4;

TEST(DitherLineArt, LumaWithItsBlueDecidesTheLightestColour) {
  // Grey 0.25 has luma 0.25; (0.2, 0.2, 1) has 0.2 x (0.2126 + 0.7152) + 0.0722 = 0.2578, so
  // only its blue makes it the lighter of the two.
  const F4 dark = f4(0.25f, 0.25f, 0.25f, 1.0f), blue = f4(0.2f, 0.2f, 1.0f, 1.0f);
  // The line falls on column 3, where the frame steps at x = 4; it is drawn over the other end
  // of the palette, so each case shows the line and not the cell's own colour.
  struct Case {
    double colour;
    float left, right;
    F4 line;
  };
  for (const Case& c : {Case{0.0, 1.0f, 0.0f, dark}, Case{1.0, 0.0f, 1.0f, blue}}) {
    SCOPED_TRACE(c.colour);
    Values v(sfx::ditherLook());
    v.set("method", 0).set("display", 0).set("pixelSize", 1).set("paper", 0);
    v.set("palette", 9).set("levels", 2);
    v.set("duoDarkR", 0.25).set("duoDarkG", 0.25).set("duoDarkB", 0.25);
    v.set("duoLightR", 0.2).set("duoLightG", 0.2).set("duoLightB", 1.0);
    v.set("edges", 1).set("edgeColour", c.colour).set("edgeThreshold", 0.25);
    Rig rig(sfx::ditherLook(), 8, 4, [c](int x, int, int) { return grey(x < 4 ? c.left : c.right); });
    const Image out = rig.render(v);
    for (int y = 0; y < 4; ++y) {
      EXPECT_TRUE(near(out.at(2, y), c.left > 0.5f ? blue : dark, 1e-6f)) << "row " << y;
      EXPECT_TRUE(near(out.at(3, y), c.line, 1e-6f)) << "row " << y;
    }
  }
}

}  // namespace

// MOSH's runs: the held picture runs down in column bands whose width is the run width on a
// 1080-line frame, scaled with the frame; within a band every column runs alike.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "look_rig.h"
#include "looks/mosh/mosh_look.h"

namespace {

using lookrig::grey;
using lookrig::Image;
using lookrig::Rig;
using lookrig::Values;
using sfx::F4;

// A bright horizontal bar on a still shot.
F4 bar(int, int y, int) { return y >= 46 && y < 50 ? grey(1.0f) : grey(0.0f); }

// The brightness centroid's row of every column.
std::vector<double> columnRows(const Image& im) {
  std::vector<double> rows;
  for (int x = 0; x < im.width; ++x) {
    double sy = 0.0, s = 0.0;
    for (int y = 0; y < im.height; ++y) {
      const double l = lookrig::luma(im.at(x, y));
      sy += l * y;
      s += l;
    }
    rows.push_back(s > 0.0 ? sy / s : -1.0);
  }
  return rows;
}

TEST(MoshRuns, ColumnsRunInBandsOfTheRunWidthTimesTheScale) {
  struct Case {
    float scale;
    double width;  // "dripWidth"
    int band;      // pixels
  };
  for (const Case c : {Case{2.0f, 4.0, 8}, Case{0.5f, 12.0, 6}, Case{1.0f, 5.0, 5}}) {
    SCOPED_TRACE(c.band);
    Rig rig(sfx::meltLook(), 120, 96, bar);
    rig.ctx.scale = c.scale;
    Values v(sfx::meltLook());
    v.set("memory", 4).set("returns", 0).set("drip", 0.5).set("dripWidth", c.width);
    const std::vector<double> rows = columnRows(rig.render(v));
    int changes = 0;
    for (int x = 1; x < 120; ++x) {
      if (x % c.band != 0) {
        EXPECT_NEAR(rows[x], rows[x - 1], 1e-6) << "column " << x << " inside a band";
      }
      if (std::fabs(rows[x] - rows[x - 1]) > 0.5) ++changes;
    }
    // About half the bands run, so neighbouring bands differ often: wider bands would change
    // far more rarely.
    const int bands = 120 / c.band;
    EXPECT_GE(changes, bands / 4) << "of " << bands << " bands";
  }
}

TEST(MoshRuns, BandsAreAtLeastOnePixelWide) {
  // At a scale of 0.5 a run width of 1 would be half a pixel: every column is a band of its own
  // and (at full drip) runs by its own length, so neighbouring columns, odd ones included, differ.
  Rig rig(sfx::meltLook(), 120, 96, bar);
  rig.ctx.scale = 0.5f;
  Values v(sfx::meltLook());
  v.set("memory", 4).set("returns", 0).set("drip", 1).set("dripWidth", 1);
  const std::vector<double> rows = columnRows(rig.render(v));
  int oddSteps = 0;
  for (int x = 1; x < 120; x += 2)
    if (std::fabs(rows[x] - rows[x - 1]) > 1e-3) ++oddSteps;
  EXPECT_GE(oddSteps, 10) << "of 60 odd columns";
}

}  // namespace

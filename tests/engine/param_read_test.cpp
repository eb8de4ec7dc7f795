/*
 * Runs one look with a number, an integer, a choice and a flag through ParamReader, and checks for
 * a table of value lists what each accessor makes of usable, out-of-range, non-finite and absent
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/param_read.h"

namespace {

TEST(ParamReader, DefaultsRoundingAndRanges) {
  sfx::Look look;
  look.params = {sfx::numberParamDef("amount", "Amount", 0.5, 0.0, 2.0, "G", ""),
                 sfx::integerParamDef("count", "Count", 4, 1, 8, "G", ""),
                 sfx::choiceParamDef("mode", "Mode", 1, {"a", "b", "c"}, "G", ""),
                 sfx::flagParamDef("on", "On", true, "G", "")};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // value0 is the number as given, bounded0 the same held to 0..2. whole0 rounds parameter 0
  // without applying that range, while whole1 and whole2 are held to 1..8 and to the choice
  // indices 0..2.
  struct Case {
    std::vector<double> values;
    double value0, bounded0;
    int whole0, whole1, whole2;
    bool flag3;
  };
  // In the third row 7.5 stays 7.5 as a value, becomes 2.0 when bounded and 8 when whole; 2.5
  // rounds to 3, and choice 9 ends at the last index, 2. The rows with 3.4e38 and 1e39 lie on
  // either side of the largest float, about 3.403e38: the first is still used, the second gives
  // the default.
  for (const Case& c : {Case{{1.0, 3.0, 2.0, 0.0}, 1.0, 1.0, 1, 3, 2, false},
                        Case{{nan, inf, -inf, nan}, 0.5, 0.5, 1, 4, 1, true},  // non-finite: defaults
                        Case{{7.5, 2.5, 9.0, 1.0}, 7.5, 2.0, 8, 3, 2, true},   // halves away, held to range
                        Case{{-3.0, -2.0, -1.0, 0.4}, -3.0, 0.0, -3, 1, 0, false},
                        Case{{}, 0.5, 0.5, 1, 4, 1, true},                    // a short list: defaults
                        Case{{1e30, 1e30, 1e30, 1e30}, 1e30, 2.0, 1000000000, 8, 2, true},
                        // Finite doubles past float range are no usable number either: defaults.
                        Case{{1e300, 1e300, -1e39, 1e39}, 0.5, 0.5, 1, 4, 1, true},
                        Case{{-1e300, -1e39, 1e300, -1e300}, 0.5, 0.5, 1, 4, 1, true},
                        Case{{3.4e38, -3.4e38, 1.0, 1.0}, 3.4e38, 2.0, 1000000000, 1, 1, true}}) {
    sfx::Params p;
    p.values = c.values;
    const sfx::ParamReader r(look, p);
    EXPECT_EQ(r.value(0), c.value0);
    EXPECT_EQ(r.bounded(0), c.bounded0);
    EXPECT_EQ(r.whole(0), c.whole0);
    EXPECT_EQ(r.whole(1), c.whole1);
    EXPECT_EQ(r.whole(2), c.whole2);
    EXPECT_EQ(r.flag(3), c.flag3);
  }
  sfx::Params none;
  EXPECT_EQ(sfx::ParamReader(look, none).value(99), 0.0) << "an index past the look reads as 0";
}

}  // namespace

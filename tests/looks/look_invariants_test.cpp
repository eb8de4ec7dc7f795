// Every look description holds to the invariants the front ends rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/look.h"

#if __has_include("looks/dither/dither_look.h")
#include "looks/dither/dither_look.h"
// Set only when the header can be found, so the test still builds in a tree without this look;
// allLooks() then leaves out its row.
#define HAVE_DITHER 1
#endif
#if __has_include("looks/timeslip/timeslip_look.h")
#include "looks/timeslip/timeslip_look.h"
#define HAVE_TIMESLIP 1
#endif
#if __has_include("looks/mosh/mosh_look.h")
#include "looks/mosh/mosh_look.h"
#define HAVE_MOSH 1
#endif
#if __has_include("looks/type/type_look.h")
#include "looks/type/type_look.h"
#define HAVE_TYPE 1
#endif
#if __has_include("looks/tape/tape_look.h")
#include "looks/tape/tape_look.h"
#define HAVE_TAPE 1
#endif
#if __has_include("looks/vision/vision_look.h")
#include "looks/vision/vision_look.h"
#define HAVE_VISION 1
#endif
#if __has_include("looks/handheld/handheld_look.h")
#include "looks/handheld/handheld_look.h"
#define HAVE_HANDHELD 1
#endif
#if __has_include("looks/lidar/lidar_look.h")
#include "looks/lidar/lidar_look.h"
#define HAVE_LIDAR 1
#endif
#if __has_include("looks/prism/prism_look.h")
#include "looks/prism/prism_look.h"
#define HAVE_PRISM 1
#endif

namespace {

struct LookCase {
  const char* name;  // lower-case look name
  // A function pointer rather than a reference, so the test can call it twice and compare the
  // addresses it gets back.
  const sfx::Look& (*accessor)();
  // The expected value, stated here by hand; the test holds both the look's own flag and its
  // framesNeeded hook to it.
  bool temporal;
};

// Runs while gtest registers the suite. Each row depends on its HAVE_ macro, so the list may be
// short or even empty.
std::vector<LookCase> allLooks() {
  std::vector<LookCase> v;
#ifdef HAVE_DITHER
  v.push_back({"dither", &sfx::ditherLook, false});
#endif
#ifdef HAVE_TIMESLIP
  // The accessor's name need not match the look's name; the id and label are checked against the
  // string.
  v.push_back({"timeslip", &sfx::chronoLook, true});
#endif
#ifdef HAVE_MOSH
  v.push_back({"mosh", &sfx::meltLook, true});
#endif
#ifdef HAVE_TYPE
  v.push_back({"type", &sfx::typeLook, false});
#endif
#ifdef HAVE_TAPE
  v.push_back({"tape", &sfx::foundLook, true});
#endif
#ifdef HAVE_VISION
  v.push_back({"vision", &sfx::traceLook, true});
#endif
#ifdef HAVE_HANDHELD
  v.push_back({"handheld", &sfx::operatorLook, false});
#endif
#ifdef HAVE_LIDAR
  v.push_back({"lidar", &sfx::scanLook, false});
#endif
#ifdef HAVE_PRISM
  v.push_back({"prism", &sfx::shardLook, true});
#endif
  return v;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of LookCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

// True for 3.0 and -2.0, false for 2.5 and for NaN, which never equals itself.
bool whole(double v) { return std::floor(v) == v; }

class LookInvariants : public ::testing::TestWithParam<LookCase> {};

TEST_P(LookInvariants, DescriptionIsConsistent) {
  const LookCase& c = GetParam();
  const sfx::Look& look = c.accessor();
  std::string upper = c.name;
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(look.id, std::string("com.tavelundfx.") + c.name);
  EXPECT_EQ(look.label, "TAVELUND FX " + upper);
  EXPECT_FALSE(look.description.empty());
  EXPECT_EQ(look.temporal, c.temporal);
  EXPECT_EQ(static_cast<bool>(look.framesNeeded), c.temporal);
  EXPECT_EQ(&look, &c.accessor()) << "the accessor returns one record";

  std::set<std::string> keys;
  for (const sfx::ParamDef& p : look.params) {
    SCOPED_TRACE(p.key);
    EXPECT_TRUE(keys.insert(p.key).second) << "duplicate key";
    EXPECT_NE(p.key, "look");
    EXPECT_NE(p.key, "clearCache");
    EXPECT_FALSE(p.label.empty());
    const int kind = static_cast<int>(p.kind);
    // ASSERT ends the test for this look at once, while EXPECT records the failure and goes on to
    // the next check.
    ASSERT_GE(kind, 0);
    ASSERT_LE(kind, 4);
    if (p.kind == sfx::ParamKind::Text) {
      // A text parameter keeps its number at zero and skips the range and choice checks below.
      EXPECT_EQ(p.defaultValue, 0.0);
      continue;
    }
    // Together with the next line this also proves minValue <= maxValue.
    EXPECT_LE(p.minValue, p.defaultValue);
    EXPECT_GE(p.maxValue, p.defaultValue);
    if (p.kind == sfx::ParamKind::Integer || p.kind == sfx::ParamKind::Choice || p.kind == sfx::ParamKind::Flag) {
      EXPECT_TRUE(whole(p.defaultValue) && whole(p.minValue) && whole(p.maxValue));
    }
    if (p.kind == sfx::ParamKind::Choice) {
      EXPECT_EQ(p.minValue, 0.0);
      // The value is an index into choices: four choices need a range of 0 to 3. An empty list
      // would need a maximum of -1, which no default could satisfy.
      EXPECT_EQ(static_cast<double>(p.choices.size()), p.maxValue + 1.0);
    } else {
      EXPECT_TRUE(p.choices.empty());
    }
    if (p.kind == sfx::ParamKind::Flag) {
      // With the whole-number check above, the default can only be 0 or 1.
      EXPECT_EQ(p.minValue, 0.0);
      EXPECT_EQ(p.maxValue, 1.0);
    }
  }
  EXPECT_GE(look.indexOf("mix"), 0) << "every look has a mix";

  std::set<std::string> presetNames;
  for (const sfx::Preset& pr : look.presets) {
    SCOPED_TRACE(pr.name);
    EXPECT_FALSE(pr.name.empty());
    for (const sfx::PresetValue& v : pr.values) {
      // Both bounds must hold before look.params[v.index], since operator[] does no checking of
      // its own.
      ASSERT_GE(v.index, 0);
      ASSERT_LT(v.index, static_cast<int>(look.params.size()));
      const sfx::ParamDef& p = look.params[v.index];
      SCOPED_TRACE(p.key);
      // Presets set text parameters through pr.texts, checked below, and not through a number.
      EXPECT_NE(p.kind, sfx::ParamKind::Text);
      EXPECT_GE(v.value, p.minValue);
      EXPECT_LE(v.value, p.maxValue);
      if (p.kind != sfx::ParamKind::Number) {
        EXPECT_TRUE(whole(v.value));
      }
    }
    for (const sfx::PresetText& t : pr.texts) {
      ASSERT_GE(t.index, 0);
      ASSERT_LT(t.index, static_cast<int>(look.params.size()));
      EXPECT_EQ(look.params[t.index].kind, sfx::ParamKind::Text);
    }
  }
}

// The lambda's result ends the test's name, as in
// AllLooks/LookInvariants.DescriptionIsConsistent/dither, so names must be unique and free of
// spaces and dashes.
INSTANTIATE_TEST_SUITE_P(AllLooks, LookInvariants, ::testing::ValuesIn(allLooks()),
                         [](const ::testing::TestParamInfo<LookCase>& i) { return std::string(i.param.name); });
// With no look headers present allLooks() is empty, and gtest would otherwise report the suite as
// a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LookInvariants);

}  // namespace

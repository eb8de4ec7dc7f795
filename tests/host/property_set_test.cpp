// Strict property sets: what a plug-in may read and write through the property suite, and what is
// refused (and recorded) instead.
#include <gtest/gtest.h>

#include "host/host.h"

using namespace sfx::host;

namespace {

// Calls go through the C function table that a plug-in would fetch by name and version, not
// through PropertySet's own methods, so the tests can compare the two routes.
const OfxPropertySuiteV1& suite() {
  return *static_cast<const OfxPropertySuiteV1*>(fetchSuite(kOfxPropertySuite, 1));
}

class Props : public ::testing::Test {
 protected:
  // The number is the dimension; the first flag lets a property grow and the second makes it
  // read-only to the suite. The error log is reached through static calls and outlives a fixture,
  // so it is cleared both before and after each test.
  void SetUp() override {
    Host::clearErrors();
    p.declare("count", PropType::Int, 1);
    p.declare("scale", PropType::Double, 2);
    p.declare("names", PropType::String, 0, true);
    p.declare("data", PropType::Pointer, 1);
    p.declare("fixed", PropType::String, 1, false, true);
    p.setString("fixed", "host's");
  }
  void TearDown() override { Host::clearErrors(); }
  PropertySet p{"test object"};
  OfxPropertySetHandle h() { return p.handle(); }
};

TEST_F(Props, RefusalsGiveTheirStatusAndAreRecorded) {
  struct Case {
    const char* what;
    std::function<OfxStatus(OfxPropertySetHandle)> call;
    OfxStatus status;
    const char* logged;
  };
  // These are the read targets of the table's lambdas, which capture them by reference, so they
  // must outlive the loop that makes the calls.
  int i = 0;
  double d = 0;
  char* s = nullptr;
  // "cuont" is misspelt on purpose, and "Count" shows that names are case-sensitive. Index 2 is
  // the first one past the two values of "scale". "names" starts empty, so even index 0 cannot be
  // read, though writing there would be allowed.
  const Case cases[] = {
      {"unknown name", [&](auto x) { return suite().propSetInt(x, "cuont", 0, 1); }, kOfxStatErrUnknown,
       "unknown property \"cuont\""},
      {"unknown name on read", [&](auto x) { return suite().propGetInt(x, "Count", 0, &i); }, kOfxStatErrUnknown,
       "unknown property \"Count\""},
      {"int written as double", [&](auto x) { return suite().propSetDouble(x, "count", 0, 1.0); }, kOfxStatErrValue,
       "\"count\" is int, not double"},
      {"double read as int", [&](auto x) { return suite().propGetInt(x, "scale", 0, &i); }, kOfxStatErrValue,
       "\"scale\" is double, not int"},
      {"index past a fixed dimension", [&](auto x) { return suite().propSetDouble(x, "scale", 2, 1.0); },
       kOfxStatErrBadIndex, "index 2 of \"scale\" out of range"},
      {"read past the values", [&](auto x) { return suite().propGetString(x, "names", 0, &s); }, kOfxStatErrBadIndex,
       "index 0 of \"names\" out of range"},
      {"write of a read-only property", [&](auto x) { return suite().propSetString(x, "fixed", 0, "mine"); },
       kOfxStatErrValue, "\"fixed\" is read-only"},
      {"null text", [&](auto x) { return suite().propSetString(x, "names", 0, nullptr); }, kOfxStatErrValue,
       "null value"},
      {"a handle that is no property set",
       [&](auto) { return suite().propGetDouble(reinterpret_cast<OfxPropertySetHandle>(&d), "scale", 0, &d); },
       kOfxStatErrBadHandle, "not a live property set"},
  };
  for (const Case& c : cases) {
    // Clearing for each case keeps a message logged by an earlier one from satisfying this one's
    // check.
    Host::clearErrors();
    EXPECT_EQ(c.call(h()), c.status) << c.what;
    EXPECT_TRUE(ErrorLog::contains(c.logged)) << c.what;
  }
  // The refused write must also leave the host's value as it was.
  EXPECT_EQ(p.getString("fixed"), "host's");
}

TEST_F(Props, ValuesGoInAndComeOutAndVariablePropertiesGrow) {
  EXPECT_EQ(suite().propSetInt(h(), "count", 0, 7), kOfxStatOK);
  const double sc[] = {0.5, 2.0};
  EXPECT_EQ(suite().propSetDoubleN(h(), "scale", 2, sc), kOfxStatOK);
  EXPECT_EQ(suite().propSetString(h(), "names", 0, "a"), kOfxStatOK);
  // Writing at the index equal to the present dimension appends, so "names" goes from 0 to 1 to 2
  // values.
  EXPECT_EQ(suite().propSetString(h(), "names", 1, "b"), kOfxStatOK);
  int dim = 0;
  EXPECT_EQ(suite().propGetDimension(h(), "names", &dim), kOfxStatOK);
  EXPECT_EQ(dim, 2);
  char* s = nullptr;
  EXPECT_EQ(suite().propGetString(h(), "names", 1, &s), kOfxStatOK);
  EXPECT_STREQ(s, "b");
  double back[2] = {};
  EXPECT_EQ(suite().propGetDoubleN(h(), "scale", 2, back), kOfxStatOK);
  EXPECT_EQ(back[1], 2.0);
  EXPECT_EQ(p.getInt("count"), 7);
  // Only writes through the suite count here: "count" was set that way, while "data" was merely
  // declared.
  EXPECT_TRUE(p.writtenByPlugin("count"));
  EXPECT_FALSE(p.writtenByPlugin("data"));
  // Reset takes a variable property back to its declared dimension of 0.
  EXPECT_EQ(suite().propReset(h(), "names"), kOfxStatOK);
  EXPECT_EQ(p.dimension("names"), 0);
  EXPECT_TRUE(Host::errors().empty());
}

TEST_F(Props, TheHostApiThrowsOnNamesAndTypesItDoesNotHave) {
  EXPECT_THROW(p.getInt("nope"), HostError);
  EXPECT_THROW(p.getString("count"), HostError);
  // The count must match a fixed dimension: "scale" holds two values, so a list of one throws.
  EXPECT_THROW(p.setDoubles("scale", {1.0}), HostError);
  // Read-only binds callers of the suite, not the host's own setters.
  p.setString("fixed", "still writable by the host");
  EXPECT_EQ(p.getString("fixed"), "still writable by the host");
}

}  // namespace

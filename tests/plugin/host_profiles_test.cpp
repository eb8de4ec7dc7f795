// The real looks bundle through hosts that behave like real ones: properties left out, getters
// that fail, no string parameters, a new instance per frame, the current frame for every time,
// bottom-up images, no instance-changed action, no GPU or persistent-message support.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plugin/looks/bundle_look_table.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

// Loads the built looks bundle into test hosts made from different profiles, renders 96 x 54
// frames and judges each outcome by the render status, the output pixels, the log text and the
// host's error list. Source frames come from movingClip, and outputs start out filled with a
// canary pattern so that unwritten pixels can be counted. handheldAt and renderDither hand
// pictures back as float vectors, which the tests compare exactly between a plain host and a
// deviating one. Log lines pile up over several renders, so most log checks take a count before
// the render and compare it with the count after.
constexpr int kW = 96, kH = 54;

// Every test makes hosts of its own; the bundle's log goes to the process's private folder.
class HostProfiles : public ::testing::Test {
 protected:
  void SetUp() override { logFolderOfProcess(); }
};

// A picture that changes with time and place, so temporal looks have something to work on.
std::shared_ptr<h::HostImage> frameAt(double t) {
  auto img = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH}, h::ImageLayout{8, false});
  img->fill([t](int x, int y, float* px) {
    px[0] = static_cast<float>(x) / kW;
    px[1] = static_cast<float>(y) / kH;
    // Blue carries the time: at t = 20 the left part gets fmod(1.4, 1) = 0.4 and the right part
    // fmod(1.9, 1) = 0.9, and one frame later both are 0.07 higher. Column 48 still belongs to the
    // left part.
    px[2] = static_cast<float>(std::fmod(t * 0.07 + (x > kW / 2 ? 0.5 : 0.0), 1.0));
    px[3] = 1.0f;
  });
  return img;
}

h::ImageProvider movingClip() {
  return [](double t) -> std::shared_ptr<h::HostImage> {
    // Outside 0 to 500 the clip has no frame, which a look asking for neighbouring times has to
    // cope with. The lower bound also keeps the fmod in frameAt from going negative.
    if (t < 0 || t > 500) return nullptr;
    return frameAt(t);
  };
}

// Counts channel values, not pixels: one pixel with four NaNs adds 4. The caller compares the
// result with 0 only.
int nonFinitePixels(const h::HostImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      for (int c = 0; c < 4; ++c)
        if (!std::isfinite(img.floatPixel(x, y)[c])) ++n;
  return n;
}

// Every look that renders, through every profile, three frames each: each frame is rendered or
// refused with a line in the log that names the look; the host sees no misuse.
TEST_F(HostProfiles, EveryLookRendersOrRefusesCleanlyThroughEveryProfile) {
  std::vector<std::unique_ptr<h::Host>> hosts;  // kept, so no host is made at a freed one's address
  for (const h::HostProfile& profile : h::HostProfile::realHosts()) {
    SCOPED_TRACE(profile.name);
    // The vector holds pointers, so a host stays at its address when the vector grows and the
    // bundle reference taken below stays valid.
    hosts.push_back(std::make_unique<h::Host>(profile));
    h::Bundle& b = hosts.back()->loadBundle(TAVELUND_BUNDLE);
    // Fatal on purpose: the loop below indexes plugins 0 to 8.
    ASSERT_EQ(b.pluginCount(), 9u);
    for (int i = 0; i < 9; ++i) {
      const sfx::Look& look = lookOfBundle(i);
      if (!look.render) continue;
      SCOPED_TRACE(look.label);
      h::Plugin& plugin = b.plugin(static_cast<size_t>(i));
      // Declared outside the frame loop so that one instance serves all three frames, and a
      // temporal look can keep what it gathered, unless the profile asks for a new instance per
      // frame.
      std::unique_ptr<h::Instance> inst;
      for (double t : {20.0, 21.0, 22.0}) {
        if (!inst || profile.instancePerFrame) {
          // Destroys the old instance before the next one is created. The assignment alone would
          // create the new one first, and two would be alive at once.
          inst.reset();
          OfxStatus st = kOfxStatOK;
          inst = plugin.createInstance(kOfxImageEffectContextFilter, &st);
          ASSERT_TRUE(inst) << st;
          inst->setClipImages("Source", movingClip());
          inst->userEdit("look", 1);  // the first preset; a host without the action never applies it
        }
        // A new output for every frame, so pixels written for the previous frame cannot pass for
        // this one's.
        auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, kW, kH}, h::ImageLayout{16, false});
        out->fillCanary();
        inst->setClipImage("Output", out);
        const size_t linesBefore = countInLog(look.label + ":");
        const OfxStatus st = inst->render(renderAt(t, kW, kH));
        // Both outcomes are accepted, each with its own proof: success must have covered the whole
        // window with finite values, and a refusal must have added a log line with the look's
        // label.
        if (st == kOfxStatOK) {
          EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), 0) << "t=" << t;
          EXPECT_EQ(nonFinitePixels(*out), 0) << "t=" << t;
        } else {
          EXPECT_GT(countInLog(look.label + ":"), linesBefore) << "a refusal without a line, status " << st;
        }
        EXPECT_TRUE(out->paddingIntact()) << "t=" << t;
        EXPECT_EQ(takeHostErrors(), "") << "t=" << t;
      }
      // The strict reading of these profiles renders every frame; a refusal would be a fault here.
      EXPECT_EQ(countInLog(look.label + ": render failed"), 0u) << readLog();
    }
  }
}

// HANDHELD's camera moves in seconds: the picture at one frame depends on the frame rate.
std::vector<float> handheldAt(const h::HostProfile& profile, double instanceFps) {
  h::Host host(profile);
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  h::Plugin* p = b.findPlugin("com.tavelundfx.handheld");
  EXPECT_TRUE(p);
  // A fatal gtest assertion cannot be used in a function that returns a value, so a missing plugin
  // is reported by the EXPECT and signalled by an empty vector, which the caller checks for on its
  // first picture.
  if (!p) return {};
  auto inst = p->createInstance(kOfxImageEffectContextFilter);
  // Zero means that the instance's rate is left unset, which the case without any frame rate
  // relies on.
  if (instanceFps > 0) inst->setFrameRate(instanceFps);
  inst->setClipImages("Source", movingClip());
  auto out = canaryImage(kW, kH);
  inst->setClipImage("Output", out);
  EXPECT_EQ(inst->render(renderAt(37.0, kW, kH)), kOfxStatOK);
  std::vector<float> px;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) px.push_back(out->floatPixel(x, y)[c]);
  EXPECT_EQ(takeHostErrors(), "");
  // The instance has to go while the bundle is still loaded, because destroying it runs the
  // plugin's code.
  inst.reset();
  b.unload();
  return px;
}

TEST_F(HostProfiles, WithoutAnyFrameRateTheLooksRenderAt24AndTheInstancesRateServesWhenTheClipHasNone) {
  const std::vector<float> strict24 = handheldAt(h::HostProfile::strict(), 24.0);
  const std::vector<float> strict30 = handheldAt(h::HostProfile::strict(), 30.0);
  ASSERT_FALSE(strict24.empty());
  // Guards the two comparisons below: frame 37 lies at 1.54 s at 24 fps and at 1.23 s at 30 fps.
  // If both gave the same picture, the checks would pass whichever rate was used.
  ASSERT_NE(strict24, strict30) << "the picture does not depend on the frame rate; pick another look";
  EXPECT_EQ(handheldAt(h::HostProfile::noFrameRate(), 0.0), strict24);
  EXPECT_EQ(handheldAt(h::HostProfile::noClipFrameRate(), 30.0), strict30);
  EXPECT_EQ(countInLog("render failed"), 0u) << readLog();
}

// Renders DITHER once through `profile` with the instance's parameters as `edit` leaves them.
struct DitherRun {
  OfxStatus status = kOfxStatOK;
  std::vector<float> px;
  h::Message persistent;
};
// The edit runs before the first render. Repeated renders use the same instance, time and output
// image, so status and pixels are those of the last one. The persistent message is read while the
// instance still exists.
DitherRun renderDither(h::Host& host, const std::function<void(h::Instance&)>& edit = {}, int renders = 1) {
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  auto inst = b.findPlugin("com.tavelundfx.dither")->createInstance(kOfxImageEffectContextFilter);
  inst->setClipImages("Source", movingClip());
  if (edit) edit(*inst);
  auto out = canaryImage(kW, kH);
  inst->setClipImage("Output", out);
  DitherRun r;
  for (int k = 0; k < renders; ++k) r.status = inst->render(renderAt(5.0, kW, kH));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) r.px.push_back(out->floatPixel(x, y)[c]);
  r.persistent = inst->persistentMessage();
  return r;
}

TEST_F(HostProfiles, GettersThatFailGiveTheDefaultsWithOneLinePerInstance) {
  h::Host strict;
  const DitherRun defaults = renderDither(strict);
  h::Host failing(h::HostProfile::failingChoiceAndIntGetters());
  // Counted after the strict run and before the failing one, so the difference belongs to the
  // failing host's three renders alone.
  const size_t before = countInLog("fell back to");
  const DitherRun got = renderDither(
      failing, [](h::Instance& inst) { inst.setValue("quality", 3); }, 3);  // never read: the getter fails
  EXPECT_EQ(got.status, kOfxStatOK);
  EXPECT_EQ(got.px, defaults.px);
  EXPECT_EQ(countInLog("fell back to"), before + 1) << readLog();
  // The one line names every parameter that fell back: "quality" and each choice and integer.
  const std::string log = readLog();
  const size_t found = log.find("parameters fell back to their defaults");
  ASSERT_NE(found, std::string::npos) << log;
  const size_t at = log.rfind('\n', found) + 1;  // npos + 1 is the file's start
  // Cuts out the whole log line around the match, from the character after the previous newline up
  // to the next one.
  const std::string line = log.substr(at, log.find('\n', found) - at);
  // The loop below collects only the look's own parameters, so "quality" is put in by hand. The
  // list serves both the name search and the count, so a name listed twice would break the count
  // check.
  std::vector<std::string> names{"quality"};
  for (const sfx::ParamDef& d : lookOfBundle(0).params)
    if (d.kind == sfx::ParamKind::Choice || d.kind == sfx::ParamKind::Integer) names.push_back(d.key);
  ASSERT_GT(names.size(), 3u);
  // The leading space makes the match start at the beginning of a word, so a key that is merely
  // the tail of a longer one does not count.
  for (const std::string& n : names) EXPECT_NE(line.find(" " + n), std::string::npos) << n << " not in: " << line;
  EXPECT_NE(line.find(std::to_string(names.size()) + " parameters"), std::string::npos) << line;
  EXPECT_EQ(takeHostErrors(), "");
}

TEST_F(HostProfiles, ANumberThatIsNotFiniteTakesItsDefault) {
  h::Host strict;
  const DitherRun defaults = renderDither(strict);
  // Comparing pictures tells a default from a clamp: an infinity pulled to the end of the range
  // would change the picture, unless the default sits at that end.
  for (double bad : {-INFINITY, INFINITY, NAN}) {
    SCOPED_TRACE(bad);
    h::Host host;
    const DitherRun got = renderDither(host, [bad](h::Instance& inst) { inst.setValue("mix", bad); });
    EXPECT_EQ(got.status, kOfxStatOK);
    EXPECT_EQ(got.px, defaults.px);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

TEST_F(HostProfiles, AFailedRenderSetsThePersistentErrorAndTheNextGoodRenderClearsIt) {
  h::Host withMessages;
  h::Host withoutMessages(h::HostProfile::noPersistentMessages());
  for (bool persistent : {true, false}) {
    SCOPED_TRACE(persistent ? "host with persistent messages" : "host without");
    h::Bundle& b = (persistent ? withMessages : withoutMessages).loadBundle(TAVELUND_BUNDLE);
    auto inst = b.findPlugin("com.tavelundfx.dither")->createInstance(kOfxImageEffectContextFilter);
    // Only the output is connected at first, so the render fails for want of a source. The same
    // instance gets its clip further down, which lets the second render show that the message is
    // cleared.
    inst->setClipImage("Output", canaryImage(kW, kH));
    const size_t before = countInLog("TAVELUND FX DITHER: no source image");
    EXPECT_EQ(inst->render(renderAt(1.0, kW, kH)), kOfxStatFailed);
    EXPECT_EQ(countInLog("TAVELUND FX DITHER: no source image"), before + 1);
    const h::Message m = inst->persistentMessage();
    if (persistent) {
      EXPECT_EQ(m.type, kOfxMessageError);
      // Searching backwards from position 0 can only match at the very start, so this is a "starts
      // with" test.
      EXPECT_EQ(m.text.rfind("TAVELUND FX DITHER: no source image (details in ", 0), 0u) << m.text;
    } else {
      EXPECT_EQ(m.text, "");
    }
    EXPECT_TRUE(h::Host::messages().empty() || h::Host::messages().back().type != kOfxMessageError)
        << "a modal message for a frame";
    inst->setClipImages("Source", movingClip());
    EXPECT_EQ(inst->render(renderAt(1.0, kW, kH)), kOfxStatOK);
    EXPECT_EQ(inst->persistentMessage().text, "");
    EXPECT_EQ(takeHostErrors(), "");
  }
}

TEST_F(HostProfiles, WhenTheLogCannotBeWrittenTheFailureSaysSo) {
  const std::string real = logFolderOfProcess();
  // Set before the host loads the bundle, so the log has no usable folder from its first line on.
  sfx::os::setEnvVar("TEMP", real + "/no-such-folder");
  h::Host host;
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  auto inst = b.findPlugin("com.tavelundfx.dither")->createInstance(kOfxImageEffectContextFilter);
  inst->setClipImage("Output", canaryImage(kW, kH));
  EXPECT_EQ(inst->render(renderAt(1.0, kW, kH)), kOfxStatFailed);
  const std::string text = inst->persistentMessage().text;
  EXPECT_NE(text.find("no source image (the log could not be written: "), std::string::npos) << text;
  // The message must not send the user to a log file that was never written.
  EXPECT_EQ(text.find("details in"), std::string::npos) << text;
  // Puts the folder back for whatever runs later in this process. The checks above are non-fatal,
  // so this line is reached even when one of them fails.
  sfx::os::setEnvVar("TEMP", real);
}

// A host that hands an 8-bit buffer labelled as float: nothing is read or written past it.
TEST_F(HostProfiles, AnImageWhoseRowsCannotHoldFloatPixelsIsRefusedBeforeAnyKernel) {
  h::Host host;
  h::Bundle& b = host.loadBundle(TAVELUND_BUNDLE);
  for (bool badSource : {true, false}) {
    SCOPED_TRACE(badSource ? "source" : "output");
    auto inst = b.findPlugin("com.tavelundfx.dither")->createInstance(kOfxImageEffectContextFilter);
    auto byteImage = h::HostImage::make(kOfxBitDepthByte, 4, OfxRectI{0, 0, kW, kH}, h::ImageLayout{0, false, 0x5A});
    // Changes the label only, not the storage: a row holds 96 x 4 = 384 bytes, while float pixels
    // would need 96 x 16 = 1536. Code that went by the label would run far past the buffer.
    byteImage->claimedDepth = kOfxBitDepthFloat;
    byteImage->fillCanary();
    auto goodOut = canaryImage(kW, kH);
    inst->setClipImages("Source", badSource ? h::ImageProvider([byteImage](double) { return byteImage; }) : movingClip());
    inst->setClipImage("Output", badSource ? goodOut : byteImage);
    const char* line = badSource ? "TAVELUND FX DITHER: source image refused: row bytes " : "TAVELUND FX DITHER: output image refused: row bytes ";
    const size_t before = countInLog(line);
    EXPECT_EQ(inst->render(renderAt(2.0, kW, kH)), kOfxStatErrImageFormat);
    EXPECT_EQ(countInLog(line), before + 1) << readLog();
    EXPECT_TRUE(byteImage->paddingIntact());  // the guard bands before and after the buffer
    // All 5184 pixels keep the canary, whether this image was the source or the output.
    EXPECT_EQ(byteImage->countCanaryPixels(OfxRectI{0, 0, kW, kH}), kW * kH);
    // With a bad output, goodOut is never connected to the instance, so its state would prove
    // nothing.
    if (badSource) {
      EXPECT_EQ(goodOut->countCanaryPixels(OfxRectI{0, 0, kW, kH}), kW * kH);
    }
    EXPECT_EQ(takeHostErrors(), "");
  }
}

TEST_F(HostProfiles, AHostWithoutStringParametersRendersTextLooksWithTheirDefaultText) {
  h::Host strict;
  h::Host noStrings(h::HostProfile::noStringParams());
  for (int look : {3, 4, 5}) {  // TYPE, TAPE, VISION: the looks with text parameters
    if (!lookOfBundle(look).render) continue;
    const std::string id = lookOfBundle(look).id;
    SCOPED_TRACE(id);
    // Index 0 is the strict host's picture and index 1 that of the host without string parameters,
    // in the order of the loop below.
    std::vector<float> pictures[2];
    int k = 0;
    for (h::Host* host : {&strict, &noStrings}) {
      h::Bundle& b = host->loadBundle(TAVELUND_BUNDLE);
      h::Plugin* p = b.findPlugin(id);
      ASSERT_TRUE(p);
      auto inst = p->createInstance(kOfxImageEffectContextFilter);
      ASSERT_TRUE(inst);
      inst->setClipImages("Source", movingClip());
      auto out = canaryImage(kW, kH);
      inst->setClipImage("Output", out);
      ASSERT_EQ(inst->render(renderAt(3.0, kW, kH)), kOfxStatOK);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pictures[k].push_back(out->floatPixel(x, y)[0]);
      ++k;
    }
    EXPECT_EQ(pictures[0], pictures[1]);
  }
  EXPECT_EQ(takeHostErrors(), "");
}

// Failures that come from the host: each leaves one line that says why, and the persistent error.
TEST_F(HostProfiles, FailuresFromTheHostAreLoggedWithTheirReason) {
  struct Case {
    const char* what;
    h::HostProfile profile;
    // May be empty when the profile alone causes the failure. It is tested before the call, since
    // calling an empty std::function throws.
    std::function<void(h::Instance&)> setUp;
    OfxStatus status;
    // Serves twice: as the text counted in the log and as the required beginning of the persistent
    // message.
    const char* line;
  };
  h::HostProfile noSourceClip = h::HostProfile::strict();
  noSourceClip.name = "no Source clip";
  noSourceClip.missingClips = {"Source"};
  h::HostProfile noTime = h::HostProfile::strict();
  noTime.name = "render without a time";
  noTime.leftOutProperties = {kOfxPropTime};
  // The first two cases expect the host's own status to come back from the render and to appear as
  // a number in the line: kOfxStatErrMemory is 8 and kOfxStatErrBadHandle is 9.
  const Case cases[] = {
      {"refused source image", h::HostProfile::strict(),
       [](h::Instance& i) { i.refuseImages("Source", kOfxStatErrMemory); }, kOfxStatErrMemory,
       "TAVELUND FX DITHER: render failed: clipGetImage (status 8)"},
      {"refused output image", h::HostProfile::strict(),
       [](h::Instance& i) { i.refuseImages("Output", kOfxStatErrBadHandle); }, kOfxStatErrBadHandle,
       "TAVELUND FX DITHER: render failed: clipGetImage (status 9)"},
      {"missing clip", noSourceClip, {}, kOfxStatFailed, "TAVELUND FX DITHER: no source image"},
      {"no render time", noTime, {}, kOfxStatErrUnknown, "TAVELUND FX DITHER: render failed: render arguments: "},
  };
  std::vector<std::unique_ptr<h::Host>> hosts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosts.push_back(std::make_unique<h::Host>(c.profile));
    h::Bundle& b = hosts.back()->loadBundle(TAVELUND_BUNDLE);
    auto inst = b.findPlugin("com.tavelundfx.dither")->createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst);
    // The profile that lacks the Source clip has nothing to attach images to.
    if (c.profile.missingClips.empty()) inst->setClipImages("Source", movingClip());
    auto out = canaryImage(kW, kH);
    inst->setClipImage("Output", out);
    if (c.setUp) c.setUp(*inst);
    const size_t before = countInLog(c.line);
    EXPECT_EQ(inst->render(renderAt(4.0, kW, kH)), c.status);
    EXPECT_EQ(countInLog(c.line), before + 1) << readLog();
    EXPECT_EQ(inst->persistentMessage().text.rfind(c.line, 0), 0u) << inst->persistentMessage().text;
    // A failed render must leave the output as it was: all 96 x 54 = 5184 canary pixels are still
    // there.
    EXPECT_EQ(out->countCanaryPixels(OfxRectI{0, 0, kW, kH}), kW * kH);
    EXPECT_EQ(takeHostErrors(), "");
  }
}

}  // namespace
}  // namespace tavelund::test

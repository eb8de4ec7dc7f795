// The tiny bundle loaded by our host: listing, descriptions, instances, parameters, undo blocks,
// rendering from several threads, failures at the entry points, unloading.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "host/host.h"
#include "tests/support/platform_names.h"

using namespace sfx::host;

namespace {

const char* const kTiny = "com.tavelundfx.test.tiny";

// The text of the last message the plug-in sent under `id`; empty when none.
std::string lastMessage(const std::string& id) {
  // The loop runs to the end, so a later message with the same id replaces an earlier one.
  std::string text;
  for (const auto& m : sfx::host::Host::messages())
    if (m.id == id) text = m.text;
  return text;
}

// Gives every test its own host with the bundle freshly loaded. The error and message logs are
// static members of Host and outlive a single host, so they are emptied here and not left to the
// host's lifetime.
class TinyBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::clearErrors();
    Host::clearMessages();
    bundle = &host.loadBundle(SFX_TINY_BUNDLE);
    tiny = bundle->findPlugin(kTiny);
    ASSERT_NE(tiny, nullptr);
  }
  void TearDown() override {
    // Runs after the locals of the test body are gone, so faults raised while an instance is
    // destroyed are caught too. A test that provokes a fault on purpose has to clear the log
    // before it ends.
    EXPECT_EQ(Host::errors(), std::vector<std::string>()) << "the host saw faults of the plug-in";
    Host::clearErrors();
  }

  std::unique_ptr<Instance> filterInstance() {
    // Starts as a failure, so a call that left the status unset would show. The check is an EXPECT
    // because the ASSERT macros can't be used in a function that returns a value.
    OfxStatus st = kOfxStatFailed;
    auto inst = tiny->createInstance(kOfxImageEffectContextFilter, &st);
    EXPECT_EQ(st, kOfxStatOK);
    return inst;
  }

  Host host;
  Bundle* bundle = nullptr;
  Plugin* tiny = nullptr;
};

std::shared_ptr<HostImage> ramp(OfxRectI b, int components = 4, ImageLayout layout = {}) {
  auto img = HostImage::make(kOfxBitDepthFloat, components, b, layout);
  // Steps of 0.01 per column, 0.001 per row and 0.1 per channel make a shifted row or a swapped
  // channel visible in the result.
  img->fill([&](int x, int y, float* px) {
    for (int c = 0; c < components; ++c) px[c] = 0.01f * x + 0.001f * y + 0.1f * c;
  });
  return img;
}

// Has to stay the same expression as the fill in ramp. Pixel (19, 19) in channel 2 gives 0.19 +
// 0.019 + 0.2 = 0.409.
float rampValue(int x, int y, int c) { return 0.01f * x + 0.001f * y + 0.1f * c; }

TEST_F(TinyBundle, ListsEveryPluginInOrderWithIdentityAndDescription) {
  EXPECT_EQ(bundle->reportedCount(), 5);
  ASSERT_EQ(bundle->pluginCount(), 5u);
  const char* ids[] = {kTiny, "com.tavelundfx.test.duplicate", "com.tavelundfx.test.defaults",
                       "com.tavelundfx.test.missing", "com.tavelundfx.test.mistyped"};
  // The plug-ins that are built to fail load and describe without error as well. Their failures
  // come later, when a context is described or an instance is created.
  for (size_t i = 0; i < 5; ++i) {
    Plugin& p = bundle->plugin(i);
    EXPECT_EQ(p.id(), ids[i]);
    EXPECT_EQ(p.api(), kOfxImageEffectPluginApi);
    EXPECT_EQ(p.apiVersion(), 1);
    EXPECT_EQ(p.versionMajor(), 1u);
    EXPECT_EQ(p.versionMinor(), 2u);
    EXPECT_EQ(p.loadStatus(), kOfxStatOK);
    EXPECT_EQ(p.describeStatus(), kOfxStatOK);
  }
  const PropertySet& d = tiny->description();
  EXPECT_EQ(d.getString(kOfxPropLabel), "Tiny");
  EXPECT_EQ(d.getString(kOfxPropLongLabel), "Tiny");
  EXPECT_EQ(d.getString(kOfxImageEffectPluginPropGrouping), "TAVELUND FX Tests");
  EXPECT_EQ(d.strings(kOfxImageEffectPropSupportedContexts),
            (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
  EXPECT_EQ(d.strings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
  EXPECT_EQ(d.getString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
  EXPECT_EQ(d.getInt(kOfxImageEffectPropSupportsTiles), 0);
  EXPECT_EQ(d.getInt(kOfxImageEffectPropTemporalClipAccess), 1);
  EXPECT_EQ(d.getString(kOfxImageEffectPropCudaRenderSupported), "true");
  EXPECT_EQ(d.getString(kOfxImageEffectPropCudaStreamSupported), "true");
  EXPECT_EQ(d.getString(kOfxImageEffectPropMetalRenderSupported), "false");
}

// Every property of every clip and parameter, as text, for comparing two descriptions.
std::string dump(const ContextDescription& c) {
  std::string s;
  auto props = [&](const PropertySet& p) {
    for (const auto& n : p.names()) {
      s += n + "=";
      // Marks a property without values, which would otherwise look the same as one whose kind
      // none of the getters below accepts.
      if (p.dimension(n) == 0) s += "[]";
      try {
        // The kind of a property is found by trying: a getter of the wrong kind throws before the
        // loop adds anything, so no half-written value stays in the text. Strings come first, then
        // ints, then doubles, and a property of another kind leaves just its name.
        for (auto v : p.strings(n)) s += v + ",";
      } catch (const HostError&) {
        try {
          for (auto v : p.ints(n)) s += std::to_string(v) + ",";
        } catch (const HostError&) {
          try {
            for (auto v : p.doubles(n)) s += std::to_string(v) + ",";
          } catch (const HostError&) {
          }
        }
      }
      s += ";";
    }
  };
  for (const auto& clip : c.clips) {
    s += "clip " + clip.name + ":";
    props(*clip.props);
  }
  for (const auto& param : c.params) {
    s += "param " + param.name + " " + param.type + ":";
    props(*param.props);
  }
  return s;
}

TEST_F(TinyBundle, DescribesClipsPageGroupsAndEveryParameterKindAlikeInFilterAndGeneral) {
  // Both contexts have to be described before their descriptions can be fetched, and a failed
  // description is fetched as null, hence the ASSERT before the pointers are used.
  ASSERT_EQ(tiny->describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
  ASSERT_EQ(tiny->describeInContext(kOfxImageEffectContextGeneral), kOfxStatOK);
  const ContextDescription* f = tiny->contextDescription(kOfxImageEffectContextFilter);
  const ContextDescription* g = tiny->contextDescription(kOfxImageEffectContextGeneral);
  ASSERT_TRUE(f && g);
  // Covers values as well as the order of clips, parameters and property names, so the checks
  // below need to read the filter description alone.
  EXPECT_EQ(dump(*f), dump(*g));

  ASSERT_EQ(f->clips.size(), 2u);
  EXPECT_EQ(f->clips[0].name, "Source");
  EXPECT_EQ(f->clips[1].name, "Output");
  const PropertySet& src = *f->clips[0].props;
  EXPECT_EQ(src.strings(kOfxImageEffectPropSupportedComponents),
            (std::vector<std::string>{kOfxImageComponentRGBA, kOfxImageComponentRGB}));
  EXPECT_EQ(src.getInt(kOfxImageEffectPropTemporalClipAccess), 1);
  EXPECT_EQ(src.getInt(kOfxImageEffectPropSupportsTiles), 0);
  // Asks whether the plug-in set the value itself, which reading it could not tell from a default
  // the host filled in.
  EXPECT_TRUE(src.writtenByPlugin(kOfxImageClipPropIsMask));
  EXPECT_FALSE(f->clips[1].props->writtenByPlugin(kOfxImageEffectPropTemporalClipAccess));

  std::vector<std::string> names, types;
  for (const auto& p : f->params) {
    names.push_back(p.name);
    types.push_back(p.type);
  }
  // The comparison includes the order of definition: the page first, then the group, then the
  // parameters.
  EXPECT_EQ(names, (std::vector<std::string>{"Controls", "grp_Main", "gain", "steps", "invert", "fail", "label",
                                             "preset", "misspell", "leaveOpen"}));
  EXPECT_EQ(types, (std::vector<std::string>{kOfxParamTypePage, kOfxParamTypeGroup, kOfxParamTypeDouble,
                                             kOfxParamTypeInteger, kOfxParamTypeBoolean, kOfxParamTypeChoice,
                                             kOfxParamTypeString, kOfxParamTypePushButton, kOfxParamTypePushButton,
                                             kOfxParamTypePushButton}));
  // The page lists everything but itself, so a new parameter has to be added here as well as to
  // the two lists above.
  EXPECT_EQ(f->param("Controls")->props->strings(kOfxParamPropPageChild),
            (std::vector<std::string>{"grp_Main", "gain", "steps", "invert", "fail", "label", "preset", "misspell",
                                      "leaveOpen"}));
  EXPECT_EQ(f->param("grp_Main")->props->getInt(kOfxParamPropGroupOpen), 1);

  const PropertySet& gain = *f->param("gain")->props;
  // These comparisons are exact, so the values must arrive as doubles: an increment of 0.02 that
  // passed through a float would come back as about 0.01999999955 and fail.
  EXPECT_EQ(gain.getDouble(kOfxParamPropDefault), 1.0);
  EXPECT_EQ(gain.getDouble(kOfxParamPropMin), 0.0);
  EXPECT_EQ(gain.getDouble(kOfxParamPropMax), 4.0);
  EXPECT_EQ(gain.getDouble(kOfxParamPropDisplayMax), 4.0);
  EXPECT_EQ(gain.getDouble(kOfxParamPropIncrement), 0.02);
  EXPECT_EQ(gain.getInt(kOfxParamPropDigits), 3);
  EXPECT_EQ(gain.getString(kOfxParamPropHint), "Multiplies the source.");
  EXPECT_EQ(gain.getString(kOfxParamPropParent), "grp_Main");
  EXPECT_EQ(gain.getString(kOfxPropShortLabel), "Gain");

  const PropertySet& steps = *f->param("steps")->props;
  // The three labels differ on purpose, so one written into the place of another is noticed.
  EXPECT_EQ(steps.getString(kOfxPropLabel), "Steps");
  EXPECT_EQ(steps.getString(kOfxPropShortLabel), "Stp");
  EXPECT_EQ(steps.getString(kOfxPropLongLabel), "Frames back");
  EXPECT_EQ(steps.getInt(kOfxParamPropDefault), 2);
  EXPECT_EQ(steps.getInt(kOfxParamPropMax), 10);
  // A parameter given neither a hint nor a group leaves the hint unwritten and has an empty
  // parent.
  EXPECT_FALSE(f->param("invert")->props->writtenByPlugin(kOfxParamPropHint));
  EXPECT_EQ(f->param("invert")->props->getString(kOfxParamPropParent), "");

  const PropertySet& fail = *f->param("fail")->props;
  // The option indices are the numbers that the exception test below sets, 0 to 6, so the order of
  // the options matters there.
  EXPECT_EQ(fail.dimension(kOfxParamPropChoiceOption), 7);
  EXPECT_EQ(fail.getString(kOfxParamPropChoiceOption, 3), "bad alloc");
  EXPECT_EQ(fail.getInt(kOfxParamPropAnimates), 0);
  EXPECT_EQ(f->param("label")->props->getString(kOfxParamPropStringMode), kOfxParamStringIsSingleLine);
  EXPECT_EQ(f->param("label")->props->getString(kOfxParamPropDefault), "tiny");
}

TEST_F(TinyBundle, AParameterDefinedTwiceFailsTheDescriptionAndNoInstanceComes) {
  Plugin* dup = bundle->findPlugin("com.tavelundfx.test.duplicate");
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->describeInContext(kOfxImageEffectContextFilter), kOfxStatFailed);
  EXPECT_EQ(dup->contextDescription(kOfxImageEffectContextFilter), nullptr);
  // Starts as OK, so the failure read below must have been written by createInstance.
  OfxStatus st = kOfxStatOK;
  EXPECT_EQ(dup->createInstance(kOfxImageEffectContextFilter, &st), nullptr);
  EXPECT_EQ(st, kOfxStatFailed);
  EXPECT_EQ(dup->liveInstances(), 0);
}

TEST_F(TinyBundle, InstanceRendersReadsAndReleasesImagesAndIsDestroyedThenUnloaded) {
  {
    // The inner block ends the instance's life before the live count is read and the bundle
    // unloaded, because unloading is refused while an instance lives.
    auto inst = filterInstance();
    ASSERT_TRUE(inst);
    EXPECT_EQ(tiny->liveInstances(), 1);
    EXPECT_EQ(inst->number("gain"), 1.0);
    EXPECT_EQ(inst->text("label"), "tiny");
    inst->setValue("gain", 2.0);
    // The bounds start away from zero, so an effect that counted pixels from 0 instead of from the
    // image's corner would read the wrong ones. The image is 32 x 18 pixels and the render window
    // lies wholly inside it.
    OfxRectI b{-3, 5, 29, 23};
    auto src = ramp(b);
    auto out = HostImage::make(kOfxBitDepthFloat, 4, b);
    inst->setClipImage("Source", src);
    inst->setClipImage("Output", out);
    RenderRequest rq;
    rq.time = 7;
    rq.window = {0, 8, 20, 20};
    ASSERT_EQ(inst->render(rq), kOfxStatOK);
    // Pixel positions are absolute, not relative to the bounds: (0, 8) is the first pixel of the
    // window, and its red is 2 * 0.008 = 0.016.
    EXPECT_NEAR(out->floatPixel(0, 8)[0], 2 * rampValue(0, 8, 0), 1e-6);
    EXPECT_NEAR(out->floatPixel(19, 19)[2], 2 * rampValue(19, 19, 2), 1e-6);
    // Alpha is compared exactly and without the gain, since the effect must pass it through
    // unchanged.
    EXPECT_EQ(out->floatPixel(19, 19)[3], rampValue(19, 19, 3));
    // Outside the render window nothing was written, and no byte beside the pixels.
    int windowPixels = 20 * 12;
    // Untouched pixels still hold the canary: 32 * 18 - 240 = 336 of them must remain.
    EXPECT_EQ(out->countCanaryPixels(b), out->width() * out->height() - windowPixels);
    EXPECT_TRUE(out->paddingIntact());
    ClipCounts sc = inst->clipCounts("Source"), oc = inst->clipCounts("Output");
    // One fetch at the render time and one release. An image fetched but not given back would
    // leave the two counts apart.
    EXPECT_EQ(sc.fetches, 1);
    EXPECT_EQ(sc.releases, 1);
    EXPECT_EQ(sc.times, std::vector<double>{7});
    EXPECT_EQ(oc.fetches, oc.releases);
  }
  EXPECT_EQ(tiny->liveInstances(), 0);
  bundle->unload();
  EXPECT_FALSE(bundle->loaded());
}

TEST_F(TinyBundle, ParametersAreReadAtTheRenderTime) {
  auto inst = filterInstance();
  // Two keys with a straight line between them: at time 5 the gain is 2, and after the last key it
  // stays at 3.
  inst->setValueAtTime("gain", 0, 1.0);
  inst->setValueAtTime("gain", 10, 3.0);
  EXPECT_DOUBLE_EQ(inst->number("gain", 5), 2.0);
  auto src = HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2});
  src->fill([](int, int, float* px) { px[0] = px[1] = px[2] = px[3] = 0.25f; });
  auto out = HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2});
  inst->setClipImage("Source", src);
  inst->setClipImage("Output", out);
  RenderRequest rq;
  rq.window = {0, 0, 2, 2};
  for (double t : {0.0, 5.0, 10.0, 20.0}) {
    rq.time = t;
    ASSERT_EQ(inst->render(rq), kOfxStatOK);
    // At time 5 the result is 0.25 * 2 = 0.5, at time 20 it is 0.25 * 3 = 0.75. A gain read at a
    // fixed time would miss at least one of the four.
    EXPECT_FLOAT_EQ(out->floatPixel(1, 1)[0], 0.25f * static_cast<float>(t >= 10 ? 3.0 : 1.0 + t / 5.0))
        << "time " << t;
  }
}

TEST_F(TinyBundle, APresetIsWrittenInsideOneUndoBlockOnlyOnAUserEdit) {
  auto inst = filterInstance();
  // The same button reported as changed by the plug-in must do nothing. Only the user's edit that
  // follows may open a block.
  EXPECT_EQ(inst->notifyChanged("preset", kOfxChangePluginEdited), kOfxStatOK);
  EXPECT_TRUE(inst->editBlocks().empty());
  EXPECT_EQ(inst->userEdit("preset", 0), kOfxStatOK);
  auto blocks = inst->editBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "tiny preset");
  EXPECT_EQ(blocks[0].params, (std::vector<std::string>{"gain", "steps", "invert", "label"}));
  // Every single write has to carry the name of the block, so a value set before it opens or after
  // it closes is found.
  for (const auto& e : inst->pluginEdits()) EXPECT_EQ(e.block, "tiny preset") << e.param;
  EXPECT_FALSE(inst->editBlockOpen());
  // The new values differ from the defaults of gain, steps and label, so a write that was dropped
  // would show.
  EXPECT_EQ(inst->number("gain"), 2.5);
  EXPECT_EQ(inst->number("steps"), 4);
  EXPECT_EQ(inst->number("invert"), 1);
  EXPECT_EQ(inst->text("label"), "preset");
}

TEST_F(TinyBundle, AnUndoBlockLeftOpenIsReported) {
  auto inst = filterInstance();
  inst->userEdit("leaveOpen", 0);
  // The host records the fault and closes the block itself, so the instance is not left with an
  // open one.
  EXPECT_TRUE(ErrorLog::contains("left undo block \"left open\" open"));
  EXPECT_FALSE(inst->editBlockOpen());
  // The fault was provoked on purpose and has been checked, so it is cleared before TearDown looks
  // at the log.
  Host::clearErrors();
}

TEST_F(TinyBundle, AMisspeltPropertyNameIsRefusedAndRecorded) {
  auto inst = filterInstance();
  // The name lacks the "s" in the middle and at the end of OfxImageEffectPropSupportsTiles. The
  // refusal has to reach the caller as a status as well as the log.
  EXPECT_EQ(inst->userEdit("misspell", 0), kOfxStatErrUnknown);
  EXPECT_TRUE(ErrorLog::contains("unknown property \"OfxImageEffectPropSupportTile\""));
  Host::clearErrors();
}

TEST_F(TinyBundle, EveryExceptionLeavingAnActionBecomesItsStatus) {
  struct Case {
    int fail;
    OfxStatus status;
    const char* what;
  };
  // The entry point is a C interface, so an exception must be turned into a status before it
  // returns. A status exception keeps its own code, bad_alloc becomes the memory error and
  // anything else a plain failure.
  const Case cases[] = {
      {0, kOfxStatOK, "no failure"},
      {1, kOfxStatFailed, "status exception kOfxStatFailed"},
      {2, kOfxStatErrImageFormat, "status exception kOfxStatErrImageFormat"},
      {3, kOfxStatErrMemory, "std::bad_alloc"},
      {4, kOfxStatFailed, "std::runtime_error"},
      {5, kOfxStatFailed, "an exception of no std type"},
      {6, kOfxStatErrMemory, "status exception kOfxStatErrMemory"},
  };
  // One instance serves all cases, so a render that threw must leave it fit for the next one.
  auto inst = filterInstance();
  auto img = HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 4, 4});
  inst->setClipImage("Source", img);
  inst->setClipImage("Output", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 4, 4}));
  RenderRequest rq;
  rq.window = {0, 0, 4, 4};
  for (const Case& c : cases) {
    inst->setValue("fail", c.fail);
    EXPECT_EQ(inst->render(rq), c.status) << c.what;
  }
}

TEST_F(TinyBundle, ActionsNotOverriddenReplyDefault) {
  Plugin* p = bundle->findPlugin("com.tavelundfx.test.defaults");
  ASSERT_NE(p, nullptr);
  auto inst = p->createInstance(kOfxImageEffectContextGeneral);
  ASSERT_TRUE(inst);
  inst->setClipImage("Output", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2}));
  RenderRequest rq;
  rq.window = {0, 0, 2, 2};
  EXPECT_EQ(inst->render(rq), kOfxStatReplyDefault);
  EXPECT_EQ(inst->purgeCaches(), kOfxStatReplyDefault);
  EXPECT_EQ(inst->notifyChanged("gain", kOfxChangeUserEdited), kOfxStatReplyDefault);
  // With the default reply the host fills in the range itself: just the frame being rendered, 3 to
  // 3.
  FramesNeededResult fn = inst->framesNeeded(3);
  EXPECT_EQ(fn.status, kOfxStatReplyDefault);
  ASSERT_EQ(fn.ranges["Source"].size(), 1u);
  EXPECT_EQ(fn.ranges["Source"][0].min, 3);
  EXPECT_EQ(fn.ranges["Source"][0].max, 3);
  // An action name the plug-in does not know gets the default reply too, even with null for all
  // the arguments.
  EXPECT_EQ(p->callAction("OfxActionNobodyKnows", nullptr, nullptr, nullptr), kOfxStatReplyDefault);
}

TEST_F(TinyBundle, AParameterTheHostLacksOrHoldsWithAnotherKindFailsTheInstance) {
  struct Case {
    const char* id;
    OfxStatus status;
  };
  // The two faults are kept apart by status: a parameter that is absent gives the unknown error,
  // one of another kind a plain failure.
  for (const Case& c : {Case{"com.tavelundfx.test.missing", kOfxStatErrUnknown},
                        Case{"com.tavelundfx.test.mistyped", kOfxStatFailed}}) {
    Plugin* p = bundle->findPlugin(c.id);
    ASSERT_NE(p, nullptr);
    OfxStatus st = kOfxStatOK;
    EXPECT_EQ(p->createInstance(kOfxImageEffectContextFilter, &st), nullptr) << c.id;
    EXPECT_EQ(st, c.status) << c.id;
    // A failed creation must not count as a live instance, since that would block a later unload.
    EXPECT_EQ(p->liveInstances(), 0) << c.id;
  }
}

TEST_F(TinyBundle, FramesNeededReportsTheRangesTheEffectAskedFor) {
  auto inst = filterInstance();
  // With 3 steps at time 10 the effect asks for frame 10 and, as a range of its own, for 10 - 3 =
  // 7 to 10 - 1 = 9.
  inst->setValue("steps", 3);
  FramesNeededResult fn = inst->framesNeeded(10);
  EXPECT_EQ(fn.status, kOfxStatOK);
  ASSERT_EQ(fn.ranges["Source"].size(), 2u);
  EXPECT_EQ(fn.ranges["Source"][0].min, 10);
  EXPECT_EQ(fn.ranges["Source"][0].max, 10);
  EXPECT_EQ(fn.ranges["Source"][1].min, 7);
  EXPECT_EQ(fn.ranges["Source"][1].max, 9);
  // Uses count because [] on a standard map would add the missing entry.
  EXPECT_EQ(fn.ranges.count("Output"), 0u);
}

TEST_F(TinyBundle, TheGpuFlagsAndStreamReachTheRender) {
  auto inst = filterInstance();
  inst->setClipImage("Source", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 1, 1}));
  inst->setClipImage("Output", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 1, 1}));
  RenderRequest rq;
  rq.time = 2;
  rq.window = {0, 0, 1, 1};
  rq.cudaEnabled = true;
  // The stream and the queue are made-up addresses. They may be passed on and printed but not
  // dereferenced, so the render has to work on the host's memory.
  rq.cudaStream = reinterpret_cast<void*>(uintptr_t{0x1234});
  rq.metalEnabled = true;
  rq.metalCommandQueue = reinterpret_cast<void*>(uintptr_t{0x5678});
  ASSERT_EQ(inst->render(rq), kOfxStatOK);
  // The pointers are formatted by a helper because their text form depends on the platform.
  EXPECT_EQ(lastMessage("tiny.render"), "cuda=1 stream=" + sfxtest::pointerText(rq.cudaStream) +
                                            " metal=1 queue=" + sfxtest::pointerText(rq.metalCommandQueue) + " t=2");
  EXPECT_EQ(inst->purgeCaches(), kOfxStatOK);
  EXPECT_EQ(Host::messages().back().id, "tiny.purge");
}

TEST_F(TinyBundle, ImagesOfEveryLayoutAreReadAndWrittenInPlace) {
  struct Case {
    int srcComponents, outComponents;
    ImageLayout srcLayout, outLayout;
  };
  // In the first three cases source and output have different layouts, so an effect that applied
  // one image's layout to the other would go wrong. The last has a single channel, so nothing may
  // reach for a second.
  const Case cases[] = {
      {4, 4, {0, true}, {12, false}},
      {3, 3, {4, false}, {0, true}},
      {4, 3, {0, false}, {8, true}},
      {1, 1, {0, true}, {0, true}},
  };
  auto inst = filterInstance();
  inst->setValue("gain", 0.5);
  OfxRectI b{10, -4, 17, 3};
  for (const Case& c : cases) {
    auto src = ramp(b, c.srcComponents, c.srcLayout);
    auto out = HostImage::make(kOfxBitDepthFloat, c.outComponents, b, c.outLayout);
    inst->setClipImage("Source", src);
    inst->setClipImage("Output", out);
    RenderRequest rq;
    rq.window = b;
    ASSERT_EQ(inst->render(rq), kOfxStatOK);
    // Channel 0 is the one that all these layouts have, so it alone is compared.
    for (int y = b.y1; y < b.y2; ++y)
      for (int x = b.x1; x < b.x2; ++x)
        EXPECT_NEAR(out->floatPixel(x, y)[0], 0.5f * rampValue(x, y, 0), 1e-6) << x << "," << y;
    // The window covers the whole image here, so not one canary pixel may be left.
    EXPECT_EQ(out->countCanaryPixels(b), 0);
    EXPECT_TRUE(out->paddingIntact()) << c.srcComponents << "/" << c.outComponents;
  }
}

TEST_F(TinyBundle, MissingOrWrongOutputsFailTheRenderWithTheirStatus) {
  auto inst = filterInstance();
  RenderRequest rq;
  rq.window = {0, 0, 2, 2};
  inst->setClipImage("Source", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2}));
  EXPECT_EQ(inst->render(rq), kOfxStatFailed);  // no output image
  // A fetch that finds no image is counted as a miss and not as a fetch to be released.
  EXPECT_EQ(inst->clipCounts("Output").misses, 1);
  inst->setClipImage("Output", HostImage::make(kOfxBitDepthHalf, 4, {0, 0, 2, 2}));
  EXPECT_EQ(inst->render(rq), kOfxStatErrImageFormat);
  ClipCounts oc = inst->clipCounts("Output");
  // The output is refused for its depth after it was fetched, so this checks that the failing path
  // gives it back.
  EXPECT_EQ(oc.fetches, oc.releases);
  // No source image: the effect renders from white.
  inst->disconnectClip("Source");
  auto out = HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2});
  inst->setClipImage("Output", out);
  EXPECT_EQ(inst->render(rq), kOfxStatOK);
  // White times the default gain of 1 is exactly 1.
  EXPECT_EQ(out->floatPixel(1, 1)[0], 1.0f);
}

TEST_F(TinyBundle, SeveralInstancesRenderOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 6, kRenders = 25;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < kThreads; ++i) instances.push_back(filterInstance());
  OfxRectI b{0, 0, 48, 27};
  auto src = ramp(b);
  std::vector<std::thread> threads;
  // The threads just count their failures, and the main thread asserts on the total after joining
  // them.
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // Each thread uses its own instance, and the source image is the one object they share for
      // reading.
      Instance& inst = *instances[i];
      inst.setValue("gain", 1.0 + i);
      inst.setClipImage("Source", src);
      for (int r = 0; r < kRenders; ++r) {
        auto out = HostImage::make(kOfxBitDepthFloat, 4, b);
        inst.setClipImage("Output", out);
        RenderRequest rq;
        rq.time = r;
        rq.window = b;
        if (inst.render(rq) != kOfxStatOK) ++failures;
        // Each instance has a different gain, so state leaking between them shows: the last one
        // expects 6 * 0.596 = 3.576.
        if (std::abs(out->floatPixel(47, 26)[1] - (1.0f + i) * rampValue(47, 26, 1)) > 1e-5f) ++failures;
      }
    });
  // All threads must be joined before the counts are read and the instances cleared, as they still
  // use both.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (auto& inst : instances) EXPECT_EQ(inst->clipCounts("Source").fetches, kRenders);
  instances.clear();
  EXPECT_EQ(tiny->liveInstances(), 0);
}

TEST_F(TinyBundle, UnloadWithALiveInstanceIsRefusedAndReported) {
  auto inst = filterInstance();
  // The refused unload must leave the bundle loaded, so that the instance can still be destroyed
  // through the plug-in's code. Once it is gone, the same call succeeds.
  bundle->unload();
  EXPECT_TRUE(bundle->loaded());
  EXPECT_TRUE(ErrorLog::contains("unload with 1 live instance"));
  Host::clearErrors();
  inst.reset();
  bundle->unload();
  EXPECT_FALSE(bundle->loaded());
}

TEST(Bundles, AHookThatThrowsListsNoPlugins) {
  Host host;
  // The exception has to stop inside the plug-in's entry points, so loading goes on as for an
  // empty bundle.
  Bundle& b = host.loadBundle(SFX_BROKEN_BUNDLE);
  EXPECT_EQ(b.reportedCount(), 0);
  EXPECT_EQ(b.pluginCount(), 0u);
}

TEST(Bundles, AMissingBundleIsAClearError) {
  Host host;
  // Caught by hand rather than with EXPECT_THROW because the message is examined: it must name the
  // binary that was looked for, with the platform's own folder.
  try {
    host.loadBundle("/nonexistent/Nothing.ofx.bundle");
    FAIL() << "no error";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find(std::string("Nothing.ofx.bundle/Contents/") + sfxtest::kBundleBinaryFolder + "/Nothing.ofx"), std::string::npos)
        << e.what();
  }
}

}  // namespace

namespace {

TEST(Bundles, OnAHostWithoutGpuPropertiesDescribeAndRenderGoOn) {
  // This test does not use the fixture, so it has to empty the shared log itself.
  Host::clearErrors();
  Host host(HostProfile::noGpuProperties());
  Bundle& b = host.loadBundle(SFX_TINY_BUNDLE);
  Plugin* tiny = b.findPlugin(kTiny);
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(tiny->describeStatus(), kOfxStatOK);
  EXPECT_FALSE(tiny->description().has(kOfxImageEffectPropCudaRenderSupported));
  auto inst = tiny->createInstance(kOfxImageEffectContextFilter);
  ASSERT_TRUE(inst);
  inst->setClipImage("Source", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 1, 1}));
  inst->setClipImage("Output", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 1, 1}));
  RenderRequest rq;
  rq.window = {0, 0, 1, 1};
  // The request asks for CUDA, but the host has no property to say so, and the effect must
  // therefore read it as off.
  rq.cudaEnabled = true;
  ASSERT_EQ(inst->render(rq), kOfxStatOK);
  EXPECT_EQ(lastMessage("tiny.render").substr(0, 7), "cuda=0 ");
  // Probing properties this host does not have is answered "unknown" and is no fault.
  EXPECT_TRUE(Host::errors().empty());
  Host::clearErrors();
}

}  // namespace

namespace {

TEST(Bundles, ATransitionAndAFilterFromTwoBundlesWorkInOneHost) {
  Host::clearErrors();
  Host host;
  Bundle& tinyBundle = host.loadBundle(SFX_TINY_BUNDLE);
  Bundle& wipeBundle = host.loadBundle(SFX_WIPE_BUNDLE);
  EXPECT_EQ(tinyBundle.pluginCount(), 5u);
  ASSERT_EQ(wipeBundle.pluginCount(), 1u);
  Plugin& wipe = wipeBundle.plugin(0);
  EXPECT_EQ(wipe.id(), "com.tavelundfx.test.wipe");
  EXPECT_EQ(wipe.description().strings(kOfxImageEffectPropSupportedContexts),
            std::vector<std::string>{kOfxImageEffectContextTransition});
  auto t = wipe.createInstance(kOfxImageEffectContextTransition);
  auto f = tinyBundle.findPlugin(kTiny)->createInstance(kOfxImageEffectContextFilter);
  ASSERT_TRUE(t && f);
  const ContextDescription* d = wipe.contextDescription(kOfxImageEffectContextTransition);
  ASSERT_EQ(d->clips.size(), 3u);
  EXPECT_EQ(d->clips[0].name, "SourceFrom");
  EXPECT_EQ(d->clips[1].name, "SourceTo");

  OfxRectI b{0, 0, 10, 2};
  auto a = HostImage::make(kOfxBitDepthFloat, 4, b);
  a->fill([](int, int, float* px) { px[0] = px[1] = px[2] = px[3] = 0.25f; });
  auto z = HostImage::make(kOfxBitDepthFloat, 4, b);
  z->fill([](int, int, float* px) { px[0] = px[1] = px[2] = px[3] = 0.75f; });
  auto out = HostImage::make(kOfxBitDepthFloat, 4, b);
  t->setClipImage("SourceFrom", a);
  t->setClipImage("SourceTo", z);
  t->setClipImage("Output", out);
  // The progress runs from 0 to 1 over ten frames, on a picture ten pixels wide, so each frame
  // moves the edge by one column.
  t->setValueAtTime("Transition", 0, 0.0);
  t->setValueAtTime("Transition", 10, 1.0);
  RenderRequest rq;
  rq.time = 3;
  rq.window = b;
  ASSERT_EQ(t->render(rq), kOfxStatOK);
  // At time 3 the progress is 0.3 and the edge lies at x 3: column 2 still shows the first clip,
  // column 3 already the second.
  EXPECT_EQ(out->floatPixel(2, 1)[0], 0.25f);
  EXPECT_EQ(out->floatPixel(3, 1)[0], 0.75f);
  FramesNeededResult fn = t->framesNeeded(4);
  // The two clips are asked for at different times, 4 and 5, so ranges given to the wrong clip
  // would show.
  ASSERT_EQ(fn.ranges["SourceFrom"].size(), 1u);
  EXPECT_EQ(fn.ranges["SourceFrom"][0].min, 4);
  EXPECT_EQ(fn.ranges["SourceTo"][0].min, 5);

  // The filter of the other bundle still renders with its own state.
  f->setClipImage("Source", a);
  auto fo = HostImage::make(kOfxBitDepthFloat, 4, b);
  f->setClipImage("Output", fo);
  ASSERT_EQ(f->render(rq), kOfxStatOK);
  EXPECT_EQ(fo->floatPixel(9, 1)[0], 0.25f);
  // Both instances go before the bundle is unloaded, which would be refused while one of its own
  // lived.
  t.reset();
  f.reset();
  wipeBundle.unload();
  EXPECT_FALSE(wipeBundle.loaded());
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Host::errors().empty()) << Host::errors().front();
}

}  // namespace

namespace {

// What the support library answers where a host leaves values out.
TEST(Bundles, ValuesAHostLeavesOutHaveTheirDefaults) {
  // The expected text is a prefix, so a case can stop after the part it is about.
  struct Case {
    HostProfile profile;
    double instanceFps;
    const char* expected;
  };
  // The frame rate falls back in steps: without the clip's own rate the effect still reports 30,
  // and with no rate at all it reports 24. The sparse host also leaves out the render flags and
  // the window, which then read as 0 although the request sets them.
  const Case cases[] = {
      {HostProfile::strict(), 30,
       "clip fps=30 par=1 field=OfxFieldNone premult=OfxImageAlphaPremultiplied image par=1 field=OfxFieldNone "
       "premult=OfxImageAlphaPremultiplied scale=1x1 args scale=1x1 window=1 project par=1 seq=1 interactive=1 draft=1"},
      {HostProfile::noClipFrameRate(), 30, "clip fps=30 "},
      {HostProfile::noFrameRate(), 30, "clip fps=24 "},
      {HostProfile::sparseProperties(), 30,
       "clip fps=24 par=1 field=OfxFieldNone premult=OfxImageAlphaPremultiplied image par=1 field=OfxFieldNone "
       "premult=OfxImageAlphaPremultiplied scale=1x1 args scale=1x1 window=0 project par=1 seq=0 interactive=0 draft=0"},
  };
  for (const Case& c : cases) {
    // Names the profile in every failure inside the loop, since the cases share the same lines.
    SCOPED_TRACE(c.profile.name);
    Host::clearErrors();
    Host::clearMessages();
    Host host(c.profile);
    Bundle& b = host.loadBundle(SFX_TINY_BUNDLE);
    auto inst = b.findPlugin(kTiny)->createInstance(kOfxImageEffectContextFilter);
    ASSERT_TRUE(inst);
    inst->setFrameRate(c.instanceFps);
    inst->setClipImage("Source", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2}));
    inst->setClipImage("Output", HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 2, 2}));
    RenderRequest rq;
    rq.time = 1;
    rq.window = {0, 0, 2, 2};
    rq.sequential = rq.interactive = rq.draft = true;  // the sparse host never says so
    ASSERT_EQ(inst->render(rq), kOfxStatOK);
    const std::string got = lastMessage("tiny.defaults");
    EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected);
    EXPECT_TRUE(Host::errors().empty());
  }
}

}  // namespace

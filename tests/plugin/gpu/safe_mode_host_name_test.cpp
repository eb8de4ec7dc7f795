// The safe CPU mode message names the host the bundle runs in: its label, else its name, else
// "the host". Each test runs in a process of its own (safe CPU mode lasts as long as the bundle).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "tests/fakes/fake_cuda.h"
#include "tests/plugin/bundle_fixture.h"

namespace tavelund::test {
namespace {

// A GPU error in one render of the probe bundle's still look, with the host's own properties as
// `edit` leaves them; the log's text afterwards.
std::string logAfterGpuError(const std::function<void(h::PropertySet&)>& edit) {
  probeBundle();
  fakeCudaReset();
  edit(testHost().properties());
  auto inst = probeBundle().findPlugin("com.tavelundfx.probe.still")->createInstance(kOfxImageEffectContextFilter);
  inst->setClipImage("Source", solidImage(64, 36, 0.3f, 0.3f, 0.3f));
  inst->setClipImage("Output", canaryImage(64, 36));
  h::RenderRequest rq = renderAt(1.0, 64, 36);
  rq.cudaEnabled = true;
  rq.cudaStream = reinterpret_cast<CUstream>(static_cast<uintptr_t>(0x5100));
  fakeCudaFail("cuStreamSynchronize", 719);
  EXPECT_EQ(inst->render(rq), kOfxStatFailed);
  fakeCudaReset();
  EXPECT_EQ(takeHostErrors(), "");
  return readLog();
}

bool has(const std::string& log, const std::string& s) { return log.find(s) != std::string::npos; }

TEST(SafeModeHostName, TheHostsLabel) {
  const std::string log = logAfterGpuError([](h::PropertySet&) {});
  EXPECT_TRUE(has(log, "). Switched to safe CPU mode until TAVELUND FX test host restarts.\n")) << log;
  EXPECT_FALSE(has(log, "Resolve")) << log;
}

TEST(SafeModeHostName, ItsNameWhenTheLabelIsEmpty) {
  const std::string log = logAfterGpuError([](h::PropertySet& p) { p.setString(kOfxPropLabel, ""); });
  EXPECT_TRUE(has(log, "). Switched to safe CPU mode until com.tavelundfx.testhost restarts.\n")) << log;
}

TEST(SafeModeHostName, TheHostWhenItGivesNeither) {
  const std::string log = logAfterGpuError([](h::PropertySet& p) {
    p.leaveOut(kOfxPropLabel);
    p.leaveOut(kOfxPropName);
  });
  EXPECT_TRUE(has(log, "). Switched to safe CPU mode until the host restarts.\n")) << log;
}

}  // namespace
}  // namespace tavelund::test

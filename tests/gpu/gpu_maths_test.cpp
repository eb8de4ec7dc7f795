// The GPU modules compute their maths with our own functions (engine/fmath.h), as the CPU does:
// none of the toolkit's maths library is left in them, neither its argument reduction table nor
// its approximate hardware exponentials, logarithms, sines and cosines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gpu/gpu_module.h"

namespace {

void expectOurMathsOnly(const std::string& ptx, const std::string& which) {
  ASSERT_FALSE(ptx.empty()) << which;
  for (const char* banned : {"__cudart_", "ex2.approx", "lg2.approx", "sin.approx", "cos.approx", "rsqrt.approx"})
    EXPECT_EQ(ptx.find(banned), std::string::npos) << which << " uses the toolkit's maths: " << banned;
  // Our large-argument sine reduction is in (2/pi's first word, as PTX writes a 32-bit constant).
  EXPECT_NE(ptx.find("-1560706194"), std::string::npos) << which << " lacks our sine and cosine";
}

TEST(GpuMaths, EmbeddedModuleCallsOurFunctions) {
  const char* t = sfx::gpuModuleText();
  expectOurMathsOnly(t ? std::string(t) : std::string(), "the embedded module");
}

TEST(GpuMaths, BundleModuleWithKernelsOfItsOwnCallsOurFunctions) {
  std::ifstream in(SFX_EXTRA_MODULE_PTX, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  expectOurMathsOnly(s.str(), SFX_EXTRA_MODULE_PTX);
}

}  // namespace

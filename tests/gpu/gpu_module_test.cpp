// The embedded GPU module: it assembles for sm_75 at the ISA version it declares (and that is
// the lowest one that works), and its entries are the kernel list's built kernels, in order, each
// with the host block as its one parameter, with no module-level data and no other functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/backend.h"
#include "kernels/kernel_headers.h"
#include "kernels/kernel_list.h"
#include "kernels/kernel_names.h"
#include "gpu/gpu_module.h"
#include "tests/gpu/extra_kernels_fixture.h"

namespace {

struct EntrySpec {
  std::string name;
  size_t blockBytes;
};

std::vector<EntrySpec> builtEntries() {
#define SFX_SPEC_K(name, Block, item) {#name, sizeof(sfx::Block)},
#define SFX_SPEC_P(name)
  return {SFX_KERNELS(SFX_SPEC_K, SFX_SPEC_P)};
#undef SFX_SPEC_K
#undef SFX_SPEC_P
}

std::string moduleText() {
  const char* t = sfx::gpuModuleText();
  return t ? std::string(t) : std::string();
}

std::string tempPath(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "." + std::to_string(getpid());
}

// Runs ptxas on a PTX text; returns its exit status and leaves its messages in *log.
int assemble(const std::string& ptx, std::string* log) {
  const std::string in = tempPath("sfx_module") + ".ptx", out = in + ".cubin", msg = in + ".log";
  std::ofstream(in, std::ios::binary) << ptx;
  const std::string cmd =
      std::string("'") + SFX_PTXAS_PATH + "' -arch=sm_75 '" + in + "' -o '" + out + "' > '" + msg + "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream f(msg);
  std::stringstream ss;
  ss << f.rdbuf();
  if (log) *log = ss.str();
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(msg.c_str());
  return status;
}

// The ISA version the text declares ("6.3"), and where its line's value starts and ends.
std::string declaredVersion(const std::string& ptx, size_t* begin = nullptr, size_t* end = nullptr) {
  const std::string key = "\n.version ";
  const size_t at = ptx.find(key);
  if (at == std::string::npos) return {};
  const size_t b = at + key.size(), e = ptx.find('\n', b);
  if (e == std::string::npos) return {};
  if (begin) *begin = b;
  if (end) *end = e;
  return ptx.substr(b, e - b);
}

std::string withVersion(std::string ptx, const std::string& version) {
  size_t b = 0, e = 0;
  if (!declaredVersion(ptx, &b, &e).empty()) ptx.replace(b, e - b, version);
  return ptx;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
bool allDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Module-scope text: everything outside the braces of function bodies and parameter lists.
std::vector<std::string> moduleScopeLines(const std::string& ptx) {
  std::vector<std::string> out;
  std::istringstream in(ptx);
  std::string line;
  int depth = 0;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t");
    const bool atTop = depth == 0;
    for (char c : line) {
      if (c == '{' || c == '(') ++depth;
      if (c == '}' || c == ')') --depth;
    }
    if (atTop && first != std::string::npos && line.compare(first, 2, "//") != 0) out.push_back(line.substr(first));
  }
  return out;
}

class GpuModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ptx_ = moduleText();
    ASSERT_FALSE(ptx_.empty()) << "the build embedded no GPU module";
  }
  // Assembling needs ptxas, which comes with the CUDA toolkit; a machine without it checks the rest.
  static bool havePtxas() { return !std::string(SFX_PTXAS_PATH).empty(); }
  std::string ptx_;
};

#define SFX_NEED_PTXAS() \
  if (!havePtxas()) GTEST_SKIP() << "ptxas (CUDA toolkit) was not found at configure time"

// What to do when the module no longer follows the kernel list.
const char* const kRefreshHint =
    "\nIf the kernels changed, refresh the committed GPU module (needs nvcc): " SFX_REFRESH_PTX_COMMAND;

TEST_F(GpuModule, PtxasAssemblesTheEmbeddedTextForSm75) {
  SFX_NEED_PTXAS();
  std::string log;
  EXPECT_EQ(assemble(ptx_, &log), 0) << log;
}

TEST_F(GpuModule, DeclaresItsIsaVersionTargetAndAddressSize) {
  EXPECT_EQ(declaredVersion(ptx_), SFX_PTX_ISA_EXPECTED);
  EXPECT_NE(ptx_.find("\n.target sm_75\n"), std::string::npos);
  EXPECT_NE(ptx_.find("\n.address_size 64\n"), std::string::npos);
}

TEST_F(GpuModule, DeclaresTheLowestIsaVersionThatAssembles) {
  SFX_NEED_PTXAS();
  const std::string version = declaredVersion(ptx_);
  ASSERT_EQ(version, SFX_PTX_ISA_EXPECTED);

  // One step below is refused, so the declared version is the lowest this module can carry.
  const size_t dot = version.find('.');
  ASSERT_NE(dot, std::string::npos) << version;
  const int major = std::stoi(version.substr(0, dot)), minor = std::stoi(version.substr(dot + 1));
  const std::string below =
      minor > 0 ? std::to_string(major) + "." + std::to_string(minor - 1) : std::to_string(major - 1) + ".5";
  std::string log;
  EXPECT_NE(assemble(withVersion(ptx_, below), &log), 0) << "ptxas took ISA " << below;
}

// Checks that the entries of a module are exactly `specs`, in order, each taking its block.
void expectEntries(const std::string& ptx, const std::vector<EntrySpec>& specs) {
  const std::string marker = ".visible .entry ";
  std::vector<std::string> names;
  std::vector<std::string> params;
  for (size_t at = ptx.find(marker); at != std::string::npos; at = ptx.find(marker, at + 1)) {
    const size_t open = ptx.find('(', at), close = ptx.find(')', at);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
    names.push_back(ptx.substr(at + marker.size(), open - at - marker.size()));
    params.push_back(trim(ptx.substr(open + 1, close - open - 1)));
  }
  std::vector<std::string> expected;
  for (const EntrySpec& s : specs) expected.push_back(s.name);
  ASSERT_EQ(names, expected) << kRefreshHint;
  for (size_t i = 0; i < specs.size(); ++i) {
    // Exactly ".param .align 8 .b8 <name>_param_0[<block bytes>]".
    const std::string head = ".param .align 8 .b8 " + specs[i].name + "_param_0[";
    const std::string& p = params[i];
    ASSERT_TRUE(startsWith(p, head.c_str()) && endsWith(p, "]")) << specs[i].name << " takes: " << p;
    const std::string size = p.substr(head.size(), p.size() - head.size() - 1);
    ASSERT_TRUE(allDigits(size)) << specs[i].name << " takes: " << p;
    EXPECT_EQ(std::stoul(size), specs[i].blockBytes) << specs[i].name << kRefreshHint;
  }
}

TEST_F(GpuModule, EntriesAreTheBuiltKernelsInListOrderWithTheBlockAsOnlyParameter) {
  std::vector<std::string> names;
  for (const EntrySpec& s : builtEntries()) names.push_back(s.name);
  EXPECT_EQ(names, sfx::builtKernelNames());
  expectEntries(ptx_, builtEntries());
}

TEST_F(GpuModule, ABundlesOwnKernelsFollowTheSharedOnes) {
  std::ifstream f(SFX_EXTRA_MODULE_PTX, std::ios::binary);
  ASSERT_TRUE(f) << "no second module at '" << SFX_EXTRA_MODULE_PTX << "'";
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string extra = ss.str();
  std::vector<EntrySpec> specs = builtEntries();
  specs.push_back({"k_extra_scale", sizeof(sfx::ExtraScaleBlock)});
  specs.push_back({"k_extra_fill", sizeof(sfx::ExtraFillBlock)});
  expectEntries(extra, specs);
  EXPECT_EQ(declaredVersion(extra), SFX_PTX_ISA_EXPECTED);
  if (!havePtxas()) return;
  std::string log;
  EXPECT_EQ(assemble(extra, &log), 0) << log;
}

TEST_F(GpuModule, HoldsNoModuleDataNoSharedMemoryAndNoOtherFunctions) {
  for (const std::string& line : moduleScopeLines(ptx_)) {
    if (line.rfind(".version", 0) == 0 || line.rfind(".target", 0) == 0 || line.rfind(".address_size", 0) == 0 ||
        line.rfind(".visible .entry", 0) == 0 || line == "{" || line == "}" || line == ")")
      continue;
    // The maths library's own read-only reduction table (sinf/cosf) is the one datum allowed.
    if (startsWith(line, ".global .align ") && line.find(" .b8 __cudart_") != std::string::npos &&
        line.find("] = {") != std::string::npos && endsWith(line, "};"))
      continue;
    ADD_FAILURE() << "module-level declaration: " << line;
  }
  EXPECT_EQ(ptx_.find(".shared"), std::string::npos);
  EXPECT_EQ(ptx_.find(".func"), std::string::npos);
  EXPECT_EQ(ptx_.find(".extern"), std::string::npos);
}

}  // namespace

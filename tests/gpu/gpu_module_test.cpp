// The embedded GPU module: it assembles for sm_75 at the ISA version it declares (and that is
// the lowest one that works), and its entries are the kernel list's built kernels, in order, each
// with the host block as its one parameter, with no module-level data and no other functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/backend.h"
#include "engine/kernel_headers.h"
#include "engine/kernel_list.h"
#include "gpu/gpu_module.h"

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

std::string withVersion(std::string ptx, const std::string& version) {
  return std::regex_replace(ptx, std::regex("\n\\.version [0-9]+\\.[0-9]+\n"), "\n.version " + version + "\n",
                            std::regex_constants::format_first_only);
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
    ASSERT_FALSE(ptx_.empty()) << "the build embedded no GPU module (nvcc was not found at configure time)";
    ASSERT_FALSE(std::string(SFX_PTXAS_PATH).empty()) << "ptxas was not found at configure time";
  }
  std::string ptx_;
};

TEST_F(GpuModule, PtxasAssemblesTheEmbeddedTextForSm75) {
  std::string log;
  EXPECT_EQ(assemble(ptx_, &log), 0) << log;
}

TEST_F(GpuModule, DeclaresTheLowestIsaVersionThatAssembles) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ptx_, m, std::regex("\n\\.version ([0-9]+)\\.([0-9]+)\n")));
  EXPECT_EQ(m[1].str() + "." + m[2].str(), SFX_PTX_ISA_EXPECTED);
  EXPECT_NE(ptx_.find("\n.target sm_75\n"), std::string::npos);
  EXPECT_NE(ptx_.find("\n.address_size 64\n"), std::string::npos);

  // One step below is refused, so the declared version is the lowest this module can carry.
  const int major = std::stoi(m[1].str()), minor = std::stoi(m[2].str());
  const std::string below =
      minor > 0 ? std::to_string(major) + "." + std::to_string(minor - 1) : std::to_string(major - 1) + ".5";
  std::string log;
  EXPECT_NE(assemble(withVersion(ptx_, below), &log), 0) << "ptxas took ISA " << below;
}

TEST_F(GpuModule, EntriesAreTheBuiltKernelsInListOrderWithTheBlockAsOnlyParameter) {
  const std::regex entry(R"(\.visible \.entry (\w+)\(\s*([^)]*)\))");
  std::vector<std::string> names;
  std::vector<std::string> params;
  for (auto it = std::sregex_iterator(ptx_.begin(), ptx_.end(), entry); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str());
    params.push_back((*it)[2].str());
  }
  const std::vector<EntrySpec> specs = builtEntries();
  std::vector<std::string> expected;
  for (const EntrySpec& s : specs) expected.push_back(s.name);
  ASSERT_EQ(names, expected);
  EXPECT_EQ(names, sfx::builtKernelNames());

  const std::regex one(R"(^\.param \.align 8 \.b8 (\w+)_param_0\[(\d+)\]$)");
  for (size_t i = 0; i < specs.size(); ++i) {
    std::string p = std::regex_replace(params[i], std::regex(R"(^\s+|\s+$)"), "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(p, m, one)) << specs[i].name << " takes: " << p;
    EXPECT_EQ(m[1].str(), specs[i].name);
    EXPECT_EQ(std::stoul(m[2].str()), specs[i].blockBytes) << specs[i].name;
  }
}

TEST_F(GpuModule, HoldsNoModuleDataNoSharedMemoryAndNoOtherFunctions) {
  for (const std::string& line : moduleScopeLines(ptx_)) {
    if (line.rfind(".version", 0) == 0 || line.rfind(".target", 0) == 0 || line.rfind(".address_size", 0) == 0 ||
        line.rfind(".visible .entry", 0) == 0 || line == "{" || line == "}" || line == ")")
      continue;
    // The maths library's own read-only reduction table (sinf/cosf) is the one datum allowed.
    if (std::regex_match(line, std::regex(R"(^\.global \.align \d+ \.b8 __cudart_\w+\[\d+\] = \{.*\};$)"))) continue;
    ADD_FAILURE() << "module-level declaration: " << line;
  }
  EXPECT_EQ(ptx_.find(".shared"), std::string::npos);
  EXPECT_EQ(ptx_.find(".func"), std::string::npos);
  EXPECT_EQ(ptx_.find(".extern"), std::string::npos);
}

}  // namespace

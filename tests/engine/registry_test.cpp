/*
 * Checks that the kernel name list, the list of built kernels and the registry of callable kernels
 * agree. The full list is pinned name by name and in order; the built kernels may be a subset of
 * it but must keep its order.
 */
#include <gtest/gtest.h>

#include "engine/backend.h"
#include "kernels/kernel_names.h"

namespace {

TEST(KernelList, NamesEveryKernelInRegistryOrder) {
  const std::vector<std::string> expected = {
      "k_import", "k_export", "k_sig", "k_h2f", "k_copyf", "k_slit", "k_echo", "k_split", "k_motion", "k_stut",
      "k_finish", "k_blocks", "k_strip", "k_contact", "k_lums", "k_bm", "k_coh", "k_meltinit", "k_warp", "k_bits",
      "k_meltfinal", "k_cells", "k_quant", "k_edge", "k_display", "k_small", "k_blur", "k_text", "k_gcell",
      "k_gstats", "k_gtone", "k_ggrow", "k_gmap", "k_grender", "k_gfx", "k_fsense", "k_fchroma", "k_ftape",
      "k_fdct", "k_fidct", "k_fdisplay", "k_fglow", "k_fview", "k_opwarp", "k_opdebug", "k_tscore", "k_tgrade",
      "k_tline", "k_trect", "k_tring", "k_tmark", "k_ttext", "k_tcomp", "k_tclear", "k_shard", "k_shardfin",
      "k_sdown", "k_sclear", "k_ssplat", "k_scomp", "k_sglowsrc"};
  EXPECT_EQ(sfx::kernelListNames(), expected);
  EXPECT_EQ(expected.size(), 61u);
}

TEST(KernelRegistry, HoldsExactlyTheBuiltKernels) {
  const auto& reg = sfx::kernelRegistry();
  const auto& built = sfx::builtKernelNames();
  // Equal sizes plus each built name being found leave no room for an extra registry entry.
  EXPECT_EQ(reg.size(), built.size());
  for (const auto& name : built) EXPECT_TRUE(reg.count(name)) << name;
  // Built kernels keep the list's relative order.
  const auto& all = sfx::kernelListNames();
  // pos only moves forward through the full list. A name that stands before pos, or is not in the
  // list, drives it to the end and fails the assertion below.
  size_t pos = 0;
  for (const auto& name : built) {
    while (pos < all.size() && all[pos] != name) ++pos;
    ASSERT_LT(pos, all.size()) << name << " out of order";
  }
}

}  // namespace

/*
 * Checks the kernels that carry pixels between a host's float images and the engine's own buffers,
 * plus the signature and plain copy kernels. Host images count y upwards while engine rows run
 * from the top down, so the cases watch the flip as well as the values. Import averages boxes of
 * host pixels into packed words, k_h2f unpacks those to floats, and export scales and mixes the
 * result back into a host image; the round trip runs all three in that order. Views and blocks
 * hold raw pointers into vectors owned by the test, which must outlive the launch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/backend.h"
#include "engine/kernels/io.h"

namespace {

using sfx::F4;

// A host float image with y growing upwards; rows stored bottom first, or top first with a
// negative row stride.
struct HostImage {
  int x1, y1, w, h, comps;
  bool negativeStride;
  std::vector<float> store;
  HostImage(int x1_, int y1_, int w_, int h_, int comps_, bool neg = false)
      : x1(x1_), y1(y1_), w(w_), h(h_), comps(comps_), negativeStride(neg), store(size_t(w_) * h_ * comps_, 0.f) {}
  int64_t rowBytes() const { return (negativeStride ? -1 : 1) * int64_t(w) * comps * 4; }
  // Points at the bottom row, y1, in both layouts. With a negative stride that row is stored last,
  // so a 2 by 2 image of 4 components starts 8 floats in, and its stride of -32 bytes leads up to
  // the top row at the start of the store.
  float* base() { return negativeStride ? store.data() + size_t(h - 1) * w * comps : store.data(); }
  float* at(int hx, int hy) {
    // The stride is in bytes and may be negative, so the row step is taken on a char pointer with
    // signed 64-bit arithmetic before the component offset is added.
    return reinterpret_cast<float*>(reinterpret_cast<char*>(base()) + int64_t(hy - y1) * rowBytes()) +
           size_t(hx - x1) * comps;
  }
  sfx::HostImageView view() { return {base(), rowBytes(), comps, x1, y1, x1 + w, y1 + h}; }
  sfx::ExportDstView dst() { return {base(), rowBytes(), comps, x1, y1, x1 + w, y1 + h}; }
};

std::vector<uint32_t> import(HostImage& src, int factor, int pw, int ph) {
  // A recognisable fill makes any word the kernel leaves unwritten stand out.
  std::vector<uint32_t> out(size_t(pw) * ph, 0xDEADBEEF);
  sfx::ImportBlock b{pw, ph, src.view(), src.x1, src.y1, src.h, factor, out.data()};
  sfx::cpuBackend()->launch("k_import", &b, sizeof b, pw, ph);
  return out;
}

TEST(Import, FlipsRowsAndAveragesBoxesWithOverhangAsTransparent) {
  HostImage img(10, 20, 3, 3, 4);
  for (int hy = 20; hy < 23; ++hy)
    for (int hx = 10; hx < 13; ++hx) {
      float* p = img.at(hx, hy);
      p[0] = p[1] = p[2] = p[3] = 1.0f;
    }
  // Factor 2 over a 3 x 3 region: the right column of boxes hangs half outside.
  auto packed = import(img, 2, 2, 2);
  const F4 inside = sfx::unpackPixel(packed[0]);
  EXPECT_EQ(inside.x, 1.0f);
  const F4 edge = sfx::unpackPixel(packed[1]);
  // This box has two of its four pixels inside, so it averages 0.5. Colour becomes 0.5 * 1023 =
  // 511.5 and rounds to 512; the two-bit alpha becomes 1.5, rounds to 2 and reads back as 2/3.
  EXPECT_EQ(packed[1] & 1023u, 512u);
  EXPECT_FLOAT_EQ(edge.w, 2.0f / 3.0f);
}

TEST(Import, TopHostRowBecomesRowZeroWhateverTheStride) {
  for (bool neg : {false, true}) {
    HostImage img(0, 0, 2, 2, 4, neg);
    img.at(0, 1)[0] = 1.0f;  // top-left in host coordinates (y up)
    img.at(0, 1)[3] = 1.0f;
    auto packed = import(img, 1, 2, 2);
    EXPECT_EQ(packed[0] & 1023u, 1023u) << "negative stride " << neg;
    EXPECT_EQ(packed[2] & 1023u, 0u);
  }
}

TEST(Import, FillsMissingComponents) {
  HostImage rgb(0, 0, 2, 2, 3), grey(0, 0, 2, 2, 1);
  for (float& v : rgb.store) v = 0.25f;
  for (float& v : grey.store) v = 0.5f;
  // Alpha sits in the top two bits, so 3 is fully opaque: an image without alpha imports as solid.
  for (uint32_t w : import(rgb, 1, 2, 2)) EXPECT_EQ(w >> 30, 3u);
  for (uint32_t w : import(grey, 1, 2, 2)) {
    EXPECT_EQ(w >> 30, 3u);
    // A single component is repeated in all three colour fields, ten bits each.
    EXPECT_EQ(w & 1023u, 512u);
    EXPECT_EQ((w >> 10) & 1023u, 512u);
    EXPECT_EQ((w >> 20) & 1023u, 512u);
  }
}

TEST(Import, NoDataOrNoFactorWritesZeros) {
  // Starting from all ones shows that the zeros are really written and not merely left over.
  std::vector<uint32_t> out(4, 0xFFFFFFFF);
  sfx::ImportBlock b{2, 2, {nullptr, 0, 4, 0, 0, 2, 2}, 0, 0, 2, 1, out.data()};
  sfx::cpuBackend()->launch("k_import", &b, sizeof b, 2, 2);
  for (uint32_t w : out) EXPECT_EQ(w, 0u);
  HostImage img(0, 0, 2, 2, 4);
  for (float& v : img.store) v = 1.0f;
  for (uint32_t w : import(img, 0, 2, 2)) EXPECT_EQ(w, 0u);
}

TEST(Import, NanAndNegativePixelsPackAsZero) {
  HostImage img(0, 0, 1, 1, 4);
  img.store = {std::nanf(""), -1.0f, 0.5f, std::nanf("")};
  const uint32_t w = import(img, 1, 1, 1)[0];
  EXPECT_EQ(w & 1023u, 0u);
  EXPECT_EQ((w >> 10) & 1023u, 0u);
  // The valid third component still packs normally, so a NaN in one component, even alpha, does
  // not spoil its neighbours.
  EXPECT_EQ((w >> 20) & 1023u, 512u);
  EXPECT_EQ(w >> 30, 0u);
}

struct ExportRig {
  HostImage src, dst;
  std::vector<F4> proc;
  sfx::ExportBlock b{};
  ExportRig(int w, int h, int dstComps, int scale, bool neg = false)
      : src(0, 0, w, h, 4, neg), dst(0, 0, w, h, dstComps, neg) {
    // Rounds up so that a partly filled last box still has a pixel: width 3 at scale 2 gives 2.
    const int pw = (w + scale - 1) / scale, ph = (h + scale - 1) / scale;
    proc.assign(size_t(pw) * ph, sfx::f4(1, 1, 1, 1));
    for (float& v : dst.store) v = -7.0f;  // canary
    b.width = w;
    b.height = h;
    b.proc = proc.data();
    b.procW = pw;
    b.procH = ph;
    b.scale = scale;
    b.src = src.view();
    b.dst = dst.dst();
    b.originX = 0;
    b.originY = 0;
    b.offX = 0;
    b.offY = 0;
    b.fullW = w;
    b.fullH = h;
    b.mix = 1.0f;
    b.bypass = 0;
  }
  void run() { sfx::cpuBackend()->launch("k_export", &b, sizeof b, b.width, b.height); }
};

TEST(Export, MixBlendsTowardsTheSourceBelowTheTop) {
  struct Case {
    float mix;
    float expect;
  };
  // The source is all 0 and the processed image all 1, so the output equals the mix. A mix just
  // under 1 counts as full, and so does NaN. Alpha stays 1 even at mix 0, where the source alpha
  // is 0, so it is not blended.
  for (Case c : {Case{0.5f, 0.5f}, Case{0.9995f, 1.0f}, Case{0.0f, 0.0f}, Case{std::nanf(""), 1.0f}}) {
    ExportRig rig(2, 2, 4, 1);
    rig.b.mix = c.mix;
    rig.run();
    EXPECT_FLOAT_EQ(rig.dst.at(0, 0)[0], c.expect) << c.mix;
    EXPECT_EQ(rig.dst.at(0, 0)[3], 1.0f);
  }
}

TEST(Export, BypassCopiesTheSourceExactlyAndBlanksBeyondIt) {
  ExportRig rig(3, 3, 4, 1, true);
  for (size_t i = 0; i < rig.src.store.size(); ++i) rig.src.store[i] = 0.01f * float(i);
  rig.b.bypass = 1;
  // Bypass has to work without any processed image.
  rig.b.proc = nullptr;
  rig.b.fullW = 2;  // the processed region covers only part of the window
  rig.run();
  for (int hy = 0; hy < 3; ++hy) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(rig.dst.at(0, hy)[c], rig.src.at(0, hy)[c]);
      EXPECT_EQ(rig.dst.at(2, hy)[c], 0.0f);
    }
  }
}

TEST(Export, SingleChannelOutputTakesLuma) {
  ExportRig rig(1, 1, 1, 1);
  // Pure red leaves only the red weight in the sum.
  rig.proc[0] = sfx::f4(1, 0, 0, 1);
  rig.run();
  EXPECT_FLOAT_EQ(rig.dst.store[0], 0.2126f);
}

TEST(Export, ThreeChannelOutputLeavesNoAlphaWrite) {
  ExportRig rig(2, 1, 3, 1);
  rig.run();
  // The store is two packed triples, so a fourth value for pixel 0 would land on pixel 1's red,
  // and one for pixel 1 past the end.
  EXPECT_EQ(rig.dst.store, std::vector<float>(6, 1.0f));
}

TEST(Export, UpscalesBilinearlyFromTheProcessingSize) {
  ExportRig rig(4, 1, 4, 2);
  rig.proc = {sfx::f4(0, 0, 0, 1), sfx::f4(1, 1, 1, 1)};
  // Assigning the vector may move its storage, so the block takes the pointer again.
  rig.b.proc = rig.proc.data();
  rig.run();
  EXPECT_FLOAT_EQ(rig.dst.at(0, 0)[0], 0.0f);   // u = -0.25 clamps to column 0
  EXPECT_FLOAT_EQ(rig.dst.at(1, 0)[0], 0.25f);  // u = 0.25
  EXPECT_FLOAT_EQ(rig.dst.at(2, 0)[0], 0.75f);
  // The sample position is (x + 0.5) / 2 - 0.5, here 1.25, which clamps to the last column.
  EXPECT_FLOAT_EQ(rig.dst.at(3, 0)[0], 1.0f);
}

TEST(Export, WritesNothingOutsideTheDestinationOrWithoutData) {
  ExportRig rig(2, 2, 4, 1);
  // Window column 0 now lands on host x = 1 and column 1 on x = 2, outside, while host x = 0 is
  // not covered and keeps its canary.
  rig.b.originX = 1;  // window shifted half outside the destination
  rig.run();
  EXPECT_EQ(rig.dst.at(0, 0)[0], -7.0f);
  EXPECT_EQ(rig.dst.at(1, 0)[0], 1.0f);
  ExportRig none(2, 2, 4, 1);
  none.b.dst.data = nullptr;
  EXPECT_NO_FATAL_FAILURE(none.run());
}

struct RoundTripCase {
  int comps;
  int factor;
  bool negative;
};
// GoogleTest finds this through the type's namespace and uses it to print the parameter, so it
// must stay beside the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.comps << " components, factor " << c.factor << (c.negative ? ", negative stride" : "");
}

class ImportExportRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ImportExportRoundTrip, FlatFieldSurvives) {
  const RoundTripCase c = GetParam();
  const int w = 17, h = 11;  // odd sizes: the last boxes overhang
  HostImage src(3, -2, w, h, c.comps, c.negative);
  for (size_t i = 0; i < src.store.size(); ++i) src.store[i] = (c.comps == 4 && i % 4 == 3) ? 1.0f : 0.5f;
  // Whole division drops the remainder: factor 8 gives 2 by 1 boxes, which cover 16 by 8 of the 17
  // by 11 pixels.
  const int pw = std::max(1, w / c.factor), ph = std::max(1, h / c.factor);
  auto packed = import(src, c.factor, pw, ph);
  std::vector<F4> proc(packed.size());
  sfx::H2fBlock hb{pw, ph, packed.data(), proc.data()};
  sfx::cpuBackend()->launch("k_h2f", &hb, sizeof hb, pw, ph);
  HostImage dst(3, -2, w, h, c.comps, c.negative);
  sfx::ExportBlock b{};
  b.width = pw * c.factor;
  b.height = ph * c.factor;
  b.proc = proc.data();
  b.procW = pw;
  b.procH = ph;
  b.scale = c.factor;
  b.src = src.view();
  b.dst = dst.dst();
  b.originX = 3;
  // Anchors the window to the top of the image, where import began its boxes. At factor 8 it
  // starts at -2 + 11 - 8 = 1 and ends on the top row, y = 8; the uncovered rows are at the
  // bottom.
  b.originY = -2 + h - ph * c.factor;
  b.offX = 3;
  b.offY = -2;
  b.fullW = w;
  b.fullH = h;
  b.mix = 1.0f;
  sfx::cpuBackend()->launch("k_export", &b, sizeof b, b.width, b.height);
  // Every pixel covered by whole boxes reads back the flat value to within one code.
  for (int y = 0; y < ph * c.factor; ++y)
    for (int x = 0; x < pw * c.factor; ++x) {
      const float* p = dst.at(3 + x, -2 + h - 1 - y);
      ASSERT_NEAR(p[0], 0.5f, 1.0f / 1023.0f) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportExportRoundTrip,
                         ::testing::Values(RoundTripCase{4, 1, false}, RoundTripCase{4, 1, true},
                                           RoundTripCase{3, 2, true}, RoundTripCase{1, 4, false},
                                           RoundTripCase{4, 8, true}, RoundTripCase{4, 3, false}));

TEST(Signature, SamplesAFixedPattern) {
  std::vector<uint32_t> one = {sfx::packPixel(sfx::f4(0.5f, 0.25f, 1, 1))};
  std::vector<F4> out(256);
  sfx::SigBlock b{256, 1, one.data(), 1, 1, out.data()};
  sfx::cpuBackend()->launch("k_sig", &b, sizeof b, 256, 1);
  for (const F4& s : out) EXPECT_EQ(s.x, sfx::unpackPixel(one[0]).x);

  const int W = 640, H = 360;
  std::vector<uint32_t> frame(size_t(W) * H);
  // Each pixel stores its own column in the first field and its row in the second, so a sample
  // tells where it was taken. Both fit ten bits, as 639 and 359 are below 1024.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) frame[size_t(y) * W + x] = uint32_t(x) | (uint32_t(y) << 10);
  sfx::SigBlock b2{256, 1, frame.data(), W, H, out.data()};
  sfx::cpuBackend()->launch("k_sig", &b2, sizeof b2, 256, 1);
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[0].y, 0.0f);
  // The position is truncated, not rounded: 37 / 251 * 639 = 94.2 gives column 94, and 91 / 241 *
  // 359 = 135.6 gives row 135.
  const int sx = int(37.0f / 251.0f * float(W - 1)), sy = int(91.0f / 241.0f * float(H - 1));
  EXPECT_FLOAT_EQ(out[1].x, float(sx) / 1023.0f);
  EXPECT_FLOAT_EQ(out[1].y, float(sy) / 1023.0f);
}

TEST(CopyF, CopiesTheImage) {
  std::vector<F4> a(12), b(12);
  for (size_t i = 0; i < a.size(); ++i) a[i] = sfx::f4(float(i), 0, 0, 1);
  sfx::CopyfBlock blk{4, 3, a.data(), b.data()};
  sfx::cpuBackend()->launch("k_copyf", &blk, sizeof blk, 4, 3);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i].x, float(i));
}

}  // namespace

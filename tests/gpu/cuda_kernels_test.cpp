// The shared kernels rendered through the CUDA backend on the fake driver give the same bytes as
// the CPU backend: device memory, uploads, downloads, the block copy of the declared size and
// the launch all carry the data unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/kernels/draw.h"
#include "engine/kernels/io.h"
#include "gpu/gpu_module.h"
#include "gpu_test_support.h"

namespace {

using namespace sfxtest;
using Bytes = std::vector<unsigned char>;

// Runs each kernel case twice on the same input, on the CPU backend and on the CUDA backend, and
// compares the raw output bytes. A case sees only an sfx::Backend: it uploads its input with put,
// fills the kernel's block with the returned addresses, launches, reads the output with get and
// releases its buffers. Inputs are computed from indices and fixed seeds, so both runs start from
// equal data. Since the fake runs the kernel's CPU form, equal bytes show that data and parameters
// arrive intact, not that the kernel draws the right picture.
template <class T>
void* put(sfx::Backend& be, const std::vector<T>& v) {
  // The block now belongs to the caller, who has to release it on the same backend.
  void* d = be.alloc(v.size() * sizeof(T));
  be.upload(d, v.data(), v.size() * sizeof(T));
  return d;
}
// count is in elements of T, not bytes. download waits for the stream, so the launch before it has
// finished when the bytes are returned.
template <class T>
Bytes get(sfx::Backend& be, const void* d, size_t count) {
  Bytes out(count * sizeof(T));
  be.download(out.data(), d, out.size());
  return out;
}

std::vector<float> hostImage(int w, int h, int comps) {
  std::vector<float> v(static_cast<size_t>(w) * h * comps);
  // Goes beyond the 0 to 1 range on purpose: a hash of 0 gives -0.1 and a hash of 1 gives 1.15, so
  // out-of-range input is carried through too.
  for (size_t i = 0; i < v.size(); ++i) v[i] = sfx::hash2(static_cast<uint32_t>(i), 17u) * 1.25f - 0.1f;
  return v;
}
std::vector<uint32_t> packedFrame(int w, int h) {
  std::vector<uint32_t> v(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[static_cast<size_t>(y) * w + x] =
          sfx::packPixel(sfx::f4(x / float(w), y / float(h), sfx::hash2(x, y), 0.5f + 0.5f * sfx::hash2(y, x)));
  return v;
}
// The second hash argument differs per channel, so the four channels of a pixel are unrelated; the
// seed gives each case its own image.
std::vector<sfx::F4> floatImage(int w, int h, uint32_t seed) {
  std::vector<sfx::F4> v(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint32_t k = static_cast<uint32_t>(i);
    v[i] = sfx::f4(sfx::hash3(k, 1, seed), sfx::hash3(k, 2, seed), sfx::hash3(k, 3, seed), sfx::hash3(k, 4, seed));
  }
  return v;
}
sfx::HostImageView view(const void* data, int w, int h, int comps) {
  // Rows are packed without padding, and the second value is their length in bytes: 37 pixels of 4
  // floats make 37 * 4 * 4 = 592.
  return {static_cast<const float*>(data), static_cast<int64_t>(w) * comps * 4, comps, 0, 0, w, h};
}

struct KernelCase {
  // A label for failure messages, not always the kernel's name: both blur cases launch k_blur.
  const char* name;
  // Must launch exactly once, because the test expects the fake's launch count to rise by one for
  // each case.
  std::function<Bytes(sfx::Backend&)> run;
};

std::vector<KernelCase> cases() {
  std::vector<KernelCase> out;
  for (int factor : {1, 2}) {
    out.push_back({factor == 1 ? "k_import" : "k_import factor 2", [factor](sfx::Backend& be) {
                     // Rounds up, so an odd image keeps its last column and row: with factor 2,
                     // 37x23 becomes (37 + 1) / 2 = 19 by (23 + 1) / 2 = 12.
                     const int hw = 37, hh = 23, w = (hw + factor - 1) / factor, h = (hh + factor - 1) / factor;
                     void* src = put(be, hostImage(hw, hh, 4));
                     void* dst = be.alloc(sizeof(uint32_t) * w * h);
                     sfx::ImportBlock b{w, h, view(src, hw, hh, 4), 0, 0, hh, factor, static_cast<uint32_t*>(dst)};
                     be.launch("k_import", &b, sizeof b, w, h);
                     Bytes r = get<uint32_t>(be, dst, static_cast<size_t>(w) * h);
                     be.release(src, 0);
                     be.release(dst, 0);
                     return r;
                   }});
  }
  out.push_back({"k_export", [](sfx::Backend& be) {
                   // The processed image is half the output size, matching the scale of 2 set
                   // below: 18 * 2 = 36 and 11 * 2 = 22.
                   const int w = 36, h = 22, pw = 18, ph = 11;
                   void* proc = put(be, floatImage(pw, ph, 3));
                   void* src = put(be, hostImage(w, h, 4));
                   // Filled with -1 so that both runs start from the same destination; fresh
                   // memory could differ wherever the kernel does not write.
                   std::vector<float> init(static_cast<size_t>(w) * h * 3, -1.0f);
                   void* dst = put(be, init);
                   sfx::ExportBlock b{};
                   b.width = w, b.height = h;
                   b.proc = static_cast<const sfx::F4*>(proc);
                   b.procW = pw, b.procH = ph, b.scale = 2;
                   b.src = view(src, w, h, 4);
                   // Three floats per pixel here, hence 12 bytes each and rows of 36 * 12 = 432
                   // bytes.
                   b.dst = {static_cast<float*>(dst), static_cast<int64_t>(w) * 12, 3, 0, 0, w, h};
                   b.fullW = w, b.fullH = h;
                   b.mix = 0.5f;
                   be.launch("k_export", &b, sizeof b, w, h);
                   Bytes r = get<float>(be, dst, init.size());
                   be.release(proc, 0);
                   be.release(src, 0);
                   be.release(dst, 0);
                   return r;
                 }});
  out.push_back({"k_sig", [](sfx::Backend& be) {
                   void* frame = put(be, packedFrame(40, 30));
                   void* o = be.alloc(sizeof(sfx::F4) * 64);
                   sfx::SigBlock b{64, 1, static_cast<const uint32_t*>(frame), 40, 30, static_cast<sfx::F4*>(o)};
                   // The launch covers the 64 output values in a single row, not the 40x30 frame
                   // they are computed from.
                   be.launch("k_sig", &b, sizeof b, 64, 1);
                   Bytes r = get<sfx::F4>(be, o, 64);
                   be.release(frame, 0);
                   be.release(o, 0);
                   return r;
                 }});
  out.push_back({"k_h2f", [](sfx::Backend& be) {
                   // 33x19 is no multiple of the 16x16 block: the grid is 3x2, so the last column
                   // and row of blocks are only partly inside the image.
                   void* src = put(be, packedFrame(33, 19));
                   void* dst = be.alloc(sizeof(sfx::F4) * 33 * 19);
                   sfx::H2fBlock b{33, 19, static_cast<const uint32_t*>(src), static_cast<sfx::F4*>(dst)};
                   be.launch("k_h2f", &b, sizeof b, 33, 19);
                   Bytes r = get<sfx::F4>(be, dst, 33 * 19);
                   be.release(src, 0);
                   be.release(dst, 0);
                   return r;
                 }});
  out.push_back({"k_copyf", [](sfx::Backend& be) {
                   void* src = put(be, floatImage(21, 17, 5));
                   void* dst = be.alloc(sizeof(sfx::F4) * 21 * 17);
                   sfx::CopyfBlock b{21, 17, static_cast<const sfx::F4*>(src), static_cast<sfx::F4*>(dst)};
                   be.launch("k_copyf", &b, sizeof b, 21, 17);
                   Bytes r = get<sfx::F4>(be, dst, 21 * 17);
                   be.release(src, 0);
                   be.release(dst, 0);
                   return r;
                 }});
  for (int horizontal : {1, 0}) {
    // horizontal is captured by value, since the function runs long after this loop has ended;
    // capturing it by reference would leave it dangling.
    out.push_back({horizontal ? "k_blur across" : "k_blur down", [horizontal](sfx::Backend& be) {
                     void* src = put(be, floatImage(29, 18, 7));
                     void* dst = be.alloc(sizeof(sfx::F4) * 29 * 18);
                     sfx::BlurBlock b{29, 18, static_cast<const sfx::F4*>(src), static_cast<sfx::F4*>(dst), 3,
                                      horizontal};
                     be.launch("k_blur", &b, sizeof b, 29, 18);
                     Bytes r = get<sfx::F4>(be, dst, 29 * 18);
                     be.release(src, 0);
                     be.release(dst, 0);
                     return r;
                   }});
  }
  out.push_back({"k_tline", [](sfx::Backend& be) {
                   const int w = 40, h = 30;
                   // The kernel draws into this buffer, which is also the output. It starts at
                   // zero, so whatever is not zero afterwards was drawn.
                   void* ov = put(be, std::vector<sfx::F4>(w * h, sfx::f4(0, 0, 0, 0)));
                   sfx::TlineBlock b{};
                   b.width = w, b.height = h;
                   b.overlay = static_cast<sfx::F4*>(ov);
                   b.overlayW = w, b.overlayH = h;
                   // Fractional end points, so the line does not simply run through whole pixel
                   // positions.
                   b.ax = 3.2f, b.ay = 4.1f, b.bx = 35.7f, b.by = 25.3f;
                   b.thickness = 2.0f;
                   b.red = 0.2f, b.green = 0.9f, b.blue = 0.4f, b.intensity = 0.8f;
                   b.dashOn = 5.0f, b.dashOff = 3.0f, b.dashPhase = 1.5f;
                   be.launch("k_tline", &b, sizeof b, w, h);
                   Bytes r = get<sfx::F4>(be, ov, w * h);
                   be.release(ov, 0);
                   return r;
                 }});
  out.push_back({"k_text", [](sfx::Backend& be) {
                   const int w = 64, h = 26;
                   std::vector<uint8_t> atlas(static_cast<size_t>(sfx::kAtlasCells) * sfx::kAtlasCellBytes);
                   for (size_t i = 0; i < atlas.size(); ++i)
                     atlas[i] = static_cast<uint8_t>(sfx::hash2(static_cast<uint32_t>(i), 5u) * 255.0f);
                   void* at = put(be, atlas);
                   void* img = put(be, floatImage(w, h, 9));
                   // Zeroed first, because the loop below builds on xoff[0] being 0.
                   sfx::TextBlock b{};
                   b.width = w, b.height = h;
                   b.image = static_cast<sfx::F4*>(img);
                   b.atlas = static_cast<const uint8_t*>(at);
                   const int cells[] = {40, 72, 105, 1};
                   b.count = 4;
                   for (int i = 0; i < 4; ++i) {
                     b.cells[i] = cells[i];
                     // Running offsets, with one more entry than there are characters: 0, 9, 19,
                     // 30, 42. The uneven steps would reveal offsets that are mixed up.
                     b.xoff[i + 1] = b.xoff[i] + 9.0f + i;
                   }
                   b.x = 4.0f, b.y = 5.0f, b.size = 14.0f, b.widthScale = 1.0f;
                   b.colour = sfx::f4(1.0f, 0.9f, 0.2f, 1.0f);
                   b.outline = 1.0f, b.opacity = 0.9f, b.box = 1;
                   b.boxColour = sfx::f4(0.0f, 0.0f, 0.3f, 0.6f);
                   b.shadowSize = 2.0f;
                   b.shadowColour = sfx::f4(0.0f, 0.0f, 0.0f, 0.7f);
                   be.launch("k_text", &b, sizeof b, w, h);
                   Bytes r = get<sfx::F4>(be, img, w * h);
                   be.release(at, 0);
                   be.release(img, 0);
                   return r;
                 }});
  return out;
}

TEST(CudaBackendKernels, SharedKernelsMatchTheCpuBackendByteForByte) {
  ASSERT_NE(sfx::gpuModuleText(), nullptr) << "the build embedded no GPU module";
  useFakeDriver();
  std::string error;
  // Fetched once for all cases, so nothing clears a recorded failure in between: an error in one
  // case also shows up in those after it.
  sfx::CudaBackend* gpu = sfx::cudaBackendFor(streamHandle(0x7), &error);
  ASSERT_NE(gpu, nullptr) << error;
  for (const KernelCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Taken before both runs. The CPU backend does not go through the driver, so the pair together
    // adds exactly one launch.
    const int launchesBefore = fakeCudaLaunchCount();
    const Bytes cpu = c.run(*sfx::cpuBackend());
    const Bytes cuda = c.run(*gpu);
    EXPECT_EQ(gpu->lastError(), "");
    EXPECT_EQ(fakeCudaLaunchCount(), launchesBefore + 1);
    ASSERT_EQ(cpu.size(), cuda.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both byte vectors into the
    // log.
    EXPECT_TRUE(cpu == cuda);
    EXPECT_NE(cpu, Bytes(cpu.size(), 0)) << "the fixture produced nothing to compare";
  }
  // This test has no fixture to undo the context pushed by cudaBackendFor.
  sfx::popPushedContexts();
}

}  // namespace

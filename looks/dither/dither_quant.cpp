// The DITHER steps that run on the host: the clip palette, error diffusion and two colours per
// cell block. They visit cells in order, so they stay off the parallel kernels.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "looks/dither/dither_render.h"

namespace sfx {

namespace {

// Fixed thumbnail width, which keeps the cost of the palette search nearly independent of the
// frame's resolution.
constexpr int kThumbWidth = 96;
// The number of rounds is fixed, with no test for convergence, so the running time stays
// predictable.
constexpr int kClipIterations = 10;

float lumaOf(const F4& c) { return ditherLuma(c.x, c.y, c.z); }

}  // namespace

// Keeps the frame's proportions: 1920 by 1080 gives 1080 * 96 / 1920 = 54. The product is taken in
// long long so a tall frame can't overflow int, and the lower bound of 8 keeps very wide frames
// from shrinking to zero rows.
int ditherThumbnailHeight(int width, int height) {
  const long long h = static_cast<long long>(std::max(height, 0)) * kThumbWidth / std::max(width, 1);
  return static_cast<int>(std::clamp<long long>(h, 8, 1 << 20));
}

// Finds k representative colours with k-means on a small copy of the frame. Seeds come from evenly
// spaced brightness ranks, not random picks, so the same frame gives the same palette each time.
// Throws when the source doesn't pass ditherSourceFits.
std::vector<std::array<float, 3>> buildClipPalette(Ctx& ctx, const std::shared_ptr<DBuf>& source, int k) {
  if (!ditherSourceFits(ctx, source)) throw std::invalid_argument("DITHER: the clip palette has no usable source frame");
  // At least two colours, and no more than a DitherPalette is meant to hold.
  const int kk = std::clamp(k, 2, static_cast<int>(kDitherMaxColours));
  const int th = ditherThumbnailHeight(ctx.width, ctx.height);
  const size_t n = static_cast<size_t>(kThumbWidth) * static_cast<size_t>(th);
  std::vector<F4> px(n);
  {
    std::shared_ptr<DBuf> thumb = acquireBuffer(*ctx.pool, n * sizeof(F4));
    SmallBlock sb;
    // The block is handed over as raw bytes, so clearing it first leaves no unset field.
    std::memset(&sb, 0, sizeof(sb));
    sb.width = kThumbWidth;
    sb.height = th;
    sb.source = static_cast<const uint32_t*>(source->ptr);
    sb.sourceWidth = ctx.width;
    sb.sourceHeight = ctx.height;
    sb.output = static_cast<F4*>(thumb->ptr);
    ctx.backend->launch("k_small", &sb, sizeof(sb), kThumbWidth, th);
    // The download waits for the launch, so the thumbnail can go back to the pool afterwards.
    ctx.backend->download(px.data(), thumb->ptr, n * sizeof(F4));
  }

  // Luma order; equal lumas keep their thumbnail order, so every platform picks the same seeds.
  std::vector<float> luma(n);
  for (size_t i = 0; i < n; ++i) luma[i] = lumaOf(px[i]);
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&luma](size_t a, size_t b) { return luma[a] < luma[b]; });

  std::vector<std::array<float, 3>> centres(static_cast<size_t>(kk));
  for (int c = 0; c < kk; ++c) {
    // Takes the middle of each of kk equal slices of the sorted pixels. With 5184 pixels and 6
    // colours the seeds sit at ranks 432, 1296 and so on up to 4752.
    const float at = (static_cast<float>(c) + 0.5f) / static_cast<float>(kk) * static_cast<float>(n);
    // Guards against float rounding that would put the rank one past the end.
    const size_t idx = std::min(n - 1, static_cast<size_t>(at));
    const F4& s = px[order[idx]];
    centres[static_cast<size_t>(c)] = {s.x, s.y, s.z};
  }

  std::vector<std::array<float, 3>> sums(static_cast<size_t>(kk));
  std::vector<size_t> counts(static_cast<size_t>(kk));
  for (int it = 0; it < kClipIterations; ++it) {
    std::fill(sums.begin(), sums.end(), std::array<float, 3>{0.0f, 0.0f, 0.0f});
    std::fill(counts.begin(), counts.end(), size_t{0});
    for (const F4& p : px) {
      size_t best = 0;
      float bestD = 0.0f;
      for (size_t c = 0; c < centres.size(); ++c) {
        const float dr = p.x - centres[c][0], dg = p.y - centres[c][1], db = p.z - centres[c][2];
        const float d = dr * dr + dg * dg + db * db;
        // The strict comparison gives a tie to the lower index, so the grouping doesn't depend on
        // chance.
        if (c == 0 || d < bestD) {
          bestD = d;
          best = c;
        }
      }
      sums[best][0] += p.x;
      sums[best][1] += p.y;
      sums[best][2] += p.z;
      ++counts[best];
    }
    for (size_t c = 0; c < centres.size(); ++c) {
      // A centre that won no pixels stays where it was, which avoids dividing by zero and keeps
      // the palette size at kk. A flat frame therefore returns the same colour several times.
      if (counts[c] == 0) continue;
      const float m = static_cast<float>(counts[c]);
      centres[c] = {sums[c][0] / m, sums[c][1] / m, sums[c][2] / m};
    }
  }
  return centres;
}

// Quantises cell by cell and passes what each cell got wrong to cells not visited yet, so the
// visiting order is part of the result. Pattern 9 uses the Atkinson weights, any other value
// Floyd-Steinberg. If the grid is empty or cells is too short, the result is all zeros, alpha
// included.
std::vector<F4> diffuseError(const std::vector<F4>& cells, int cellsW, int cellsH, const DitherPalette& palette,
                             int pattern, float strength) {
  const int w = std::max(cellsW, 0), h = std::max(cellsH, 0);
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<F4> out(total, f4(0.0f, 0.0f, 0.0f, 0.0f));
  if (total == 0 || cells.size() < total) return out;
  std::vector<F4> work(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(total));
  const bool atkinson = pattern == 9;

  // Shares that would land outside the grid are dropped, not moved to another cell.
  auto spread = [&](int x, int y, float er, float eg, float eb, float share) {
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    F4& c = work[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    c.x += er * share;
    c.y += eg * share;
    c.z += eb * share;
  };

  for (int y = 0; y < h; ++y) {
    // Rows alternate direction, which keeps the error from drifting to one side. In a row of five
    // cells, an odd row starts at x = 4. The weights below use d so that they mirror with it.
    const int d = (y % 2 == 0) ? 1 : -1;
    for (int i = 0; i < w; ++i) {
      const int x = d > 0 ? i : w - 1 - i;
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      // Already holds the error received from earlier cells, so it can lie outside 0 to 1.
      const F4 c = work[at];
      const F4 q = ditherQuantise(palette, c, 0.0f);
      out[at] = f4(q.x, q.y, q.z, 1.0f);
      float er, eg, eb;
      // A ramp carries only the brightness error, equal on all three channels, so a hue the ramp
      // can't show doesn't build up. Luma 0.6 shown as 1.0 at strength 1 leaves -0.4, of which
      // Floyd-Steinberg sends 7/16, or -0.175, to the next cell.
      if (palette.mode == kDitherRamp) {
        er = eg = eb = (lumaOf(c) - lumaOf(q)) * strength;
      } else {
        er = (c.x - q.x) * strength;
        eg = (c.y - q.y) * strength;
        eb = (c.z - q.z) * strength;
      }
      // Six shares of 1/8 pass on three quarters of the error and drop the rest, which gives
      // harder contrast. The four weights in the other branch add up to 16/16.
      if (atkinson) {
        const float s = 1.0f / 8.0f;
        spread(x + d, y, er, eg, eb, s);
        spread(x + 2 * d, y, er, eg, eb, s);
        spread(x - d, y + 1, er, eg, eb, s);
        spread(x, y + 1, er, eg, eb, s);
        spread(x + d, y + 1, er, eg, eb, s);
        spread(x, y + 2, er, eg, eb, s);
      } else {
        spread(x + d, y, er, eg, eb, 7.0f / 16.0f);
        spread(x - d, y + 1, er, eg, eb, 3.0f / 16.0f);
        spread(x, y + 1, er, eg, eb, 5.0f / 16.0f);
        spread(x + d, y + 1, er, eg, eb, 1.0f / 16.0f);
      }
    }
  }
  return out;
}

// Limits each block of cells to its two most frequent palette colours. A first pass counts the
// nearest colours, then a second picks the darker or the lighter one per cell from its luma and
// the pattern. Short or empty input gives zeros, as in diffuseError.
std::vector<F4> twoColourCells(const std::vector<F4>& cells, int cellsW, int cellsH, const DitherPalette& palette,
                               int pattern, float strength, int blockSize) {
  const int w = std::max(cellsW, 0), h = std::max(cellsH, 0);
  const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<F4> out(total, f4(0.0f, 0.0f, 0.0f, 0.0f));
  if (total == 0 || cells.size() < total) return out;
  const int bs = std::max(blockSize, 2);
  // Diffusion has no per-position threshold to offer here, so both of its patterns fall back to
  // Bayer 4x4.
  const int p = (pattern == 8 || pattern == 9) ? 2 : pattern;

  struct Bin {
    float r, g, b;
    int count;
  };
  // One list reused for all blocks. The reserve covers the worst case, a different colour in each
  // cell of a block.
  std::vector<Bin> bins;
  bins.reserve(static_cast<size_t>(std::min(bs, w)) * static_cast<size_t>(std::min(bs, h)));

  for (int by = 0; by < h; by += bs) {
    const int yEnd = std::min(by + bs, h);
    for (int bx = 0; bx < w; bx += bs) {
      const int xEnd = std::min(bx + bs, w);
      bins.clear();
      for (int y = by; y < yEnd; ++y) {
        for (int x = bx; x < xEnd; ++x) {
          const F4& c = cells[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
          const int k = palette.count < 2 ? 0 : ditherNearestIndex(palette, c.x, c.y, c.z);
          const float r = palette.colours[k][0], g = palette.colours[k][1], b = palette.colours[k][2];
          // Bins are matched by colour, not index, so repeated palette entries count as one. Exact
          // float comparison works because the values are copied from the palette unchanged.
          auto it = std::find_if(bins.begin(), bins.end(),
                                 [&](const Bin& e) { return e.r == r && e.g == g && e.b == b; });
          if (it == bins.end())
            bins.push_back({r, g, b, 1});
          else
            ++it->count;
        }
      }
      // Stable, so colours with equal counts keep the order in which the block's scan first met
      // them.
      std::stable_sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.count > b.count; });
      const Bin first = bins[0];
      // A block with a single colour uses it for both roles.
      const Bin second = bins.size() > 1 ? bins[1] : bins[0];
      Bin dark = first, light = second;
      if (ditherLuma(first.r, first.g, first.b) > ditherLuma(second.r, second.g, second.b)) std::swap(dark, light);
      const float dl = ditherLuma(dark.r, dark.g, dark.b);
      const float span = ditherLuma(light.r, light.g, light.b) - dl;
      for (int y = by; y < yEnd; ++y) {
        for (int x = bx; x < xEnd; ++x) {
          const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
          // Where the cell lies between the two lumas: with 0.2 and 0.8, a cell at 0.35 gives
          // 0.25, so at strength 1 it turns light when the threshold is above 0.25. Colours of
          // nearly equal luma get 0.5, which avoids dividing by almost zero.
          const float t = span <= 0.0001f ? 0.5f : (lumaOf(cells[at]) - dl) / span;
          // Uses grid coordinates, not block ones, so the pattern runs on unbroken across block
          // edges.
          const float thr = ditherThreshold(p, x, y);
          const Bin& pick = thr * strength + t > 0.5f ? light : dark;
          out[at] = f4(pick.r, pick.g, pick.b, 1.0f);
        }
      }
    }
  }
  return out;
}

}  // namespace sfx

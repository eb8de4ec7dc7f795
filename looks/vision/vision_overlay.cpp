/*
 * Turns boxes, markers and links into kernel launches on one shared overlay buffer, and picks the
 * colour an element takes. The draw functions work out the pixel box their element can touch,
 * return early when it is empty, and otherwise launch a kernel over just that box. Frames and
 * links are built partly or wholly from drawSegment, so one element can cost several launches.
 * linkPairs only chooses index pairs on the host; drawLinks then drops some by hash, bends the
 * rest and draws them. No sync is issued here, so the overlay must stay alive until the caller
 * syncs.
 */
#include "looks/vision/vision_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <tuple>

#include "engine/kernels/draw.h"
#include "looks/vision/vision_kernels.h"

namespace sfx {

namespace {

// A pixel bound from a float, held well inside int range (NaN gives lo).
int boundFloor(float v, int lo, int hi) {
  // The negated test is what catches NaN, since comparisons with NaN are false. Only values inside
  // [lo, hi) reach the cast, which would be undefined for a float outside int range.
  if (!(v >= static_cast<float>(lo))) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(std::floor(v));
}
int boundCeil(float v, int lo, int hi) {
  if (!(v >= static_cast<float>(lo))) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<int>(std::ceil(v));
}

// The clipped pixel box [x0, x1) x [y0, y1) around a float extent grown by margin.
struct PixBox {
  int x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};
// With W 100, minX 10.4, maxX 20.2 and margin 3, x0 is floor(7.4) = 7 and x1 is ceil(23.2) = 24.
// An extent wholly left of the frame gives x1 <= 0 against x0 = 0, so the box is empty.
PixBox clipBox(const TraceCanvas& cv, float minX, float minY, float maxX, float maxY, float margin) {
  PixBox b;
  b.x0 = std::max(0, boundFloor(minX - margin, -1, cv.W));
  b.x1 = std::min(cv.W, boundCeil(maxX + margin, -1, cv.W));
  b.y0 = std::max(0, boundFloor(minY - margin, -1, cv.H));
  b.y1 = std::min(cv.H, boundCeil(maxY + margin, -1, cv.H));
  return b;
}

}  // namespace

F4 pickColour(const TraceColours& c, int32_t rank, uint32_t id, float x, bool enabled) {
  if (!enabled || c.mode == 0) return c.table[0];
  int64_t k = 0;
  switch (c.mode) {
    case 1: k = rank; break;
    case 2: k = id; break;
    case 3: {
      // Moves one table entry on for each 6 units of time: id 3 at time 14 gives 3 + 2 = 5, which
      // wraps to entry 0. The clamp keeps the later cast to int64_t defined.
      const double steps = std::isfinite(c.time) ? std::trunc(std::clamp(c.time / 6.0, -1e12, 1e12)) : 0.0;
      k = static_cast<int64_t>(id) + static_cast<int64_t>(steps);
      break;
    }
    case 4: {
      // The frame number is part of the hash input, so an element is re-rolled each frame but
      // repeats for the same id, frame and seed. A fraction of exactly 1.0 gives k = 5, which the
      // final wrap turns into 0.
      const uint32_t h = traceMix(id, c.seed + static_cast<uint32_t>(c.frame));
      k = static_cast<int64_t>(static_cast<float>(h & 0xffffffu) / 16777215.0f * 5.0f);
      break;
    }
    default: {
      // Splits the width into five equal bands, so x at half the width gives 2.5 and entry 2.
      const float u = c.width > 0.0f ? x / c.width * 5.0f : 0.0f;
      k = std::isfinite(u) ? static_cast<int64_t>(std::clamp(u, -1e9f, 1e9f)) : 0;
      break;
    }
  }
  // The remainder of a negative k is negative in C++, so 5 is added before the second modulo: k =
  // -1 becomes 4.
  return c.table[((k % 5) + 5) % 5];
}

void drawSegment(const TraceCanvas& cv, float ax, float ay, float bx, float by, float width, const F4& colour,
                 float dashOn, float dashOff, float dashPhase) {
  // The margin leaves room for the thickness. Without it a horizontal segment at y = 10 would
  // floor and ceil to the same row and give an empty box.
  const PixBox box = clipBox(cv, std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by), width + 2.0f);
  if (box.empty()) return;
  TlineBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = box.x1 - box.x0;
  b.height = box.y1 - box.y0;
  b.overlay = cv.overlay;
  b.overlayW = cv.W;
  b.overlayH = cv.H;
  // The launch is only as large as the box, so the box origin has to travel with it to place the
  // result in the overlay.
  b.boxX = box.x0;
  b.boxY = box.y0;
  b.ax = ax;
  b.ay = ay;
  b.bx = bx;
  b.by = by;
  b.thickness = width;
  b.red = colour.x;
  b.green = colour.y;
  b.blue = colour.z;
  b.intensity = colour.w;
  b.dashOn = dashOn;
  b.dashOff = dashOff;
  b.dashPhase = dashPhase;
  cv.ctx->backend->launch("k_tline", &b, sizeof b, b.width, b.height);
}

// Works from the centre and half extents. A box 10..30 by 10..20 with pad 2 gets half extents 12
// and 7; square raises both to 12, giving 8..32 by 3..27.
TraceRect frameRect(const TraceBox& b, float pad, float fixed, bool square) {
  const float cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
  float hx, hy;
  // A positive fixed is the full side length and overrides both pad and square.
  if (fixed > 0.0f) {
    hx = hy = fixed * 0.5f;
  } else {
    // The floor of 1 keeps a negative pad or a zero-size box from turning the rectangle inside
    // out.
    hx = std::max(1.0f, (b.x1 - b.x0) * 0.5f + pad);
    hy = std::max(1.0f, (b.y1 - b.y0) * 0.5f + pad);
    if (square) hx = hy = std::max(hx, hy);
  }
  return TraceRect{cx - hx, cy - hy, cx + hx, cy + hy};
}

void drawFrame(const TraceCanvas& cv, const TraceRect& r, const TraceFrameStyle& st, const F4& colour) {
  const float t = st.lineWidth;
  const PixBox box = clipBox(cv, r.x0, r.y0, r.x1, r.y1, t + 2.0f);
  if (box.empty()) return;
  const float w = r.x1 - r.x0, h = r.y1 - r.y0;
  const float cx = (r.x0 + r.x1) * 0.5f, cy = (r.y0 + r.y1) * 0.5f;
  const auto seg = [&](float ax, float ay, float bx, float by, bool dashed) {
    drawSegment(cv, ax, ay, bx, by, t, colour, dashed ? st.dashOn : 0.0f, dashed ? st.dashOff : 0.0f, 0.0f);
  };
  switch (st.style) {
    case 1: {  // Corners
      // A quarter of the shorter side: two arms on one side cover at most half of it, so they
      // never meet.
      const float L = 0.25f * std::min(w, h);
      seg(r.x0, r.y0, r.x0 + L, r.y0, true);
      seg(r.x0, r.y0, r.x0, r.y0 + L, true);
      seg(r.x1, r.y0, r.x1 - L, r.y0, true);
      seg(r.x1, r.y0, r.x1, r.y0 + L, true);
      seg(r.x0, r.y1, r.x0 + L, r.y1, true);
      seg(r.x0, r.y1, r.x0, r.y1 - L, true);
      seg(r.x1, r.y1, r.x1 - L, r.y1, true);
      seg(r.x1, r.y1, r.x1, r.y1 - L, true);
      return;
    }
    case 2: {  // Brackets
      seg(r.x0, r.y0, r.x0, r.y1, true);
      seg(r.x1, r.y0, r.x1, r.y1, true);
      // The side lines follow the dash setting but these arms are solid. A 100 by 100 frame takes
      // min(30, 18) = 18.
      const float L = std::min(0.3f * h, 0.18f * w);
      seg(r.x0, r.y0, r.x0 + L, r.y0, false);
      seg(r.x0, r.y1, r.x0 + L, r.y1, false);
      seg(r.x1, r.y0, r.x1 - L, r.y0, false);
      seg(r.x1, r.y1, r.x1 - L, r.y1, false);
      return;
    }
    case 5: {  // Circle
      TringBlock b;
      std::memset(&b, 0, sizeof b);
      b.width = box.x1 - box.x0;
      b.height = box.y1 - box.y0;
      b.overlay = cv.overlay;
      b.overlayW = cv.W;
      b.overlayH = cv.H;
      b.boxX = box.x0;
      b.boxY = box.y0;
      b.cx = cx;
      b.cy = cy;
      // Separate radii mean that a rectangle which is not square gives an ellipse touching all
      // four sides.
      b.rx = w * 0.5f;
      b.ry = h * 0.5f;
      b.lineWidth = t;
      b.fill = 0.0f;
      b.red = colour.x;
      b.green = colour.y;
      b.blue = colour.z;
      b.intensity = colour.w;
      b.dashOn = st.dashOn;
      b.dashOff = st.dashOff;
      cv.ctx->backend->launch("k_tring", &b, sizeof b, b.width, b.height);
      return;
    }
    default: {  // Outline, Outline + fill, Target
      TrectBlock b;
      std::memset(&b, 0, sizeof b);
      b.width = box.x1 - box.x0;
      b.height = box.y1 - box.y0;
      b.overlay = cv.overlay;
      b.overlayW = cv.W;
      b.overlayH = cv.H;
      b.boxX = box.x0;
      b.boxY = box.y0;
      b.x0 = r.x0;
      b.y0 = r.y0;
      b.x1 = r.x1;
      b.y1 = r.y1;
      // A cornerRadius of 0.5 on an 80 by 40 frame gives 0.5 * 40 * 0.5 = 10 pixels.
      b.radius = st.cornerRadius * std::min(w, h) * 0.5f;
      b.lineWidth = t;
      b.fill = st.style == 3 ? st.fill : 0.0f;
      b.red = colour.x;
      b.green = colour.y;
      b.blue = colour.z;
      b.intensity = colour.w;
      b.dashOn = st.dashOn;
      b.dashOff = st.dashOff;
      cv.ctx->backend->launch("k_trect", &b, sizeof b, b.width, b.height);
      // Adds a tick inward from the middle of each side and a small cross at the centre, solid
      // even when the outline is dashed.
      if (st.style == 4) {
        const float L = 0.18f * std::min(w, h);
        seg(r.x0, cy, r.x0 + L, cy, false);
        seg(r.x1 - L, cy, r.x1, cy, false);
        seg(cx, r.y0, cx, r.y0 + L, false);
        seg(cx, r.y1 - L, cx, r.y1, false);
        seg(cx - L * 0.5f, cy, cx + L * 0.5f, cy, false);
        seg(cx, cy - L * 0.5f, cx, cy + L * 0.5f, false);
      }
      return;
    }
  }
}

void drawMarker(const TraceCanvas& cv, float x, float y, float size, float lineWidth, int32_t shape,
                const F4& colour) {
  // The extent is a single point, so the margin alone sets the box: size 10 and line width 2 reach
  // 18 + 2 + 2 = 22 pixels each way.
  const PixBox box = clipBox(cv, x, y, x, y, 1.8f * size + lineWidth + 2.0f);
  if (box.empty()) return;
  TmarkBlock b;
  std::memset(&b, 0, sizeof b);
  b.width = box.x1 - box.x0;
  b.height = box.y1 - box.y0;
  b.overlay = cv.overlay;
  b.overlayW = cv.W;
  b.overlayH = cv.H;
  b.boxX = box.x0;
  b.boxY = box.y0;
  b.x = x;
  b.y = y;
  b.size = size;
  b.lineWidth = std::max(0.8f, 0.8f * lineWidth);
  b.shape = static_cast<uint32_t>(shape);
  b.red = colour.x;
  b.green = colour.y;
  b.blue = colour.z;
  b.intensity = colour.w;
  cv.ctx->backend->launch("k_tmark", &b, sizeof b, b.width, b.height);
}

std::vector<std::pair<int32_t, int32_t>> linkPairs(const std::vector<LinkItem>& items, LinkPattern pattern,
                                                   int neighbours, float meshReach) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  const int32_t c = static_cast<int32_t>(items.size());
  const auto dist = [&](int32_t i, int32_t j) {
    const float dx = items[static_cast<size_t>(j)].x - items[static_cast<size_t>(i)].x;
    const float dy = items[static_cast<size_t>(j)].y - items[static_cast<size_t>(i)].y;
    return std::sqrt(dx * dx + dy * dy);
  };
  switch (pattern) {
    case LinkPattern::Chain:
      // Testing i + 1 < c gives no pairs for zero or one item.
      for (int32_t i = 0; i + 1 < c; ++i) pairs.emplace_back(i, i + 1);
      break;
    case LinkPattern::Nearest: {
      const int K = std::clamp(neighbours, 1, 6);
      std::vector<int32_t> order;
      for (int32_t i = 0; i < c; ++i) {
        // Every other item by distance, ties by index: an item is never its own neighbour, also
        // when two items lie on one spot.
        order.clear();
        for (int32_t j = 0; j < c; ++j)
          if (j != i) order.push_back(j);
        // Indexed by item number, not by place in order, so the comparator can look distances up
        // while order is being rearranged.
        std::vector<float> d(static_cast<size_t>(c));
        for (int32_t j : order) d[static_cast<size_t>(j)] = dist(i, j);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return d[static_cast<size_t>(a)] < d[static_cast<size_t>(b)]; });
        const size_t take = std::min<size_t>(static_cast<size_t>(K), order.size());
        for (size_t p = 0; p < take; ++p) {
          const int32_t j = order[p];
          // Links have no direction, so a pair already stored as (j, i) is skipped. That can only
          // have happened for j < i, as larger items have not had their turn yet, so the search is
          // left out for them.
          if (j <= i && std::find(pairs.begin(), pairs.end(), std::make_pair(j, i)) != pairs.end()) continue;
          pairs.emplace_back(i, j);
        }
      }
      break;
    }
    case LinkPattern::Hub:
      // Item 0 is the hub, so the order in which the caller fills items decides the centre.
      for (int32_t i = 1; i < c; ++i) pairs.emplace_back(0, i);
      break;
    case LinkPattern::Mesh:
      for (int32_t i = 0; i < c; ++i)
        for (int32_t j = i + 1; j < c; ++j)
          if (dist(i, j) < meshReach) pairs.emplace_back(i, j);
      break;
    case LinkPattern::FarPairs: {
      std::vector<std::tuple<float, int32_t, int32_t>> keys;
      // There are c * (c - 1) / 2 pairs; the max keeps the count from going negative for an empty
      // list.
      keys.reserve(static_cast<size_t>(c) * static_cast<size_t>(std::max(c - 1, 0)) / 2);
      // Distances are negated so that an ascending sort puts the longest pair first, with ties
      // going to the lower indices.
      for (int32_t i = 0; i < c; ++i)
        for (int32_t j = i + 1; j < c; ++j) keys.emplace_back(-dist(i, j), i, j);
      std::sort(keys.begin(), keys.end());
      std::vector<int> uses(static_cast<size_t>(c), 0);
      for (const auto& [negD, i, j] : keys) {
        (void)negD;
        if (static_cast<int32_t>(pairs.size()) >= c) break;
        // Each item may end at most two links, which spreads the long links over the items instead
        // of piling them on one outlier.
        if (uses[static_cast<size_t>(i)] > 1 || uses[static_cast<size_t>(j)] > 1) continue;
        ++uses[static_cast<size_t>(i)];
        ++uses[static_cast<size_t>(j)];
        pairs.emplace_back(i, j);
      }
      break;
    }
    default:
      break;
  }
  return pairs;
}

void drawLinks(const TraceCanvas& cv, const std::vector<LinkItem>& items,
               const std::vector<std::pair<int32_t, int32_t>>& pairs, const TraceLinkStyle& st,
               const TraceColours& colours) {
  // The cut comes before the share test, so pairs dropped by share still use up places among the
  // 150.
  const size_t count = std::min<size_t>(pairs.size(), 150);
  for (size_t p = 0; p < count; ++p) {
    const auto [i, j] = pairs[p];
    if (i < 0 || j < 0 || static_cast<size_t>(i) >= items.size() || static_cast<size_t>(j) >= items.size()) continue;
    const LinkItem& A = items[static_cast<size_t>(i)];
    const LinkItem& B = items[static_cast<size_t>(j)];
    const uint32_t a = static_cast<uint32_t>(A.id), b = static_cast<uint32_t>(B.id);
    // Built from the two ids and the seed but not the frame, so a link stays kept or dropped for
    // as long as its ends keep their ids. A share of 1 keeps every link, as the fraction never
    // exceeds 1.
    const uint32_t h = traceMix(a * 131u + b, st.seed + 9u);
    if (static_cast<float>(h & 0xffffffu) / 16777215.0f > st.share) continue;
    const F4 colour = colours.mode == 0 ? colours.table[0] : pickColour(colours, i, a, A.x, true);
    float cb = st.curvature;
    if (st.bothWays && (traceMix(a, b) & 1u)) cb = -cb;
    // Control point of a quadratic curve: the midpoint pushed sideways by cb times half the
    // length. For (0,0) to (100,0) and cb 0.4 it is (50, 20), and the curve itself passes through
    // (50, 10).
    const float mx = (A.x + B.x) * 0.5f - cb * (B.y - A.y) * 0.5f;
    const float my = (A.y + B.y) * 0.5f + cb * (B.x - A.x) * 0.5f;
    int m = 1;
    if (std::fabs(cb) > 0.01f) {
      const float len = std::sqrt((B.x - A.x) * (B.x - A.x) + (B.y - A.y) * (B.y - A.y));
      // Longer and more bent links get more pieces: length 400, bend 0.5 and scale 1 give 400 * 1
      // / 40 = 10. Nearly straight links skip this and stay one segment.
      const float steps = len * (std::fabs(cb) + 0.5f) / (40.0f * cv.scale);
      m = std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 4.0f, 20.0f)) : 4;
    }
    float px = A.x, py = A.y, phase = 0.0f;
    for (int s = 1; s <= m; ++s) {
      const float u = static_cast<float>(s) / static_cast<float>(m);
      const float w0 = (1.0f - u) * (1.0f - u), w1 = 2.0f * u * (1.0f - u), w2 = u * u;
      const float qx = w0 * A.x + w1 * mx + w2 * B.x;
      const float qy = w0 * A.y + w1 * my + w2 * B.y;
      drawSegment(cv, px, py, qx, qy, st.width, colour, st.dash, st.dash, phase);
      // Carries the length drawn so far into the next piece, so dashes run on across the joints
      // instead of restarting.
      phase += std::sqrt((qx - px) * (qx - px) + (qy - py) * (qy - py));
      px = qx;
      py = qy;
    }
  }
}

}  // namespace sfx

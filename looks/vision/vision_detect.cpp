#include "looks/vision/vision_detect.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/param_read.h"
#include "looks/vision/vision_look.h"
#include "looks/vision/vision_tables.h"

namespace sfx {

using namespace trace;

namespace {

// The bounds start inside out, so the first cell added sets all four through min and max.
struct Region {
  int32_t minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  int32_t count = 0;
  double sum = 0.0;
};

// Root of a label, pointing each visited entry at its grandparent on the way.
struct RootOf {
  std::vector<int32_t>& parent;
  int32_t operator()(int32_t a) const {
    while (parent[static_cast<size_t>(a)] != a) {
      // Skipping to the grandparent shortens the chain for later lookups: with 5 -> 3 -> 1,
      // looking up 5 leaves it pointing straight at 1.
      const int32_t up = parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
      parent[static_cast<size_t>(a)] = up;
      a = up;
    }
    return a;
  }
};

// Sets a cell when any cell within r along one direction is set (cells past the grid are unset).
std::vector<uint8_t> dilate(const std::vector<uint8_t>& in, int aw, int ah, int r, bool alongRows) {
  std::vector<uint8_t> out(in.size(), 0);
  const int lines = alongRows ? ah : aw, len = alongRows ? aw : ah;
  const auto at = [&](int line, int i) {
    return alongRows ? static_cast<size_t>(line) * aw + i : static_cast<size_t>(i) * aw + line;
  };
  for (int line = 0; line < lines; ++line) {
    // Running count of set cells in the window [i - r, i + r].
    int inWindow = 0;
    // Loads the first r cells; the loop adds cell i + r before each test. With r = 2, cell 2 joins
    // at i = 0 and cell 0 leaves at i = 3, so the cost does not grow with r.
    for (int i = 0; i < std::min(r, len); ++i) inWindow += in[at(line, i)];
    for (int i = 0; i < len; ++i) {
      if (i + r < len) inWindow += in[at(line, i + r)];
      if (i - r - 1 >= 0) inWindow -= in[at(line, i - r - 1)];
      out[at(line, i)] = inWindow > 0 ? 1 : 0;
    }
  }
  return out;
}

}  // namespace

// A detail of 320 for 1920 x 1080 gives 320 x 180. A non-finite detail counts as 320, and a frame
// without size gets 16 rows.
TraceGrid traceGrid(double analysisDetail, int W, int H) {
  TraceGrid g;
  const double d = std::isfinite(analysisDetail) ? analysisDetail : 320.0;
  g.aw = static_cast<int32_t>(std::clamp(std::round(d), 64.0, 640.0));
  const double rows = W > 0 && H > 0 ? std::round(static_cast<double>(g.aw) * H / W) : 16.0;
  g.ah = static_cast<int32_t>(std::clamp(rows, 16.0, 640.0));
  return g;
}

std::vector<TraceBox> detect(const std::vector<F4>& score, int aw, int ah, const Params& params, float W, float H) {
  std::vector<TraceBox> boxes;
  if (aw < 1 || ah < 1 || score.size() < static_cast<size_t>(aw) * static_cast<size_t>(ah)) return boxes;
  const ParamReader rd(traceLook(), params);
  const size_t N = static_cast<size_t>(aw) * static_cast<size_t>(ah);
  const auto val = [&](size_t i) {
    const float v = score[i].x;
    return v == v ? v : 0.0f;  // a NaN score never passes
  };

  float T = static_cast<float>(rd.bounded(threshold));
  if (rd.flag(adaptive)) {
    // In adaptive mode the threshold sets the share of cells to keep. At T = 0.5 that share is 0.5
    // * 0.07 + 0.004 = 3.9%, so the level is the score at the 96.1% rank.
    const float q = 1.0f - ((1.0f - T) * 0.07f + 0.004f);
    const float kf = q * static_cast<float>(N);
    size_t k = kf < 1.0f ? 0 : std::min(static_cast<size_t>(kf), N - 1);
    std::vector<float> xs(N);
    for (size_t i = 0; i < N; ++i) xs[i] = val(i);
    // Reorders its input, hence the copy in xs; the map itself must keep its layout.
    std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(k), xs.end());
    // The floor stops a nearly empty map from passing cells on tiny scores.
    T = std::max(xs[k], 0.02f);
  }

  // Scores saturate at 1: on a busy picture more cells than the level keeps may sit there, and
  // no cell can lie above a level of 1, so at that level the cells that reach it pass.
  const bool atTop = T >= 1.0f;
  std::vector<uint8_t> mask(N);
  for (size_t i = 0; i < N; ++i) mask[i] = (atTop ? val(i) >= T : val(i) > T) ? 1 : 0;
  std::vector<uint8_t> merged = mask;
  const int r = std::clamp(rd.whole(mergeNearby), 0, 8);
  // Two one-dimensional passes make a square of reach r. Regions with up to 2r empty cells between
  // them now touch: with r = 1, cells 0 and 3 grow to 0-1 and 2-3.
  if (r > 0) merged = dilate(dilate(mask, aw, ah, r, true), aw, ah, r, false);

  std::vector<int32_t> label(N, -1);
  std::vector<int32_t> parent;
  const RootOf root{parent};
  for (int y = 0; y < ah; ++y)
    for (int x = 0; x < aw; ++x) {
      const size_t i = static_cast<size_t>(y) * aw + x;
      if (!merged[i]) continue;
      const int32_t left = x > 0 ? label[i - 1] : -1;
      const int32_t up = y > 0 ? label[i - static_cast<size_t>(aw)] : -1;
      if (left < 0 && up < 0) {
        label[i] = static_cast<int32_t>(parent.size());
        parent.push_back(label[i]);
      } else if (left < 0 || up < 0) {
        label[i] = left >= 0 ? left : up;
      } else {
        // The lower root wins, so a region's final root is its smallest label, and the map below
        // lists regions in the order the scan first met them.
        const int32_t a = root(left), b = root(up);
        const int32_t lo = std::min(a, b), hi = std::max(a, b);
        label[i] = lo;
        parent[static_cast<size_t>(hi)] = lo;
      }
    }

  std::map<int32_t, Region> regions;
  for (int y = 0; y < ah; ++y)
    for (int x = 0; x < aw; ++x) {
      const size_t i = static_cast<size_t>(y) * aw + x;
      // Only cells that passed the threshold count. The widened mask joins regions but adds
      // nothing to their bounds, count or sum.
      if (!mask[i] || label[i] < 0) continue;
      Region& g = regions[root(label[i])];
      g.minX = std::min(g.minX, x);
      g.minY = std::min(g.minY, y);
      g.maxX = std::max(g.maxX, x);
      g.maxY = std::max(g.maxY, y);
      g.count += 1;
      g.sum += static_cast<double>(val(i));
    }

  // Both limits are fractions of the frame width, even when the height of a box is the longer
  // side.
  const float minSize = static_cast<float>(rd.bounded(minBlob)) * W;
  const float L = static_cast<float>(rd.bounded(maxBlob)) * W;
  const int oversized = rd.whole(largeBlobs);
  const float fw = static_cast<float>(aw), fh = static_cast<float>(ah);
  for (const auto& [key, g] : regions) {
    (void)key;
    TraceBox b;
    // With cells 6 pixels wide, columns 10 to 12 become 60 to 78; the + 1 makes the far edge
    // exclusive.
    b.x0 = static_cast<float>(g.minX) * W / fw;
    b.y0 = static_cast<float>(g.minY) * H / fh;
    b.x1 = static_cast<float>(g.maxX + 1) * W / fw;
    b.y1 = static_cast<float>(g.maxY + 1) * H / fh;
    // A sum, so a large faint shape can outrank a small strong one; conf holds the mean.
    b.score = static_cast<float>(g.sum);
    b.conf = static_cast<float>(g.sum / std::max(1, g.count));
    const float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    const float size = std::max(bw, bh);
    if (size < minSize) continue;
    if (size > L && oversized != 2) {
      // 0 drops an oversized region, 2 keeps it whole, and other values split it: 900 pixels with
      // L = 400 make three tiles of 300.
      if (oversized == 0) continue;
      // Tiles of at most L on a side (a region can be no larger than the frame, so few).
      const int rows = std::max(1, static_cast<int>(std::ceil(bh / L)));
      const int cols = std::max(1, static_cast<int>(std::ceil(bw / L)));
      const float tw = bw / static_cast<float>(cols), th = bh / static_cast<float>(rows);
      // The sum is shared out evenly, so tiles rank below an unsplit region of equal sum; conf is
      // copied unchanged.
      const float each = static_cast<float>(g.sum / (static_cast<double>(rows) * cols));
      for (int ty = 0; ty < rows; ++ty)
        for (int tx = 0; tx < cols; ++tx) {
          TraceBox t = b;
          t.x0 = b.x0 + tw * static_cast<float>(tx);
          t.y0 = b.y0 + th * static_cast<float>(ty);
          // The last tile takes the region's own edge, so rounding leaves no gap.
          t.x1 = tx + 1 == cols ? b.x1 : b.x0 + tw * static_cast<float>(tx + 1);
          t.y1 = ty + 1 == rows ? b.y1 : b.y0 + th * static_cast<float>(ty + 1);
          t.score = each;
          boxes.push_back(t);
        }
      continue;
    }
    boxes.push_back(b);
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const TraceBox& a, const TraceBox& b) { return a.score > b.score; });
  return boxes;
}

namespace {

// Equally strong markers are kept in an order that spreads them over the frame. The frame is cut
// into 8 x 8 parts; the markers of one part are taken in a hashed order of their cells, and the
// parts take turns: first one marker from every part, then a second one, and so on. The parts
// take their turn in the order of their column and row interleaved bit by bit and read backwards
// (the first four in four quarters of the frame, the first sixteen in sixteen parts), so any cut
// keeps markers all over the frame. The order depends only on the cells.
constexpr int kSpreadParts = 8;

int spreadTurn(int part) {
  const int px = part % kSpreadParts, py = part / kSpreadParts;
  int morton = 0;
  for (int b = 0; b < 3; ++b) morton |= ((px >> b) & 1) << (2 * b) | ((py >> b) & 1) << (2 * b + 1);
  int turn = 0;
  for (int b = 0; b < 6; ++b) turn |= ((morton >> b) & 1) << (5 - b);
  return turn;
}

uint32_t cellHash(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9e3779b1u ^ (static_cast<uint32_t>(y) + 0x7f4a7c15u);
  h ^= h >> 15;
  h *= 0x85ebca77u;
  h ^= h >> 13;
  return h;
}

struct SpreadKey {
  int part = 0;
  int round = 0;  // how many markers of the same strength and part come before this one
  uint32_t hash = 0;
};

}  // namespace

std::vector<TraceMarker> findMarkers(const std::vector<F4>& score, int aw, int ah, bool cornerMode, int maxCount,
                                     float W, float H, const std::vector<TraceBox>& boxes, bool insideOnly) {
  std::vector<TraceMarker> out;
  std::vector<SpreadKey> keys;  // the tie order of each marker (see spreadTurn)
  if (maxCount < 1 || aw < 5 || ah < 5 || score.size() < static_cast<size_t>(aw) * static_cast<size_t>(ah))
    return out;
  const auto v = [&](int x, int y) {
    const F4& c = score[static_cast<size_t>(y) * aw + x];
    const float r = cornerMode ? c.y : (c.x + c.y) * 0.5f;
    return r == r ? r : 0.0f;
  };
  for (int y = 2; y <= ah - 3; ++y)
    for (int x = 2; x <= aw - 3; ++x) {
      const float c = v(x, y);
      if (!(c >= 0.12f)) continue;
      bool peak = true;
      for (int j = -2; j <= 2 && peak; ++j)
        for (int i = -2; i <= 2; ++i)
          if ((i || j) && v(x + i, y + j) > c) {
            peak = false;
            break;
          }
      if (!peak) continue;
      TraceMarker m;
      m.x = W / static_cast<float>(aw) * (static_cast<float>(x) + 0.5f);
      m.y = H / static_cast<float>(ah) * (static_cast<float>(y) + 0.5f);
      m.strength = c;
      if (insideOnly) {
        bool in = false;
        for (const TraceBox& b : boxes)
          if (b.x0 <= m.x && m.x < b.x1 && b.y0 <= m.y && m.y < b.y1) {
            in = true;
            break;
          }
        if (!in) continue;
      }
      out.push_back(m);
      SpreadKey k;
      k.part = (y * kSpreadParts / ah) * kSpreadParts + x * kSpreadParts / aw;
      k.hash = cellHash(x, y);
      keys.push_back(k);
    }
  // Strongest first; equal strengths by turns over the parts of the frame.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto byPart = [&](size_t a, size_t b) {
    if (out[a].strength != out[b].strength) return out[a].strength > out[b].strength;
    if (keys[a].part != keys[b].part) return keys[a].part < keys[b].part;
    if (keys[a].hash != keys[b].hash) return keys[a].hash < keys[b].hash;
    return a < b;
  };
  std::sort(order.begin(), order.end(), byPart);
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t a = order[i - 1], b = order[i];
    if (out[a].strength == out[b].strength && keys[a].part == keys[b].part) keys[b].round = keys[a].round + 1;
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (out[a].strength != out[b].strength) return out[a].strength > out[b].strength;
    if (keys[a].round != keys[b].round) return keys[a].round < keys[b].round;
    const int ta = spreadTurn(keys[a].part), tb = spreadTurn(keys[b].part);
    if (ta != tb) return ta < tb;
    return byPart(a, b);
  });
  const size_t n = std::min(order.size(), static_cast<size_t>(maxCount));
  std::vector<TraceMarker> kept(n);
  for (size_t i = 0; i < n; ++i) kept[i] = out[order[i]];
  return kept;
}

}  // namespace sfx

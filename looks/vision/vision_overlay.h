// VISION's overlay elements: the colour an element takes, frames around the boxes, markers,
// and the connection lines between them. Every element is one or more kernels launched over its
// own clipped box of the overlay; they combine by per-channel maximum.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/ctx.h"
#include "engine/hd.h"
#include "looks/vision/vision_detect.h"

namespace sfx {

// a * 0x9e3779b1 XOR (b + 0x9e3779b9 + (a << 6) + (a >> 2)), then xor-shift 15, multiply by
// 0x85ebca77, xor-shift 13: the one small mix behind ids, colour picks, shares, bends and tags.
inline uint32_t traceMix(uint32_t a, uint32_t b) {
  uint32_t h = (a * 0x9e3779b1u) ^ (b + 0x9e3779b9u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x85ebca77u;
  h ^= h >> 13;
  return h;
}

// What an element's colour depends on beyond its own rank, id and position.
struct TraceColours {
  int32_t mode = 0;  // index of "palette"
  F4 table[5] = {};
  double time = 0.0;
  int64_t frame = 0;
  uint32_t seed = 0;
  float width = 1.0f;
};

F4 pickColour(const TraceColours& c, int32_t rank, uint32_t id, float x, bool enabled);

// Where the overlay elements go and how they look, for one render.
struct TraceCanvas {
  Ctx* ctx = nullptr;
  F4* overlay = nullptr;
  int32_t W = 0, H = 0;
  float scale = 1.0f;
};

// One straight segment with k_tline over its clipped box; nothing when the box is empty.
void drawSegment(const TraceCanvas& cv, float ax, float ay, float bx, float by, float width, const F4& colour,
                 float dashOn, float dashOff, float dashPhase);

// The frame rectangle of a box: padded, squared or of fixed size, as the frames draw it.
struct TraceRect {
  float x0, y0, x1, y1;
};
TraceRect frameRect(const TraceBox& b, float pad, float fixed, bool square);

struct TraceFrameStyle {
  int32_t style = 0;  // index of "boxStyle"
  float lineWidth = 1.0f;
  float cornerRadius = 0.0f;  // share of half the shorter side
  float fill = 0.0f;
  float dashOn = 0.0f, dashOff = 0.0f;
};
void drawFrame(const TraceCanvas& cv, const TraceRect& r, const TraceFrameStyle& st, const F4& colour);

void drawMarker(const TraceCanvas& cv, float x, float y, float size, float lineWidth, int32_t shape,
                const F4& colour);

// A link end: position in processing pixels and the id of what it stands for.
struct LinkItem {
  float x, y;
  int32_t id;
};
enum class LinkPattern : int32_t { None = 0, Chain, Nearest, Hub, Mesh, FarPairs };
// The pairs of item indices a pattern joins, in drawing order (not yet cut to the first 150).
std::vector<std::pair<int32_t, int32_t>> linkPairs(const std::vector<LinkItem>& items, LinkPattern pattern,
                                                   int neighbours, float meshReach);

struct TraceLinkStyle {
  float width = 1.0f;
  float dash = 0.0f;  // on and off length; 0 for solid
  float curvature = 0.0f;
  bool bothWays = false;
  float share = 1.0f;
  uint32_t seed = 0;
};
// Draws the pairs (at most the first 150): kept by their share, bent, cut into steps.
void drawLinks(const TraceCanvas& cv, const std::vector<LinkItem>& items,
               const std::vector<std::pair<int32_t, int32_t>>& pairs, const TraceLinkStyle& st,
               const TraceColours& colours);

}  // namespace sfx

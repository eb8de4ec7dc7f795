// VISION's host-side searches over the score map that k_tscore leaves on the analysis grid:
// detect turns it into ranked boxes, findMarkers into point markers at local peaks.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/ctx.h"
#include "engine/hd.h"

namespace sfx {

// One found shape: its box in processing pixels (x1, y1 exclusive), the sum and the mean of its
// cells' scores, and its tracking id (0 until the render gives it one).
struct TraceBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float score = 0;
  float conf = 0;
  int32_t id = 0;
};

struct TraceMarker {
  float x = 0, y = 0;
  float strength = 0;
};

// Analysis grid for a processing size: "analysisDetail" columns (64..640) and the rows that keep
// the frame's shape, at least 16 and at most 640.
struct TraceGrid {
  int32_t aw = 64, ah = 16;
};
TraceGrid traceGrid(double analysisDetail, int W, int H);

// Boxes from the score map (aw x ah, row 0 at the top; x the search score), sorted by
// descending score (equal scores keep the order of their regions), every id 0. Reads
// "threshold", "adaptive", "mergeNearby", "minBlob", "maxBlob" and "largeBlobs".
std::vector<TraceBox> detect(const std::vector<F4>& score, int aw, int ah, const Params& params, float W, float H);

// Local peaks of the score map (the edge strength in corner mode, else the mean of score and
// edge) of at least 0.12, away from the two outermost rows and columns, strongest first, at most
// maxCount; with insideOnly only those inside one of the boxes. Equal strengths come in an order
// that spreads them over the frame (the parts of an 8 x 8 grid take turns), so a cut among many
// equal peaks keeps markers all over the frame; the order depends only on the cells.
std::vector<TraceMarker> findMarkers(const std::vector<F4>& score, int aw, int ah, bool cornerMode, int maxCount,
                                     float W, float H, const std::vector<TraceBox>& boxes, bool insideOnly);

}  // namespace sfx

/*
 * Runs one render of the look: it scores the source frame on an analysis grid, brings the scores
 * to the host, finds and tracks boxes there, then queues the grade, overlay, glow, composite and
 * tags. TraceState, kept in a state map under kTraceStateKey, carries box history and the next
 * free id between renders, and is emptied when traceSignature changes. Step order matters: ids
 * must be assigned before colours and tags use them, and the tags go onto the finished composite.
 * Buffers taken on the way are held until the final sync, also when an exception is thrown.
 */
#include "looks/vision/vision_render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/param_read.h"
#include "engine/render_util.h"
#include "engine/kernels/draw.h"
#include "looks/type/text.h"
#include "looks/vision/vision_kernels.h"
#include "looks/vision/vision_look.h"
#include "looks/vision/vision_overlay.h"
#include "looks/vision/vision_tables.h"
#include "looks/vision/vision_tags.h"

namespace sfx {

using namespace trace;

namespace {

// The factor scales the marker count directly, but the box limit only by its square root.
float intensityFactor(int choice) { return choice == 0 ? 0.55f : (choice == 2 ? 1.6f : 1.0f); }

// Rounds, so a time of 11.9999 still counts as frame 12 and finds frame 11 in the history. The
// clamp keeps llround within int64_t, and a time that is not finite counts as frame 0.
int64_t frameNumber(double t) {
  if (!std::isfinite(t)) return 0;
  return static_cast<int64_t>(std::llround(std::clamp(t, -9.0e15, 9.0e15)));
}

float centreDistance(const TraceBox& a, const TraceBox& b) {
  const float dx = (a.x0 + a.x1) * 0.5f - (b.x0 + b.x1) * 0.5f;
  const float dy = (a.y0 + a.y1) * 0.5f - (b.y0 + b.y1) * 0.5f;
  return std::sqrt(dx * dx + dy * dy);
}

// Every buffer a queued kernel may read, held until the render's final sync.
struct Held {
  std::vector<std::shared_ptr<DBuf>> bufs;
  // Keeps a reference of its own, so a buffer whose local pointer goes out of scope, such as the
  // one between the two blur passes, lives on while queued kernels may use it.
  std::shared_ptr<DBuf> take(BufferPool& pool, size_t bytes) {
    bufs.push_back(acquireBuffer(pool, bytes));
    return bufs.back();
  }
};

}  // namespace

// Covers the frame size and the parameters numbered track through trackObjects. The range follows
// the numbering, so moving a parameter into or out of it changes which settings reset the
// tracking.
std::string traceSignature(int W, int H, const Params& params) {
  const ParamReader rd(traceLook(), params);
  std::string s = std::to_string(W) + "x" + std::to_string(H);
  // Fixed notation can be long: the largest double takes 309 digits, a sign, a point and 6
  // decimals, 317 characters in all.
  char buf[400];
  for (int i = track; i <= trackObjects; ++i) {
    const auto res = std::to_chars(buf, buf + sizeof buf, rd.value(i), std::chars_format::fixed, 6);
    s += ",";
    s.append(buf, res.ec == std::errc() ? res.ptr : buf);
  }
  return s;
}

// Gives each box an id and, when it continues a box of frame n - 1, smooths its corners in place.
// Matching is greedy in list order, so an earlier box gets first choice. Only frame n - 1 is
// consulted; after a jump in time the ids start again from position.
void assignIds(TraceState& st, std::vector<TraceBox>& boxes, int64_t n, float W, float H, bool trackObjects,
               float steadiness) {
  const auto prevIt = st.history.find(n - 1);
  if (prevIt != st.history.end()) {
    const std::vector<TraceBox>& prev = prevIt->second;
    std::vector<bool> used(prev.size(), false);
    // Weight of the old corner. At steadiness 1 it is 0.85, so an edge going from 100 to 200 is
    // placed at 115 and the box still follows.
    const float a = 0.85f * steadiness;
    for (TraceBox& b : boxes) {
      int taken = -1;
      if (trackObjects) {
        // Furthest a centre may have moved and still count as the same object. An 80 by 40 box in
        // a frame 1000 wide gets 60 + 40 = 100 pixels; a distance equal to the gate does not
        // match.
        const float gate = std::max(b.x1 - b.x0, b.y1 - b.y0) * 0.75f + W * 0.04f;
        float best = gate;
        for (size_t k = 0; k < prev.size(); ++k) {
          if (used[k]) continue;
          const float d = centreDistance(b, prev[k]);
          if (d < best) {
            best = d;
            taken = static_cast<int>(k);
          }
        }
      }
      if (taken >= 0) {
        const TraceBox& p = prev[static_cast<size_t>(taken)];
        // Marks the old box as spent, so two new boxes cannot inherit one id.
        used[static_cast<size_t>(taken)] = true;
        b.id = p.id;
        b.x0 = p.x0 * a + b.x0 * (1.0f - a);
        b.y0 = p.y0 * a + b.y0 * (1.0f - a);
        b.x1 = p.x1 * a + b.x1 * (1.0f - a);
        b.y1 = p.y1 * a + b.y1 * (1.0f - a);
        // Keeps nextId above every inherited id, so a box numbered later does not repeat it.
        st.nextId = std::max(st.nextId, p.id + 1);
      } else {
        // Also taken by every box when tracking is off, so ids then change from frame to frame and
        // corners are not smoothed.
        b.id = st.nextId;
        st.nextId += 1;
      }
    }
  } else {
    for (TraceBox& b : boxes) {
      // Without a previous frame the id comes from the top-left corner on a 64 by 64 grid, so the
      // same picture gives the same ids wherever playback starts. A corner at 300 in a width of
      // 1920 falls in cell 10; the hash then gives an id from 1 to 400.
      const auto cell = [](float v, float size) {
        const float q = size > 0.0f ? v / size * 64.0f : 0.0f;
        // Corners lie inside the frame; one far outside still gets a defined cell.
        return static_cast<uint32_t>(static_cast<int64_t>(std::clamp(q, -1.0e9f, 1.0e9f)));
      };
      const uint32_t gx = cell(b.x0, W), gy = cell(b.y0, H);
      b.id = static_cast<int32_t>(traceMix(gx, gy) % 400u) + 1;
      st.nextId = std::max(st.nextId, b.id + 1);
    }
  }
  // Stored after matching, so the next frame compares against smoothed corners and smoothing
  // builds up over time. Rendering a frame again replaces its entry.
  st.history[n] = boxes;
  while (st.history.size() > kTraceHistoryFrames) st.history.erase(st.history.begin());
}

void renderTrace(Ctx& ctx, const Params& params) {
  if (!prepareRender(ctx, "VISION")) return;
  const int W = ctx.width, H = ctx.height;
  // The negated test also catches NaN. The fallback takes 1080 rows as scale 1, so 540 rows give
  // 0.5, and it is written back to ctx for whatever reads the scale from there.
  if (!(ctx.scale > 0.0f) || !std::isfinite(ctx.scale)) ctx.scale = static_cast<float>(H) / 1080.0f;
  const float scale = ctx.scale;
  const float fW = static_cast<float>(W), fH = static_cast<float>(H);
  Backend& be = *ctx.backend;
  const ParamReader rd(traceLook(), params);
  const auto text = [&](int i) {
    // A text missing from params falls back to the default in the look's description.
    if (static_cast<size_t>(i) < params.texts.size()) return params.texts[static_cast<size_t>(i)];
    return traceLook().params[static_cast<size_t>(i)].defaultText;
  };

  // 1. Source.
  const std::shared_ptr<DBuf> current = std::isfinite(ctx.time) ? fetchFrame(ctx, ctx.time) : nullptr;
  // Returns before the state is touched, so a frame that cannot be read leaves ids and history as
  // they were.
  if (!frameFits(current, W, H)) {
    clearOutput(ctx);
    be.sync();
    return;
  }
  // 2. Intensity and the previous frame for motion search.
  const float si = intensityFactor(rd.whole(intensity));
  const int mode = rd.whole(track);
  std::shared_ptr<DBuf> previous;
  if (mode == byMotion) {
    previous = fetchFrame(ctx, ctx.time - 1.0);
    // If both fetches return the same buffer there is no motion to measure. The previous frame is
    // then dropped and the score kernel receives a null prev.
    if (!frameFits(previous, W, H) || previous->ptr == current->ptr) previous.reset();
  }

  // Declared outside the try block so that the buffers are still alive when the catch handler
  // syncs.
  Held held;
  held.bufs.push_back(current);
  if (previous) held.bufs.push_back(previous);
  try {
    // 3. The atlas, for the tags at the end.
    const AtlasBufs& atlas = glyphAtlas(ctx);

    // 4-5. Score map on the analysis grid, brought to the host.
    const TraceGrid grid = traceGrid(rd.value(analysisDetail), W, H);
    const int aw = grid.aw, ah = grid.ah;
    std::shared_ptr<DBuf> scoreBuf = held.take(*ctx.pool, f4Bytes(aw, ah));
    TscoreBlock sb;
    std::memset(&sb, 0, sizeof sb);
    sb.width = aw;
    sb.height = ah;
    sb.frame = static_cast<const uint32_t*>(current->ptr);
    sb.prev = previous ? static_cast<const uint32_t*>(previous->ptr) : nullptr;
    sb.frameW = W;
    sb.frameH = H;
    sb.mode = mode;
    sb.invert = rd.flag(flipMask) ? 1 : 0;
    sb.keyR = static_cast<float>(rd.bounded(keyR));
    sb.keyG = static_cast<float>(rd.bounded(keyG));
    sb.keyB = static_cast<float>(rd.bounded(keyB));
    sb.keyA = 1.0f;
    sb.hueTol = static_cast<float>(rd.bounded(hueTol));
    sb.out = static_cast<F4*>(scoreBuf->ptr);
    be.launch("k_tscore", &sb, sizeof sb, aw, ah);
    std::vector<F4> score(static_cast<size_t>(aw) * static_cast<size_t>(ah));
    // detect reads the scores on the next step, so this relies on the download, and the kernel
    // before it, being complete on return.
    be.download(score.data(), scoreBuf->ptr, f4Bytes(aw, ah));

    // 6. Shapes.
    std::vector<TraceBox> boxes = detect(score, aw, ah, params, fW, fH);

    // 7. State, emptied when the settings or the size changed.
    std::shared_ptr<TraceState> state;
    {
      StateMap& store = ctx.state ? *ctx.state : ctx.local;
      // The slot is untyped and the cast below checks nothing, so only a TraceState may ever be
      // stored under this key.
      std::shared_ptr<void>& slot = store[kTraceStateKey];
      if (!slot) slot = std::make_shared<TraceState>();
      state = std::static_pointer_cast<TraceState>(slot);
    }
    const std::string signature = traceSignature(W, H, params);
    // Old boxes and ids mean nothing under other detection settings or another size, so tracking
    // starts over with id 1.
    if (signature != state->signature) {
      state->history.clear();
      state->signature = signature;
      state->nextId = 1;
    }
    // 8. Previous boxes.
    const int64_t n = frameNumber(ctx.time);
    // Looked up only after the possible clear, which would have invalidated the iterator.
    const auto prevIt = state->history.find(n - 1);
    // 9. One target.
    if (rd.whole(select) == 1 && !boxes.empty()) {
      // pickY counts from the bottom while pixel rows count from the top: 0.25 at height 1000 aims
      // at row 750. The picked point only matters until a previous box exists; from then on the
      // target is followed.
      float tx = static_cast<float>(rd.bounded(pickX)) * fW, ty = (1.0f - static_cast<float>(rd.bounded(pickY))) * fH;
      if (prevIt != state->history.end() && !prevIt->second.empty()) {
        const TraceBox& p = prevIt->second.front();
        tx = (p.x0 + p.x1) * 0.5f;
        ty = (p.y0 + p.y1) * 0.5f;
      }
      size_t best = 0;
      float bestD = 0.0f;
      for (size_t k = 0; k < boxes.size(); ++k) {
        const float dx = (boxes[k].x0 + boxes[k].x1) * 0.5f - tx, dy = (boxes[k].y0 + boxes[k].y1) * 0.5f - ty;
        const float d = dx * dx + dy * dy;
        // The first box is taken without a comparison, so the starting bestD has no effect.
        // Squared distances are enough for finding the smallest.
        if (k == 0 || d < bestD) {
          best = k;
          bestD = d;
        }
      }
      boxes = {boxes[best]};
    }
    // 10. Limit.
    const int limit = std::clamp(static_cast<int>(std::lround(std::sqrt(si) * rd.whole(maxBoxes))), 1, 64);
    // For maxBoxes 20 the three intensity factors 0.55, 1 and 1.6 give limits of 15, 20 and 25.
    // The cut keeps the front of the list, so the order from detect decides which boxes survive.
    if (boxes.size() > static_cast<size_t>(limit)) boxes.resize(static_cast<size_t>(limit));
    // 11-12. Ids and history.
    assignIds(*state, boxes, n, fW, fH, rd.flag(trackObjects), static_cast<float>(rd.bounded(trackSmooth)));

    // 13. Frame rectangles.
    const float pad = static_cast<float>(rd.bounded(padding)) * scale;
    // A share of the frame width; 0 leaves the size to the box and the padding.
    const float fixed = fW * static_cast<float>(rd.bounded(fixedSize));
    const bool square = rd.flag(squareBoxes);
    std::vector<TraceRect> rects;
    // rects stays parallel to boxes: index i is the same element in both, which the frame and tag
    // loops rely on.
    for (const TraceBox& b : boxes) rects.push_back(frameRect(b, pad, fixed, square));
    std::vector<float> rectWords;
    for (const TraceRect& r : rects) rectWords.insert(rectWords.end(), {r.x0, r.y0, r.x1, r.y1});
    // A dummy rectangle avoids a buffer of zero bytes. It is not counted, as gb.count below comes
    // from rects and stays 0.
    if (rectWords.empty()) rectWords = {-1.0f, -1.0f, -1.0f, -1.0f};
    std::shared_ptr<DBuf> rectBuf = held.take(*ctx.pool, rectWords.size() * sizeof(float));
    be.upload(rectBuf->ptr, rectWords.data(), rectWords.size() * sizeof(float));

    // 14. Grade.
    const bool maskView = rd.flag(viewMask);
    std::shared_ptr<DBuf> graded = held.take(*ctx.pool, f4Bytes(W, H));
    TgradeBlock gb;
    std::memset(&gb, 0, sizeof gb);
    gb.width = W;
    gb.height = H;
    gb.frame = static_cast<const uint32_t*>(current->ptr);
    gb.frameW = W;
    gb.frameH = H;
    gb.rects = static_cast<const float*>(rectBuf->ptr);
    gb.count = static_cast<int32_t>(rects.size());
    gb.style = maskView ? 1 : rd.whole(grade);
    gb.contrast = static_cast<float>(rd.bounded(contrast));
    gb.dim = static_cast<float>(rd.bounded(darken));
    gb.grain = static_cast<float>(rd.bounded(grain));
    // Changes with every frame so the grain moves, yet rendering the same frame with the same seed
    // repeats it.
    gb.grainSeed = static_cast<uint32_t>(13 * n + rd.whole(seed));
    // The mask view switches off both the inside and the outside treatment, whatever their own
    // settings say.
    gb.inside = maskView ? 0 : rd.whole(inside);
    gb.insideAmount = static_cast<float>(rd.bounded(insideStr));
    gb.insidePunch = static_cast<float>(rd.bounded(insideCon));
    gb.dark = f4(rd.f(duo1r), rd.f(duo1g), rd.f(duo1b), 1.0f);
    gb.light = f4(rd.f(duo2r), rd.f(duo2g), rd.f(duo2b), 1.0f);
    gb.pattern = rd.whole(insideTex);
    gb.patternSize = static_cast<float>(rd.bounded(texSize));
    gb.keepHighlights = rd.flag(texHi) ? 1 : 0;
    gb.outside = maskView ? 0 : rd.whole(outside);
    gb.outsideAmount = static_cast<float>(rd.bounded(outsideStr));
    gb.scale = scale;
    gb.out = static_cast<F4*>(graded->ptr);
    be.launch("k_tgrade", &gb, sizeof gb, W, H);

    // 15. Overlay, cleared.
    std::shared_ptr<DBuf> overlay = held.take(*ctx.pool, f4Bytes(W, H));
    TclearBlock cb;
    std::memset(&cb, 0, sizeof cb);
    cb.width = W;
    cb.height = H;
    cb.buffer = static_cast<F4*>(overlay->ptr);
    be.launch("k_tclear", &cb, sizeof cb, W, H);

    // 16. Frames, markers and links.
    TraceColours colours;
    colours.mode = rd.whole(palette);
    // Reads the palette as consecutive red, green, blue triples from pal1r on, so entry 2 has its
    // red at pal1r + 6. The parameters must stay contiguous and in that order.
    for (int c = 0; c < kPaletteColours; ++c)
      colours.table[c] =
          f4(static_cast<float>(rd.bounded(pal1r + 3 * c)), static_cast<float>(rd.bounded(pal1g + 3 * c)),
             static_cast<float>(rd.bounded(pal1b + 3 * c)), 1.0f);
    colours.time = ctx.time;
    colours.frame = n;
    colours.seed = static_cast<uint32_t>(rd.whole(seed));
    colours.width = fW;
    TraceCanvas cv;
    cv.ctx = &ctx;
    cv.overlay = static_cast<F4*>(overlay->ptr);
    cv.W = W;
    cv.H = H;
    cv.scale = scale;
    // The floor keeps lines from thinning below 0.6 pixels at small render sizes.
    const float t = std::max(0.6f, static_cast<float>(rd.bounded(thickness)) * scale);
    const bool dashed = rd.whole(boxLine) == 1;
    const bool framesOn = rd.flag(showBoxes) && !boxes.empty();
    const bool colourBoxesOn = rd.flag(colourBoxes);
    if (framesOn) {
      TraceFrameStyle fs;
      fs.style = rd.whole(boxStyle);
      fs.lineWidth = t;
      fs.cornerRadius = static_cast<float>(rd.bounded(cornerRadius));
      fs.fill = static_cast<float>(rd.bounded(fillAmt));
      fs.dashOn = dashed ? 7.0f * scale : 0.0f;
      fs.dashOff = dashed ? 5.0f * scale : 0.0f;
      for (size_t i = 0; i < boxes.size(); ++i) {
        const TraceRect& r = rects[i];
        // The tag loop passes the same rank, id and centre, so a tag always takes the colour of
        // its frame.
        const F4 colour = pickColour(colours, static_cast<int32_t>(i), static_cast<uint32_t>(boxes[i].id),
                                     (r.x0 + r.x1) * 0.5f, colourBoxesOn);
        drawFrame(cv, r, fs, colour);
      }
    }
    std::vector<TraceMarker> markers;
    const bool markersOn = rd.flag(showPoints);
    const bool colourPointsOn = rd.flag(colourPoints);
    // Reads markers by reference, so it may only be called once findMarkers has filled the list.
    // Without colours of their own, markers take the second palette entry in every mode but 0.
    const auto markerColour = [&](size_t k) {
      if (colourPointsOn)
        return pickColour(colours, static_cast<int32_t>(k), static_cast<uint32_t>(k) + 1000u, markers[k].x, true);
      return colours.mode != 0 ? colours.table[1] : colours.table[0];
    };
    const float markerSize = std::max(1.0f, static_cast<float>(rd.bounded(pointSize)) * scale);
    if (markersOn) {
      // A setting of 40 gives 22, 40 or 64 markers for the three intensity choices.
      const int maxCount = static_cast<int>(std::lround(rd.whole(maxPoints) * si));
      markers = findMarkers(score, aw, ah, rd.whole(pointsOn) == 1, maxCount, fW, fH, boxes, rd.flag(pointsInside));
      const int shape = rd.whole(pointStyle);
      for (size_t k = 0; k < markers.size(); ++k)
        drawMarker(cv, markers[k].x, markers[k].y, markerSize, t, shape, markerColour(k));
    }
    const int connectMode = rd.whole(connect);
    if (connectMode != 0) {
      std::vector<LinkItem> items;
      const int what = rd.whole(connectWhat);
      // 0 links boxes only, 1 markers only, and other values both. Boxes go in first, so the hub
      // pattern centres on the first box when there is one.
      if (what != 1)
        for (const TraceBox& b : boxes) items.push_back({(b.x0 + b.x1) * 0.5f, (b.y0 + b.y1) * 0.5f, b.id});
      // Marker ids start at 5000, well away from the 1 to 400 that boxes get from their position.
      // The list is empty when markers are switched off.
      if (what != 0)
        for (size_t k = 0; k < markers.size(); ++k)
          items.push_back({markers[k].x, markers[k].y, 5000 + static_cast<int32_t>(k)});
      // The parameter value is cast straight to LinkPattern, so its choices must keep the order of
      // that enum; an unknown value yields no pairs.
      const auto pairs = linkPairs(items, static_cast<LinkPattern>(connectMode), rd.whole(neighbours),
                                   static_cast<float>(rd.bounded(meshDist)) * fW);
      TraceLinkStyle ls;
      ls.width = std::max(0.6f, static_cast<float>(rd.bounded(linkThick)) * scale);
      ls.dash = rd.whole(linkLine) == 1 ? 6.0f * scale : 0.0f;
      ls.curvature = static_cast<float>(rd.bounded(curvature));
      ls.bothWays = rd.whole(curveMode) == 1;
      ls.share = static_cast<float>(rd.bounded(linkShare));
      ls.seed = static_cast<uint32_t>(rd.whole(seed));
      drawLinks(cv, items, pairs, ls, colours);
    }

    // 17. Glow.
    const float glowAmount = static_cast<float>(rd.bounded(glow));
    std::shared_ptr<DBuf> glowBuf;
    if (glowAmount > 0.0f) {
      glowBuf = held.take(*ctx.pool, f4Bytes(W, H));
      std::shared_ptr<DBuf> across = held.take(*ctx.pool, f4Bytes(W, H));
      const int radius = std::max(1, static_cast<int>(std::lround(rd.bounded(glowSize) * scale)));
      // The blur runs in two passes, across into a scratch buffer and then down into glowBuf. The
      // same block is altered and launched again, so launch must have taken its contents by the
      // time it returns.
      BlurBlock bb;
      std::memset(&bb, 0, sizeof bb);
      bb.width = W;
      bb.height = H;
      bb.src = static_cast<const F4*>(overlay->ptr);
      bb.dst = static_cast<F4*>(across->ptr);
      bb.radius = radius;
      bb.horizontal = 1;
      be.launch("k_blur", &bb, sizeof bb, W, H);
      bb.src = static_cast<const F4*>(across->ptr);
      bb.dst = static_cast<F4*>(glowBuf->ptr);
      bb.horizontal = 0;
      be.launch("k_blur", &bb, sizeof bb, W, H);
    }

    // 18. Composite.
    TcompBlock tb;
    std::memset(&tb, 0, sizeof tb);
    tb.width = W;
    tb.height = H;
    tb.graded = static_cast<const F4*>(graded->ptr);
    tb.overlay = static_cast<const F4*>(overlay->ptr);
    // Null when the glow is off, in which case no blur buffers were taken either.
    tb.glow = glowBuf ? static_cast<const F4*>(glowBuf->ptr) : nullptr;
    tb.glowStrength = glowAmount * 1.5f;
    tb.out = static_cast<F4*>(ctx.output->ptr);
    be.launch("k_tcomp", &tb, sizeof tb, W, H);

    // 19. Tags.
    TagContext tc;
    tc.ctx = &ctx;
    // Tags are drawn onto the composited output rather than the overlay, so the blur above does
    // not include them.
    tc.image = static_cast<F4*>(ctx.output->ptr);
    tc.atlas = static_cast<const uint8_t*>(atlas.atlas->ptr);
    tc.scramble = static_cast<float>(rd.bounded(scramble));
    tc.frame = n;
    tc.seed = static_cast<uint32_t>(rd.whole(seed));
    tc.size = std::max(6.0f, static_cast<float>(rd.bounded(labelSize)) * scale);
    tc.W = W;
    tc.H = H;
    tc.backing = static_cast<float>(rd.bounded(labelBg));
    tc.halo = glowAmount > 0.0f;
    const float St = tc.size;
    const std::string wordText = text(word);
    if (rd.flag(boxLabels) && framesOn) {
      const std::string tmpl = text(boxText);
      const int pos = rd.whole(labelPos);
      // Offsets are multiples of the text size. The default puts the tag above the frame and moves
      // it below when it would leave the top: size 20 and a frame top of 10 give 10 - 23 = -13, so
      // it goes under.
      const auto place = [&](const TraceRect& r, float* x, float* y) {
        switch (pos) {
          case 1: *x = r.x0 + 0.3f * St; *y = r.y0 + 0.25f * St; break;
          case 2: *x = r.x0; *y = r.y1 + 0.15f * St; break;
          case 3: *x = r.x1 + 0.4f * St; *y = r.y0; break;
          default:
            *x = r.x0;
            *y = r.y0 - 1.15f * St;
            if (*y < 0.0f) *y = r.y1 + 0.15f * St;
            break;
        }
      };
      const float echo = static_cast<float>(rd.bounded(labelEcho));
      // An echoPath of 0 means 5 frames of echo, not none; echoes are switched off by labelEcho
      // being 0.
      const int echoFrames = rd.whole(echoPath) > 0 ? std::max(1, rd.whole(echoPath)) : 5;
      for (size_t k = 0; k < boxes.size(); ++k) {
        const TraceBox& b = boxes[k];
        const TraceRect& r = rects[k];
        const F4 colour = pickColour(colours, static_cast<int32_t>(k), static_cast<uint32_t>(b.id),
                                     (r.x0 + r.x1) * 0.5f, colourBoxesOn);
        // Seeds lie 31 apart per box, so echo offsets up to 30 do not run into the seed of the
        // next box.
        const uint32_t tagSeed = 31u * static_cast<uint32_t>(k);
        if (echo > 0.0f) {
          // Goes from oldest to newest, so fresher echoes are drawn over older ones and the
          // current tag comes last.
          for (int a = echoFrames; a >= 1; --a) {
            const auto old = state->history.find(n - a);
            if (old == state->history.end()) continue;
            for (const TraceBox& ob : old->second) {
              // The object is followed back by id, so a box that has just received a new id has no
              // echoes.
              if (ob.id != b.id) continue;
              float x, y;
              place(frameRect(ob, pad, fixed, square), &x, &y);
              // Each frame of age moves the echo down by 0.55 of the text size, so echoes of an
              // object at rest still fan out.
              y += 0.55f * St * static_cast<float>(a);
              const std::string s = formatTag(tmpl, ob, n - a, static_cast<int64_t>(old->second.size()), wordText, fW, fW);
              // Fades with age: for echo 1 over 5 frames, age 1 gets 0.55 * 5/6 = 0.46 and age 5
              // gets 0.55 * 1/6 = 0.09. Dividing by echoFrames + 1 keeps the oldest from reaching
              // zero.
              const float opacity = echo * 0.55f * (1.0f - static_cast<float>(a) / static_cast<float>(echoFrames + 1));
              drawTag(tc, s, x, y, colour, opacity, tagSeed + static_cast<uint32_t>(a));
            }
          }
        }
        float x, y;
        place(r, &x, &y);
        drawTag(tc, formatTag(tmpl, b, n, static_cast<int64_t>(boxes.size()), wordText, fW, fW), x, y, colour, 1.0f,
                tagSeed);
      }
    }
    if (rd.flag(pointLabels) && markersOn && !markers.empty()) {
      const std::string tmpl = text(pointText);
      for (size_t k = 0; k < markers.size(); ++k) {
        const TraceMarker& m = markers[k];
        // A marker is wrapped as a box of zero size so that formatTag serves both kinds of tag.
        // Its number is its place in the list plus one and is not tracked between frames.
        TraceBox rec;
        rec.x0 = rec.x1 = m.x;
        rec.y0 = rec.y1 = m.y;
        rec.score = rec.conf = m.strength;
        rec.id = static_cast<int32_t>(k) + 1;
        drawTag(tc, formatTag(tmpl, rec, n, static_cast<int64_t>(markers.size()), wordText, fW, fW),
                m.x + 1.6f * markerSize, m.y - 0.5f * St, markerColour(k), 0.9f, 7000u + static_cast<uint32_t>(k));
      }
    }
    // 20.
    be.sync();
  } catch (...) {
    // Queued kernels may still read the buffers taken so far.
    be.sync();
    // Rethrown only after the sync, because leaving this function releases the held buffers.
    throw;
  }
}

}  // namespace sfx

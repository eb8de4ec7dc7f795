/*
 * Draws one frame as a grid of characters by filling parameter blocks and queueing kernels on the
 * backend. Values reads the parameters and small helpers turn them into pixel sizes; the public
 * typeset functions call the same helpers, so a caller gets the geometry that the render uses. The
 * grid kernels run in a fixed order over one shared cell buffer, after which a full-size pass
 * reads the cells and writes ctx.output. Blur, finishing and caption passes follow, each working
 * on what the one before left. Queued work may outlast the launch calls, so buffers stay held
 * until the final sync.
 */
#include "looks/type/type_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ctx.h"
#include "engine/kernels/draw.h"
#include "engine/param_read.h"
#include "engine/pool.h"
#include "engine/render_util.h"
#include "looks/type/text.h"
#include "looks/type/type_kernels.h"
#include "looks/type/type_look.h"

namespace sfx {

namespace {

// Parameter indices of the description.
enum : int {
  // These numbers index the parameter list of typeLook(), so both have to change together. A
  // colour takes three consecutive places and only its first is named, which is why C1r = 46 is
  // followed by C2r = 49.
  Intensity = 0, CharSize = 1, CellAspect = 2, GlyphScale = 3, Seed = 4, ShowMatte = 5, CharSet = 6,
  CustomText = 7, Mapping = 8, TextFade = 9, BitmapGlyphs = 10, GlyphWeight = 11, Invert = 12, BlankBelow = 13,
  AutoLevels = 14, LocalContrast = 15, LocalArea = 16, Posterize = 17, Gamma = 18, Brightness = 19, Contrast = 20,
  Place = 21, SubjectIs = 22, SubjectThr = 23, SubjectSoft = 24, GrowSubject = 25, SmoothSubject = 26,
  FavourCentre = 27, Elsewhere = 28, ElsewhereSat = 29, ElsewhereBright = 30, Background = 31, DotSpacing = 32,
  DotSize = 33, Motion = 34, Speed = 35, DecodeLen = 36, RainAmount = 37, RainTrail = 38, RainAfterglow = 39,
  ImageInRain = 40, Edges = 41, EdgeSens = 42, EdgeCov = 43, OwnEdgeColour = 44, ColorMode = 45, C1r = 46,
  C2r = 49, Er = 52, Bgr = 55, Inkr = 58, Glow = 61, GlowSize = 62, Scanlines = 63, ScanSize = 64, Flicker = 65,
  GlitchRows = 66, GlitchShift = 67, Grain = 68, Vignette = 69, Caption = 70, CaptionSize = 71,
};

// Parameter values as the render reads them: a missing or non-finite value is its default, and
// every value is held inside its declared range (integers, flags and choices rounded half away
// from zero), as a host holds them. A missing text is its default text.
class Values {
 public:
  // Keeps a reference to p for the texts, so a Values must not outlive the Params it was built
  // from.
  explicit Values(const Params& p) : reader_(typeLook(), p), params_(p) {}

  double number(int i) const { return reader_.bounded(i); }
  float f(int i) const { return static_cast<float>(number(i)); }
  int integer(int i) const { return static_cast<int>(std::llround(number(i))); }
  // A choice whose numbers past the list have their own meaning, rounded but not held to it.
  int choice(int i) const { return static_cast<int>(std::llround(std::clamp(reader_.value(i), -1.0e9, 1.0e9))); }
  bool flag(int i) const { return number(i) > 0.5; }
  // Reads first, first + 1 and first + 2 as red, green and blue; alpha is fixed at 1.
  F4 colour(int first) const { return f4(f(first), f(first + 1), f(first + 2), 1.0f); }
  // Only a text list too short to hold index i brings in the default; a text that is present but
  // empty stays empty.
  std::string text(int i) const {
    const size_t k = static_cast<size_t>(i);
    return k < params_.texts.size() ? params_.texts[k] : typeLook().params[k].defaultText;
  }

 private:
  ParamReader reader_;
  const Params& params_;
};

// Size and animation-speed factor, and row-jump factor, of the intensity choice.
struct Intensity3 {
  float size, jump;
};
// Each size is the square root of its jump (0.7416199 squared is about 0.55, 1.264911 squared
// about 1.6). Because gridOf divides the cell width by size and derives the height from it, the
// number of cells changes by about 0.55 or 1.6. Choices other than 0 and 2 leave both factors at
// 1.
Intensity3 intensityFactors(int choice) {
  if (choice == 0) return {0.7416199f, 0.55f};
  if (choice == 2) return {1.264911f, 1.6f};
  return {1.0f, 1.0f};
}

// Lines over 1080 when the context has no usable scale.
float usableScale(const Ctx& ctx) {
  // Zero, negative, NaN and infinite scales fall through to the height rule: 2160 lines give 2.0,
  // and a height below 1 counts as 1.
  const float s = ctx.scale;
  if (s > 0.0f && std::isfinite(s)) return s;
  return static_cast<float>(std::max(ctx.height, 1)) / 1080.0f;
}

// The one source of cell geometry, for the render as well as typeset::grid. A frame without width
// or height gets 0 columns or rows.
typeset::Grid gridOf(int W, int H, float scale, const Values& v) {
  typeset::Grid g;
  const float k = intensityFactors(v.choice(Intensity)).size;
  // Held below a size no frame needs, so the counts stay finite.
  g.cellWidth = std::clamp(v.f(CharSize) * scale / k, 3.0f, 1.0e6f);
  // Built on the width after its clamp, so the aspect still holds when the width was raised to 3
  // pixels.
  g.cellHeight = std::clamp(v.f(CellAspect) * g.cellWidth, 3.0f, 1.0e7f);
  // Rounded up so that a partly covered last column still gets cells: 1925 pixels at 16 per cell
  // are 120.3, hence 121 columns.
  g.cols = W > 0 ? std::max(1, static_cast<int>(std::ceil(static_cast<float>(W) / g.cellWidth))) : 0;
  g.rows = H > 0 ? std::max(1, static_cast<int>(std::ceil(static_cast<float>(H) / g.cellHeight))) : 0;
  return g;
}

// Centres the caption, counting 0.6 of the glyph height per character. Ten cells of size 20 in a
// 1920 x 1080 frame are 120 wide, so x = 900 and y = 1080 - 44 = 1036. A caption wider than the
// frame gets a negative x and overhangs both sides equally.
typeset::CaptionPlace captionOf(int W, int H, float scale, const Values& v, size_t cells) {
  typeset::CaptionPlace c;
  c.size = std::max(v.f(CaptionSize) * scale, 6.0f);
  c.x = (static_cast<float>(W) - static_cast<float>(cells) * c.size * 0.6f) / 2.0f;
  c.y = static_cast<float>(H) - 2.2f * c.size;
  return c;
}

// The upper limit is applied before rounding to keep the conversion to int in range; the lower one
// gives the blur a radius of at least 1.
int glowRadiusOf(float scale, const Values& v) {
  return std::max(1, static_cast<int>(std::lround(std::min(v.f(GlowSize) * scale, 1.0e6f))));
}

// A ScanSize of 2 at scale 1 gives 3 pixels. The floor of 2 keeps room for a light and a dark line
// in each period.
float scanPeriodOf(float scale, const Values& v) { return std::max(2.0f, v.f(ScanSize) * 1.5f * scale); }

// Hands the block over as raw bytes with its size, so its type has to be the one the named kernel
// expects. The w and h given here match the block's own width and height in each call below.
template <class Block>
void launch(Backend& be, const char* name, const Block& b, int w, int h) {
  be.launch(name, &b, sizeof b, w, h);
}

// The bold cell of a printable ASCII character.
int32_t boldCell(char c) { return customCellsBold()[static_cast<size_t>(static_cast<unsigned char>(c) - 32u)]; }

}  // namespace

namespace typeset {

Grid grid(int width, int height, float scale, const Params& params) {
  return gridOf(width, height, scale, Values(params));
}

CaptionPlace captionPlace(int width, int height, float scale, const Params& params, size_t cells) {
  return captionOf(width, height, scale, Values(params), cells);
}

int glowRadius(float scale, const Params& params) { return glowRadiusOf(scale, Values(params)); }

float scanlinePeriod(float scale, const Params& params) { return scanPeriodOf(scale, Values(params)); }

}  // namespace typeset

// The checks come before this function takes any buffer: a failed prepareRender returns at once,
// and a missing or ill-fitting frame clears the output. From the try block on, an exception waits
// for the queued work and is then passed to the caller.
void renderType(Ctx& ctx, const Params& params) {
  if (!prepareRender(ctx, "TYPE")) return;
  const int W = ctx.width, H = ctx.height;
  Backend& be = *ctx.backend;
  BufferPool& pool = *ctx.pool;

  const double T = ctx.time;
  // A NaN or infinite time fetches nothing and leaves the pointer null for the frameFits check,
  // which also guards the later reads of frame->ptr.
  const std::shared_ptr<DBuf> frame = std::isfinite(T) ? fetchFrame(ctx, T) : nullptr;
  if (!frameFits(frame, W, H)) {
    clearOutput(ctx);
    be.sync();
    return;
  }

  const Values v(params);
  const float scale = usableScale(ctx);
  // The clamp bounds the time before it is narrowed to float for the kernels.
  const float time = static_cast<float>(std::clamp(T, -1.0e9, 1.0e9));
  const Intensity3 factor = intensityFactors(v.choice(Intensity));
  const typeset::Grid grid = gridOf(W, H, scale, v);
  const int cols = grid.cols, rows = grid.rows;
  const float cw = grid.cellWidth, ch = grid.cellHeight;

  // A CharSet past the last built-in alphabet selects the user's text. Alphabet 0 then stands in
  // so that kAlphabets is still indexed in range, and fill rule 1 replaces whatever Mapping says.
  int alphabet = std::max(0, v.integer(CharSet));
  int fillRule;
  std::string text;
  if (alphabet > kAlphabetCount - 1) {
    alphabet = 0;
    fillRule = 1;
    text = v.text(CustomText);
  } else {
    fillRule = v.integer(Mapping);
    // Rule 3 fills from the built-in word text and ignores the custom text.
    text = fillRule == 3 ? englishWordsText() : v.text(CustomText);
  }
  std::vector<int32_t> textCells = textToCells(text, false);
  // A text that yields no cells would leave nothing to upload and a textCount of 0, so the
  // fallback text takes its place.
  if (textCells.empty()) textCells = textToCells(kFallbackText, false);
  const int seed = v.integer(Seed);
  const bool showMask = v.flag(ShowMatte);
  const float glow = v.f(Glow);
  const F4 typeColour = v.colour(C1r);

  // Held to the end of the render: queued kernels read them until the final sync.
  std::shared_ptr<DBuf> textBuf, cellBuf, statsBuf, glowBuf, scratchBuf;
  try {
    const AtlasBufs& atlas = glyphAtlas(ctx);
    textBuf = uploadVector(ctx, textCells);
    // Both factors are widened first, so the product is not computed in int.
    const size_t cellCount = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    cellBuf = acquireBuffer(pool, cellCount * sizeof(TypeCell));
    statsBuf = acquireBuffer(pool, sizeof(TypeStats));
    auto* cells = static_cast<TypeCell*>(cellBuf->ptr);
    const auto* words = static_cast<const uint32_t*>(frame->ptr);

    GcellBlock gc;
    // The block travels as raw bytes, so zeroing it first gives padding and unset fields a fixed
    // value. The other blocks follow the same pattern.
    std::memset(&gc, 0, sizeof gc);
    gc.width = cols;
    gc.height = rows;
    gc.frame = words;
    gc.frameWidth = W;
    gc.frameHeight = H;
    gc.cellWidth = cw;
    gc.cellHeight = ch;
    gc.cells = cells;
    launch(be, "k_gcell", gc, cols, rows);

    // A single item receives the whole cell array. It has to run after k_gcell has filled the
    // cells and before k_gtone, which takes the statistics as input.
    GstatsBlock gs;
    std::memset(&gs, 0, sizeof gs);
    gs.width = 1;
    gs.height = 1;
    gs.cells = cells;
    gs.cellCount = static_cast<int32_t>(cellCount);
    gs.stats = static_cast<TypeStats*>(statsBuf->ptr);
    launch(be, "k_gstats", gs, 1, 1);

    GtoneBlock gt;
    std::memset(&gt, 0, sizeof gt);
    gt.width = cols;
    gt.height = rows;
    gt.cells = cells;
    gt.stats = static_cast<const TypeStats*>(statsBuf->ptr);
    gt.autoLevels = v.f(AutoLevels);
    gt.localContrast = v.f(LocalContrast);
    gt.gamma = v.f(Gamma);
    gt.brightness = v.f(Brightness);
    gt.contrast = v.f(Contrast);
    // The radius shrinks as characters grow, so it spans about the same part of the picture:
    // LocalArea 4 gives 48 / 12 = 4 at CharSize 12 and 2 at CharSize 24. The floor of 4 keeps the
    // divisor away from zero.
    gt.localRadius = std::max(1, static_cast<int>(std::lround(v.f(LocalArea) * 12.0f / std::max(v.f(CharSize), 4.0f))));
    gt.invert = v.flag(Invert) ? 1 : 0;
    gt.posterize = v.integer(Posterize);
    gt.subjectMode = v.integer(SubjectIs);
    gt.subjectThreshold = v.f(SubjectThr);
    // A lower limit keeps the soft edge of the subject from having zero width.
    gt.subjectSoftness = std::max(v.f(SubjectSoft), 0.005f);
    gt.centreWeight = v.f(FavourCentre);
    launch(be, "k_gtone", gt, cols, rows);

    GgrowBlock gg;
    std::memset(&gg, 0, sizeof gg);
    gg.width = cols;
    gg.height = rows;
    gg.cells = cells;
    gg.growRadius = std::clamp(v.integer(GrowSubject), -3, 3);
    launch(be, "k_ggrow", gg, cols, rows);

    GmapBlock gm;
    std::memset(&gm, 0, sizeof gm);
    gm.width = cols;
    gm.height = rows;
    gm.cells = cells;
    gm.cellMap = static_cast<const int32_t*>(atlas.cellMap->ptr);
    gm.firstSlot = kAlphabets[static_cast<size_t>(alphabet)].firstSlot;
    gm.slotCount = kAlphabets[static_cast<size_t>(alphabet)].slotCount;
    // The kernel gets these four strokes by position, so their order is part of its interface.
    gm.edgeGlyphs[0] = boldCell('|');
    gm.edgeGlyphs[1] = boldCell('/');
    gm.edgeGlyphs[2] = boldCell('-');
    gm.edgeGlyphs[3] = boldCell('\\');
    gm.textCells = static_cast<const int32_t*>(textBuf->ptr);
    gm.textCount = static_cast<int32_t>(textCells.size());
    gm.fillRule = fillRule;
    const int motionMap[5] = {0, 2, 3, 4, 1};  // None, Scrolling lines, Unlock, Shimmer, Falling rain
    // Translates the parameter's order into the kernel's numbering: choice 4, falling rain,
    // becomes 1 and choice 1 becomes 2. The clamp keeps the table index in range.
    gm.motion = motionMap[std::clamp(v.integer(Motion), 0, 4)];
    // Read with choice(), so a number past the declared list reaches the kernel instead of being
    // held to the list.
    gm.placeMode = v.choice(Place);
    gm.edges = v.flag(Edges) ? 1 : 0;
    gm.colourMode = v.integer(ColorMode);
    gm.ownEdgeColour = v.flag(OwnEdgeColour) ? 1 : 0;
    gm.seed = seed;
    gm.smoothRadius = std::clamp(v.integer(SmoothSubject), 0, 4);
    gm.textFade = v.flag(TextFade) ? 1 : 0;
    gm.blankBelow = v.f(BlankBelow);
    gm.speed = v.f(Speed) * factor.size;
    gm.time = time;
    gm.edgeSensitivity = v.f(EdgeSens);
    gm.edgeCoverage = v.f(EdgeCov);
    gm.unlockFrames = v.f(DecodeLen);
    gm.rainTail = v.f(RainTrail);
    gm.rainGlow = v.f(RainAfterglow);
    gm.pictureInRain = v.f(ImageInRain);
    gm.rainDensity = v.f(RainAmount);
    gm.typeColour = typeColour;
    gm.highlightColour = v.colour(C2r);
    gm.edgeColour = v.colour(Er);
    launch(be, "k_gmap", gm, cols, rows);

    if (glow > 0.0f) {
      // Taken only when there is glow; otherwise glowImage stays null, and that null is what the
      // later passes are given.
      glowBuf = acquireBuffer(pool, f4Bytes(W, H));
      scratchBuf = acquireBuffer(pool, f4Bytes(W, H));
    }
    F4* out = static_cast<F4*>(ctx.output->ptr);
    F4* glowImage = glowBuf ? static_cast<F4*>(glowBuf->ptr) : nullptr;

    GrenderBlock gr;
    std::memset(&gr, 0, sizeof gr);
    gr.width = W;
    gr.height = H;
    gr.cells = cells;
    gr.cols = cols;
    gr.rows = rows;
    gr.cellWidth = cw;
    gr.cellHeight = ch;
    gr.glyphScale = v.f(GlyphScale);
    gr.atlas = static_cast<const uint8_t*>(atlas.atlas->ptr);
    gr.frame = words;
    gr.frameWidth = W;
    gr.frameHeight = H;
    gr.emptyMode = std::clamp(v.integer(Elsewhere), 0, 4);
    // Solid colour, Dimmed image, Transparent, Dot grid, Tone blocks, 1-bit pixels.
    const int backdropMap[6] = {1, 5, 0, 4, 3, 2};
    gr.backdropMode = backdropMap[std::clamp(v.integer(Background), 0, 5)];
    gr.colourMode = v.integer(ColorMode);
    gr.showMask = showMask ? 1 : 0;
    gr.backdropColour = v.colour(Bgr);
    gr.fillInk = v.colour(Inkr);
    gr.rowJumpRate = v.f(GlitchRows) * factor.jump;
    // GlitchShift counts cell widths: 1.5 with 16-pixel cells becomes 24 pixels.
    gr.rowJumpShift = v.f(GlitchShift) * cw;
    gr.time = time;
    gr.rowJumpHeight = std::max(1, static_cast<int>(std::lround(ch)));
    gr.output = out;
    gr.glow = glowImage;
    gr.emptySaturation = v.f(ElsewhereSat);
    gr.emptyBrightness = v.f(ElsewhereBright);
    gr.pixelGlyphs = v.f(BitmapGlyphs);
    gr.glyphWeight = v.f(GlyphWeight);
    gr.dotSize = v.f(DotSize);
    gr.dotSpacing = std::clamp(v.integer(DotSpacing), 1, 6);
    launch(be, "k_grender", gr, W, H);

    // With the mask shown the glow is never added, so its passes are skipped.
    if (glowImage && !showMask) {
      const int r = glowRadiusOf(scale, v);
      F4* scratch = static_cast<F4*>(scratchBuf->ptr);
      // Each round blurs across into scratch and then down back into glowImage, so the result is
      // where k_gfx expects it. Repeating the box blur softens its square look.
      for (int round = 0; round < 2; ++round) {
        BlurBlock bh;
        std::memset(&bh, 0, sizeof bh);
        bh.width = W;
        bh.height = H;
        bh.src = glowImage;
        bh.dst = scratch;
        bh.radius = r;
        bh.horizontal = 1;
        launch(be, "k_blur", bh, W, H);
        BlurBlock bv = bh;
        bv.src = scratch;
        bv.dst = glowImage;
        bv.horizontal = 0;
        launch(be, "k_blur", bv, W, H);
      }
    }

    // The mask view ends with k_grender's picture: neither the finishing pass nor the caption
    // touches it.
    if (!showMask) {
      GfxBlock fx;
      std::memset(&fx, 0, sizeof fx);
      fx.width = W;
      fx.height = H;
      fx.image = out;
      fx.glow = glowImage;
      fx.glowStrength = glow * 1.5f;
      fx.scanlines = v.f(Scanlines);
      fx.flicker = v.f(Flicker);
      fx.vignette = v.f(Vignette);
      fx.grain = v.f(Grain);
      fx.time = time;
      fx.scanlinePeriod = scanPeriodOf(scale, v);
      launch(be, "k_gfx", fx, W, H);

      // Drawn after k_gfx, so scanlines, grain and vignette do not cover the caption.
      const std::string caption = v.text(Caption);
      if (!caption.empty()) {
        const std::vector<int32_t> cc = textToCells(caption, true);
        const typeset::CaptionPlace at = captionOf(W, H, scale, v, cc.size());
        const int mode = v.integer(ColorMode);
        // Colour modes 0 and 2 letter the caption in the type colour, the others in white.
        const F4 colour = (mode == 0 || mode == 2) ? typeColour : f4(1.0f, 1.0f, 1.0f, 1.0f);
        drawCells(ctx, out, cc, at.x, at.y, at.size, colour, glow > 0.0f ? 0.6f : 0.0f);
      }
    }
  } catch (...) {
    // Queued kernels may still read the buffers taken so far.
    be.sync();
    throw;
  }
  // The shared pointers let go of their buffers when the function ends, so the wait has to come
  // first.
  be.sync();
}

}  // namespace sfx

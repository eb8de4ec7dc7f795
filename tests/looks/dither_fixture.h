// A small render rig for DITHER tests: a CPU context whose fetch hands out one packed frame
// built in code, and helpers for parameter sets and downloads.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/dither/dither_look.h"

namespace dithertest {

using sfx::F4;

// Values are pushed in the order of the look's parameter list, because they are later found by
// position alone; presetParams relies on this.
inline sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::ditherLook().params) p.values.push_back(d.defaultValue);
  return p;
}

// A preset overrides just the values it lists and the rest keep their defaults. An index past the
// last preset throws through at().
inline sfx::Params presetParams(size_t index) {
  sfx::Params p = defaults();
  for (const sfx::PresetValue& v : sfx::ditherLook().presets.at(index).values)
    p.values[static_cast<size_t>(v.index)] = v.value;
  return p;
}

inline std::shared_ptr<sfx::DBuf> upload(sfx::Ctx& ctx, const void* data, size_t bytes) {
  std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, bytes);
  ctx.backend->upload(b->ptr, data, bytes);
  return b;
}

// The count is in elements of T, not bytes, and the buffer must hold at least that many.
template <class T>
std::vector<T> download(sfx::Ctx& ctx, const std::shared_ptr<sfx::DBuf>& b, size_t count) {
  std::vector<T> out(count);
  ctx.backend->download(out.data(), b->ptr, count * sizeof(T));
  return out;
}

struct Rig {
  sfx::Ctx ctx;
  std::shared_ptr<sfx::DBuf> frame;
  int fetches = 0;
  bool haveFrame = true;

  // The fetch callback captures this, so a copied rig would still count fetches and read haveFrame
  // in the original.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  Rig(int w, int h, const std::function<F4(int, int)>& pixel) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = 12.0;
    // Scale is relative to a height of 1080, so a rig 540 pixels high gets 0.5.
    ctx.scale = static_cast<float>(h) / 1080.0f;
    std::vector<uint32_t> words(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words[static_cast<size_t>(y) * w + x] = sfx::packPixel(pixel(x, y));
    frame = upload(ctx, words.data(), words.size() * sizeof(uint32_t));
    // The requested time is ignored and the same frame is returned for each. Clearing haveFrame
    // makes the fetch yield a null pointer, which imitates a missing frame.
    ctx.fetch = [this](double) {
      ++fetches;
      return haveFrame ? frame : std::shared_ptr<sfx::DBuf>();
    };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(w) * h * sizeof(F4));
  }

  size_t pixels() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }

  // Frames held by the context are dropped first, so that one render does not start with those of
  // the last. The fetches counter is not reset and adds up over renders.
  std::vector<F4> render(const sfx::Params& p) {
    ctx.frames.clear();
    sfx::renderDither(ctx, p);
    return download<F4>(ctx, ctx.output, pixels());
  }
};

// A colourful test picture: hue across, brightness down, with a soft diagonal.
inline F4 colourful(int x, int y, int w, int h) {
  // Sampling at pixel centres keeps u and v strictly between 0 and 1: with a width of 4, column 0
  // gives 0.125 and column 3 gives 0.875.
  const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
  const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
  return sfx::f4(u, 1.0f - v, 0.5f * (u + v), 1.0f);
}

}  // namespace dithertest

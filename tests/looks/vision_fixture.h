// A small render rig for VISION tests: a CPU context whose fetch hands out packed frames made in
// code (one per whole frame time), and helpers for parameter sets and downloads.
#pragma once
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/pixel.h"
#include "engine/pool.h"
#include "looks/vision/vision_look.h"

namespace visiontest {

using sfx::F4;

// Builds parameter sets from the VISION look's own definitions and renders the look on the CPU
// backend over frames made in code. A Rig takes a picture function; frameAt packs its pixels into
// one buffer per whole frame number, the context's fetch callback maps a time to such a frame, and
// render runs the look and downloads the float output. Successive renders on one Rig share its
// state map and its cached frames.
inline sfx::Params defaults() {
  sfx::Params p;
  for (const sfx::ParamDef& d : sfx::traceLook().params) {
    p.values.push_back(d.defaultValue);
    p.texts.push_back(d.defaultText);
  }
  return p;
}

// Overlays the preset on the defaults, so a value or text it does not list keeps its default. An
// index past the last preset throws from at().
inline sfx::Params presetParams(size_t index) {
  sfx::Params p = defaults();
  const sfx::Preset& pr = sfx::traceLook().presets.at(index);
  for (const sfx::PresetValue& v : pr.values) p.values[static_cast<size_t>(v.index)] = v.value;
  for (const sfx::PresetText& t : pr.texts) p.texts[static_cast<size_t>(t.index)] = t.text;
  return p;
}

// count is in elements of T, not bytes.
template <class T>
std::vector<T> download(sfx::Ctx& ctx, const std::shared_ptr<sfx::DBuf>& b, size_t count) {
  std::vector<T> out(count);
  ctx.backend->download(out.data(), b->ptr, count * sizeof(T));
  return out;
}

inline std::shared_ptr<sfx::DBuf> uploadFloats(sfx::Ctx& ctx, const std::vector<F4>& v) {
  std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, v.size() * sizeof(F4));
  ctx.backend->upload(b->ptr, v.data(), v.size() * sizeof(F4));
  return b;
}

// Frames from a picture function of (x, y, whole frame number).
struct Rig {
  sfx::Ctx ctx;
  sfx::StateMap state;
  std::function<F4(int, int, int)> pixel;
  // Keyed by whole frame number. A frame already built stays as it is, even if pixel is replaced
  // later.
  std::map<int, std::shared_ptr<sfx::DBuf>> frames;
  // While false, fetch returns null for every time, as a source without a picture would.
  bool haveFrame = true;

  // ctx.state and the fetch lambda point into this object, so a copy would still use the first
  // rig's state and frames.
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  Rig(int w, int h, std::function<F4(int, int, int)> px) : pixel(std::move(px)) {
    ctx.backend = sfx::cpuBackend();
    ctx.pool = &sfx::poolFor(*ctx.backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = 0.0;
    ctx.scale = static_cast<float>(h) / 1080.0f;
    ctx.state = &state;
    ctx.fetch = [this](double t) -> std::shared_ptr<sfx::DBuf> {
      if (!haveFrame) return nullptr;
      // floor rather than a plain cast keeps negative times apart: -0.25 gives frame -1, not 0.
      return frameAt(static_cast<int>(std::floor(t)));
    };
    ctx.output = sfx::acquireBuffer(*ctx.pool, static_cast<size_t>(w) * h * sizeof(F4));
  }

  std::shared_ptr<sfx::DBuf> frameAt(int n) {
    auto it = frames.find(n);
    if (it != frames.end()) return it->second;
    const int w = ctx.width, h = ctx.height;
    std::vector<uint32_t> words(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words[static_cast<size_t>(y) * w + x] = sfx::packPixel(pixel(x, y, n));
    std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(b->ptr, words.data(), words.size() * sizeof(uint32_t));
    frames[n] = b;
    return b;
  }

  size_t pixels() const { return static_cast<size_t>(ctx.width) * static_cast<size_t>(ctx.height); }

  std::vector<F4> render(const sfx::Params& p, double t) {
    ctx.time = t;
    ctx.frames.clear();
    sfx::traceLook().render(ctx, p);
    return download<F4>(ctx, ctx.output, pixels());
  }
};

// Grey background with bright squares of `side` pixels at the given top-left corners.
inline std::function<F4(int, int, int)> squares(std::function<std::vector<std::pair<int, int>>(int)> corners,
                                                int side) {
  // corners receives the frame number, so squares can move. A square at 10 with side 4 covers
  // pixels 10 to 13.
  return [corners = std::move(corners), side](int x, int y, int n) {
    for (const auto& [cx, cy] : corners(n))
      if (x >= cx && x < cx + side && y >= cy && y < cy + side) return sfx::f4(0.95f, 0.95f, 0.95f, 1.0f);
    return sfx::f4(0.1f, 0.1f, 0.1f, 1.0f);
  };
}

}  // namespace visiontest

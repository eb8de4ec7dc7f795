// The shared render rig of the look tests: a CPU context whose clip is a picture function of
// (x, y, frame), a fetch that counts and records what it was asked for, the per-look state store,
// parameter sets of a look (defaults, presets, by key), render + download, and compare helpers.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/ctx.h"
#include "engine/look.h"
#include "engine/pixel.h"
#include "engine/pool.h"

namespace lookrig {

using sfx::F4;
using sfx::f4;

// ---------------------------------------------------------------------------------------------
// Parameter sets.

class Values {
 public:
  explicit Values(const sfx::Look& look) : look_(&look) {
    for (const sfx::ParamDef& d : look.params) {
      p_.values.push_back(d.defaultValue);
      p_.texts.push_back(d.defaultText);
    }
  }

  // Defaults, then the preset's values, as the front end applies a preset.
  static Values preset(const sfx::Look& look, size_t index) {
    Values v(look);
    const sfx::Preset& pr = look.presets.at(index);
    for (const sfx::PresetValue& pv : pr.values) v.p_.values.at(static_cast<size_t>(pv.index)) = pv.value;
    for (const sfx::PresetText& pt : pr.texts) v.p_.texts.at(static_cast<size_t>(pt.index)) = pt.text;
    return v;
  }

  // Sets a parameter by key; an unknown key fails loudly so a misspelt name cannot pass.
  Values& set(const std::string& key, double value) {
    p_.values.at(index(key)) = value;
    return *this;
  }
  Values& text(const std::string& key, const std::string& value) {
    p_.texts.at(index(key)) = value;
    return *this;
  }
  Values& at(int i, double value) {
    p_.values.at(static_cast<size_t>(i)) = value;
    return *this;
  }
  double get(const std::string& key) const { return p_.values.at(index(key)); }

  const sfx::Params& params() const { return p_; }
  operator const sfx::Params&() const { return p_; }  // NOLINT(google-explicit-constructor)

 private:
  size_t index(const std::string& key) const {
    const int i = look_->indexOf(key);
    if (i < 0) throw std::invalid_argument("no parameter keyed " + key);
    return static_cast<size_t>(i);
  }
  const sfx::Look* look_;
  sfx::Params p_;
};

// ---------------------------------------------------------------------------------------------
// The rig.

using Picture = std::function<F4(int x, int y, int frame)>;

struct Image {
  int width = 0, height = 0;
  std::vector<F4> px;
  const F4& at(int x, int y) const { return px.at(static_cast<size_t>(y) * width + x); }
  F4& at(int x, int y) { return px.at(static_cast<size_t>(y) * width + x); }
};

struct Rig {
  sfx::Ctx ctx;
  sfx::StateMap state;
  const sfx::Look* look;
  Picture picture;
  // Whole frames first..last exist; other times have none, as do frames in `missing`.
  int first = -1000000, last = 1000000;
  std::set<int> missing;
  bool wholeFramesOnly = true;  // a time between frames has no frame
  int fetches = 0;
  std::vector<double> asked;  // every time the fetch was asked for, in order
  std::map<int, std::shared_ptr<sfx::DBuf>> clip;

  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  Rig(const sfx::Look& l, int w, int h, Picture pic, double time = 12.0, sfx::Backend* backend = sfx::cpuBackend())
      : look(&l), picture(std::move(pic)) {
    ctx.backend = backend;
    ctx.pool = &sfx::poolFor(*backend);
    ctx.width = w;
    ctx.height = h;
    ctx.time = time;
    ctx.fps = 24.0;
    ctx.scale = static_cast<float>(h) / 1080.0f;
    ctx.state = &state;
    ctx.fetch = [this](double t) { return fetch(t); };
    ctx.output = sfx::acquireBuffer(*ctx.pool, pixels() * sizeof(F4));
  }

  size_t pixels() const {
    return static_cast<size_t>(ctx.width > 0 ? ctx.width : 0) * static_cast<size_t>(ctx.height > 0 ? ctx.height : 0);
  }

  // The frame as the render sees it: packed and unpacked again.
  Image source(int frame) const {
    Image im{ctx.width, ctx.height, {}};
    im.px.reserve(pixels());
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x) im.px.push_back(sfx::unpackPixel(sfx::packPixel(picture(x, y, frame))));
    return im;
  }

  std::shared_ptr<sfx::DBuf> fetch(double t) {
    ++fetches;
    asked.push_back(t);
    const double r = std::round(t);
    if (wholeFramesOnly && r != t) return nullptr;
    if (r < first || r > last) return nullptr;
    const int f = static_cast<int>(r);
    if (missing.count(f)) return nullptr;
    auto it = clip.find(f);
    if (it != clip.end()) return it->second;
    std::vector<uint32_t> words(pixels());
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x)
        words[static_cast<size_t>(y) * ctx.width + x] = sfx::packPixel(picture(x, y, f));
    std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(*ctx.pool, words.size() * sizeof(uint32_t));
    ctx.backend->upload(b->ptr, words.data(), words.size() * sizeof(uint32_t));
    clip[f] = b;
    return b;
  }

  // Renders at time t (the rig's time when not given) into an output first filled with a marker
  // colour, so pixels the render leaves alone show, and downloads it.
  Image render(const sfx::Params& p) { return render(p, ctx.time); }
  Image render(const sfx::Params& p, double t) {
    ctx.time = t;
    ctx.frames.clear();
    std::vector<F4> mark(pixels(), kUnwritten);
    ctx.backend->upload(ctx.output->ptr, mark.data(), mark.size() * sizeof(F4));
    look->render(ctx, p);
    return output();
  }

  Image output() const {
    Image im{ctx.width, ctx.height, std::vector<F4>(pixels())};
    ctx.backend->download(im.px.data(), ctx.output->ptr, im.px.size() * sizeof(F4));
    return im;
  }

  template <class T>
  std::shared_ptr<T> stateOf(const std::string& key) const {
    auto it = state.find(key);
    return it == state.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  static constexpr F4 kUnwritten = {-7.0f, -7.0f, -7.0f, -7.0f};
};

// Uploads host data into a pooled buffer of the CPU backend.
template <class T>
std::shared_ptr<sfx::DBuf> upload(const std::vector<T>& v, sfx::Backend* backend = sfx::cpuBackend()) {
  std::shared_ptr<sfx::DBuf> b = sfx::acquireBuffer(sfx::poolFor(*backend), std::max<size_t>(v.size() * sizeof(T), 4));
  if (!v.empty()) backend->upload(b->ptr, v.data(), v.size() * sizeof(T));
  return b;
}

template <class T>
std::vector<T> download(const std::shared_ptr<sfx::DBuf>& b, size_t count, sfx::Backend* backend = sfx::cpuBackend()) {
  std::vector<T> out(count);
  backend->download(out.data(), b->ptr, count * sizeof(T));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Pictures.

inline Picture flat(F4 c) {
  return [c](int, int, int) { return c; };
}
inline F4 grey(float v) { return f4(v, v, v, 1.0f); }

// ---------------------------------------------------------------------------------------------
// Comparisons.

inline float luma(const F4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

inline bool same(const Image& a, const Image& b) {
  return a.px.size() == b.px.size() && std::memcmp(a.px.data(), b.px.data(), a.px.size() * sizeof(F4)) == 0;
}

inline float maxDiff(const F4& a, const F4& b) {
  return std::fmax(std::fmax(std::fabs(a.x - b.x), std::fabs(a.y - b.y)),
                   std::fmax(std::fabs(a.z - b.z), std::fabs(a.w - b.w)));
}

// Largest channel difference over the whole image (alpha included).
inline float maxDiff(const Image& a, const Image& b) {
  if (a.px.size() != b.px.size()) return INFINITY;
  float m = 0.0f;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::fmax(m, maxDiff(a.px[i], b.px[i]));
  return m;
}

// Mean absolute colour difference (red, green, blue) over [x0, x1) x [y0, y1); the whole image by default.
inline float meanDiff(const Image& a, const Image& b, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
  if (x1 < 0) x1 = a.width;
  if (y1 < 0) y1 = a.height;
  double sum = 0.0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const F4 p = a.at(x, y), q = b.at(x, y);
      sum += std::fabs(p.x - q.x) + std::fabs(p.y - q.y) + std::fabs(p.z - q.z);
      ++n;
    }
  return n ? static_cast<float>(sum / (3.0 * n)) : 0.0f;
}

inline ::testing::AssertionResult near(const F4& got, const F4& want, float tol) {
  if (maxDiff(got, want) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.z << ", " << got.w
                                       << ") want (" << want.x << ", " << want.y << ", " << want.z << ", " << want.w
                                       << ") tolerance " << tol;
}

// Every pixel written, finite, colour within 0..1 (plus a rounding margin), alpha as given.
inline ::testing::AssertionResult sane(const Image& im, float alpha = 1.0f) {
  for (size_t i = 0; i < im.px.size(); ++i) {
    const F4& c = im.px[i];
    const bool ok = std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && c.x >= -1e-5f &&
                    c.y >= -1e-5f && c.z >= -1e-5f && c.x <= 1.0f + 1e-5f && c.y <= 1.0f + 1e-5f &&
                    c.z <= 1.0f + 1e-5f && c.w == alpha;
    if (!ok)
      return ::testing::AssertionFailure() << "pixel " << i % im.width << "," << i / im.width << " is (" << c.x << ", "
                                           << c.y << ", " << c.z << ", " << c.w << ")";
  }
  return ::testing::AssertionSuccess();
}

// Centre of brightness (luma-weighted mean position) of an image: where a bright thing sits.
struct Point {
  double x = 0.0, y = 0.0;
};
inline Point centroid(const Image& im) {
  double sx = 0.0, sy = 0.0, s = 0.0;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      const double l = luma(im.at(x, y));
      sx += l * x;
      sy += l * y;
      s += l;
    }
  return s > 0.0 ? Point{sx / s, sy / s} : Point{};
}

}  // namespace lookrig

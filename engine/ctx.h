// The render context and parameter values of one render, and the frame fetch through the
// context's per-render memo.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/pool.h"

namespace sfx {

// The per-look state store of an instance: objects kept from one render to the next.
using StateMap = std::map<std::string, std::shared_ptr<void>>;

using FrameFetch = std::function<std::shared_ptr<DBuf>(double)>;

struct Ctx {
  Backend* backend = nullptr;
  BufferPool* pool = nullptr;
  int32_t width = 0, height = 0;
  double time = 0.0;
  float scale = 1.0f;
  double fps = 24.0;
  FrameFetch fetch;
  std::map<long long, std::shared_ptr<DBuf>> frames;
  StateMap* state = nullptr;
  std::shared_ptr<DBuf> output;
  // Objects a look needs for this render only, when the context has no state store to keep
  // them in; they go with the context.
  StateMap local;
};

struct Params {
  std::vector<double> values;
  std::vector<std::string> texts;
};

// Time in thousandths of a frame, rounded half away from zero.
long long timeKey(double t);

// The packed frame at exactly `time`, through the memo (one fetch per key and render).
std::shared_ptr<DBuf> cachedFrame(Ctx& ctx, double time);
// The frame at `time`, else the first existing one stepping whole frames towards the render
// time, else the render time's own frame, else null.
std::shared_ptr<DBuf> fetchFrame(Ctx& ctx, double time);

}  // namespace sfx

#include "engine/ctx.h"

#include <cmath>

namespace sfx {

long long timeKey(double t) {
  const double k = t * 1000.0;
  if (!std::isfinite(k)) return 0;
  if (k >= 9.2e18) return INT64_MAX;
  if (k <= -9.2e18) return INT64_MIN;
  return std::llround(k);
}

std::shared_ptr<DBuf> cachedFrame(Ctx& ctx, double time) {
  const long long k = timeKey(time);
  auto it = ctx.frames.find(k);
  if (it != ctx.frames.end()) return it->second;
  std::shared_ptr<DBuf> r = ctx.fetch(time);
  ctx.frames[k] = r;
  return r;
}

std::shared_ptr<DBuf> fetchFrame(Ctx& ctx, double time) {
  // A time that is not a number stands for the render time itself.
  if (!std::isfinite(time)) time = ctx.time;
  if (auto r = cachedFrame(ctx, time)) return r;
  const double anchor = ctx.time;
  // No whole-frame walk reaches a render time that is not finite.
  if (!std::isfinite(anchor)) return cachedFrame(ctx, anchor);
  const double step = anchor > time ? 1.0 : -1.0;
  double t = time + step;
  while (step > 0 ? t <= anchor : t >= anchor) {
    if (auto r = cachedFrame(ctx, t)) return r;
    const double next = t + step;
    if (next == t) break;  // too large for a whole-frame step to change it
    t = next;
  }
  return cachedFrame(ctx, anchor);
}

}  // namespace sfx

// Shared by the bundle reload tests: the allocator's figure of memory in use, and one render of a
// gradient frame on a thread of its own, as a host's render thread would run it.
#pragma once

#include <malloc.h>

#include <thread>

#include "host/host.h"

namespace reloadrig {

namespace h = sfx::host;

// Bytes the allocator has handed out and not had back, over every arena.
inline long inUseKiB() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

// Renders frame `time` of a w x h float source (red rising across, green rising up, blue flat)
// through `inst` on a worker thread and gives the render's status.
inline OfxStatus renderGradientOnThread(h::Instance& inst, int w, int hgt, float blue, double time) {
  auto src = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, w, hgt});
  src->fill([w, hgt, blue](int x, int y, float* px) {
    px[0] = x / static_cast<float>(w);
    px[1] = y / static_cast<float>(hgt);
    px[2] = blue;
    px[3] = 1.0f;
  });
  auto out = h::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, w, hgt});
  inst.setClipImage("Source", src);
  inst.setClipImage("Output", out);
  OfxStatus st = kOfxStatFailed;
  std::thread worker([&] {
    h::RenderRequest rq;
    rq.time = time;
    rq.window = OfxRectI{0, 0, w, hgt};
    st = inst.render(rq);
  });
  worker.join();
  return st;
}

}  // namespace reloadrig

// Loading the built bundles once per test process, a private log folder, and small helpers for
// images and the log.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "host/host.h"

namespace tavelund::test {

namespace h = sfx::host;

inline const std::string& logFolderOfProcess() {
  // Removed at exit; the path is a plain array so it outlives every object at exit.
  static char tmpl[] = "/tmp/tavelund_bundle_XXXXXX";
  static const std::string dir = [] {
    if (!mkdtemp(tmpl)) return std::string("/tmp");
    setenv("TEMP", tmpl, 1);
    std::atexit([] { std::filesystem::remove_all(tmpl); });
    return std::string(tmpl);
  }();
  return dir;
}

inline h::Host& testHost() {
  logFolderOfProcess();
  static h::Host* host = new h::Host();  // kept to the end of the process with its bundles
  return *host;
}
inline h::Bundle& looksBundle() {
  static h::Bundle& b = testHost().loadBundle(TAVELUND_BUNDLE);
  return b;
}
inline h::Bundle& probeBundle() {
  static h::Bundle& b = testHost().loadBundle(PROBE_BUNDLE);
  return b;
}

inline std::string readLog() {
  std::ifstream in(logFolderOfProcess() + "/TavelundFX-" + std::to_string(getuid()) + "/TavelundFX_log.txt");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline size_t countInLog(const std::string& s) {
  const std::string log = readLog();
  size_t n = 0;
  for (size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
  return n;
}

inline std::shared_ptr<h::HostImage> solidImage(int w, int hgt, float r, float g, float b, float a = 1.0f,
                                                const std::string& depth = kOfxBitDepthFloat, h::ImageLayout layout = {}) {
  auto img = h::HostImage::make(depth, 4, OfxRectI{0, 0, w, hgt}, layout);
  if (depth == kOfxBitDepthFloat)
    img->fill([&](int, int, float* px) {
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = a;
    });
  return img;
}
inline std::shared_ptr<h::HostImage> canaryImage(int w, int hgt, const std::string& depth = kOfxBitDepthFloat,
                                                 h::ImageLayout layout = {}) {
  auto img = h::HostImage::make(depth, 4, OfxRectI{0, 0, w, hgt}, layout);
  img->fillCanary();
  return img;
}

inline h::RenderRequest renderAt(double t, int w, int hgt) {
  h::RenderRequest rq;
  rq.time = t;
  rq.window = OfxRectI{0, 0, w, hgt};
  return rq;
}

// Host errors recorded since the last call, joined for a failure message.
inline std::string takeHostErrors() {
  std::string s;
  for (const std::string& e : h::Host::errors()) s += e + "\n";
  h::Host::clearErrors();
  return s;
}

}  // namespace tavelund::test

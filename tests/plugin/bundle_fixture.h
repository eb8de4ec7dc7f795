// Loading the built bundles once per test process, a private log folder, and small helpers for
// images and the log.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/host.h"
#include "platform/os/os.h"
#include "tests/support/scratch.h"

namespace tavelund::test {

namespace h = sfx::host;

inline const std::string& logFolderOfProcess() {
  // Removed at exit; the string is never destroyed, so it outlives every object at exit.
  static const std::string& dir = *new std::string([] {
    std::string made = sfxtest::makeScratchFolder("tavelund_bundle");
    if (made.empty()) return std::string("/tmp");
    sfx::os::setEnvVar("TEMP", made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(sfxtest::pathOfUtf8(logFolderOfProcess()), ec);
    });
    return made;
  }());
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
  logFolderOfProcess();  // the process's own TEMP, before anything is read
  std::ifstream in(sfxtest::pathOfUtf8(sfx::os::joinPath(sfx::os::logFolder(), "TavelundFX_log.txt")));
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

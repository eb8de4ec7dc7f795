#include "tools/render/spare_pixels.h"

#include <mutex>
#include <utility>

namespace sfx::cli {
namespace {

// A frame on its way through the command lets go of one buffer about when the next frame needs
// one; three kept cover a decoder's turn and encoders finishing close together (with two, a third
// of a PNG sequence's copies still took fresh memory).
constexpr size_t kKept = 3;

struct Spares {
  std::mutex mutex;
  std::vector<std::vector<float>> kept;
};

Spares& spares() {
  static Spares s;
  return s;
}

}  // namespace

std::vector<float> takePixels(size_t values) {
  {
    Spares& s = spares();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (size_t i = 0; i < s.kept.size(); ++i)
      if (s.kept[i].size() == values) {
        std::vector<float> pixels = std::move(s.kept[i]);
        s.kept.erase(s.kept.begin() + static_cast<std::ptrdiff_t>(i));
        return pixels;
      }
  }
  return std::vector<float>(values);
}

void givePixels(std::vector<float>&& pixels) {
  if (pixels.empty()) return;
  std::vector<float> freed;  // let go of outside the lock
  Spares& s = spares();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.kept.size() >= kKept) {
    freed = std::move(s.kept.front());
    s.kept.erase(s.kept.begin());
  }
  s.kept.push_back(std::move(pixels));
}

}  // namespace sfx::cli

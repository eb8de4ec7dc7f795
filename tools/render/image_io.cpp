#include "tools/render/image.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "tools/render/cli_error.h"

namespace sfx::cli {
namespace {

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string oiioError(const std::string& fallback) {
  std::string e = OIIO::geterror();
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e.empty() ? fallback : e;
}

// The plug-in keeps every core busy while it renders; OpenImageIO's own worker pool would only
// compete with it (its idle workers spin), and one file at a time needs no pool.
void configureOnce() {
  static const bool done = [] {
    OIIO::attribute("threads", 1);
    return true;
  }();
  (void)done;
}

}  // namespace

Image readImage(const std::string& path) {
  configureOnce();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) ioError("input file not found: " + path);
  if (std::filesystem::is_directory(path, ec)) ioError("input is a folder, not an image: " + path);
  auto in = OIIO::ImageInput::open(path);
  if (!in) ioError("cannot read image " + path + ": " + oiioError("unknown format"));
  const OIIO::ImageSpec& spec = in->spec();
  const int w = spec.width, h = spec.height, nch = spec.nchannels;
  if (w <= 0 || h <= 0 || nch <= 0) ioError("image has no pixels: " + path);
  constexpr long long kMaxPixels = 1LL << 28;  // 16384 x 16384
  if (static_cast<long long>(w) * h > kMaxPixels) ioError("image too large: " + path);

  std::vector<float> raw(static_cast<size_t>(w) * h * nch);
  if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, raw.data())) {
    std::string e = in->geterror();
    ioError("cannot read image " + path + ": " + (e.empty() ? std::string("read failed") : e));
  }
  in->close();

  Image img(w, h);
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    const float* s = raw.data() + i * nch;
    float* d = img.pixels.data() + i * 4;
    if (nch == 1 || nch == 2) {
      d[0] = d[1] = d[2] = s[0];
      d[3] = nch == 2 ? s[1] : 1.0f;
    } else {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = nch >= 4 ? s[3] : 1.0f;
    }
  }
  return img;
}

bool isWritableFormat(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".png" || ext == ".exr";
}

void writeImage(const std::string& path, const Image& image) {
  configureOnce();
  if (!isWritableFormat(path)) ioError("cannot write " + path + ": output must be .png or .exr");
  if (image.empty()) ioError("cannot write " + path + ": empty image");
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (!std::filesystem::is_directory(parent, ec)) ioError("cannot create folder " + parent.string());
  }
  const bool png = lowerExtension(path) == ".png";

  std::vector<float> data = image.pixels;
  if (png) {
    for (float& v : data) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  }
  OIIO::ImageSpec spec(image.width, image.height, 4, png ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "A"};
  spec.alpha_channel = 3;

  // Write beside the target and rename, so a failed write never leaves a half file under the name.
  const std::string tmp = path + ".part" + lowerExtension(path);
  auto out = OIIO::ImageOutput::create(tmp);
  if (!out) ioError("cannot write " + path + ": " + oiioError("no writer"));
  if (!out->open(tmp, spec)) {
    std::string e = out->geterror();
    std::filesystem::remove(tmp, ec);
    ioError("cannot write " + path + ": " + (e.empty() ? std::string("open failed") : e));
  }
  bool ok = out->write_image(OIIO::TypeDesc::FLOAT, data.data());
  std::string e = ok ? std::string() : out->geterror();
  ok = out->close() && ok;
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
    if (ec) ok = false, e = ec.message();
  }
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    ioError("cannot write " + path + ": " + (e.empty() ? std::string("write failed") : e));
  }
}

}  // namespace sfx::cli

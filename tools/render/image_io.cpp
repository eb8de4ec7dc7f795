#include "tools/render/image.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "tools/render/cli_error.h"
#include "tools/render/output_file.h"
#include "tools/render/spare_pixels.h"
#include "tools/render/transfer.h"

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

// A reader's messages, one per line, as one line.
std::string oneLine(const std::string& text) {
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\r')) part.pop_back();
    if (!part.empty()) line += (line.empty() ? "" : "; ") + part;
    start = end + 1;
  }
  return line;
}

// The plug-in keeps every core busy while it renders; OpenImageIO's own worker pool would only
// compete with it (its idle workers spin). OpenEXR has a pool of its own, which OpenImageIO's
// "exr_threads" sizes apart from "threads": it compresses and decompresses the line blocks of a
// file in parallel (the zip of one 1080p float frame takes about half a second on one core), and
// its threads sleep while idle. The blocks are coded apart and written in order, so a file's
// bytes do not depend on how many threads coded it.
void configureOnce() {
  static const bool done = [] {
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return true;
  }();
  (void)done;
}

// libpng's bit for the Paeth row filter (what OpenImageIO's "png:filter" takes).
constexpr int kPngFilterPaeth = 0x80;

// OpenImageIO's names of the two codings the command converts between.
constexpr const char* kSrgb = "sRGB";
constexpr const char* kLinear = "Linear";

bool sameName(const std::string& a, const char* b) {
  std::string x = a, y = b;
  for (std::string* t : {&x, &y})
    std::transform(t->begin(), t->end(), t->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return x == y;
}

// Converts RGBA floats in place from one colour space to another (colour unpremultiplied around
// the conversion). False, with OpenImageIO's reason, when it cannot. Between sRGB and linear it
// uses the curve of transfer.h, the nearest float to the exact curve, so a file read and written
// again keeps its values (OpenImageIO's image conversion uses a fast power that is off by up to
// 4e-5 there and back).
bool convertColours(std::vector<float>& rgba, int w, int h, const std::string& from, const std::string& to,
                    std::string* error) {
  if (sameName(from, to.c_str())) return true;
  const bool toSrgb = sameName(from, kLinear) && sameName(to, kSrgb);
  const bool toLinear = sameName(from, kSrgb) && sameName(to, kLinear);
  if (toSrgb || toLinear) {
    (toSrgb ? linearToSrgbRgba : srgbToLinearRgba)(rgba.data(), rgba.size() / 4);
    return true;
  }
  OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::FLOAT);
  spec.alpha_channel = 3;
  OIIO::ImageBuf buf(spec, rgba.data());
  if (OIIO::ImageBufAlgo::colorconvert(buf, buf, from, to, true)) return true;
  std::string e = oneLine(buf.geterror());
  *error = e.empty() ? oiioError("conversion failed") : e;
  return false;
}

// A file's own tag that OpenImageIO cannot convert from is said once per name.
void noteUnknownTag(const std::string& path, const std::string& tag, const char* used) {
  static std::mutex m;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> lock(m);
  if (!said.insert(tag).second) return;
  // Said while the decoders' own messages are silenced.
  printToConsole("tavelund-render: note: " + path + ": colour space \"" + tag + "\" is not known here; read as " + used +
                 " (--colorspace overrides)\n");
}

// The colour space a file's values are read in: the override, else the file's tag, else its format's.
std::string readSpace(const std::string& path, const OIIO::ImageSpec& spec, FileColour colour) {
  switch (colour) {
    case FileColour::Srgb: return kSrgb;
    case FileColour::Linear: return kLinear;
    case FileColour::Raw: return {};
    case FileColour::Auto: break;
  }
  const std::string ext = lowerExtension(path);
  const char* byFormat = ext == ".exr" || ext == ".hdr" ? kLinear : kSrgb;
  const std::string tag = spec.get_string_attribute("oiio:ColorSpace");
  if (tag.empty()) return byFormat;
  if (sameName(tag, kSrgb)) return kSrgb;
  if (sameName(tag, kLinear)) return kLinear;
  // Another tag: let OpenImageIO try it; one pixel tells whether it knows the name.
  std::vector<float> probe = {0.5f, 0.5f, 0.5f, 1.0f};
  std::string unused;
  if (convertColours(probe, 1, 1, tag, kSrgb, &unused)) return tag;
  noteUnknownTag(path, tag, byFormat);
  return byFormat;
}

// OpenImageIO's encoders write through this into the temporary file; every write is checked, so a
// full disk or a file-size limit cannot pass for success.
class CheckedWriter final : public OIIO::Filesystem::IOProxy {
 public:
  explicit CheckedWriter(TempOutput& file) : IOProxy(file.tempPath(), Write), file_(file) {}
  const char* proxytype() const override { return "checked"; }
  size_t write(const void* buf, size_t size) override {
    const size_t n = file_.writeAt(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
  }
  size_t pwrite(const void* buf, size_t size, int64_t offset) override { return file_.writeAt(buf, size, offset); }
  size_t read(void*, size_t) override { return 0; }
  size_t pread(void*, size_t, int64_t) override { return 0; }
  size_t size() const override { return static_cast<size_t>(file_.size()); }

 private:
  TempOutput& file_;
};

// Some decoder libraries print their own line on stderr before they report the failure to
// OpenImageIO (libpng's "libpng error: ..."); the reader's error, which carries the same text,
// reaches the user in our message. While any file is being decoded, stderr goes to /dev/null;
// the last decode to end puts it back. Decodes may run on several threads at once.
class QuietDecoders {
 public:
  QuietDecoders() {
    std::lock_guard<std::mutex> lock(mutex());
    if (depth()++ > 0) return;
    std::fflush(stderr);
    saved() = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved() >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietDecoders() {
    std::lock_guard<std::mutex> lock(mutex());
    if (--depth() > 0) return;
    std::fflush(stderr);
    if (saved() >= 0) {
      ::dup2(saved(), 2);
      ::close(saved());
      saved() = -1;
    }
  }
  QuietDecoders(const QuietDecoders&) = delete;
  QuietDecoders& operator=(const QuietDecoders&) = delete;

  // Writes to the console's stderr, also while decodes on other threads have it silenced.
  static void write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    std::fflush(stderr);
    const int fd = depth() > 0 && saved() >= 0 ? saved() : 2;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int& depth() {
    static int d = 0;
    return d;
  }
  static int& saved() {
    static int fd = -1;
    return fd;
  }
};

}  // namespace

void printToConsole(const std::string& text) { QuietDecoders::write(text); }

bool parseFileColour(const std::string& text, FileColour* out) {
  static const std::pair<const char*, FileColour> names[] = {
      {"auto", FileColour::Auto}, {"srgb", FileColour::Srgb}, {"linear", FileColour::Linear}, {"raw", FileColour::Raw}};
  for (const auto& [name, value] : names)
    if (sameName(text, name)) {
      *out = value;
      return true;
    }
  return false;
}

namespace {

// The file opened for reading, its header read and its size checked; `quiet` is set for the
// decode that follows.
std::unique_ptr<OIIO::ImageInput> openImage(const std::string& path, std::optional<QuietDecoders>& quiet) {
  configureOnce();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) ioError("input file not found: " + path);
  if (std::filesystem::is_directory(path, ec)) ioError("input is a folder, not an image: " + path);
  quiet.emplace();
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    quiet.reset();
    ioError("cannot read image " + path + ": " + oiioError("unknown format"));
  }
  const OIIO::ImageSpec& spec = in->spec();
  const int w = spec.width, h = spec.height, nch = spec.nchannels;
  if (w <= 0 || h <= 0 || nch <= 0) ioError("image has no pixels: " + path);
  constexpr long long kMaxPixels = 1LL << 28;  // 16384 x 16384
  if (static_cast<long long>(w) * h > kMaxPixels) ioError("image too large: " + path);
  return in;
}

}  // namespace

std::pair<int, int> readImageSize(const std::string& path) {
  std::optional<QuietDecoders> quiet;
  auto in = openImage(path, quiet);
  const std::pair<int, int> size{in->spec().width, in->spec().height};
  in->close();
  return size;
}

Image readImage(const std::string& path, FileColour colour) {
  std::optional<QuietDecoders> quiet;
  auto in = openImage(path, quiet);
  const OIIO::ImageSpec& spec = in->spec();
  const int w = spec.width, h = spec.height, nch = spec.nchannels;

  // RGBA files are read straight into the picture; others through a buffer of their channels.
  // Every value is written below.
  Image img;
  img.width = w;
  img.height = h;
  img.pixels = takePixels(static_cast<size_t>(w) * h * 4);
  std::vector<float> raw(nch == 4 ? 0 : static_cast<size_t>(w) * h * nch);
  // A decoder may report a truncated or damaged file and still hand back pixels (the missing part
  // flat): what it reported fails the read all the same.
  const bool read = in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, nch == 4 ? img.pixels.data() : raw.data());
  std::string e = oneLine(in->geterror());
  const std::string space = read && e.empty() ? readSpace(path, spec, colour) : std::string();
  in->close();
  quiet.reset();
  if (!read || !e.empty()) ioError("cannot read image " + path + ": " + (e.empty() ? std::string("read failed") : e));

  const size_t n = nch == 4 ? 0 : static_cast<size_t>(w) * h;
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
  if (!space.empty() && !convertColours(img.pixels, w, h, space, kSrgb, &e))
    ioError("cannot convert the colours of " + path + " from " + space + ": " + e);
  return img;
}

bool isWritableFormat(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".png" || ext == ".exr";
}

bool codedOnOwnPool(const std::string& path) { return lowerExtension(path) == ".exr"; }

std::unique_ptr<TempOutput> encodeImage(const std::string& path, Image image, FileColour colour) {
  configureOnce();
  if (!isWritableFormat(path)) ioError("cannot write " + path + ": output must be .png or .exr");
  if (image.empty()) ioError("cannot write " + path + ": empty image");
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    std::error_code dirEc;
    if (!std::filesystem::is_directory(parent, dirEc)) {
      // The system's reason; a file of that name gives none, as the folder then "exists".
      std::string why = ec ? ec.message() : std::string();
      if (why.empty() || ec == std::errc::file_exists) why = "a file of that name is in the way";
      ioError("cannot create folder " + parent.string() + ": " + why);
    }
  }
  const bool png = lowerExtension(path) == ".png";

  // The coding the file gets; the image holds sRGB-coded values.
  const char* space = colour == FileColour::Raw ? nullptr : png ? kSrgb : kLinear;
  std::vector<float>& data = image.pixels;
  std::string convertError;
  if (space && !convertColours(data, image.width, image.height, kSrgb, space, &convertError))
    ioError("cannot write " + path + ": colour conversion to " + space + " failed: " + convertError);
  if (png) {
    for (float& v : data) v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  }
  OIIO::ImageSpec spec(image.width, image.height, 4, png ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT);
  spec.channelnames = {"R", "G", "B", "A"};
  spec.alpha_channel = 3;
  if (space) spec.attribute("oiio:ColorSpace", space);
  if (png) {
    // Measured on a photograph, the built-in clip and a noisy frame at 1920x1080: the Paeth
    // filter on every row with run-length matching writes files 4 % larger than the adaptive
    // filters at zlib's level 6 on the photograph (33 % on the flat clip, 5 % smaller on noise)
    // in a fifth of the time.
    spec.attribute("png:filter", kPngFilterPaeth);
    spec.attribute("compression", "rle");
  }

  // The encoder writes through a proxy into a temporary file of this process; only a file whose
  // every byte was written and flushed is renamed over the target.
  auto file = std::make_unique<TempOutput>(path);
  CheckedWriter writer(*file);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) file->fail(oiioError("no writer"));
  if (!out->supports("ioproxy") || !out->set_ioproxy(&writer)) file->fail("the writer cannot write through a checked file");
  if (!out->open(file->tempPath(), spec)) {
    const std::string e = out->geterror();
    file->fail(e.empty() ? std::string("open failed") : e);
  }
  bool ok = out->write_image(OIIO::TypeDesc::FLOAT, data.data());
  std::string e = ok ? std::string() : out->geterror();
  ok = out->close() && ok;
  if (e.empty() && !ok) e = out->geterror();
  out.reset();
  if (file->failed()) file->commit(TargetState{});  // fails with the write's own reason
  if (!ok) file->fail(e.empty() ? std::string("write failed") : e);
  givePixels(std::move(data));
  return file;
}

void writeImage(const std::string& path, const Image& image, const TargetState& expected, FileColour colour) {
  encodeImage(path, image, colour)->commit(expected);
}

void writeImage(const std::string& path, const Image& image, FileColour colour) {
  writeImage(path, image, targetState(path), colour);
}

}  // namespace sfx::cli

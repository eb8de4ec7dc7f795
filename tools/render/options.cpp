/*
 * Turns the command line into one Options value and supplies the help text. parseOptions walks
 * argv once from left to right, storing values as it meets them, while the small parsers above it
 * turn text into bounded numbers. Rules that depend on how options combine wait until the loop has
 * ended, so those options may come in either order. Bad input leaves through usageError, which
 * throws, so a caller gets an Options value only when parsing and these checks have passed.
 */
#include "tools/render/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/render/cli_error.h"
#include "tools/render/sequence.h"

namespace sfx::cli {
namespace {

// Reads WIDTHxHEIGHT with either case of x, each side from 1 to 16384. w and h are written only
// after both numbers have passed, so a refused string leaves them as they were.
bool parseSize(const std::string& s, int& w, int& h) {
  const size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  char* end = nullptr;
  const long a = std::strtol(s.c_str(), &end, 10);
  // The first number must end exactly at the separator: in "640x360" the x is at index 3 and
  // strtol has to stop there. "64 0x360" stops at index 2 and is refused.
  if (end != s.c_str() + x) return false;
  const long b = std::strtol(s.c_str() + x + 1, &end, 10);
  // Needs no errno check: on overflow strtol returns the largest or smallest long, which fails the
  // range test. "640x" gives b = 0 and fails too, and "640x360x2" fails because parsing stops at
  // the second x.
  if (*end != '\0' || a < 1 || b < 1 || a > 16384 || b > 16384) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

// Converts a whole decimal number from 1 to max, or raises a usage error that names opt. The cast
// at the end relies on usageError not returning: past the check, v is known to fit an int.
int parsePositive(const std::string& opt, const std::string& s, int max) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0 || v < 1 || v > max)
    usageError(opt + " expects a whole number from 1 to " + std::to_string(max) + ", got \"" + s + "\"");
  return static_cast<int>(v);
}

// "512M", "2G", "1.5G", "800K", or a bare number of MiB; 0 keeps nothing.
bool parseMemory(const std::string& s, size_t& bytes) {
  // Requiring a digit or a dot first keeps out what strtod would otherwise accept: leading spaces,
  // a sign, "inf" and "nan".
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return false;
  char* end = nullptr;
  errno = 0;
  // Whatever strtod leaves unread becomes the unit. For a lone "." nothing is converted, so the
  // unit is "." itself and is refused below.
  const double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || !std::isfinite(v) || v < 0) return false;
  std::string unit(end);
  // Drops an optional B after the unit letter, so "512MB" reads like "512M". A single B is not
  // dropped, and "512B" is refused as an unknown unit.
  if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit.pop_back();
  double scale = 0;
  if (unit.empty() || unit == "M" || unit == "m") scale = 1024.0 * 1024;
  else if (unit == "K" || unit == "k") scale = 1024.0;
  else if (unit == "G" || unit == "g") scale = 1024.0 * 1024 * 1024;
  else return false;
  // "1.5G" gives 1.5 * 1073741824 = 1610612736 bytes, and "800K" gives 819200. The product stays a
  // double until the limit is checked, because converting a double too large for size_t is
  // undefined.
  const double b = v * scale;
  if (b > 1024.0 * 1024 * 1024 * 1024) return false;  // 1 TiB
  // The cast drops any fraction of a byte: "0.3K" is 307.2 and becomes 307.
  bytes = static_cast<size_t>(b);
  return true;
}

}  // namespace

// For options that hold a single value, a repeat overwrites the earlier one; sets, row labels and
// sheet inputs accumulate in the order given.
Options parseOptions(int argc, const char* const* argv) {
  Options o;
  // Tells a mode chosen by an option from the initial Mode::Render. Without it the first --list
  // would already clash with the default.
  bool modeSet = false;
  auto setMode = [&](Mode m, const std::string& opt) {
    // Repeating the same mode is accepted; only a different one is refused.
    if (modeSet && o.mode != m) usageError(opt + " cannot be combined with another of --list, --describe, --sheet");
    o.mode = m;
    modeSet = true;
  };
  // Starts at 1 because argv[0] is the command's own name. The next() lambda below also advances i
  // when it takes a value from the following argument.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // Splits at the first '=' only, so "--set=gain=2" becomes arg "--set" and value "gain=2".
      // Short options are not split: "-l=x" ends up as an unknown option.
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    auto next = [&]() -> std::string {
      if (!inlineValue && i + 1 >= argc) usageError(arg + " needs a value");
      // The following argument is taken as it stands, even if it begins with a dash, so "--rate
      // -5" reaches the range check with "-5". Incrementing i keeps the loop from reading the
      // value again as an argument.
      std::string v = inlineValue ? value : argv[++i];
      // An empty value (an unset shell variable) would silently mean the default.
      if (v.empty()) usageError(arg + " needs a value, got an empty one");
      return v;
    };
    auto noValue = [&]() {
      if (inlineValue) usageError(arg + " takes no value");
    };

    if (arg == "-h" || arg == "--help") {
      noValue();
      // Returns at once, bypassing setMode and the checks after the loop, so help works without a
      // look or an output. Arguments further right are not examined, but an error further left has
      // already been raised.
      o.mode = Mode::Help;
      return o;
    } else if (arg == "--version") {
      noValue();
      o.mode = Mode::Version;
      return o;
    } else if (arg == "--list") {
      noValue();
      setMode(Mode::List, arg);
    } else if (arg == "--describe") {
      setMode(Mode::Describe, arg);
      // Shares the field with --look, so whichever of the two comes later decides the look.
      o.look = next();
    } else if (arg == "--sheet") {
      setMode(Mode::Sheet, arg);
      // The sheet's path goes into the same field as --output. From here on the mode is Sheet,
      // which changes how plain arguments are read further down.
      o.output = next();
    } else if (arg == "-l" || arg == "--look") {
      o.look = next();
    } else if (arg == "-t" || arg == "--transition") {
      o.transition = next();
    } else if (arg == "--input-b") {
      o.inputB = next();
    } else if (arg == "--transitions-bundle") {
      o.transitionsBundle = next();
    } else if (arg == "-p" || arg == "--preset") {
      o.preset = next();
    } else if (arg == "-i" || arg == "--input") {
      o.input = next();
    } else if (arg == "-o" || arg == "--output") {
      o.output = next();
    } else if (arg == "-b" || arg == "--bundle") {
      o.bundle = next();
    } else if (arg == "-q" || arg == "--quality") {
      o.quality = next();
    } else if (arg == "-f" || arg == "--frames") {
      const std::string v = next();
      if (!parseFrameRange(v, o.firstFrame, o.lastFrame))
        usageError("--frames expects FIRST-LAST or one frame number, got \"" + v + "\"");
      constexpr long long kMaxFrames = 1000000;
      // Widened before subtracting, since the distance between two ints may not fit an int. Both
      // ends count: 1-1000000 is exactly the limit, while 0-1000000 is 1000001 frames and is
      // refused.
      const long long count = static_cast<long long>(o.lastFrame) - o.firstFrame + 1;
      if (count > kMaxFrames)
        usageError("--frames: range too long: " + std::to_string(count) + " frames, at most " +
                   std::to_string(kMaxFrames) + " in one render");
      // Separates an explicit "--frames 1" from the default, which also has first and last frame
      // equal to 1.
      o.haveFrames = true;
    } else if (arg == "-r" || arg == "--rate") {
      const std::string v = next();
      char* end = nullptr;
      o.rate = std::strtod(v.c_str(), &end);
      // The isfinite test is needed because NaN compares false with both limits and would pass
      // them. Rates above 0 and up to 1000 are accepted.
      if (v.empty() || *end != '\0' || !std::isfinite(o.rate) || o.rate <= 0 || o.rate > 1000)
        usageError("--rate expects frames per second above 0, got \"" + v + "\"");
    } else if (arg == "--size") {
      const std::string v = next();
      if (!parseSize(v, o.width, o.height)) usageError("--size expects WIDTHxHEIGHT (1 to 16384 each), got \"" + v + "\"");
    } else if (arg == "--force") {
      noValue();
      o.force = true;
    } else if (arg == "--frame-memory") {
      const std::string v = next();
      if (!parseMemory(v, o.frameMemory))
        usageError("--frame-memory expects a size such as 512M or 2G, got \"" + v + "\"");
    } else if (arg == "--colorspace") {
      const std::string v = next();
      if (!parseFileColour(v, &o.colour)) usageError("--colorspace expects linear, srgb, raw or auto, got \"" + v + "\"");
    } else if (arg == "--contact-sheet") {
      o.contactSheet = next();
    } else if (arg == "--row-label") {
      o.rowLabels.push_back(next());
    } else if (arg == "--columns") {
      o.columns = parsePositive(arg, next(), 64);
    } else if (arg == "--tile-width") {
      o.tileWidth = parsePositive(arg, next(), 4096);
    } else if (arg == "-s" || arg == "--set") {
      const std::string v = next();
      const size_t eq = v.find('=');
      // A name is required but the value may be empty: "-s title=" stores an empty string, while
      // "=5" is refused.
      if (eq == std::string::npos || eq == 0) usageError("--set expects NAME=VALUE, got \"" + v + "\"");
      // Goes into the same list as bare NAME=VALUE arguments, so the two forms keep their relative
      // order.
      o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (o.mode == Mode::Sheet && arg[0] != '-') {
      // Tested before the NAME=VALUE branch, so after --sheet an image called "a=b.png" is an
      // input, not a parameter. Images must follow --sheet; before it, a plain name is an
      // unexpected argument.
      o.sheetInputs.push_back(arg);
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option " + arg + " (see --help)");
    } else if (const size_t eq = arg.find('='); eq != std::string::npos && eq > 0) {
      // Only the first '=' separates, so "text=a=b" sets text to "a=b".
      o.sets.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      usageError("unexpected argument \"" + arg + "\" (parameters are NAME=VALUE; see --help)");
    }
  }
  // Only rendering needs a look or transition and an output. The order decides which message
  // appears: --input-b alone is reported as lacking --transition, not as a missing look.
  if (o.mode == Mode::Render) {
    if (!o.look.empty() && !o.transition.empty()) usageError("--look and --transition cannot be combined");
    if (!o.inputB.empty() && o.transition.empty()) usageError("--input-b is clip B of a transition: use it with --transition");
    if (o.look.empty() && o.transition.empty()) usageError("no look given: use --look LOOK (see --list)");
    if (o.output.empty()) usageError("no output given: use --output out.png or out.%04d.png");
  }
  if (o.mode == Mode::Sheet && o.sheetInputs.empty()) usageError("--sheet OUT needs at least one input image after it");
  // Checked here rather than in the loop so that --row-label may come before --sheet.
  if (!o.rowLabels.empty() && o.mode != Mode::Sheet) usageError("--row-label labels the rows of --sheet");
  return o;
}

// Limits and defaults in this text are typed by hand: 24 frames per second, 640x360 and 1G repeat
// the initial values in Options, so a change there must be made here as well.
std::string helpText() {
  // A raw string keeps line breaks and indentation exactly as typed, and the sequence )" would end
  // it early. The text contains %04d, so it has to be printed as plain data, not as a printf
  // format.
  return R"(tavelund-render: renders the looks of a TAVELUND FX bundle over images, without an editing host.

Usage:
  tavelund-render --look LOOK [options] [NAME=VALUE ...] --output OUT
  tavelund-render --transition LOOK [--input A --input-b B] [options] [NAME=VALUE ...] --output OUT
  tavelund-render --list
  tavelund-render --describe LOOK
  tavelund-render --sheet OUT IMAGE... [--columns N] [--tile-width W] [--row-label TEXT ...]

Rendering:
  -l, --look LOOK        the look: identifier (com.tavelundfx.dither), short name (dither) or label
  -p, --preset NAME      start from one of the look's presets (see --describe); any case
  NAME=VALUE, -s NAME=VALUE
                         set a parameter by script name, after the preset: numbers, whole numbers,
                         on/off, a choice by label (any case, or its unique start) or by index, text;
                         look=NAME picks a preset like --preset; all apply in the order given
  -q, --quality Q        processing quality: auto, best, balanced, fast, draft (or 0 to 4)
  -i, --input PATH       an image (PNG, JPEG, TIFF, EXR) or a numbered sequence: shot.%04d.png or
                         shot.####.png; without it the built-in moving test clip is rendered
  -o, --output PATH      .png (8-bit) or .exr (float); a numbered pattern for more than one frame
      --colorspace C     how input files are coded: auto (default: a file's own colour-space
                         tag, else EXR linear, PNG, JPEG, TIFF sRGB), srgb, linear, or raw (no
                         conversion in or out). Outputs: PNG sRGB, EXR linear, each tagged so
  -f, --frames A-B       frames to render (inclusive); each must be on disk. Default: every frame
                         of an input sequence that is on disk (frames missing inside its range are
                         skipped and named); frame 1 of a still image; frames 1-24 of the built-in
                         clip when the output is numbered, else frame 1
  -r, --rate FPS         frame rate given to the plug-in (default 24)
      --size WxH         size of the built-in clip (default 640x360)
      --contact-sheet PATH
                         also write a contact sheet of the rendered frames (up to 12 of them)
      --force            replace output files that are read-only
      --frame-memory SIZE
                         memory for source frames kept between the plug-in's reads, e.g. 512M or
                         2G (default 1G; a number alone is MiB; 0 keeps none: slower, not wrong)
  -b, --bundle PATH      the looks bundle (folder TavelundFX.ofx.bundle or its .ofx binary);
                         default: the first found beside this command, in its prefix's
                         OFX/Plugins, in the build tree, in OFX_PLUGIN_PATH, in /usr/OFX/Plugins
Transitions (the transitions bundle: clip A turns into clip B through a look):
  -t, --transition LOOK  the transition: the look's short name (dither), transition.dither, its
                         identifier or its label; every look but handheld has one
  -i, --input A          clip A (an image or a sequence, as above)
      --input-b B        clip B; without both inputs the built-in clip turns into a second
                         built-in clip of its own. The two clips must be of one size
  Transition=P           hold the transition at P (0 clip A .. 1 clip B); without it the position
                         runs from 0 to 1 over the frames rendered (0.5 for a single frame)
      --transitions-bundle PATH
                         the transitions bundle (TavelundFX_Transitions.ofx.bundle); default: found
                         like the looks bundle
Other:
      --list             every plug-in of both bundles (the looks, then the transitions) with its
                         parameters, groups, choices, presets
      --describe LOOK    one plug-in in full; transition.LOOK for a transition
      --sheet OUT IMAGE...
                         lay images out on one contact sheet (--columns N, --tile-width W);
                         each --row-label TEXT labels the next row, top to bottom
  -h, --help             this text
      --version          version of the command

The looks work on display-referred (sRGB-coded) values: linear files are encoded to sRGB before
the render and decoded back when written, by OpenImageIO's colour conversion.
Temporal looks read earlier frames from the input sequence (or the built-in clip), as an editing
host would: frames before the first one on disk repeat the first.
A progress line is shown while rendering when stderr is a terminal.

Existing files: each output (a frame, a contact sheet) is first written to a temporary file beside
it, which takes the output's name only once every byte is on the disk: a file of that name is
either the old one or the complete new one. A failed or interrupted write (full disk, Ctrl-C)
removes the temporary file and keeps the old file. Read-only outputs are kept unless --force is
given; a file another process wrote while this one rendered is kept; an output that is also an
input is refused before anything is rendered. Frames of a sequence already written stay when a
later one fails.

Exit codes:
  0  success
  1  render failed: the plug-in refused or failed a frame
  2  usage error: bad option, unknown look, preset or parameter, bad value
  3  input/output error: missing or unreadable input, unwritable output
  4  the bundle cannot be found or loaded
)";
}

}  // namespace sfx::cli

/*
 * Renders a transition between two clips through a plug-in bundle, and lists or describes the
 * transitions in that bundle. A render first settles the output names, clips and frame list and
 * refuses bad combinations, and only then loads the bundle, applies the settings and goes frame by
 * frame. Each clip sits behind a feed that turns its pictures into host images, caches them and
 * holds back read errors until the plug-in has returned. Finished frames are written at once; only
 * small copies stay in memory for the contact sheet.
 */
#include "tools/render/transition_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "host/host.h"
#include "tools/render/bundle_host.h"
#include "tools/render/cli_error.h"
#include "tools/render/contact_sheet.h"
#include "tools/render/describe.h"
#include "tools/render/frame_source.h"
#include "tools/render/output_file.h"
#include "tools/render/progress.h"
#include "tools/render/second_clip.h"
#include "tools/render/sequence.h"
#include "tools/render/values.h"

namespace sfx::cli {
namespace {

constexpr int kSheetFrames = 12;
constexpr const char* kTransitionContext = "OfxImageEffectContextTransition";

// "transition.dither" and "com.tavelundfx.transition.dither" name the DITHER transition as well
// as "dither" and its label.
std::string transitionName(const std::string& name) {
  // The prefix is matched on the lower-case copy but cut from the original, so "Transition.Dither"
  // becomes "Dither". A full identifier does not start with the prefix and passes through
  // unchanged.
  const std::string n = lowerCase(name);
  const std::string prefix = "transition.";
  if (n.rfind(prefix, 0) == 0) return name.substr(prefix.size());
  return name;
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist yet, as an output's may not.
  // If it fails, the path is compared as it was typed.
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// The pictures of one clip handed to the plug-in, the most recent kept as a host's cache would.
class ClipFeed {
 public:
  ClipFeed(FrameSource& source, size_t budgetBytes) : source_(source), budget_(budgetBytes) {}

  // Returns the cached host image or reads and converts the frame. Errors from the source leave
  // through here as exceptions; the provider catches them, while a direct caller sees them.
  std::shared_ptr<host::HostImage> image(int frame) {
    auto it = images_.find(frame);
    if (it != images_.end()) return it->second;
    const std::shared_ptr<const Image> img = source_.frame(frame);
    auto hi = host::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, img->width, img->height});
    const int h = img->height;
    hi->fill([&](int x, int y, float* px) {  // the host's first row is the bottom one
      const float* s = img->at(x, h - 1 - y);
      px[0] = s[0];
      px[1] = s[1];
      px[2] = s[2];
      px[3] = s[3];
    });
    const size_t bytes = static_cast<size_t>(img->width) * static_cast<size_t>(img->height) * 16;
    // Four floats a pixel make 16 bytes, so a 1920x1080 frame takes 33,177,600 bytes and a 1 GiB
    // budget keeps 32. At least 4 are kept, even when they exceed the budget.
    const size_t keep = std::max<size_t>(4, budget_ / std::max<size_t>(bytes, 1));
    while (images_.size() >= keep) {
      // Drop the frame farthest from this one.
      auto far = images_.begin();
      // The map is ordered by frame, so the farthest one is either first or last. With 3 to 10
      // held and 11 wanted, 3 goes; on a tie the earlier frame goes. An image still in use
      // elsewhere lives on through its shared pointer.
      if (std::abs(std::prev(images_.end())->first - frame) > std::abs(far->first - frame)) far = std::prev(images_.end());
      images_.erase(far);
    }
    images_[frame] = hi;
    return hi;
  }

  // The provider the host calls; failures are kept for after the render, never thrown through it.
  host::ImageProvider provider() {
    // The lambda holds a bare pointer to this feed, so it may be called only while the feed
    // exists.
    return [this](double time) -> std::shared_ptr<host::HostImage> {
      if (!std::isfinite(time)) return nullptr;
      const double f = std::floor(time + 0.5);
      // Times round to the nearest frame, 2.5 to 3. The range is checked before the cast because
      // converting a double that does not fit an int is undefined.
      if (f < -1e9 || f > 1e9) return nullptr;
      try {
        return image(static_cast<int>(f));
      } catch (const CliError& e) {
        // The first failure is kept, since later ones may only follow from it. bad_alloc has to be
        // caught ahead of std::exception, its base class, or it would get the input/output exit
        // code.
        if (!failed_) failed_ = std::make_unique<CliError>(e);
      } catch (const std::bad_alloc&) {
        if (!failed_) failed_ = std::make_unique<CliError>(kExitRenderFailed, "out of memory reading a frame");
      } catch (const std::exception& e) {
        if (!failed_) failed_ = std::make_unique<CliError>(kExitInputOutput, e.what());
      }
      return nullptr;
    };
  }
  void clearFailure() { failed_.reset(); }
  void throwFailure() {
    // Throws a copy and leaves the stored failure in place, which is why each render clears it
    // first.
    if (failed_) throw CliError(*failed_);
  }

 private:
  FrameSource& source_;
  size_t budget_;
  std::map<int, std::shared_ptr<host::HostImage>> images_;
  std::unique_ptr<CliError> failed_;
};

// One frame of the transition: clip A and clip B fed to the plug-in, the frames it will read
// made ready first, as an editing host does.
Image renderFrame(LookSession& session, ClipFeed& a, ClipFeed& b, int frame, int w, int h, double rate) {
  host::Instance& inst = session.instance();
  inst.setFrameRate(rate);
  a.clearFailure();
  b.clearFailure();
  inst.setClipImages("SourceFrom", a.provider());
  inst.setClipImages("SourceTo", b.provider());

  const host::FramesNeededResult need = inst.framesNeeded(frame);
  // Reading ahead calls the feed directly, so a frame that cannot be read ends the render here,
  // before the plug-in is asked to draw.
  if (need.status == kOfxStatOK) {
    for (const auto& [clip, ranges] : need.ranges) {
      ClipFeed* feed = clip == "SourceFrom" ? &a : clip == "SourceTo" ? &b : nullptr;
      if (!feed) continue;
      // The limit is shared by all ranges of one clip and stops a huge range from reading the
      // whole clip. Frames past it are still read when the plug-in asks for them.
      int budget = 16;
      for (const OfxRangeD& r : ranges) {
        if (!std::isfinite(r.min) || !std::isfinite(r.max)) continue;
        // Whole frames inside the range only: 2.5 to 5 reads 3, 4 and 5.
        for (double t = std::ceil(r.min); t <= r.max && budget > 0; t += 1.0, --budget) feed->image(static_cast<int>(t));
      }
    }
  }

  auto out = host::HostImage::make(kOfxBitDepthFloat, 4, OfxRectI{0, 0, w, h});
  out->fillCanary();
  inst.setClipImage("Output", out);
  host::RenderRequest rq;
  rq.time = frame;
  rq.window = OfxRectI{0, 0, w, h};
  rq.sequential = true;
  const long long logFrom = LookSession::logStamp();
  host::Host::clearMessages();
  const OfxStatus st = inst.render(rq);
  host::Host::clearErrors();
  // Read failures come before the render status: a picture that could not be supplied may be the
  // very reason the plug-in failed, and it makes the clearer message.
  a.throwFailure();
  b.throwFailure();
  if (st != kOfxStatOK) session.renderFailed(frame, st, logFrom);
  session.warnLoggedFallbacks();
  Image result(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Flips the rows back, as the host image starts at the bottom.
      const float* s = out->floatPixel(x, h - 1 - y);
      float* d = result.at(x, y);
      for (int c = 0; c < 4; ++c) d[c] = s[c];
    }
  return result;
}

// Every output path of the render must differ from every input file.
void refuseOverwritingInputs(const Options& o, const FramePattern& out, const std::vector<int>& frames) {
  std::set<std::string> inputs;
  for (const std::string* input : {&o.input, &o.inputB}) {
    if (input->empty()) continue;
    const FramePattern in = parseFramePattern(*input);
    if (in.numbered) {
      // Takes in every frame of the sequence on disk, not just those being rendered, so no part of
      // an input can be replaced.
      for (int f : in.framesOnDisk()) inputs.insert(canonical(in.pathFor(f)));
    } else {
      inputs.insert(canonical(*input));
    }
  }
  for (int f : frames) {
    if (inputs.count(canonical(out.pathFor(f))))
      usageError("the output " + out.pathFor(f) + " would overwrite an input file; choose another output");
    // Without a number token each frame has the same path, so one check is enough.
    if (!out.numbered) break;
  }
  if (!o.contactSheet.empty() && inputs.count(canonical(o.contactSheet)))
    usageError("the contact sheet " + o.contactSheet + " would overwrite an input file");
}

}  // namespace

std::string transitionsBundlePath(const Options& o) {
  return o.transitionsBundle.empty() ? defaultBundlePath("TavelundFX_Transitions") : o.transitionsBundle;
}

int listTransitions(const Options& o) {
  BundleHost host(transitionsBundlePath(o), kTransitionContext);
  for (const PluginInfo& p : host.plugins()) std::fputs(describePlugin(p, false).c_str(), stdout);
  return kExitOk;
}

int describeTransition(const Options& o, const std::string& name) {
  BundleHost host(transitionsBundlePath(o), kTransitionContext);
  std::fputs(describePlugin(findPlugin(host.plugins(), transitionName(name)), true).c_str(), stdout);
  return kExitOk;
}

int renderTransition(const Options& o) {
  const FramePattern out = parseFramePattern(o.output);
  // Frame 0 is only a sample here, to get a file name whose extension can be tested.
  if (!isWritableFormat(out.pathFor(0))) usageError("output must be .png or .exr, got " + o.output);
  if (!o.contactSheet.empty() && !isWritableFormat(o.contactSheet))
    usageError("--contact-sheet must be .png or .exr, got " + o.contactSheet);
  // True when exactly one of the two inputs is given.
  if (o.input.empty() != o.inputB.empty())
    usageError("a transition needs two inputs: --input for clip A and --input-b for clip B (or neither, for the "
               "two built-in clips)");

  std::unique_ptr<FrameSource> clipA = openSource(o.input, o.width, o.height, o.rate, o.colour);
  std::unique_ptr<FrameSource> clipB;
  if (o.inputB.empty())
    clipB = std::make_unique<SecondClipSource>(o.width, o.height, o.rate);
  else
    clipB = openSource(o.inputB, o.width, o.height, o.rate, o.colour);
  if (clipA->width() != clipB->width() || clipA->height() != clipB->height())
    ioError("clip A (" + clipA->describe() + ") is " + std::to_string(clipA->width()) + "x" +
            std::to_string(clipA->height()) + " but clip B (" + clipB->describe() + ") is " +
            std::to_string(clipB->width()) + "x" + std::to_string(clipB->height()) +
            ": a transition needs two clips of one size");

  // Frames: the range asked for, else the frames both sequences have, else frame 1 (1-24 for a
  // numbered output).
  auto* seqA = dynamic_cast<SequenceSource*>(clipA.get());
  // Null for a clip that is not a numbered sequence; such a clip sets no limit on the range and
  // skips the check for missing frames.
  auto* seqB = dynamic_cast<SequenceSource*>(clipB.get());
  int first = 1, last = 1;
  if (o.haveFrames) {
    first = o.firstFrame;
    last = o.lastFrame;
  } else if (seqA || seqB) {
    // Clip A with 1-50 and clip B with 20-80 give 20-50.
    first = std::max(seqA ? seqA->firstFrame() : -1000000, seqB ? seqB->firstFrame() : -1000000);
    last = std::min(seqA ? seqA->lastFrame() : 1000000, seqB ? seqB->lastFrame() : 1000000);
    if (first > last)
      ioError("the two input sequences share no frame: clip A has " + clipA->describe() + ", clip B has " +
              clipB->describe());
  } else if (out.numbered) {
    last = 24;
  }
  std::vector<int> frames;
  for (int f = first; f <= last; ++f) {
    // Sequences can have gaps inside their range, so each frame is looked up now rather than
    // failing halfway through the render.
    if (seqA && !seqA->has(f)) ioError("clip A frame " + std::to_string(f) + " not found: " + parseFramePattern(o.input).pathFor(f));
    if (seqB && !seqB->has(f)) ioError("clip B frame " + std::to_string(f) + " not found: " + parseFramePattern(o.inputB).pathFor(f));
    frames.push_back(f);
  }
  const int count = static_cast<int>(frames.size());
  if (count > 1 && !out.numbered)
    usageError(std::to_string(count) + " frames need a numbered output such as out.%04d.png (got " + o.output + ")");
  // This check takes no account of the force option, so forcing can replace old outputs but not an
  // input.
  refuseOverwritingInputs(o, out, frames);
  for (int f : frames) {
    checkReplaceable(out.pathFor(f), o.force);
    if (!out.numbered) break;
  }
  if (!o.contactSheet.empty()) checkReplaceable(o.contactSheet, o.force);

  BundleHost host(transitionsBundlePath(o), kTransitionContext);
  const PluginInfo& plugin = findPlugin(host.plugins(), transitionName(o.transition));
  std::unique_ptr<LookSession> session = host.open(plugin);
  // Order matters: the preset goes first so that single settings override it, and the quality
  // choice comes last.
  if (!o.preset.empty()) session->applyPreset(o.preset);
  // Setting "Transition" by hand turns off the automatic keys below. Those run evenly from 0 to 1:
  // five frames get 0, 0.25, 0.5, 0.75 and 1, and a lone frame gets 0.5.
  bool positionSet = false;
  for (const auto& [name, value] : o.sets) {
    session->set(name, value);
    positionSet = positionSet || name == "Transition";
  }
  if (!o.quality.empty()) session->setQuality(o.quality);

  std::vector<int> sheetFrames;
  if (!o.contactSheet.empty()) {
    const int n = std::min(count, kSheetFrames);
    // Spreads the tiles evenly with both ends included: 100 frames give indices 0, 9, 18 and so on
    // to 99. The product is taken as long long so that it cannot overflow an int, and a single
    // tile avoids dividing by zero.
    for (int i = 0; i < n; ++i)
      sheetFrames.push_back(frames[n > 1 ? static_cast<size_t>(static_cast<long long>(i) * (count - 1) / (n - 1)) : 0]);
  }
  std::vector<Image> sheet;

  const int w = clipA->width(), h = clipA->height();
  // The frame memory is split evenly, so neither clip can crowd out the other's cached frames.
  ClipFeed feedA(*clipA, o.frameMemory / 2), feedB(*clipB, o.frameMemory / 2);
  // The transition runs from clip A to clip B over the frames rendered, unless the user holds it:
  // keyed at every frame as an editing host's timeline has it, so a look that reads earlier frames
  // gets each one with the position of its own time.
  if (!positionSet)
    for (int i = 0; i < count; ++i)
      session->instance().setValueAtTime("Transition", frames[static_cast<size_t>(i)],
                                         count > 1 ? static_cast<double>(i) / (count - 1) : 0.5);
  Progress progress(plugin.shortName + " transition", count);
  for (int i = 0; i < count; ++i) {
    const int f = frames[static_cast<size_t>(i)];
    const Image img = renderFrame(*session, feedA, feedB, f, w, h, o.rate);
    writeImage(out.pathFor(f), img, o.colour);
    if (std::find(sheetFrames.begin(), sheetFrames.end(), f) != sheetFrames.end()) {
      const int tw = std::min(o.tileWidth, img.width);
      // The height follows the width, so 1920x1080 at 480 wide becomes 480x270, with at least one
      // row kept for very flat pictures.
      sheet.push_back(resizeImage(img, tw, std::max(1, img.height * tw / img.width)));
    }
    progress.update(i + 1);
  }
  // Wipes the progress line before the summary is printed, so the two do not run together.
  progress.finish();
  std::printf("%s transition: %d frame%s from %s to %s -> %s\n", plugin.shortName.c_str(), count, count == 1 ? "" : "s",
              clipA->describe().c_str(), clipB->describe().c_str(), o.output.c_str());
  if (!sheet.empty()) {
    // Without a column count the sheet is up to 4 wide, so 12 tiles make 3 rows.
    const int columns = o.columns > 0 ? o.columns : std::min<int>(static_cast<int>(sheet.size()), 4);
    writeImage(o.contactSheet, makeContactSheet(sheet, columns, o.tileWidth), o.colour);
    std::printf("contact sheet: %s\n", o.contactSheet.c_str());
  }
  return kExitOk;
}

}  // namespace sfx::cli

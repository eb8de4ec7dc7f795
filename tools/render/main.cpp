// tavelund-render: renders the looks of a TAVELUND FX bundle over images or the built-in clip.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "tools/render/bundle_host.h"
#include "tools/render/cli_error.h"
#include "tools/render/contact_sheet.h"
#include "tools/render/describe.h"
#include "tools/render/frame_pipeline.h"
#include "tools/render/frame_source.h"
#include "tools/render/options.h"
#include "tools/render/output_file.h"
#include "tools/render/progress.h"
#include "tools/render/sequence.h"
#include "tools/render/transition_command.h"
#include "tools/render/values.h"

namespace sfx::cli {
namespace {

// Upper bound on the thumbnails --contact-sheet holds in memory until the last frame is rendered;
// shorter runs use one per frame.
constexpr int kSheetFrames = 12;

std::string bundlePath(const Options& o) { return o.bundle.empty() ? defaultBundlePath() : o.bundle; }

// The looks host lives only inside the inner block, so it is destroyed before listTransitions
// runs.
int listPlugins(const Options& o) {
  {
    BundleHost host(bundlePath(o));
    for (const PluginInfo& p : host.plugins()) std::fputs(describePlugin(p, false).c_str(), stdout);
  }
  try {
    return listTransitions(o);
  } catch (const CliError& e) {
    // Asked for by path it must load; found by the search, a missing one only leaves it out.
    if (!o.transitionsBundle.empty() || e.code() != kExitBundle) throw;
    // Flushing first keeps the looks already printed ahead of this note when stdout and stderr
    // share a destination.
    std::fflush(stdout);
    std::fprintf(stderr, "tavelund-render: no transitions listed: %s\n", e.what());
  }
  return kExitOk;
}

// A name starting with "transition." in any case goes straight to the transitions. Other names are
// tried as a look first, and as a transition only if that failed with a usage error; a bundle that
// does not load is reported at once.
int describeLook(const Options& o) {
  if (lowerCase(o.look).rfind("transition.", 0) == 0) return describeTransition(o, o.look);
  try {
    BundleHost host(bundlePath(o));
    std::fputs(describePlugin(findPlugin(host.plugins(), o.look), true).c_str(), stdout);
    return kExitOk;
  } catch (const CliError& e) {
    if (e.code() != kExitUsage) throw;
    // Not a look: perhaps a transition's label or identifier.
    try {
      return describeTransition(o, o.look);
    } catch (const CliError&) {
    }
    // The inner handler has ended, so this rethrows the error of the look search. A name found in
    // neither place is therefore reported as an unknown look, not with the second error.
    throw;
  }
}

// The output's format and replaceability are checked before any image is decoded, so a bad target
// costs no reading time.
int writeSheet(const Options& o) {
  if (!isWritableFormat(o.output)) usageError("--sheet: output must be .png or .exr, got " + o.output);
  checkReplaceable(o.output, o.force);
  std::vector<Image> images;
  for (const std::string& path : o.sheetInputs) images.push_back(readImage(path, o.colour));
  // Without --columns, 4 images give 4 columns and 20 images give 6.
  const int columns = o.columns > 0 ? o.columns : std::min<int>(static_cast<int>(images.size()), 6);
  writeImage(o.output, makeContactSheet(images, columns, o.tileWidth, o.rowLabels), o.colour);
  std::printf("contact sheet of %zu images: %s\n", images.size(), o.output.c_str());
  return kExitOk;
}

// "4, 7-9": the frames inside the range of `onDisk` (ascending) that it lacks.
std::string missingFrames(const std::vector<int>& onDisk) {
  std::string text;
  for (size_t i = 1; i < onDisk.size(); ++i) {
    // a to b is the gap between two neighbours. For {1, 3, 6} the pairs give 2-2 and 4-5, hence
    // "2, 4-5". Consecutive frames make a greater than b and add nothing, and a list of fewer than
    // two frames yields an empty string.
    const int a = onDisk[i - 1] + 1, b = onDisk[i] - 1;
    if (a > b) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(a);
    if (b > a) text.append(1, '-').append(std::to_string(b));
  }
  return text;
}

// Brings different spellings of one path (dots, symbolic links) to one form for comparison. The
// weak variant accepts a path whose last parts do not exist yet, as with a new output; on an error
// the path is compared as given.
std::string canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// Writing over a file the render still reads would lose the source: refuse before anything is written.
void refuseOverwritingInput(const Options& o, const FramePattern& out, int first, int last) {
  if (o.input.empty()) return;
  const FramePattern in = parseFramePattern(o.input);
  std::set<std::string> inputs;
  if (in.numbered) {
    // All frames on disk count as inputs, not just those to be rendered, since a temporal look may
    // read frames outside the requested range.
    for (int f : in.framesOnDisk()) inputs.insert(canonical(in.pathFor(f)));
  } else {
    inputs.insert(canonical(o.input));
  }
  // Walks the whole range, including numbers a sequence lacks; an output without a number has one
  // path, so one pass is enough.
  for (int f = first; f <= last; ++f) {
    if (inputs.count(canonical(out.pathFor(f))))
      usageError("the output " + out.pathFor(f) + " would overwrite an input file; choose another output");
    if (!out.numbered) break;
  }
  if (!o.contactSheet.empty() && inputs.count(canonical(o.contactSheet)))
    usageError("the contact sheet " + o.contactSheet + " would overwrite an input file");
}

int render(const Options& o) {
  const FramePattern out = parseFramePattern(o.output);
  if (!isWritableFormat(out.pathFor(0))) usageError("output must be .png or .exr, got " + o.output);
  if (!o.contactSheet.empty() && !isWritableFormat(o.contactSheet))
    usageError("--contact-sheet must be .png or .exr, got " + o.contactSheet);

  std::unique_ptr<FrameSource> source = openSource(o.input, o.width, o.height, o.rate, o.colour);
  BundleHost host(bundlePath(o));
  const PluginInfo& plugin = findPlugin(host.plugins(), o.look);
  if (plugin.temporal && dynamic_cast<StillSource*>(source.get()))
    std::fprintf(stderr,
                 "tavelund-render: note: %s works across frames, so a single still shows little of it; give it a "
                 "numbered sequence, or leave out --input for the built-in moving clip\n",
                 plugin.shortName.c_str());
  std::unique_ptr<LookSession> session = host.open(plugin);
  if (!o.preset.empty()) session->applyPreset(o.preset);
  for (const auto& [name, value] : o.sets) session->set(name, value);
  if (!o.quality.empty()) session->setQuality(o.quality);

  int first = 1, last = 1;
  auto* sequence = dynamic_cast<SequenceSource*>(source.get());
  if (o.haveFrames) {
    first = o.firstFrame;
    last = o.lastFrame;
  } else if (sequence) {
    first = sequence->firstFrame();
    last = sequence->lastFrame();
  } else if (o.input.empty() && out.numbered) {
    last = 24;
  }
  std::vector<int> frames;
  if (sequence && !o.haveFrames) {
    // Every frame on disk; those missing inside the range are named, not rendered.
    frames = sequence->framesOnDisk();
    const std::string missing = missingFrames(frames);
    if (!missing.empty())
      std::fprintf(stderr, "tavelund-render: input frames not on disk, not rendered: %s\n", missing.c_str());
  } else {
    if (sequence) {
      for (int f = first; f <= last; ++f)
        if (!sequence->has(f)) ioError("input frame " + std::to_string(f) + " not found: " + parseFramePattern(o.input).pathFor(f));
    }
    for (int f = first; f <= last; ++f) frames.push_back(f);
  }
  const int count = static_cast<int>(frames.size());
  if (count > 1 && !out.numbered)
    usageError(std::to_string(count) + " frames need a numbered output such as out.%04d.png (got " + o.output + ")");
  refuseOverwritingInput(o, out, first, last);
  for (int f : frames) {
    checkReplaceable(out.pathFor(f), o.force);
    if (!out.numbered) break;
  }
  if (!o.contactSheet.empty()) checkReplaceable(o.contactSheet, o.force);

  // Frames kept for the contact sheet, spread over the range.
  std::vector<int> sheetFrames;
  if (!o.contactSheet.empty()) {
    const int n = std::min(count, kSheetFrames);
    for (int i = 0; i < n; ++i)
      sheetFrames.push_back(frames[n > 1 ? static_cast<size_t>(static_cast<long long>(i) * (count - 1) / (n - 1)) : 0]);
  }
  std::vector<Image> sheet;

  // Frames in flight: the next source pictures decoded ahead and the rendered frames encoded
  // behind, within the frame memory; the rest of it keeps source frames between reads.
  const FlightPlan plan =
      planFlight(o.frameMemory, static_cast<size_t>(source->width()) * static_cast<size_t>(source->height()) * 16,
                 count, std::thread::hardware_concurrency(), codedOnOwnPool(o.input), codedOnOwnPool(out.pathFor(first)));
  session->setFrameMemory(plan.keptBudget);
  // Where the frame memory allows, the plug-in's thread does little but render: the decoders also
  // copy each source picture into the host's image, and each rendered frame is copied out of the
  // host's image on another thread while the next renders.
  session->setOutputAhead(plan.hostCopies);
  // Before the decoders start: while one reads, stderr is silenced and no terminal.
  Progress progress(plugin.shortName, count);
  AheadSource ahead(*source, frames, plan.ahead, plan.decoders,
                    plan.hostCopies ? AheadSource::HostForm(hostSourceImage) : AheadSource::HostForm());
  // The progress line counts frames whose files are in place.
  FrameWriter writer(plan.behind, plan.encoders, o.colour, [&progress](int written) { progress.update(written); });
  for (int i = 0; i < count; ++i) {
    const int f = frames[static_cast<size_t>(i)];
    const std::string path = out.pathFor(f);
    writer.check();  // a frame that could not be written ends the render
    ahead.advance(static_cast<size_t>(i));
    // Another process that writes this file while the frame renders keeps its file.
    const TargetState before = targetState(path);
    std::future<Image> picture;
    const bool onSheet = std::find(sheetFrames.begin(), sheetFrames.end(), f) != sheetFrames.end();
    Image img;
    try {
      picture = session->renderLater(ahead, f, o.rate);
      if (onSheet) img = picture.get();
    } catch (...) {
      writer.finish();  // the frames before are written first; their failure comes first
      throw;
    }
    if (onSheet) {
      const int tw = std::min(o.tileWidth, img.width);
      sheet.push_back(resizeImage(img, tw, std::max(1, img.height * tw / img.width)));
      writer.write(i, path, std::move(img), before);
    } else {
      writer.write(i, path, std::move(picture), before);
    }
  }
  // Nothing more is rendered: the memory of kept source frames goes back while the last frames encode.
  session->releaseFrames();
  writer.finish();
  progress.finish();
  std::printf("%s: %d frame%s of %s -> %s\n", plugin.shortName.c_str(), count, count == 1 ? "" : "s",
              source->describe().c_str(), o.output.c_str());
  if (!sheet.empty()) {
    const int columns = o.columns > 0 ? o.columns : std::min<int>(static_cast<int>(sheet.size()), 4);
    writeImage(o.contactSheet, makeContactSheet(sheet, columns, o.tileWidth), o.colour);
    std::printf("contact sheet: %s\n", o.contactSheet.c_str());
  }
  return kExitOk;
}

// Both render paths share Mode::Render; a non-empty transition name decides between them.
int run(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  switch (o.mode) {
    case Mode::Help: std::fputs(helpText().c_str(), stdout); return kExitOk;
    case Mode::Version: std::puts("tavelund-render 5.0"); return kExitOk;
    case Mode::List: return listPlugins(o);
    case Mode::Describe: return describeLook(o);
    case Mode::Sheet: return writeSheet(o);
    case Mode::Render: return o.transition.empty() ? render(o) : renderTransition(o);
  }
  return kExitUsage;
}

}  // namespace
}  // namespace sfx::cli

int main(int argc, char** argv) {
  using namespace sfx::cli;
  // Comes before anything can write an output, so an interruption at any later point is covered.
  removeTempFileOnSignals();
  try {
    const int code = run(argc, argv);
    std::fflush(stdout);
    return code;
  } catch (const CliError& e) {
    // Puts results already printed ahead of the error text. A CliError carries its own exit code,
    // while the handlers below report other failures as a failed render.
    std::fflush(stdout);
    std::fprintf(stderr, "tavelund-render: error: %s\n", e.what());
    if (e.code() == kExitUsage) std::fprintf(stderr, "(tavelund-render --help lists the options)\n");
    return e.code();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tavelund-render: error: out of memory\n");
    return kExitRenderFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavelund-render: error: %s\n", e.what());
    return kExitRenderFailed;
  }
}

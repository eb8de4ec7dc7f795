/*
 * Builds four looks that differ in what they declare, and keeps one mutex-guarded record of the
 * latest still or temporal render. Those two renders copy their context and parameters into the
 * record, then upload one flat colour computed from the same inputs, so a test can check either.
 * The failing look throws without touching the record, which then keeps its earlier contents. Each
 * look is a function-local static, built on the first call and shared by reference afterwards.
 */
#include "tests/probe_looks/probe_looks.h"

#include <new>
#include <stdexcept>

#include "engine/kernels/io.h"
#include "engine/pool.h"

namespace probe {

namespace {
std::mutex gLock;
Record gRecord;

// The count adds up while the other fields are overwritten. One lock spans all the assignments, so
// a reader can't get the values of one render with the found times of another.
void record(const sfx::Ctx& ctx, const sfx::Params& p, const std::vector<double>& found) {
  std::lock_guard<std::mutex> lock(gLock);
  gRecord.renders++;
  gRecord.width = ctx.width;
  gRecord.height = ctx.height;
  gRecord.scale = ctx.scale;
  gRecord.fps = ctx.fps;
  gRecord.values = p.values;
  gRecord.texts = p.texts;
  gRecord.found = found;
}

void fill(sfx::Ctx& ctx, sfx::F4 c) {
  // The cast comes first so that the product is computed in size_t. The output buffer must hold
  // this many F4 pixels.
  const size_t n = static_cast<size_t>(ctx.width) * ctx.height;
  std::vector<sfx::F4> px(n, c);
  ctx.backend->upload(ctx.output->ptr, px.data(), n * sizeof(sfx::F4));
}
}  // namespace

// Returns a copy, finished before the guard unlocks, so the caller can read it while further
// renders run.
Record lastRecord() {
  std::lock_guard<std::mutex> lock(gLock);
  return gRecord;
}
void resetRecord() {
  std::lock_guard<std::mutex> lock(gLock);
  gRecord = Record{};
}

const sfx::Look& stillLook() {
  static const sfx::Look look = [] {
    sfx::Look l;
    l.id = "com.tavelundfx.probe.still";
    l.label = "TAVELUND FX PROBE STILL";
    l.description = "Writes its parameter values.";
    // Positions in this list act as keys: the default overrides, the preset pairs and the render's
    // p.values all index it. Inserting an entry in the middle shifts every later one.
    l.params = {
        sfx::numberParamDef("gain", "Gain", 0.5, 0.0, 1.0, "Main", "How bright."),
        sfx::integerParamDef("steps", "Steps", 2, -5, 5, "Main", ""),
        sfx::flagParamDef("invert", "Invert", false, "Extra", ""),
        sfx::choiceParamDef("mode", "Mode", 1, {"A", "B", "C", "D", "E"}, "main", ""),
        sfx::textParamDef("caption", "Caption", "hi", "Extra", ""),
        sfx::numberParamDef("mix", "Mix", 1.0, 0.0, 1.0, "Main", ""),
        sfx::numberParamDef("fixed", "Fixed", 0.3, 0.3, 0.3, "Extra", ""),
        sfx::integerParamDef("lean", "Lean", 0, -5, 5, "main", ""),
        sfx::flagParamDef("half", "Half", false, "main", ""),
        sfx::integerParamDef("count", "Count", 0, 0, 5, "Extra", ""),
    };
    l.params[7].defaultValue = -2.9;  // integers are described truncated towards zero
    l.params[8].defaultValue = 0.5;   // a flag is on only above one half
    // Truncation gives 2 here where rounding would give 3.
    l.params[9].defaultValue = 2.9;
    sfx::Preset bright;
    bright.name = "Bright";
    // Pairs of parameter index and value. The flag at 2 gets exactly 0.5, the edge of its
    // threshold, and 2.5, 1.5 and 4.4 are fractions aimed at whole-number parameters.
    bright.values = {{0, 0.9}, {1, 2.5}, {2, 0.5}, {3, 1.5}, {9, 4.4}};
    bright.texts = {{4, "preset"}};
    sfx::Preset negative;
    negative.name = "Negative";
    negative.values = {{1, -2.5}, {2, 0.7}, {4, 3.0}};  // a value aimed at a text does nothing
    negative.texts = {{0, "nothing"}};                  // a text aimed at a number does nothing
    l.presets = {bright, negative};
    l.render = [](sfx::Ctx& ctx, const sfx::Params& p) {
      record(ctx, p, {});
      // The defaults 0.5, 2 and 1 give the colour (0.5, 0.7, 0.25). Steps of -5 to 5 and modes 0
      // to 4 each map onto 0 to 1.
      fill(ctx, sfx::f4(static_cast<float>(p.values[0]), static_cast<float>(0.5 + p.values[1] / 10.0),
                        static_cast<float>(p.values[3] / 4.0), 1.0f));
    };
    return l;
  }();
  return look;
}

const sfx::Look& temporalLook() {
  static const sfx::Look look = [] {
    sfx::Look l;
    l.id = "com.tavelundfx.probe.temporal";
    l.label = "TAVELUND FX PROBE TEMPORAL";
    l.description = "Reads earlier frames.";
    l.temporal = true;
    l.params = {sfx::integerParamDef("reach", "Reach", 2, 0, 12, "Main", "")};
    // Truncates reach just as the render does, so the count asked for matches the lookups made.
    l.framesNeeded = [](const sfx::Params& p) { return static_cast<int>(p.values[0]); };
    l.render = [](sfx::Ctx& ctx, const sfx::Params& p) {
      const int reach = static_cast<int>(p.values[0]);
      std::vector<double> found;
      // With reach 2 at time 10 this looks up 9, then 8. A frame that isn't cached is left out, so
      // found can be shorter than reach.
      for (int k = 1; k <= reach; ++k)
        if (sfx::cachedFrame(ctx, ctx.time - k)) found.push_back(ctx.time - k);
      // Taken before the entry is added, so a fresh store reads 0. The key is fixed, so later
      // renders replace the entry and don't grow the store.
      const size_t before = ctx.state->size();
      (*ctx.state)["probe"] = std::make_shared<int>(1);
      record(ctx, p, found);
      // Green of the current frame's first pixel.
      std::shared_ptr<sfx::DBuf> cur = sfx::cachedFrame(ctx, ctx.time);
      // Stays 0 when the current frame isn't cached, so the unpacking below still has a defined
      // input.
      uint32_t word = 0;
      if (cur) ctx.backend->download(&word, cur->ptr, 4);
      const float g = sfx::unpackPixel(word).y;
      fill(ctx, sfx::f4(static_cast<float>(found.size()) / 10.0f, g, static_cast<float>(before) / 10.0f, 1.0f));
    };
    return l;
  }();
  return look;
}

const sfx::Look& idleLook() {
  static const sfx::Look look = [] {
    sfx::Look l;
    l.id = "com.tavelundfx.probe.idle";
    l.label = "TAVELUND FX PROBE IDLE";
    l.description = "Has no render yet.";
    return l;
  }();
  return look;
}

const sfx::Look& failLook() {
  static const sfx::Look look = [] {
    sfx::Look l;
    l.id = "com.tavelundfx.probe.fail";
    l.label = "TAVELUND FX PROBE FAIL";
    l.description = "Throws from its render.";
    l.params = {sfx::choiceParamDef("how", "How", 0, {"Memory", "Other"}, "Main", "")};
    l.render = [](sfx::Ctx&, const sfx::Params& p) {
      // The choice arrives as a double, so it is split at one half and not compared for equality.
      if (p.values[0] < 0.5) throw std::bad_alloc();
      throw std::runtime_error("probe failure");
    };
    return l;
  }();
  return look;
}

}  // namespace probe

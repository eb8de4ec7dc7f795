// A small OpenFX host of our own: loads a built bundle and drives it. For tests and the
// command-line render host.
//
// What it does
// - Loads a bundle from its folder (Name.ofx.bundle) with dlopen, lists its plug-ins, calls load and
//   describe on each, and records every description: plug-in properties, and per context the clips
//   and parameters (kinds, defaults, ranges, choices, groups, hints: every property) in the order
//   they were defined.
// - Answers the property, image-effect, parameter, memory, multi-thread and message suites with
//   STRICT property sets: every object has a fixed list of properties with types and dimensions;
//   an unknown name, a wrong type, an index out of range or a write to a read-only property is
//   refused with the OpenFX status AND recorded in the error log (Host::errors()), which tests
//   check is empty. Misuse of the other suites (a bad handle, a clip defined on an instance, a value
//   read of a group, an undo block left open at the end of an action, an image not released by the
//   end of the action that fetched it) is recorded the same way.
// - Creates instances, holds their parameter values (constant or keyed by time, linear between
//   keys for numbers), supplies clip images from memory at any time, renders (several instances on
//   several threads at once), asks for frames needed, sends parameter changes and purge caches.
//
// Typical use
//     sfx::host::Host host;
//     sfx::host::Bundle& b = host.loadBundle("build/release/Tiny.ofx.bundle");
//     sfx::host::Plugin& p = *b.findPlugin("com.example.tiny");
//     p.describeInContext(kOfxImageEffectContextFilter);
//     auto inst = p.createInstance(kOfxImageEffectContextFilter);
//     auto src = sfx::host::HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 64, 36});
//     auto out = sfx::host::HostImage::make(kOfxBitDepthFloat, 4, {0, 0, 64, 36});
//     inst->setClipImage("Source", src);
//     inst->setClipImage("Output", out);
//     sfx::host::RenderRequest rq; rq.time = 1; rq.window = {0, 0, 64, 36};
//     OfxStatus st = inst->render(rq);
//     EXPECT_TRUE(sfx::host::Host::errors().empty());
//
// Threads: every call may come from any thread; one instance must not render on two threads at
// once (the plug-ins declare instance-safe rendering), different instances may.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/ofx/ofx_api.h"

namespace sfx::host {

// A failure of the host itself or of its caller (a bundle that cannot be loaded, an unknown
// parameter name given to the host API).
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- the error log ------------------------------------------------------------------------------

// Everything a plug-in did wrong through the suites, in order. Process-wide.
struct ErrorLog {
  static void record(const std::string& message);
  static std::vector<std::string> all();
  static void clear();
  // True when some recorded message contains `text`.
  static bool contains(const std::string& text);
};

// ---- strict property sets -----------------------------------------------------------------------

enum class PropType { Int, Double, String, Pointer };

class PropertySet {
 public:
  // `kind` names the object in error messages ("clip Source", "render arguments").
  explicit PropertySet(std::string kind);
  PropertySet(const PropertySet& other);
  PropertySet& operator=(const PropertySet&) = delete;
  ~PropertySet();

  // Declares a property: `dim` values (all zero / empty / null), or a variable count starting
  // at `dim` when `variable`. Read-only properties can be written only through the host API.
  void declare(const std::string& name, PropType type, int dim = 1, bool variable = false, bool readOnly = false);
  bool has(const std::string& name) const;
  // Removes a property as a host that does not have it would: a plug-in's read or write of it is
  // answered kOfxStatErrUnknown without an error being recorded (the plug-in may try; it must
  // cope). Host API calls on it throw as for any unknown name.
  void leaveOut(const std::string& name);
  bool leftOut(const std::string& name) const;
  const std::string& kind() const { return kind_; }
  void setKind(std::string kind) { kind_ = std::move(kind); }
  std::vector<std::string> names() const;

  // Host API: throws HostError for an unknown name or a wrong type; setters may grow variable ones.
  void setInt(const std::string& name, int v, int index = 0);
  void setDouble(const std::string& name, double v, int index = 0);
  void setString(const std::string& name, const std::string& v, int index = 0);
  void setPointer(const std::string& name, void* v, int index = 0);
  void setInts(const std::string& name, const std::vector<int>& v);
  void setDoubles(const std::string& name, const std::vector<double>& v);
  void setStrings(const std::string& name, const std::vector<std::string>& v);
  int getInt(const std::string& name, int index = 0) const;
  double getDouble(const std::string& name, int index = 0) const;
  std::string getString(const std::string& name, int index = 0) const;
  void* getPointer(const std::string& name, int index = 0) const;
  std::vector<int> ints(const std::string& name) const;
  std::vector<double> doubles(const std::string& name) const;
  std::vector<std::string> strings(const std::string& name) const;
  int dimension(const std::string& name) const;
  // True when the plug-in wrote the property through the suite.
  bool writtenByPlugin(const std::string& name) const;

  // Suite side: status codes, every refusal recorded in the ErrorLog.
  OfxStatus suiteSet(const char* name, PropType t, int index, const void* value);
  OfxStatus suiteSetN(const char* name, PropType t, int count, const void* values);
  OfxStatus suiteGet(const char* name, PropType t, int index, void* value);
  OfxStatus suiteGetN(const char* name, PropType t, int count, void* values);
  OfxStatus suiteReset(const char* name);
  OfxStatus suiteDimension(const char* name, int* count);

  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
  // The set behind a handle, or null (recorded) when the handle is not a live property set.
  static PropertySet* fromHandle(OfxPropertySetHandle h, const char* call);

 private:
  struct Prop;
  Prop& find(const std::string& name, PropType t, const char* what);
  const Prop& find(const std::string& name, PropType t, const char* what) const;
  const Prop* lookup(const char* name, PropType t, const char* call, OfxStatus* st);
  uint32_t magic_;
  std::string kind_;
  std::map<std::string, std::unique_ptr<Prop>> props_;
  std::set<std::string> leftOut_;
  mutable std::mutex lock_;
};

// ---- images in memory ---------------------------------------------------------------------------

// How a host image lies in memory.
struct ImageLayout {
  int rowPadding = 0;            // bytes after each row's pixels
  bool negativeRowBytes = false;  // rows run downwards in memory (the data address is the last row)
  uint8_t canary = 0xA5;          // fill of padding, guard bands and (with fillCanary) the pixels
};

class HostImage {
 public:
  // depth: kOfxBitDepthFloat / Half / Short / Byte; components 4 (RGBA), 3 (RGB) or 1 (Alpha).
  static std::shared_ptr<HostImage> make(const std::string& depth, int components, OfxRectI bounds,
                                         ImageLayout layout = {});
  const std::string& depth() const { return depth_; }
  int components() const { return components_; }
  const char* componentsName() const;
  OfxRectI bounds() const { return bounds_; }
  int width() const { return bounds_.x2 - bounds_.x1; }
  int height() const { return bounds_.y2 - bounds_.y1; }
  int rowBytes() const { return rowBytes_; }
  int bytesPerPixel() const { return bytesPerComponent_ * components_; }
  void* data() const { return data_; }  // the pixel at (x1, y1)
  void* pixel(int x, int y) const;       // null outside the bounds
  float* floatPixel(int x, int y) const { return static_cast<float*>(pixel(x, y)); }

  // Float images: sets every pixel from fn(x, y, px).
  void fill(const std::function<void(int x, int y, float* px)>& fn);
  // Every pixel byte set to the canary (outputs start like this).
  void fillCanary();
  // Pixels of `window` (clipped to the bounds) still all canary bytes.
  int countCanaryPixels(OfxRectI window) const;
  // Row padding and the guard bands before and after the pixels are untouched.
  bool paddingIntact() const;
  // Frame rate, premultiplication, pixel aspect ratio and field as the clip reports them.
  double pixelAspectRatio = 1.0;
  std::string premultiplication = kOfxImagePreMultiplied;
  // The depth the host claims, when it differs from the buffer's (a host that labels an 8-bit
  // buffer as float); empty: the true depth.
  std::string claimedDepth;
  const std::string& reportedDepth() const { return claimedDepth.empty() ? depth_ : claimedDepth; }

 private:
  HostImage() = default;
  std::string depth_;
  int components_ = 4, bytesPerComponent_ = 4, rowBytes_ = 0, absRowBytes_ = 0;
  OfxRectI bounds_{0, 0, 0, 0};
  ImageLayout layout_;
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  size_t pixelsStart_ = 0;  // offset in storage_ of the lowest row in memory
};

// Gives a clip's image at a time; null when there is none at that time.
using ImageProvider = std::function<std::shared_ptr<HostImage>(double time)>;

// ---- plug-ins, descriptions, instances -------------------------------------------------------------

using ParamValue = std::variant<int, double, std::string>;  // flags and choices are ints

struct ClipDescription {
  std::string name;
  std::shared_ptr<PropertySet> props;
};

struct ParamDescription {
  std::string name, type;
  std::shared_ptr<PropertySet> props;
};

// What a plug-in described for one context, in definition order.
struct ContextDescription {
  std::string context;
  std::shared_ptr<PropertySet> effect;  // the context descriptor's own properties
  std::vector<ClipDescription> clips;
  std::vector<ParamDescription> params;
  const ClipDescription* clip(const std::string& name) const;
  const ParamDescription* param(const std::string& name) const;
};

// A render request; the GPU fields reach the plug-in only when the host offers GPU properties.
struct RenderRequest {
  double time = 0;
  OfxRectI window{0, 0, 0, 0};
  OfxPointD renderScale{1, 1};
  std::string field = kOfxImageFieldNone;
  bool sequential = false, interactive = false, draft = false;
  bool cudaEnabled = false;
  void* cudaStream = nullptr;
  bool metalEnabled = false;
  void* metalCommandQueue = nullptr;
};

struct FramesNeededResult {
  OfxStatus status = kOfxStatOK;
  // Per input clip, the ranges of the answer (the host's default [t, t] when the plug-in did not
  // set that clip, or replied default).
  std::map<std::string, std::vector<OfxRangeD>> ranges;
};

// One undo block the plug-in opened and closed, with the parameters it wrote inside.
struct EditBlockRecord {
  std::string name;
  std::vector<std::string> params;
};

// One value the plug-in wrote; `block` is the open undo block's name, empty when none was open.
struct PluginEdit {
  std::string param;
  ParamValue value;
  std::string block;
};

struct ClipCounts {
  int fetches = 0, releases = 0, misses = 0;
  std::vector<double> times;  // times of the fetches that found an image, in order
};

class Plugin;
struct EffectObject;

struct Message {
  std::string type, id, text;
};

class Instance {
 public:
  ~Instance();  // the destroy action
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  Plugin& plugin() { return plugin_; }
  const std::string& context() const { return context_; }
  PropertySet& properties();

  // Parameters. Values set here are the user's; they do not call the plug-in.
  void setValue(const std::string& param, const ParamValue& v);
  void setValueAtTime(const std::string& param, double time, const ParamValue& v);
  ParamValue value(const std::string& param, double time = 0) const;
  double number(const std::string& param, double time = 0) const;  // int or double value as double
  std::string text(const std::string& param, double time = 0) const;
  // A user's edit: sets the value, then sends begin-changed, instance-changed (reason "user
  // edited") and end-changed; answers the instance-changed status.
  OfxStatus userEdit(const std::string& param, const ParamValue& v, double time = 0);
  // Tells the plug-in that `param` changed for `reason` (kOfxChangeUserEdited, ...Plugin..., ...Time).
  OfxStatus notifyChanged(const std::string& param, const std::string& reason, double time = 0);
  std::vector<EditBlockRecord> editBlocks() const;
  std::vector<PluginEdit> pluginEdits() const;
  bool editBlockOpen() const;

  // Clips.
  void setClipImages(const std::string& clip, ImageProvider provider);
  void setClipImage(const std::string& clip, std::shared_ptr<HostImage> image);  // at any time
  void disconnectClip(const std::string& clip);
  // Every image fetch of `clip` answers `status` (kOfxStatOK again restores it): a host that
  // refuses images, for example when out of memory.
  void refuseImages(const std::string& clip, OfxStatus status);
  ClipCounts clipCounts(const std::string& clip) const;
  void setFrameRate(double fps);
  // The abort flag the plug-in reads through the suite.
  void setAbort(bool abort);

  // Actions.
  OfxStatus render(const RenderRequest& rq);
  FramesNeededResult framesNeeded(double time);
  OfxStatus purgeCaches();
  // The persistent message the plug-in set and has not cleared (empty text when none).
  Message persistentMessage() const;

 private:
  friend class Plugin;
  Instance(Plugin& plugin, std::string context);
  Plugin& plugin_;
  std::string context_;
  std::unique_ptr<EffectObject> effect_;
  bool created_ = false;
};

class Bundle;

class Plugin {
 public:
  ~Plugin();
  const std::string& id() const { return id_; }
  unsigned versionMajor() const { return major_; }
  unsigned versionMinor() const { return minor_; }
  const std::string& api() const { return api_; }
  int apiVersion() const { return apiVersion_; }
  Bundle& bundle() { return bundle_; }
  OfxStatus loadStatus() const { return loadStatus_; }
  OfxStatus describeStatus() const { return describeStatus_; }
  // The plug-in's describe properties (label, grouping, contexts, depths, GPU support, ...).
  const PropertySet& description() const;

  // Describes one context (once; later calls answer the first status).
  OfxStatus describeInContext(const std::string& context);
  const ContextDescription* contextDescription(const std::string& context) const;
  // A new instance in a context (described first when needed); null with *status set when the
  // plug-in refuses. The instance must be destroyed before its bundle is unloaded.
  std::unique_ptr<Instance> createInstance(const std::string& context, OfxStatus* status = nullptr);
  int liveInstances() const { return liveInstances_.load(); }

  // Calls the plug-in's main entry directly (for tests of unusual actions).
  OfxStatus callAction(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out);

 private:
  friend class Bundle;
  friend class Instance;
  Plugin(Bundle& bundle, OfxPlugin* plugin);
  Bundle& bundle_;
  OfxPlugin* plugin_;
  std::string id_, api_;
  int apiVersion_ = 0;
  unsigned major_ = 0, minor_ = 0;
  OfxStatus loadStatus_ = kOfxStatFailed, describeStatus_ = kOfxStatFailed;
  std::unique_ptr<EffectObject> descriptor_;
  std::map<std::string, std::unique_ptr<EffectObject>> contextDescriptors_;
  std::map<std::string, OfxStatus> contextStatus_;
  std::map<std::string, ContextDescription> contexts_;
  std::atomic<int> liveInstances_{0};
  mutable std::mutex lock_;
};

class Host;

class Bundle {
 public:
  ~Bundle();
  const std::string& folder() const { return folder_; }
  const std::string& binary() const { return binary_; }
  // What OfxGetNumberOfPlugins answered.
  int reportedCount() const { return reportedCount_; }
  size_t pluginCount() const { return plugins_.size(); }
  Plugin& plugin(size_t i) { return *plugins_.at(i); }
  Plugin* findPlugin(const std::string& id);
  // Unload actions, then dlclose. Refuses (recorded, library kept) while instances live.
  void unload();
  bool loaded() const { return library_ != nullptr; }
  Host& host() { return host_; }

 private:
  friend class Host;
  Bundle(Host& host, std::string folder);
  Host& host_;
  std::string folder_, binary_;
  void* library_ = nullptr;
  int reportedCount_ = 0;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// How the host behaves where real hosts differ from the standard's strict reading. The default is
// strict; the named profiles each play one thing real hosts are known to do.
struct HostProfile {
  std::string name = "strict";
  bool clipFrameRate = true;      // clips carry "OfxImageEffectPropFrameRate"
  bool effectFrameRate = true;    // instances carry it
  std::set<std::string> failingGetters;  // parameter types whose value reads answer kOfxStatErrUnknown
  bool stringParams = true;       // instances get the string parameters that were described
  bool instancePerFrame = false;  // drivers: make a new instance for every frame (host/ itself ignores it)
  // Drivers: render a sequence on this many copies of an instance at once (frame n on copy n % the
  // count), unless the instance asks for sequential rendering ("OfxImageEffectInstancePropSequentialRender"
  // 1), when it renders in order on one; 0 renders in order on one instance (host/ itself ignores it).
  int parallelCopies = 0;
  bool currentFrameOnly = false;  // every image fetch gives the frame at the render time, whatever is asked
  bool bottomUpImages = false;    // images handed with negative row bytes, from their top row in memory
  bool instanceChanged = true;    // parameter changes reach the plug-in (presets are applied)
  bool gpuProperties = true;      // the GPU properties exist at all (see HostOptions)
  bool persistentMessages = true; // the message suite is offered at version 2
  // Properties left out of every instance, clip, image and action-argument set the host makes
  // (the plug-in's reads of them are answered "unknown", and are no fault).
  std::set<std::string> leftOutProperties;
  // Clips that were described but that instances do not get (a host that does not have them).
  std::set<std::string> missingClips;

  static HostProfile strict() { return {}; }
  static HostProfile noClipFrameRate();      // the instance has a frame rate, the clips none
  static HostProfile noFrameRate();          // neither has one
  static HostProfile failingChoiceAndIntGetters();
  static HostProfile noStringParams();
  static HostProfile instancePerFrameHost();
  static HostProfile parallelCopiesHost();  // four copies of an instance render a sequence at once
  static HostProfile currentFrameOnlyHost();
  static HostProfile bottomUp();
  static HostProfile noInstanceChanged();
  static HostProfile noGpuProperties();
  static HostProfile noPersistentMessages();
  // Frame rates, pixel aspect ratios, field order and field to render, premultiplication, render
  // scale, render window and the render status flags all left out.
  static HostProfile sparseProperties();
  // Every profile above but strict, in that order.
  static std::vector<HostProfile> realHosts();
};

struct HostOptions {
  // Offer the GPU rendering properties (CUDA, Metal, OpenCL render support on descriptors and the
  // host, the enabled flags, stream and queue in render arguments). Off, the host is like one that
  // predates them: they do not exist, and a plug-in touching them gets "unknown property".
  bool gpuProperties = true;
  HostProfile profile;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  explicit Host(const HostProfile& profile);
  const HostOptions& options() const { return options_; }
  ~Host();  // unloads every bundle
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads `folder` (Name.ofx.bundle, or its binary's path); throws HostError when the binary is
  // missing, cannot be opened or lacks an entry point.
  Bundle& loadBundle(const std::string& folder);
  // The host's own properties, as plug-ins read them.
  PropertySet& properties();
  OfxHost* ofxHost();

  static std::vector<std::string> errors() { return ErrorLog::all(); }
  static void clearErrors() { ErrorLog::clear(); }
  static std::vector<Message> messages();
  static void clearMessages();
  // Bytes handed out by the memory suite and not yet freed.
  static long long outstandingMemory();

 private:
  HostOptions options_;
  std::unique_ptr<PropertySet> props_;
  OfxHost ofxHost_{};
  std::vector<std::unique_ptr<Bundle>> bundles_;
};

// Names of the OpenFX suites and versions the host offers.
const void* fetchSuite(const char* name, int version);
// The host whose property set `hostProps` is; null when none.
Host* hostOfProperties(OfxPropertySetHandle hostProps);

}  // namespace sfx::host

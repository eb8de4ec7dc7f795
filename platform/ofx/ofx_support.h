// The plug-in side of OpenFX as C++ classes (namespace OFX): what our two bundles' front ends derive
// from and call. It provides the bundle's two exported entry points, turns every host action into a
// call on a factory or an effect instance, and wraps properties, clips, images and parameters.
//
// How a bundle uses it
// - Link the object library sfx_ofx into the bundle (sfx_add_bundle does the rest) and define the
//   plug-in list hook:
//
//       void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
//         static MyFactory f("com.example.plugin", 1, 0);
//         ids.push_back(&f);
//       }
//
//   The library calls the hook once, the first time the host asks for the number of plug-ins or for
//   a plug-in; the factories must outlive the bundle's use (function-local statics are right).
// - A factory derives from OFX::PluginFactoryHelper<Itself> and overrides describe,
//   describeInContext and createInstance. createInstance returns a new OFX::ImageEffect subclass,
//   which the library owns and deletes when the host destroys the instance.
// - An effect overrides what it needs of render, getFramesNeeded, changedParam and purgeCaches.
//   An action that is not overridden answers the host kOfxStatReplyDefault.
//
// Failures
// - Every suite call that fails throws OFX::StatusException carrying the host's status.
// - Fetching a clip or parameter the host lacks throws the host's status; fetching one the host
//   holds with another kind throws OFX::TypeMismatch.
// - Defining two parameters (or two clips) under one name in one description throws
//   OFX::DescribeError: that is a fault of the describing code, never merged silently.
// - No exception leaves an entry point: a StatusException becomes its status, std::bad_alloc
//   kOfxStatErrMemory, anything else kOfxStatFailed. OfxGetNumberOfPlugins answers 0 and
//   OfxGetPlugin null when the hook throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ofx/ofx_api.h"

namespace OFX {

// ---- failures -----------------------------------------------------------------------------------

// A failure that carries an OpenFX status to the host.
class StatusException : public std::exception {
 public:
  explicit StatusException(OfxStatus status, std::string what = {});
  OfxStatus status() const noexcept { return status_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  OfxStatus status_;
  std::string what_;
};

// Throws StatusException(status). The front ends fail an action with this.
[[noreturn]] void throwSuiteStatusException(OfxStatus status, const char* what = nullptr);

// A fault of the describing code (for example a parameter defined twice); reaches the host as
// kOfxStatFailed.
class DescribeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A clip or parameter fetched under a name the host holds with another kind.
class TypeMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The status an exception in flight becomes at an entry point; call only inside a catch block.
OfxStatus statusOfCurrentException() noexcept;

// ---- enumerations ---------------------------------------------------------------------------------

enum ContextEnum { eContextNone, eContextGenerator, eContextFilter, eContextTransition, eContextPaint,
                   eContextGeneral, eContextRetimer };
enum BitDepthEnum { eBitDepthNone, eBitDepthUByte, eBitDepthUShort, eBitDepthHalf, eBitDepthFloat, eBitDepthCustom };
enum PixelComponentEnum { ePixelComponentNone, ePixelComponentRGBA, ePixelComponentRGB, ePixelComponentAlpha,
                          ePixelComponentCustom };
enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };
enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };
enum StringTypeEnum { eStringTypeSingleLine, eStringTypeMultiLine, eStringTypeFilePath, eStringTypeDirectoryPath,
                      eStringTypeLabel };

const char* contextName(ContextEnum c);           // "" for eContextNone
ContextEnum contextFromName(const std::string& s);  // eContextNone when unknown
const char* bitDepthName(BitDepthEnum d);
BitDepthEnum bitDepthFromName(const std::string& s);  // eBitDepthCustom for a name we do not know
const char* pixelComponentName(PixelComponentEnum c);
PixelComponentEnum pixelComponentFromName(const std::string& s);  // ePixelComponentCustom when unknown

// ---- properties -----------------------------------------------------------------------------------

// A host property set. Setters and getters throw StatusException when the host refuses.
class PropertySet {
 public:
  explicit PropertySet(OfxPropertySetHandle h = nullptr) : h_(h) {}
  OfxPropertySetHandle handle() const { return h_; }

  void propSetInt(const char* name, int value, int index = 0) const;
  void propSetDouble(const char* name, double value, int index = 0) const;
  void propSetString(const char* name, const std::string& value, int index = 0) const;
  void propSetPointer(const char* name, void* value, int index = 0) const;
  int propGetInt(const char* name, int index = 0) const;
  double propGetDouble(const char* name, int index = 0) const;
  std::string propGetString(const char* name, int index = 0) const;
  void* propGetPointer(const char* name, int index = 0) const;
  int propGetDimension(const char* name) const;

  // For properties an older host may not have (the GPU ones): the status, nothing thrown.
  OfxStatus propTrySetString(const char* name, const std::string& value, int index = 0) const noexcept;
  // Reads that answer `fallback` when the host does not have the property.
  int propGetIntOr(const char* name, int fallback, int index = 0) const noexcept;
  double propGetDoubleOr(const char* name, double fallback, int index = 0) const noexcept;
  void* propGetPointerOr(const char* name, void* fallback, int index = 0) const noexcept;
  std::string propGetStringOr(const char* name, const std::string& fallback, int index = 0) const noexcept;

 private:
  OfxPropertySetHandle h_;
};

// ---- descriptors ----------------------------------------------------------------------------------

class GroupParamDescriptor;

class ParamDescriptor {
 public:
  virtual ~ParamDescriptor() = default;
  ParamDescriptor(const ParamDescriptor&) = delete;
  ParamDescriptor& operator=(const ParamDescriptor&) = delete;

  const std::string& getName() const { return name_; }
  const std::string& getType() const { return type_; }  // the OpenFX parameter type name
  const PropertySet& getPropertySet() const { return props_; }

  void setLabel(const std::string& label);  // label, short label and long label alike
  void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
  void setHint(const std::string& hint);
  void setParent(const GroupParamDescriptor& group);
  void setEnabled(bool enabled);
  void setSecret(bool secret);

 protected:
  ParamDescriptor(std::string name, std::string type, OfxPropertySetHandle props);
  PropertySet props_;

 private:
  std::string name_, type_;
};

// Parameters that hold a value.
class ValueParamDescriptor : public ParamDescriptor {
 public:
  void setAnimates(bool animates);
  void setEvaluateOnChange(bool evaluate);
  void setCanUndo(bool canUndo);

 protected:
  using ParamDescriptor::ParamDescriptor;
};

class DoubleParamDescriptor : public ValueParamDescriptor {
 public:
  void setDefault(double v);
  void setRange(double min, double max);
  void setDisplayRange(double min, double max);
  void setIncrement(double step);
  void setDigits(int digits);

 private:
  friend class ImageEffectDescriptor;
  using ValueParamDescriptor::ValueParamDescriptor;
};

class IntParamDescriptor : public ValueParamDescriptor {
 public:
  void setDefault(int v);
  void setRange(int min, int max);
  void setDisplayRange(int min, int max);

 private:
  friend class ImageEffectDescriptor;
  using ValueParamDescriptor::ValueParamDescriptor;
};

class BooleanParamDescriptor : public ValueParamDescriptor {
 public:
  void setDefault(bool v);

 private:
  friend class ImageEffectDescriptor;
  using ValueParamDescriptor::ValueParamDescriptor;
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
 public:
  void appendOption(const std::string& option);
  int getNOptions() const { return nOptions_; }
  void setDefault(int index);

 private:
  friend class ImageEffectDescriptor;
  using ValueParamDescriptor::ValueParamDescriptor;
  int nOptions_ = 0;
};

class StringParamDescriptor : public ValueParamDescriptor {
 public:
  void setDefault(const std::string& v);
  void setStringType(StringTypeEnum type);

 private:
  friend class ImageEffectDescriptor;
  using ValueParamDescriptor::ValueParamDescriptor;
};

class PushButtonParamDescriptor : public ParamDescriptor {
 private:
  friend class ImageEffectDescriptor;
  using ParamDescriptor::ParamDescriptor;
};

class GroupParamDescriptor : public ParamDescriptor {
 public:
  void setOpen(bool open);

 private:
  friend class ImageEffectDescriptor;
  using ParamDescriptor::ParamDescriptor;
};

class PageParamDescriptor : public ParamDescriptor {
 public:
  // Appends `child` to the page's child list ("OfxParamPropPageChild").
  void addChild(const ParamDescriptor& child);

 private:
  friend class ImageEffectDescriptor;
  using ParamDescriptor::ParamDescriptor;
  int nChildren_ = 0;
};

class ClipDescriptor {
 public:
  ClipDescriptor(std::string name, OfxPropertySetHandle props) : name_(std::move(name)), props_(props) {}
  const std::string& getName() const { return name_; }
  const PropertySet& getPropertySet() const { return props_; }

  void addSupportedComponent(PixelComponentEnum c);
  void setTemporalClipAccess(bool v);
  void setSupportsTiles(bool v);
  void setIsMask(bool v);
  void setOptional(bool v);

 private:
  std::string name_;
  PropertySet props_;
  int nComponents_ = 0;
};

// The description of a plug-in (describe) or of one of its contexts (describeInContext). Owns the
// descriptor objects it hands out; they live as long as the description.
class ImageEffectDescriptor {
 public:
  explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
  ~ImageEffectDescriptor();
  ImageEffectDescriptor(const ImageEffectDescriptor&) = delete;
  ImageEffectDescriptor& operator=(const ImageEffectDescriptor&) = delete;

  OfxImageEffectHandle getHandle() const { return handle_; }
  const PropertySet& getPropertySet() const { return props_; }

  void setLabel(const std::string& label);  // label, short label and long label alike
  void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
  void setPluginGrouping(const std::string& grouping);
  void setPluginDescription(const std::string& description);
  void addSupportedContext(ContextEnum context);
  void addSupportedBitDepth(BitDepthEnum depth);
  void setSingleInstance(bool v);
  void setHostFrameThreading(bool v);
  void setSupportsMultiResolution(bool v);
  void setSupportsTiles(bool v);
  void setTemporalClipAccess(bool v);
  void setRenderTwiceAlways(bool v);
  void setSupportsMultipleClipPARs(bool v);
  void setSupportsMultipleClipDepths(bool v);
  void setRenderThreadSafety(RenderSafetyEnum safety);
  // GPU support ("true" / "false"). These properties are newer than many hosts: on a host that does
  // not know one, nothing is set, nothing is thrown, and the answer is false.
  bool setCudaRenderSupported(bool v);
  bool setCudaStreamSupported(bool v);
  bool setMetalRenderSupported(bool v);

  ClipDescriptor* defineClip(const std::string& name);
  DoubleParamDescriptor* defineDoubleParam(const std::string& name);
  IntParamDescriptor* defineIntParam(const std::string& name);
  BooleanParamDescriptor* defineBooleanParam(const std::string& name);
  ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
  StringParamDescriptor* defineStringParam(const std::string& name);
  PushButtonParamDescriptor* definePushButtonParam(const std::string& name);
  GroupParamDescriptor* defineGroupParam(const std::string& name);
  PageParamDescriptor* definePageParam(const std::string& name);

 private:
  template <class D>
  D* defineParam(const std::string& name, const char* type);
  OfxParamSetHandle paramSet();

  OfxImageEffectHandle handle_;
  PropertySet props_;
  OfxParamSetHandle paramSet_ = nullptr;
  int nContexts_ = 0, nDepths_ = 0;
  std::map<std::string, std::unique_ptr<ClipDescriptor>> clips_;
  std::map<std::string, std::unique_ptr<ParamDescriptor>> params_;
};

// ---- instances: images, clips, parameters ----------------------------------------------------------

// An image fetched from a clip; released to the host when destroyed.
class Image {
 public:
  explicit Image(OfxPropertySetHandle props);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const PropertySet& getPropertySet() const { return props_; }
  void* getPixelData() const { return data_; }
  int getRowBytes() const { return rowBytes_; }  // may be negative: rows then run downwards in memory
  OfxRectI getBounds() const { return bounds_; }
  OfxRectI getRegionOfDefinition() const;
  BitDepthEnum getPixelDepth() const { return depth_; }
  PixelComponentEnum getPixelComponents() const { return components_; }
  int getPixelComponentCount() const;  // 4, 3, 1; 0 for none or a set we do not know
  // Properties hosts often leave out answer a default: render scale 1 by 1, pixel aspect ratio 1,
  // field "OfxFieldNone", premultiplication "OfxImageAlphaPremultiplied" for RGBA and
  // "OfxImageOpaque" for other components.
  OfxPointD getRenderScale() const;
  double getPixelAspectRatio() const;
  std::string getField() const;
  std::string getPreMultiplication() const;
  // Address of pixel (x, y); null outside the bounds.
  void* getPixelAddress(int x, int y) const;

 private:
  PropertySet props_;
  void* data_ = nullptr;
  int rowBytes_ = 0;
  OfxRectI bounds_{0, 0, 0, 0};
  BitDepthEnum depth_ = eBitDepthNone;
  PixelComponentEnum components_ = ePixelComponentNone;
};

class Clip {
 public:
  // `effectProps` are the owning instance's properties (the frame rate falls back to them).
  Clip(std::string name, OfxImageClipHandle handle, OfxPropertySetHandle props,
       OfxPropertySetHandle effectProps = nullptr);
  const std::string& getName() const { return name_; }
  OfxImageClipHandle getHandle() const { return handle_; }
  const PropertySet& getPropertySet() const { return props_; }

  BitDepthEnum getPixelDepth() const;
  PixelComponentEnum getPixelComponents() const;
  // The clip's frame rate; when the clip gives none (or none above 0), the instance's; when
  // neither does, 24.
  double getFrameRate() const;
  // True when the clip or the instance gives a frame rate (getFrameRate is then not the 24 of
  // its own).
  bool givesFrameRate() const;
  // Defaults for what a host may leave out: pixel aspect ratio 1, field order "OfxFieldNone",
  // premultiplication as for an image of the clip's components, connected.
  double getPixelAspectRatio() const;
  std::string getFieldOrder() const;
  std::string getPreMultiplication() const;
  bool isConnected() const;
  OfxRectD getRegionOfDefinition(double time) const;
  // The clip's image at `time`; null when the host has none there. The caller owns the image
  // (std::unique_ptr<OFX::Image> is the usual holder).
  Image* fetchImage(double time) const;
  Image* fetchImage(double time, const OfxRectD& region) const;

 private:
  Image* fetch(double time, const OfxRectD* region) const;
  std::string name_;
  OfxImageClipHandle handle_;
  PropertySet props_;
  PropertySet effectProps_;
};

class Param {
 public:
  virtual ~Param() = default;
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;
  const std::string& getName() const { return name_; }
  const std::string& getType() const { return type_; }
  OfxParamHandle getHandle() const { return handle_; }
  const PropertySet& getPropertySet() const { return props_; }

 protected:
  Param(std::string name, std::string type, OfxParamHandle handle, OfxPropertySetHandle props);
  OfxParamHandle handle_;
  PropertySet props_;

 private:
  friend class ImageEffect;
  std::string name_, type_;
};

class DoubleParam : public Param {
 public:
  double getValue() const;
  void getValue(double& v) const { v = getValue(); }
  double getValueAtTime(double time) const;
  void getValueAtTime(double time, double& v) const { v = getValueAtTime(time); }
  void setValue(double v);

 private:
  friend class ImageEffect;
  using Param::Param;
};

class IntParam : public Param {
 public:
  int getValue() const;
  void getValue(int& v) const { v = getValue(); }
  int getValueAtTime(double time) const;
  void getValueAtTime(double time, int& v) const { v = getValueAtTime(time); }
  void setValue(int v);

 private:
  friend class ImageEffect;
  using Param::Param;
};

class BooleanParam : public Param {
 public:
  bool getValue() const;
  void getValue(bool& v) const { v = getValue(); }
  bool getValueAtTime(double time) const;
  void getValueAtTime(double time, bool& v) const { v = getValueAtTime(time); }
  void setValue(bool v);

 private:
  friend class ImageEffect;
  using Param::Param;
};

// The value is the index of the chosen option.
class ChoiceParam : public Param {
 public:
  int getValue() const;
  void getValue(int& v) const { v = getValue(); }
  int getValueAtTime(double time) const;
  void getValueAtTime(double time, int& v) const { v = getValueAtTime(time); }
  void setValue(int v);
  int getNOptions() const;

 private:
  friend class ImageEffect;
  using Param::Param;
};

class StringParam : public Param {
 public:
  std::string getValue() const;
  void getValue(std::string& v) const { v = getValue(); }
  std::string getValueAtTime(double time) const;
  void getValueAtTime(double time, std::string& v) const { v = getValueAtTime(time); }
  void setValue(const std::string& v);

 private:
  friend class ImageEffect;
  using Param::Param;
};

class PushButtonParam : public Param {
 private:
  friend class ImageEffect;
  using Param::Param;
};

// ---- action arguments --------------------------------------------------------------------------------

struct RenderArguments {
  double time = 0;
  OfxPointD renderScale{1, 1};
  OfxRectI renderWindow{0, 0, 0, 0};
  bool renderWindowGiven = false;  // false: the host left it out; render the output's bounds
  std::string fieldToRender;
  bool sequentialRenderStatus = false;
  bool interactiveRenderStatus = false;
  bool renderQualityDraft = false;
  // The host's GPU request (false / null on hosts without these properties).
  bool cudaEnabled = false;         // "OfxImageEffectPropCudaEnabled"
  void* cudaStream = nullptr;       // "OfxImageEffectPropCudaStream"
  bool metalEnabled = false;        // "OfxImageEffectPropMetalEnabled"
  void* metalCommandQueue = nullptr;  // "OfxImageEffectPropMetalCommandQueue"
};

struct FramesNeededArguments {
  double time = 0;
};

class Clip;
// Collects the frame ranges an effect asks for; handed to the host when the action returns.
class FramesNeededSetter {
 public:
  void setFramesNeeded(const Clip& clip, const OfxRangeD& range);
  const std::map<std::string, std::vector<OfxRangeD>>& ranges() const { return ranges_; }

 private:
  std::map<std::string, std::vector<OfxRangeD>> ranges_;
};

struct InstanceChangedArgs {
  InstanceChangeReason reason = eChangeUserEdit;
  double time = 0;
  OfxPointD renderScale{1, 1};
};

// ---- the effect instance ---------------------------------------------------------------------------------

class ImageEffect {
 public:
  explicit ImageEffect(OfxImageEffectHandle handle);
  virtual ~ImageEffect();
  ImageEffect(const ImageEffect&) = delete;
  ImageEffect& operator=(const ImageEffect&) = delete;

  OfxImageEffectHandle getHandle() const { return handle_; }
  const PropertySet& getPropertySet() const { return props_; }
  ContextEnum getContext() const;

  // Clips and parameters by name. One object per name and instance: fetching a name again with the
  // same kind gives the same object; the instance owns them.
  Clip* fetchClip(const std::string& name);
  DoubleParam* fetchDoubleParam(const std::string& name);
  IntParam* fetchIntParam(const std::string& name);
  BooleanParam* fetchBooleanParam(const std::string& name);
  ChoiceParam* fetchChoiceParam(const std::string& name);
  StringParam* fetchStringParam(const std::string& name);
  PushButtonParam* fetchPushButtonParam(const std::string& name);

  // An undo block: the parameter changes between begin and end are one step for the host.
  void beginEditBlock(const std::string& name);
  void endEditBlock();
  // True when the host asks the effect to abandon the current render.
  bool abort() const;
  // A message for the user through the host's message suite (ignored when the host has none).
  void sendMessage(const char* messageType, const std::string& id, const std::string& text) const;
  // The instance's persistent message (message suite version 2): shown by the host until cleared
  // or replaced. False, and nothing shown, on a host without it.
  bool setPersistentMessage(const char* messageType, const std::string& id, const std::string& text) const;
  bool clearPersistentMessage() const;
  // The instance's frame rate ("OfxImageEffectPropFrameRate"); 0 when the host gives none.
  double getFrameRate() const;
  // The project's pixel aspect ratio; 1 when the host gives none.
  double getProjectPixelAspectRatio() const;
  // Whether the host renders frames in order ("OfxImageEffectInstancePropSequentialRender"); 0
  // when it does not say.
  int getSequentialRender() const;
  // Tells the host how this instance must be rendered: 0 frames in any order on any instance, 1
  // in order on one instance, 2 best in order. False when the host refuses the property.
  bool setSequentialRender(int mode);

  // Called by the action dispatch when a render fails before the effect's render is reached (for
  // example render arguments the host did not give). The default does nothing.
  virtual void renderFailedBeforeStart(const std::string& reason) noexcept;

  // Actions. What is not overridden answers the host "reply default".
  virtual void render(const RenderArguments& args);
  virtual void getFramesNeeded(const FramesNeededArguments& args, FramesNeededSetter& frames);
  virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
  virtual void purgeCaches();

 private:
  template <class P>
  P* fetchParam(const std::string& name, const char* type);
  OfxParamSetHandle paramSet();

  OfxImageEffectHandle handle_;
  PropertySet props_;
  OfxParamSetHandle paramSet_ = nullptr;
  std::mutex fetchLock_;
  std::map<std::string, std::unique_ptr<Clip>> clips_;
  std::map<std::string, std::unique_ptr<Param>> params_;
};

// Opens an undo block and closes it when leaving the scope, also by an exception.
class EditBlock {
 public:
  EditBlock(ImageEffect& effect, const std::string& name) : effect_(effect) { effect_.beginEditBlock(name); }
  ~EditBlock() {
    try {
      effect_.endEditBlock();
    } catch (...) {
    }
  }
  EditBlock(const EditBlock&) = delete;
  EditBlock& operator=(const EditBlock&) = delete;

 private:
  ImageEffect& effect_;
};

// ---- factories and the plug-in list ----------------------------------------------------------------------

class PluginFactory {
 public:
  virtual ~PluginFactory() = default;
  PluginFactory(const PluginFactory&) = delete;
  PluginFactory& operator=(const PluginFactory&) = delete;

  virtual void describe(ImageEffectDescriptor& desc) = 0;
  virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
  virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;

  virtual void load() {}
  virtual void unload() {}
  virtual const std::string& getID() const { return id_; }
  virtual const std::string& getUID() const { return uid_; }
  virtual unsigned getMajorVersion() const { return major_; }
  virtual unsigned getMinorVersion() const { return minor_; }
  virtual OfxPluginEntryPoint* getMainEntry() = 0;

  // The record handed to the host by OfxGetPlugin; filled on the first call and then kept.
  OfxPlugin* getPlugin();

 protected:
  PluginFactory(const std::string& id, unsigned major, unsigned minor);

 private:
  std::string id_, uid_;
  unsigned major_, minor_;
  OfxPlugin plugin_{};
};

namespace Private {
// The action dispatcher behind every factory's main entry; never throws.
OfxStatus mainEntry(PluginFactory* factory, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) noexcept;
}  // namespace Private

// Base of a concrete factory F: PluginFactoryHelper<F> gives F its own main entry.
template <class FACTORY>
class PluginFactoryHelper : public PluginFactory {
 public:
  PluginFactoryHelper(const std::string& id, unsigned major, unsigned minor) : PluginFactory(id, major, minor) {
    self() = this;
  }
  ~PluginFactoryHelper() override {
    if (self() == this) self() = nullptr;
  }
  OfxPluginEntryPoint* getMainEntry() override { return &mainEntry; }

 private:
  static PluginFactory*& self() {
    static PluginFactory* f = nullptr;
    return f;
  }
  static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                             OfxPropertySetHandle outArgs) {
    return Private::mainEntry(self(), action, handle, inArgs, outArgs);
  }
};

using PluginFactoryArray = std::vector<PluginFactory*>;

// Work to do when the host has unloaded every plug-in of the bundle that it loaded (closing a
// project, a rescan): give back memory the bundle keeps between renders. Handlers run in the
// order they were added, each once per unload; a handler may be added more than once only by
// mistake, so a repeated one is ignored.
void addBundleUnloadHandler(void (*handler)());

// The host's name for itself as its users know it: its property set's label, else its name;
// empty when it gives neither.
std::string getHostLabel();

namespace Plugin {
// The plug-in list hook, defined by each bundle's front end: appends the bundle's factories to
// `ids`, in the order the host is to list them. Called once per loaded bundle.
void getPluginIDs(PluginFactoryArray& ids);
}  // namespace Plugin

}  // namespace OFX

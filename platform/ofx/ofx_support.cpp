// The plug-in side of OpenFX: entry points, action dispatch, descriptors, instances.
#include "platform/ofx/ofx_support.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace OFX {

// ---- host suites ----------------------------------------------------------------------------------

namespace {

// The function tables the host hands out, with the host they came from. A pointer stays null when
// the host does not offer that suite. prop, effect and param are required, and the load action
// refuses to go on without them; the message suites may be null, so their callers test for that.
struct Suites {
  OfxHost* host = nullptr;
  const OfxPropertySuiteV1* prop = nullptr;
  const OfxImageEffectSuiteV1* effect = nullptr;
  const OfxParameterSuiteV1* param = nullptr;
  const OfxMemorySuiteV1* memory = nullptr;
  const OfxMultiThreadSuiteV1* thread = nullptr;
  const OfxMessageSuiteV1* message = nullptr;
  const OfxMessageSuiteV2* message2 = nullptr;  // null on hosts without persistent messages
};

// A static inside a function is built on first use, so it is ready when the host calls setHost,
// whatever the initialisation order of other statics in the bundle.
Suites& suites() {
  static Suites s;
  return s;
}

// Fills a copy and stores it back whole at the end. Without a host or its fetchSuite entry the
// present suites stay as they are. A suite the host refuses comes back null and is noticed later,
// by the load action or by the accessors below.
void fetchSuites() noexcept {
  Suites s = suites();
  if (!s.host || !s.host->fetchSuite) return;
  // Asks for version 1 of a suite; the version 2 message suite is requested separately below.
  auto fetch = [&](const char* name) { return s.host->fetchSuite(s.host->host, name, 1); };
  s.prop = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite));
  s.effect = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite));
  s.param = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite));
  s.memory = static_cast<const OfxMemorySuiteV1*>(fetch(kOfxMemorySuite));
  s.thread = static_cast<const OfxMultiThreadSuiteV1*>(fetch(kOfxMultiThreadSuite));
  s.message2 = static_cast<const OfxMessageSuiteV2*>(s.host->fetchSuite(s.host->host, kOfxMessageSuite, 2));
  // The version 2 table begins with the same message entry as version 1, so it can stand in for it
  // when just that entry is called. Version 1 is requested from the host when version 2 is not
  // there.
  s.message = s.message2 ? reinterpret_cast<const OfxMessageSuiteV1*>(s.message2)
                         : static_cast<const OfxMessageSuiteV1*>(fetch(kOfxMessageSuite));
  suites() = s;
}

// The three accessors here turn an absent suite into a StatusException, for calls that cannot go
// on without it. Code that must not throw, such as propGetIntOr, tests the pointer in suites()
// itself.
const OfxPropertySuiteV1& propSuite() {
  if (!suites().prop) throwSuiteStatusException(kOfxStatErrMissingHostFeature, "no property suite");
  return *suites().prop;
}
const OfxImageEffectSuiteV1& effectSuite() {
  if (!suites().effect) throwSuiteStatusException(kOfxStatErrMissingHostFeature, "no image-effect suite");
  return *suites().effect;
}
const OfxParameterSuiteV1& paramSuite() {
  if (!suites().param) throwSuiteStatusException(kOfxStatErrMissingHostFeature, "no parameter suite");
  return *suites().param;
}

// Anything but kOfxStatOK throws, other success-like replies included. The text names the property
// or call, so the message tells which request the host turned down.
void check(OfxStatus st, const char* what) {
  if (st != kOfxStatOK) throwSuiteStatusException(st, what);
}

// Builds texts such as "paramDefine size" for check. Callers pass c_str() of the temporary, which
// lives until the whole check call ends, and the exception keeps its own copy of the text.
std::string describeCall(const char* call, const char* name) { return std::string(call) + " " + (name ? name : ""); }

// Marks an action that the effect or factory did not override.
struct ReplyDefault {};

}  // namespace

// ---- failures -------------------------------------------------------------------------------------

StatusException::StatusException(OfxStatus status, std::string what) : status_(status), what_(std::move(what)) {
  // An empty text is replaced, so what_ has content even when the thrower gave none: status 4 with
  // no text becomes "OpenFX status 4".
  if (what_.empty()) what_ = "OpenFX status " + std::to_string(status);
}

// Adds the number to the text, as in "getParamSet (status 4)". A null text is passed on as an
// empty string, for which the StatusException constructor writes its own.
void throwSuiteStatusException(OfxStatus status, const char* what) {
  throw StatusException(status, what ? std::string(what) + " (status " + std::to_string(status) + ")" : std::string());
}

// Rethrows the exception being handled to sort it by type, so it must be called from inside a
// catch block; with no exception in flight the bare throw ends the process. An exception type not
// listed here becomes kOfxStatFailed. ReplyDefault is not an error: it becomes the reply that asks
// the host for its default behaviour.
OfxStatus statusOfCurrentException() noexcept {
  try {
    throw;
  } catch (const StatusException& e) {
    return e.status();
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (const ReplyDefault&) {
    return kOfxStatReplyDefault;
  } catch (...) {
    return kOfxStatFailed;
  }
}

// ---- enumeration names --------------------------------------------------------------------------------

namespace {
// Looks a value up in a name table from front to back. A value without an entry gives an empty
// string rather than null, so the result can be used as text without a check.
template <class E, size_t N>
const char* nameOf(const std::pair<E, const char*> (&table)[N], E v) {
  for (const auto& [e, n] : table)
    if (e == v) return n;
  return "";
}
// The reverse lookup. It compares characters and not pointers, because the host's strings are its
// own copies; an unknown name gives the caller's fallback.
template <class E, size_t N>
E valueOf(const std::pair<E, const char*> (&table)[N], const std::string& s, E fallback) {
  for (const auto& [e, n] : table)
    if (s == n) return e;
  return fallback;
}
// eContextNone has no entry on purpose of the lookups: contextFromName returns it for an unknown
// name, and describeInContext then answers with an error status. A new context has to be added
// here to be recognised in both directions.
const std::pair<ContextEnum, const char*> kContexts[] = {
    {eContextGenerator, kOfxImageEffectContextGenerator}, {eContextFilter, kOfxImageEffectContextFilter},
    {eContextTransition, kOfxImageEffectContextTransition}, {eContextPaint, kOfxImageEffectContextPaint},
    {eContextGeneral, kOfxImageEffectContextGeneral},       {eContextRetimer, kOfxImageEffectContextRetimer}};
// eBitDepthCustom has no entry, so bitDepthName gives an empty string for it, while
// bitDepthFromName returns it for a depth the table does not know. eBitDepthNone is a real entry
// with its own name. The component table below follows the same scheme.
const std::pair<BitDepthEnum, const char*> kDepths[] = {{eBitDepthNone, kOfxBitDepthNone},
                                                         {eBitDepthUByte, kOfxBitDepthByte},
                                                         {eBitDepthUShort, kOfxBitDepthShort},
                                                         {eBitDepthHalf, kOfxBitDepthHalf},
                                                         {eBitDepthFloat, kOfxBitDepthFloat}};
const std::pair<PixelComponentEnum, const char*> kComponents[] = {{ePixelComponentNone, kOfxImageComponentNone},
                                                                   {ePixelComponentRGBA, kOfxImageComponentRGBA},
                                                                   {ePixelComponentRGB, kOfxImageComponentRGB},
                                                                   {ePixelComponentAlpha, kOfxImageComponentAlpha}};
}  // namespace

const char* contextName(ContextEnum c) { return nameOf(kContexts, c); }
ContextEnum contextFromName(const std::string& s) { return valueOf(kContexts, s, eContextNone); }
const char* bitDepthName(BitDepthEnum d) { return nameOf(kDepths, d); }
BitDepthEnum bitDepthFromName(const std::string& s) { return valueOf(kDepths, s, eBitDepthCustom); }
const char* pixelComponentName(PixelComponentEnum c) { return nameOf(kComponents, c); }
PixelComponentEnum pixelComponentFromName(const std::string& s) {
  return valueOf(kComponents, s, ePixelComponentCustom);
}

// ---- properties ---------------------------------------------------------------------------------------

void PropertySet::propSetInt(const char* name, int value, int index) const {
  // The suite takes the index before the value, the opposite of these wrappers. For the int
  // versions a swap would still compile and would write the index as the value.
  check(propSuite().propSetInt(h_, name, index, value), name);
}
void PropertySet::propSetDouble(const char* name, double value, int index) const {
  check(propSuite().propSetDouble(h_, name, index, value), name);
}
void PropertySet::propSetString(const char* name, const std::string& value, int index) const {
  check(propSuite().propSetString(h_, name, index, value.c_str()), name);
}
void PropertySet::propSetPointer(const char* name, void* value, int index) const {
  check(propSuite().propSetPointer(h_, name, index, value), name);
}
int PropertySet::propGetInt(const char* name, int index) const {
  int v = 0;
  check(propSuite().propGetInt(h_, name, index, &v), name);
  return v;
}
double PropertySet::propGetDouble(const char* name, int index) const {
  double v = 0;
  check(propSuite().propGetDouble(h_, name, index, &v), name);
  return v;
}
// The host owns the characters behind the returned pointer, so they are copied before any later
// host call can change them. A null pointer with a good status gives an empty string.
std::string PropertySet::propGetString(const char* name, int index) const {
  char* v = nullptr;
  check(propSuite().propGetString(h_, name, index, &v), name);
  return v ? std::string(v) : std::string();
}
void* PropertySet::propGetPointer(const char* name, int index) const {
  void* v = nullptr;
  check(propSuite().propGetPointer(h_, name, index, &v), name);
  return v;
}
// The number of values the property holds at present; ChoiceParam::getNOptions counts the options
// this way.
int PropertySet::propGetDimension(const char* name) const {
  int n = 0;
  check(propSuite().propGetDimension(h_, name, &n), name);
  return n;
}
// Hands the status back instead of throwing, for properties a host may not know. The GPU support
// setters use it, so an older host's refusal does not end the describe action.
OfxStatus PropertySet::propTrySetString(const char* name, const std::string& value, int index) const noexcept {
  if (!suites().prop) return kOfxStatErrMissingHostFeature;
  return suites().prop->propSetString(h_, name, index, value.c_str());
}
// Any failure gives the fallback: no property suite, an unknown property or an index out of range.
// The caller cannot tell these apart from a host that really holds the fallback value. The double,
// pointer and string versions work the same way.
int PropertySet::propGetIntOr(const char* name, int fallback, int index) const noexcept {
  int v = 0;
  if (!suites().prop || suites().prop->propGetInt(h_, name, index, &v) != kOfxStatOK) return fallback;
  return v;
}
double PropertySet::propGetDoubleOr(const char* name, double fallback, int index) const noexcept {
  double v = 0;
  if (!suites().prop || suites().prop->propGetDouble(h_, name, index, &v) != kOfxStatOK) return fallback;
  return v;
}
void* PropertySet::propGetPointerOr(const char* name, void* fallback, int index) const noexcept {
  void* v = nullptr;
  if (!suites().prop || suites().prop->propGetPointer(h_, name, index, &v) != kOfxStatOK) return fallback;
  return v;
}
std::string PropertySet::propGetStringOr(const char* name, const std::string& fallback, int index) const noexcept {
  try {
    char* v = nullptr;
    if (!suites().prop || suites().prop->propGetString(h_, name, index, &v) != kOfxStatOK) return fallback;
    // A good status with a null pointer counts as an empty value and does not bring in the
    // fallback, which is for a failed read.
    return v ? std::string(v) : std::string();
  } catch (...) {
    return fallback;
  }
}

// ---- parameter descriptors -------------------------------------------------------------------------

ParamDescriptor::ParamDescriptor(std::string name, std::string type, OfxPropertySetHandle props)
    : props_(props), name_(std::move(name)), type_(std::move(type)) {}

// One text serves all three label lengths; call setLabels directly when the short and long forms
// should differ.
void ParamDescriptor::setLabel(const std::string& label) { setLabels(label, label, label); }
void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                const std::string& longLabel) {
  props_.propSetString(kOfxPropLabel, label);
  props_.propSetString(kOfxPropShortLabel, shortLabel);
  props_.propSetString(kOfxPropLongLabel, longLabel);
}
void ParamDescriptor::setHint(const std::string& hint) { props_.propSetString(kOfxParamPropHint, hint); }
// The link is made by name, so it depends on the group being defined under that same name.
void ParamDescriptor::setParent(const GroupParamDescriptor& group) {
  props_.propSetString(kOfxParamPropParent, group.getName());
}
void ParamDescriptor::setEnabled(bool v) { props_.propSetInt(kOfxParamPropEnabled, v ? 1 : 0); }
void ParamDescriptor::setSecret(bool v) { props_.propSetInt(kOfxParamPropSecret, v ? 1 : 0); }

void ValueParamDescriptor::setAnimates(bool v) { props_.propSetInt(kOfxParamPropAnimates, v ? 1 : 0); }
void ValueParamDescriptor::setEvaluateOnChange(bool v) {
  props_.propSetInt(kOfxParamPropEvaluateOnChange, v ? 1 : 0);
}
void ValueParamDescriptor::setCanUndo(bool v) { props_.propSetInt(kOfxParamPropCanUndo, v ? 1 : 0); }

void DoubleParamDescriptor::setDefault(double v) { props_.propSetDouble(kOfxParamPropDefault, v); }
void DoubleParamDescriptor::setRange(double min, double max) {
  props_.propSetDouble(kOfxParamPropMin, min);
  props_.propSetDouble(kOfxParamPropMax, max);
}
void DoubleParamDescriptor::setDisplayRange(double min, double max) {
  props_.propSetDouble(kOfxParamPropDisplayMin, min);
  props_.propSetDouble(kOfxParamPropDisplayMax, max);
}
void DoubleParamDescriptor::setIncrement(double step) { props_.propSetDouble(kOfxParamPropIncrement, step); }
void DoubleParamDescriptor::setDigits(int digits) { props_.propSetInt(kOfxParamPropDigits, digits); }

void IntParamDescriptor::setDefault(int v) { props_.propSetInt(kOfxParamPropDefault, v); }
void IntParamDescriptor::setRange(int min, int max) {
  props_.propSetInt(kOfxParamPropMin, min);
  props_.propSetInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max) {
  props_.propSetInt(kOfxParamPropDisplayMin, min);
  props_.propSetInt(kOfxParamPropDisplayMax, max);
}

void BooleanParamDescriptor::setDefault(bool v) { props_.propSetInt(kOfxParamPropDefault, v ? 1 : 0); }

// Each option goes to the next index, so call order is menu order and fixes the number a stored
// value stands for: the third call writes index 2. The counter moves on after the host has
// accepted the text, so a refused option leaves no gap.
void ChoiceParamDescriptor::appendOption(const std::string& option) {
  props_.propSetString(kOfxParamPropChoiceOption, option, nOptions_);
  ++nOptions_;
}
// The index counts from 0 in the order of the appendOption calls.
void ChoiceParamDescriptor::setDefault(int index) { props_.propSetInt(kOfxParamPropDefault, index); }

void StringParamDescriptor::setDefault(const std::string& v) { props_.propSetString(kOfxParamPropDefault, v); }
void StringParamDescriptor::setStringType(StringTypeEnum type) {
  // Starting from single line covers a value outside the enumeration, which would match no case
  // below.
  const char* mode = kOfxParamStringIsSingleLine;
  switch (type) {
    case eStringTypeSingleLine: mode = kOfxParamStringIsSingleLine; break;
    case eStringTypeMultiLine: mode = kOfxParamStringIsMultiLine; break;
    case eStringTypeFilePath: mode = kOfxParamStringIsFilePath; break;
    case eStringTypeDirectoryPath: mode = kOfxParamStringIsDirectoryPath; break;
    case eStringTypeLabel: mode = kOfxParamStringIsLabel; break;
  }
  props_.propSetString(kOfxParamPropStringMode, mode);
}

void GroupParamDescriptor::setOpen(bool open) { props_.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0); }

// Pages list their children by name, at increasing indices, so the order of these calls is the
// order on the page.
void PageParamDescriptor::addChild(const ParamDescriptor& child) {
  props_.propSetString(kOfxParamPropPageChild, child.getName(), nChildren_);
  ++nChildren_;
}

// ---- clip and effect descriptors ------------------------------------------------------------------------

void ClipDescriptor::addSupportedComponent(PixelComponentEnum c) {
  props_.propSetString(kOfxImageEffectPropSupportedComponents, pixelComponentName(c), nComponents_);
  ++nComponents_;
}
void ClipDescriptor::setTemporalClipAccess(bool v) {
  props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}
void ClipDescriptor::setSupportsTiles(bool v) { props_.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0); }
void ClipDescriptor::setIsMask(bool v) { props_.propSetInt(kOfxImageClipPropIsMask, v ? 1 : 0); }
void ClipDescriptor::setOptional(bool v) { props_.propSetInt(kOfxImageClipPropOptional, v ? 1 : 0); }

namespace {
// Fetches the property set behind an effect handle. It throws on failure, so the constructors that
// use it in their initialiser lists never finish with an unusable handle.
OfxPropertySetHandle effectProps(OfxImageEffectHandle h) {
  OfxPropertySetHandle p = nullptr;
  check(effectSuite().getPropertySet(h, &p), "getPropertySet");
  return p;
}
}  // namespace

ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle)
    : handle_(handle), props_(effectProps(handle)) {}
ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabel(const std::string& label) { setLabels(label, label, label); }
void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel) {
  props_.propSetString(kOfxPropLabel, label);
  props_.propSetString(kOfxPropShortLabel, shortLabel);
  props_.propSetString(kOfxPropLongLabel, longLabel);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& g) {
  props_.propSetString(kOfxImageEffectPluginPropGrouping, g);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& d) {
  props_.propSetString(kOfxPropPluginDescription, d);
}
// Like the depth list below, this grows by one index for each call. eContextNone would be written
// as an empty name, since contextName has no entry for it.
void ImageEffectDescriptor::addSupportedContext(ContextEnum c) {
  props_.propSetString(kOfxImageEffectPropSupportedContexts, contextName(c), nContexts_);
  ++nContexts_;
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum d) {
  props_.propSetString(kOfxImageEffectPropSupportedPixelDepths, bitDepthName(d), nDepths_);
  ++nDepths_;
}
void ImageEffectDescriptor::setSingleInstance(bool v) {
  props_.propSetInt(kOfxImageEffectPluginPropSingleInstance, v ? 1 : 0);
}
void ImageEffectDescriptor::setHostFrameThreading(bool v) {
  props_.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool v) {
  props_.propSetInt(kOfxImageEffectPropSupportsMultiResolution, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsTiles(bool v) {
  props_.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0);
}
void ImageEffectDescriptor::setTemporalClipAccess(bool v) {
  props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool v) {
  props_.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v) {
  props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v) {
  props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, v ? 1 : 0);
}
// The two restrictive modes are tested by value; any other value is declared as fully safe. A mode
// added to the enumeration therefore needs its own branch here.
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum s) {
  const char* v = s == eRenderUnsafe         ? kOfxImageEffectRenderUnsafe
                  : s == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                             : kOfxImageEffectRenderFullySafe;
  props_.propSetString(kOfxImageEffectPluginRenderThreadSafety, v);
}
// Returns whether the host accepted the property, so a host that does not know CUDA rendering
// gives false and no exception. The CUDA stream and Metal setters below do the same.
bool ImageEffectDescriptor::setCudaRenderSupported(bool v) {
  return props_.propTrySetString(kOfxImageEffectPropCudaRenderSupported, v ? "true" : "false") == kOfxStatOK;
}
bool ImageEffectDescriptor::setCudaStreamSupported(bool v) {
  return props_.propTrySetString(kOfxImageEffectPropCudaStreamSupported, v ? "true" : "false") == kOfxStatOK;
}
bool ImageEffectDescriptor::setMetalRenderSupported(bool v) {
  return props_.propTrySetString(kOfxImageEffectPropMetalRenderSupported, v ? "true" : "false") == kOfxStatOK;
}

// Asks the host first and enters the clip after it agreed, so a refused definition leaves the name
// free. The descriptor owns the returned object. In dispatch the descriptor is a local of the
// describe actions, so the pointer must not be kept beyond them.
ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name) {
  // Tested before the host call, since a second entry would replace the first ClipDescriptor and
  // leave pointers to it dangling.
  if (clips_.count(name)) throw DescribeError("clip \"" + name + "\" defined twice");
  OfxPropertySetHandle p = nullptr;
  check(effectSuite().clipDefine(handle_, name.c_str(), &p), describeCall("clipDefine", name.c_str()).c_str());
  auto& slot = clips_[name];
  slot = std::make_unique<ClipDescriptor>(name, p);
  return slot.get();
}

// Fetched on first need and then kept, so a descriptor that defines no parameters never asks for
// it.
OfxParamSetHandle ImageEffectDescriptor::paramSet() {
  if (!paramSet_) check(effectSuite().getParamSet(handle_, &paramSet_), "getParamSet");
  return paramSet_;
}

// Shared body of the typed define methods below. The descriptor class D and the OpenFX type name
// must belong together, as nothing here checks that; the wrappers are the place where the two are
// paired.
template <class D>
D* ImageEffectDescriptor::defineParam(const std::string& name, const char* type) {
  if (params_.count(name)) throw DescribeError("parameter \"" + name + "\" defined twice");
  OfxPropertySetHandle p = nullptr;
  check(paramSuite().paramDefine(paramSet(), type, name.c_str(), &p), describeCall("paramDefine", name.c_str()).c_str());
  D* d = new D(name, type, p);
  // The map takes ownership here. The raw pointer goes back to the caller and stays valid as long
  // as this ImageEffectDescriptor.
  params_[name].reset(d);
  return d;
}

DoubleParamDescriptor* ImageEffectDescriptor::defineDoubleParam(const std::string& n) {
  return defineParam<DoubleParamDescriptor>(n, kOfxParamTypeDouble);
}
IntParamDescriptor* ImageEffectDescriptor::defineIntParam(const std::string& n) {
  return defineParam<IntParamDescriptor>(n, kOfxParamTypeInteger);
}
BooleanParamDescriptor* ImageEffectDescriptor::defineBooleanParam(const std::string& n) {
  return defineParam<BooleanParamDescriptor>(n, kOfxParamTypeBoolean);
}
ChoiceParamDescriptor* ImageEffectDescriptor::defineChoiceParam(const std::string& n) {
  return defineParam<ChoiceParamDescriptor>(n, kOfxParamTypeChoice);
}
StringParamDescriptor* ImageEffectDescriptor::defineStringParam(const std::string& n) {
  return defineParam<StringParamDescriptor>(n, kOfxParamTypeString);
}
PushButtonParamDescriptor* ImageEffectDescriptor::definePushButtonParam(const std::string& n) {
  return defineParam<PushButtonParamDescriptor>(n, kOfxParamTypePushButton);
}
GroupParamDescriptor* ImageEffectDescriptor::defineGroupParam(const std::string& n) {
  return defineParam<GroupParamDescriptor>(n, kOfxParamTypeGroup);
}
PageParamDescriptor* ImageEffectDescriptor::definePageParam(const std::string& n) {
  return defineParam<PageParamDescriptor>(n, kOfxParamTypePage);
}

// ---- images and clips ---------------------------------------------------------------------------------

Image::Image(OfxPropertySetHandle props) : props_(props) {
  try {
    data_ = props_.propGetPointer(kOfxImagePropData);
    rowBytes_ = props_.propGetInt(kOfxImagePropRowBytes);
    bounds_ = {props_.propGetInt(kOfxImagePropBounds, 0), props_.propGetInt(kOfxImagePropBounds, 1),
               props_.propGetInt(kOfxImagePropBounds, 2), props_.propGetInt(kOfxImagePropBounds, 3)};
    depth_ = bitDepthFromName(props_.propGetString(kOfxImageEffectPropPixelDepth));
    components_ = pixelComponentFromName(props_.propGetString(kOfxImageEffectPropComponents));
  } catch (...) {
    // A constructor that throws gets no destructor call, so the image has to be released here.
    // Without this the host would count it as still in use.
    if (suites().effect) suites().effect->clipReleaseImage(props);
    throw;
  }
}

// Gives the image back to the host, after which the pixel pointers taken from it must not be used.
Image::~Image() {
  if (props_.handle() && suites().effect) suites().effect->clipReleaseImage(props_.handle());
}

OfxRectI Image::getRegionOfDefinition() const {
  return {props_.propGetInt(kOfxImagePropRegionOfDefinition, 0), props_.propGetInt(kOfxImagePropRegionOfDefinition, 1),
          props_.propGetInt(kOfxImagePropRegionOfDefinition, 2), props_.propGetInt(kOfxImagePropRegionOfDefinition, 3)};
}

// Zero stands for no components or a layout the table does not know. Callers should treat it as
// unsupported before using it as a pixel step.
int Image::getPixelComponentCount() const {
  switch (components_) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
  }
}

namespace {
// A render scale component the host left out, or gave as nothing usable, is 1.
double scaleOr1(double v) { return v > 0.0 && v < 1e300 ? v : 1.0; }
// The assumed alpha state when the host does not tell: RGBA counts as premultiplied, and
// everything else as opaque.
std::string premultiplicationFor(PixelComponentEnum c) {
  return c == ePixelComponentRGBA ? kOfxImagePreMultiplied : kOfxImageOpaque;
}
}  // namespace

// The two axes are read and repaired separately, so a host that gives x alone yields that x and 1
// for y.
OfxPointD Image::getRenderScale() const {
  return {scaleOr1(props_.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 0)),
          scaleOr1(props_.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 1))};
}
double Image::getPixelAspectRatio() const { return scaleOr1(props_.propGetDoubleOr(kOfxImagePropPixelAspectRatio, 1.0)); }
std::string Image::getField() const { return props_.propGetStringOr(kOfxImagePropField, kOfxImageFieldNone); }
std::string Image::getPreMultiplication() const {
  return props_.propGetStringOr(kOfxImageEffectPropPreMultiplication, premultiplicationFor(components_));
}

// Null when there are no pixels or the point is outside the bounds, whose x2 and y2 are exclusive.
// With x1 = 10, y1 = 20, 64 bytes per row and RGBA float, the point (12, 21) lies at 1 * 64 + 2 *
// 4 * 4 = 96 bytes.
void* Image::getPixelAddress(int x, int y) const {
  if (!data_ || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2) return nullptr;
  // Byte is 1, short and half are 2, and whatever remains counts as 4, a custom depth included.
  int bytesPerComponent = depth_ == eBitDepthUByte ? 1 : depth_ == eBitDepthUShort || depth_ == eBitDepthHalf ? 2 : 4;
  // Widening to ptrdiff_t before multiplying keeps large images from overflowing int. The type is
  // signed because rowBytes may be negative when rows are stored downwards in memory; the offset
  // then runs backwards from the data pointer.
  std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y - bounds_.y1) * rowBytes_ +
                          static_cast<std::ptrdiff_t>(x - bounds_.x1) * getPixelComponentCount() * bytesPerComponent;
  return static_cast<char*>(data_) + offset;
}

Clip::Clip(std::string name, OfxImageClipHandle handle, OfxPropertySetHandle props, OfxPropertySetHandle effectProps)
    : name_(std::move(name)), handle_(handle), props_(props), effectProps_(effectProps) {}

// Throws when the host does not give a depth, unlike the getters below that have a fallback. A
// depth name that is not in the table comes back as eBitDepthCustom.
BitDepthEnum Clip::getPixelDepth() const { return bitDepthFromName(props_.propGetString(kOfxImageEffectPropPixelDepth)); }
PixelComponentEnum Clip::getPixelComponents() const {
  return pixelComponentFromName(props_.propGetString(kOfxImageEffectPropComponents));
}
namespace {
// Written so that NaN fails as well, because both comparisons are then false. Zero, negative and
// absurdly large rates are refused too.
bool usableRate(double fps) { return fps > 0.0 && fps < 1e6; }
}  // namespace

// Tries the clip's own rate, then the effect's, then settles for 24. A clip reporting 0 on an
// effect running at 25 gives 25. The result is therefore positive and can be divided by.
double Clip::getFrameRate() const {
  const double clipRate = props_.propGetDoubleOr(kOfxImageEffectPropFrameRate, 0.0);
  if (usableRate(clipRate)) return clipRate;
  if (effectProps_.handle()) {
    const double effectRate = effectProps_.propGetDoubleOr(kOfxImageEffectPropFrameRate, 0.0);
    if (usableRate(effectRate)) return effectRate;
  }
  return 24.0;
}
// Uses the same two sources and the same test as getFrameRate, so false means that getFrameRate
// would return its built-in 24. The two methods have to be changed together.
bool Clip::givesFrameRate() const {
  if (usableRate(props_.propGetDoubleOr(kOfxImageEffectPropFrameRate, 0.0))) return true;
  return effectProps_.handle() && usableRate(effectProps_.propGetDoubleOr(kOfxImageEffectPropFrameRate, 0.0));
}
double Clip::getPixelAspectRatio() const { return scaleOr1(props_.propGetDoubleOr(kOfxImagePropPixelAspectRatio, 1.0)); }
std::string Clip::getFieldOrder() const { return props_.propGetStringOr(kOfxImageClipPropFieldOrder, kOfxImageFieldNone); }
// When the host does not name the components they are taken as RGBA, which makes premultiplied the
// assumed state.
std::string Clip::getPreMultiplication() const {
  const PixelComponentEnum c =
      pixelComponentFromName(props_.propGetStringOr(kOfxImageEffectPropComponents, kOfxImageComponentRGBA));
  return props_.propGetStringOr(kOfxImageEffectPropPreMultiplication, premultiplicationFor(c));
}
// A host that does not answer is taken to have the clip connected; fetching an image can still
// give null.
bool Clip::isConnected() const { return props_.propGetIntOr(kOfxImageClipPropConnected, 1) != 0; }
// Throws when the host has no answer, so the zero rectangle set at the start is not a sign of
// failure for the caller.
OfxRectD Clip::getRegionOfDefinition(double time) const {
  OfxRectD r{0, 0, 0, 0};
  check(effectSuite().clipGetRegionOfDefinition(handle_, time, &r), "clipGetRegionOfDefinition");
  return r;
}
Image* Clip::fetchImage(double time) const { return fetch(time, nullptr); }
Image* Clip::fetchImage(double time, const OfxRectD& region) const { return fetch(time, &region); }
// Null is a normal result that callers must handle; other bad statuses throw. The returned Image
// belongs to the caller, and deleting it is what hands the pixels back to the host. A null region
// leaves the choice of area to the host.
Image* Clip::fetch(double time, const OfxRectD* region) const {
  OfxPropertySetHandle img = nullptr;
  OfxStatus st = effectSuite().clipGetImage(handle_, time, region, &img);
  if (st == kOfxStatFailed || (st == kOfxStatOK && !img)) return nullptr;  // no image at that time
  check(st, "clipGetImage");
  return new Image(img);
}

// ---- parameters -----------------------------------------------------------------------------------------

Param::Param(std::string name, std::string type, OfxParamHandle handle, OfxPropertySetHandle props)
    : handle_(handle), props_(props), name_(std::move(name)), type_(std::move(type)) {}

// paramGetValue takes variable arguments, so the compiler cannot check the pointer. It must match
// the parameter type exactly: double* here, int* for integers, booleans and choices, char** for
// strings.
double DoubleParam::getValue() const {
  double v = 0;
  check(paramSuite().paramGetValue(handle_, &v), getName().c_str());
  return v;
}
double DoubleParam::getValueAtTime(double t) const {
  double v = 0;
  check(paramSuite().paramGetValueAtTime(handle_, t, &v), getName().c_str());
  return v;
}
void DoubleParam::setValue(double v) { check(paramSuite().paramSetValue(handle_, v), getName().c_str()); }

int IntParam::getValue() const {
  int v = 0;
  check(paramSuite().paramGetValue(handle_, &v), getName().c_str());
  return v;
}
int IntParam::getValueAtTime(double t) const {
  int v = 0;
  check(paramSuite().paramGetValueAtTime(handle_, t, &v), getName().c_str());
  return v;
}
void IntParam::setValue(int v) { check(paramSuite().paramSetValue(handle_, v), getName().c_str()); }

// The host writes an int for a boolean. Passing the address of a bool would let it write past the
// variable, hence the int and the comparison.
bool BooleanParam::getValue() const {
  int v = 0;
  check(paramSuite().paramGetValue(handle_, &v), getName().c_str());
  return v != 0;
}
bool BooleanParam::getValueAtTime(double t) const {
  int v = 0;
  check(paramSuite().paramGetValueAtTime(handle_, t, &v), getName().c_str());
  return v != 0;
}
void BooleanParam::setValue(bool v) { check(paramSuite().paramSetValue(handle_, v ? 1 : 0), getName().c_str()); }

int ChoiceParam::getValue() const {
  int v = 0;
  check(paramSuite().paramGetValue(handle_, &v), getName().c_str());
  return v;
}
// The value is the option's index, counted from 0 in the order in which the options were appended.
int ChoiceParam::getValueAtTime(double t) const {
  int v = 0;
  check(paramSuite().paramGetValueAtTime(handle_, t, &v), getName().c_str());
  return v;
}
void ChoiceParam::setValue(int v) { check(paramSuite().paramSetValue(handle_, v), getName().c_str()); }
// Asks the host for the size of the option list, so it reflects what the host holds now and not
// what was described.
int ChoiceParam::getNOptions() const { return props_.propGetDimension(kOfxParamPropChoiceOption); }

// The text belongs to the host and is copied at once; null becomes an empty string.
std::string StringParam::getValue() const {
  char* v = nullptr;
  check(paramSuite().paramGetValue(handle_, &v), getName().c_str());
  return v ? std::string(v) : std::string();
}
std::string StringParam::getValueAtTime(double t) const {
  char* v = nullptr;
  check(paramSuite().paramGetValueAtTime(handle_, t, &v), getName().c_str());
  return v ? std::string(v) : std::string();
}
// The call has variable arguments, so the host needs the plain character pointer; a std::string
// object cannot go through it.
void StringParam::setValue(const std::string& v) {
  check(paramSuite().paramSetValue(handle_, v.c_str()), getName().c_str());
}

// ---- frames needed ---------------------------------------------------------------------------------------

void FramesNeededSetter::setFramesNeeded(const Clip& clip, const OfxRangeD& range) {
  ranges_[clip.getName()].push_back(range);
}

// ---- the effect instance ----------------------------------------------------------------------------------

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : handle_(handle), props_(effectProps(handle)) {}
ImageEffect::~ImageEffect() = default;

ContextEnum ImageEffect::getContext() const {
  return contextFromName(props_.propGetString(kOfxImageEffectPropContext));
}

// Kept after the first fetch. It takes no lock of its own, because fetchParam calls it while
// holding fetchLock_ and a std::mutex cannot be locked twice by the same thread.
OfxParamSetHandle ImageEffect::paramSet() {
  if (!paramSet_) check(effectSuite().getParamSet(handle_, &paramSet_), "getParamSet");
  return paramSet_;
}

// One Clip per name: later calls return the same object, which the effect owns, so callers must
// not delete it. The lock spans lookup and insertion, so two threads asking for a new name cannot
// both create it. A refused name throws and leaves no entry.
Clip* ImageEffect::fetchClip(const std::string& name) {
  std::lock_guard<std::mutex> lock(fetchLock_);
  auto it = clips_.find(name);
  if (it != clips_.end()) return it->second.get();
  OfxImageClipHandle h = nullptr;
  OfxPropertySetHandle p = nullptr;
  check(effectSuite().clipGetHandle(handle_, name.c_str(), &h, &p), describeCall("clipGetHandle", name.c_str()).c_str());
  auto& slot = clips_[name];
  slot = std::make_unique<Clip>(name, h, p, props_.handle());
  return slot.get();
}

// Shared body of the typed fetch methods. Parameters are created once per name and owned by the
// effect. The type is checked on both paths, against the kept object or against the host, since a
// variable-argument read with the wrong type would corrupt memory.
template <class P>
P* ImageEffect::fetchParam(const std::string& name, const char* type) {
  std::lock_guard<std::mutex> lock(fetchLock_);
  auto it = params_.find(name);
  if (it != params_.end()) {
    if (it->second->getType() != type)
      throw TypeMismatch("parameter \"" + name + "\" is " + it->second->getType() + ", not " + type);
    // The cast relies on the test above: an object is stored with the type name its class P was
    // paired with by the wrappers below. Fetching "size" as a double and later as an integer ends
    // in TypeMismatch and not here.
    return static_cast<P*>(it->second.get());
  }
  OfxParamHandle h = nullptr;
  OfxPropertySetHandle p = nullptr;
  check(paramSuite().paramGetHandle(paramSet(), name.c_str(), &h, &p),
        describeCall("paramGetHandle", name.c_str()).c_str());
  // The host's own record of the type decides. It is read before the object is made, so a mismatch
  // leaves nothing in the map.
  std::string actual = PropertySet(p).propGetString(kOfxParamPropType);
  if (actual != type) throw TypeMismatch("parameter \"" + name + "\" is " + actual + ", not " + type);
  P* param = new P(name, type, h, p);
  params_[name].reset(param);
  return param;
}

DoubleParam* ImageEffect::fetchDoubleParam(const std::string& n) {
  return fetchParam<DoubleParam>(n, kOfxParamTypeDouble);
}
IntParam* ImageEffect::fetchIntParam(const std::string& n) { return fetchParam<IntParam>(n, kOfxParamTypeInteger); }
BooleanParam* ImageEffect::fetchBooleanParam(const std::string& n) {
  return fetchParam<BooleanParam>(n, kOfxParamTypeBoolean);
}
ChoiceParam* ImageEffect::fetchChoiceParam(const std::string& n) {
  return fetchParam<ChoiceParam>(n, kOfxParamTypeChoice);
}
StringParam* ImageEffect::fetchStringParam(const std::string& n) {
  return fetchParam<StringParam>(n, kOfxParamTypeString);
}
PushButtonParam* ImageEffect::fetchPushButtonParam(const std::string& n) {
  return fetchParam<PushButtonParam>(n, kOfxParamTypePushButton);
}

// Opens a group of parameter changes that the host treats as one edit. Begin and end are not tied
// together here, so the caller has to reach endEditBlock even when a change in between throws.
void ImageEffect::beginEditBlock(const std::string& name) {
  check(paramSuite().paramEditBegin(paramSet(), name.c_str()), "paramEditBegin");
}
void ImageEffect::endEditBlock() { check(paramSuite().paramEditEnd(paramSet()), "paramEditEnd"); }

// Without the effect suite the answer is false, so a render carries on.
bool ImageEffect::abort() const { return suites().effect && suites().effect->abort(handle_) != 0; }

void ImageEffect::sendMessage(const char* type, const std::string& id, const std::string& text) const {
  // The text goes in as an argument of "%s" and not as the format, so a percent sign in it, as in
  // "50% done", is printed as it is. The status is ignored, since a message that cannot be shown
  // should not fail the action.
  if (suites().message) suites().message->message(handle_, type, id.c_str(), "%s", text.c_str());
}

// False means the message is not on display: the host has no version 2 message suite, leaves the
// entry empty or refused the call. The caller can then choose another way to report.
bool ImageEffect::setPersistentMessage(const char* type, const std::string& id, const std::string& text) const {
  const OfxMessageSuiteV2* m = suites().message2;
  if (!m || !m->setPersistentMessage) return false;
  return m->setPersistentMessage(handle_, type, id.c_str(), "%s", text.c_str()) == kOfxStatOK;
}
bool ImageEffect::clearPersistentMessage() const {
  const OfxMessageSuiteV2* m = suites().message2;
  if (!m || !m->clearPersistentMessage) return false;
  return m->clearPersistentMessage(handle_) == kOfxStatOK;
}
// Returns 0 when the host gives no usable rate. This differs from Clip::getFrameRate, which falls
// back to 24, so test the result before dividing by it.
double ImageEffect::getFrameRate() const {
  const double fps = props_.propGetDoubleOr(kOfxImageEffectPropFrameRate, 0.0);
  return usableRate(fps) ? fps : 0.0;
}
double ImageEffect::getProjectPixelAspectRatio() const {
  return scaleOr1(props_.propGetDoubleOr(kOfxImageEffectPropProjectPixelAspectRatio, 1.0));
}
int ImageEffect::getSequentialRender() const { return props_.propGetIntOr(kOfxImageEffectInstancePropSequentialRender, 0); }
// Changes the setting on the live instance and returns whether the host took it; a refusal is an
// ordinary result and does not throw.
bool ImageEffect::setSequentialRender(int mode) {
  const OfxPropertySuiteV1* ps = suites().prop;
  return ps && ps->propSetInt &&
         ps->propSetInt(props_.handle(), kOfxImageEffectInstancePropSequentialRender, 0, mode) == kOfxStatOK;
}
// Hook for overriding. The render action calls it when its arguments cannot be read, so an effect
// can report a render that never reached render(). Being noexcept, it cannot displace the
// exception that is on its way to the host.
void ImageEffect::renderFailedBeforeStart(const std::string&) noexcept {}

// The base versions of these four actions throw ReplyDefault, which statusOfCurrentException turns
// into the default reply. An override that calls the base version therefore ends at that point and
// must do its own work first.
void ImageEffect::render(const RenderArguments&) { throw ReplyDefault{}; }
void ImageEffect::getFramesNeeded(const FramesNeededArguments&, FramesNeededSetter&) { throw ReplyDefault{}; }
void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) { throw ReplyDefault{}; }
void ImageEffect::purgeCaches() { throw ReplyDefault{}; }

// ---- factories ----------------------------------------------------------------------------------------------

PluginFactory::PluginFactory(const std::string& id, unsigned major, unsigned minor)
    : id_(id), uid_(id + "." + std::to_string(major) + "." + std::to_string(minor)), major_(major), minor_(minor) {}

namespace {
// Every plug-in of the bundle gets the same host; a repeated call changes nothing, so a render of
// one plug-in never sees the suites vanish while the host hands itself to another.
void setHost(OfxHost* host) {
  // The property suite stands as the sign of a fetch that worked. The same host coming again after
  // a failed fetch gets another attempt.
  if (suites().host == host && suites().prop) return;
  suites().host = host;
  fetchSuites();
}
}  // namespace

// Prefers the label meant for people and falls back to the host's name property. The result is
// empty before a host is set or when it gives neither, so callers must not rely on having a text.
std::string getHostLabel() {
  const Suites s = suites();
  if (!s.host || !s.host->host || !s.prop) return {};
  const PropertySet hp(s.host->host);
  std::string label = hp.propGetStringOr(kOfxPropLabel, "");
  if (label.empty()) label = hp.propGetStringOr(kOfxPropName, "");
  return label;
}

// pluginApi doubles as the mark that the structure is filled. The address of the member is
// returned, so the factory has to outlive the host's use of the plug-in. All factories share one
// setHost, while the main entry comes from the factory itself.
OfxPlugin* PluginFactory::getPlugin() {
  if (plugin_.pluginApi) return &plugin_;  // filled once, while the plug-in list is made
  plugin_.pluginApi = kOfxImageEffectPluginApi;
  plugin_.apiVersion = kOfxImageEffectPluginApiVersion;
  plugin_.pluginIdentifier = getID().c_str();
  plugin_.pluginVersionMajor = getMajorVersion();
  plugin_.pluginVersionMinor = getMinorVersion();
  plugin_.setHost = &setHost;
  plugin_.mainEntry = getMainEntry();
  return &plugin_;
}

// ---- action dispatch ----------------------------------------------------------------------------------------

namespace {

// Gets back the object that the create action stored in the handle's instance data. Null there
// means no instance was created or it has been destroyed, and the action ends with
// kOfxStatErrBadHandle instead of a null call.
ImageEffect* instanceOf(OfxImageEffectHandle h) {
  void* p = PropertySet(effectProps(h)).propGetPointer(kOfxPropInstanceData);
  if (!p) throwSuiteStatusException(kOfxStatErrBadHandle, "effect instance without instance data");
  return static_cast<ImageEffect*>(p);
}

// Translates the host's argument set for a render. Apart from the time, an absent value falls back
// to something neutral: scale 1, no field, flags off and null GPU pointers.
RenderArguments renderArguments(const PropertySet& in) {
  RenderArguments a;
  a.time = in.propGetDouble(kOfxPropTime);  // no default: a render needs its time
  a.renderScale = {scaleOr1(in.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 0)),
                   scaleOr1(in.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 1))};
  int w[4] = {0, 0, 0, 0};
  // The four numbers are read in one call, so the window is either complete or not given.
  // renderWindowGiven lets the effect tell an absent window from one that is really empty.
  a.renderWindowGiven = suites().prop && suites().prop->propGetIntN(in.handle(), kOfxImageEffectPropRenderWindow, 4, w) == kOfxStatOK;
  if (a.renderWindowGiven) a.renderWindow = {w[0], w[1], w[2], w[3]};
  a.fieldToRender = in.propGetStringOr(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
  a.sequentialRenderStatus = in.propGetIntOr(kOfxImageEffectPropSequentialRenderStatus, 0) != 0;
  a.interactiveRenderStatus = in.propGetIntOr(kOfxImageEffectPropInteractiveRenderStatus, 0) != 0;
  a.renderQualityDraft = in.propGetIntOr(kOfxImageEffectPropRenderQualityDraft, 0) != 0;
  a.cudaEnabled = in.propGetIntOr(kOfxImageEffectPropCudaEnabled, 0) != 0;
  a.cudaStream = in.propGetPointerOr(kOfxImageEffectPropCudaStream, nullptr);
  a.metalEnabled = in.propGetIntOr(kOfxImageEffectPropMetalEnabled, 0) != 0;
  a.metalCommandQueue = in.propGetPointerOr(kOfxImageEffectPropMetalCommandQueue, nullptr);
  return a;
}

// ---- bundle unload ---------------------------------------------------------------------------------------

struct UnloadState {
  std::mutex lock;
  std::vector<void (*)()> handlers;
  std::vector<PluginFactory*> loaded;  // plug-ins loaded and not yet unloaded
};
UnloadState& unloadState() {
  static UnloadState s;
  return s;
}

void noteLoaded(PluginFactory* f) {
  UnloadState& s = unloadState();
  std::lock_guard<std::mutex> lock(s.lock);
  // A plug-in loaded twice is listed once, so a single unload balances it and the list can still
  // become empty.
  if (std::find(s.loaded.begin(), s.loaded.end(), f) == s.loaded.end()) s.loaded.push_back(f);
}

// The last loaded plug-in's unload runs the handlers (outside the lock: they may take their own).
void noteUnloaded(PluginFactory* f) {
  std::vector<void (*)()> run;
  {
    UnloadState& s = unloadState();
    std::lock_guard<std::mutex> lock(s.lock);
    auto it = std::find(s.loaded.begin(), s.loaded.end(), f);
    if (it == s.loaded.end()) return;  // unload without load: nothing of ours to give back
    s.loaded.erase(it);
    if (!s.loaded.empty()) return;
    // Copied under the lock, so a handler added meanwhile cannot disturb the loop below.
    run = s.handlers;
  }
  for (void (*h)() : run) {
    // Caught one by one, so a handler that throws does not keep the rest from running or turn the
    // unload into a failure.
    try {
      h();
    } catch (...) {
    }
  }
}

// A reason that is not recognised counts as a user edit.
InstanceChangeReason changeReason(const std::string& s) {
  if (s == kOfxChangePluginEdited) return eChangePluginEdit;
  if (s == kOfxChangeTime) return eChangeTime;
  return eChangeUserEdit;
}

// Runs one host action and returns its status; failures leave as exceptions, which mainEntry turns
// into statuses. The comparisons are by text, since the host may pass its own copy of the action
// name.
OfxStatus dispatch(PluginFactory* factory, const std::string& action, OfxImageEffectHandle effect,
                   OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  if (action == kOfxActionLoad) {
    // The suites are normally there from setHost. This second attempt covers a host that was not
    // ready to give them then, before the load is refused.
    if (!suites().prop || !suites().effect || !suites().param) fetchSuites();
    if (!suites().prop || !suites().effect || !suites().param) return kOfxStatErrMissingHostFeature;
    factory->load();
    // Noted after load() has returned, so a factory whose load throws is not counted as loaded.
    noteLoaded(factory);
    return kOfxStatOK;
  }
  if (action == kOfxActionUnload) {
    factory->unload();
    // Comes after the factory's own unload, so the bundle handlers run once the last plug-in has
    // finished its clean-up.
    noteUnloaded(factory);
    return kOfxStatOK;
  }
  if (action == kOfxActionDescribe) {
    // The descriptor lives for this one action. What lasts is what it wrote into the host's
    // property sets.
    ImageEffectDescriptor desc(effect);
    factory->describe(desc);
    return kOfxStatOK;
  }
  if (action == kOfxImageEffectActionDescribeInContext) {
    ContextEnum ctx = contextFromName(PropertySet(inArgs).propGetString(kOfxImageEffectPropContext));
    // A context the name table does not know is turned down before the factory sees it.
    if (ctx == eContextNone) return kOfxStatErrValue;
    ImageEffectDescriptor desc(effect);
    factory->describeInContext(desc, ctx);
    return kOfxStatOK;
  }
  if (action == kOfxActionCreateInstance) {
    PropertySet props(effectProps(effect));
    ContextEnum ctx = contextFromName(props.propGetString(kOfxImageEffectPropContext));
    // The unique_ptr holds the instance until the host has stored the pointer. If that step
    // throws, the instance is deleted and not left without an owner.
    std::unique_ptr<ImageEffect> instance(factory->createInstance(effect, ctx));
    if (!instance) return kOfxStatFailed;
    props.propSetPointer(kOfxPropInstanceData, instance.get());
    // From here the host's handle carries the instance, and the destroy action is what deletes it.
    instance.release();
    return kOfxStatOK;
  }
  if (action == kOfxActionDestroyInstance) {
    PropertySet props(effectProps(effect));
    auto* instance = static_cast<ImageEffect*>(props.propGetPointer(kOfxPropInstanceData));
    // Cleared before the delete, so the handle does not keep pointing at a dead object. A repeated
    // destroy reads null, and deleting null does nothing.
    props.propSetPointer(kOfxPropInstanceData, nullptr);
    delete instance;
    return kOfxStatOK;
  }
  if (action == kOfxImageEffectActionRender) {
    ImageEffect* e = instanceOf(effect);
    RenderArguments args;
    try {
      args = renderArguments(PropertySet(inArgs));
    } catch (const std::exception& ex) {
      // Tells the effect first and then rethrows the same exception, so the host still gets the
      // status that belongs to the failure.
      e->renderFailedBeforeStart(std::string("render arguments: ") + ex.what());
      throw;
    }
    e->render(args);
    return kOfxStatOK;
  }
  if (action == kOfxImageEffectActionGetFramesNeeded) {
    ImageEffect* e = instanceOf(effect);
    FramesNeededArguments args;
    args.time = PropertySet(inArgs).propGetDouble(kOfxPropTime);
    FramesNeededSetter setter;
    e->getFramesNeeded(args, setter);
    // Writes one property per clip, holding its ranges as min and max pairs: {-1, 1} and {5, 5}
    // become -1, 1, 5, 5 with a count of 4. Clips the effect did not mention get no property. An
    // effect without an override has already left through ReplyDefault.
    for (const auto& [clip, ranges] : setter.ranges()) {
      std::vector<double> flat;
      for (const OfxRangeD& r : ranges) {
        flat.push_back(r.min);
        flat.push_back(r.max);
      }
      std::string name = SFX_OFX_FRAME_RANGE_PREFIX + clip;
      check(propSuite().propSetDoubleN(outArgs, name.c_str(), static_cast<int>(flat.size()), flat.data()),
            name.c_str());
    }
    return kOfxStatOK;
  }
  if (action == kOfxActionInstanceChanged) {
    ImageEffect* e = instanceOf(effect);
    PropertySet in(inArgs);
    // Changes of clips or other objects get the default reply, as changedParam is about
    // parameters. A host that leaves the type out is taken to mean a parameter.
    if (in.propGetStringOr(kOfxPropType, kOfxTypeParameter) != kOfxTypeParameter) return kOfxStatReplyDefault;
    InstanceChangedArgs args;
    args.reason = changeReason(in.propGetStringOr(kOfxPropChangeReason, kOfxChangeUserEdited));
    args.time = in.propGetDoubleOr(kOfxPropTime, 0.0);
    args.renderScale = {scaleOr1(in.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 0)),
                        scaleOr1(in.propGetDoubleOr(kOfxImageEffectPropRenderScale, 1.0, 1))};
    // The name has no fallback: without it the action fails, since the effect could not tell what
    // changed.
    e->changedParam(args, in.propGetString(kOfxPropName));
    return kOfxStatOK;
  }
  if (action == kOfxActionPurgeCaches) {
    instanceOf(effect)->purgeCaches();
    return kOfxStatOK;
  }
  // Actions not handled above are left to the host's default behaviour, which is not an error.
  return kOfxStatReplyDefault;
}

}  // namespace

// The border between host and C++: no exception may pass into the host, so everything thrown below
// becomes a status here. The null test comes first because action is turned into a std::string for
// dispatch, which null does not allow.
OfxStatus Private::mainEntry(PluginFactory* factory, const char* action, const void* handle,
                             OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) noexcept {
  try {
    if (!factory || !action) return kOfxStatFailed;
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    return dispatch(factory, action, effect, inArgs, outArgs);
  } catch (...) {
    return statusOfCurrentException();
  }
}

// Registers work for when the last loaded plug-in goes. Null is ignored and a repeated handler is
// kept once, so callers may register without tracking it. The handlers run in the order of
// registration.
void addBundleUnloadHandler(void (*handler)()) {
  if (!handler) return;
  UnloadState& s = unloadState();
  std::lock_guard<std::mutex> lock(s.lock);
  if (std::find(s.handlers.begin(), s.handlers.end(), handler) == s.handlers.end()) s.handlers.push_back(handler);
}

// ---- the plug-in list and the exported entry points -------------------------------------------------------

namespace {
// Reached through a function so that the mutex exists on first use, even if the host asks for the
// plug-in list very early.
std::mutex& listLock() {
  static std::mutex m;
  return m;
}
// The factories of this bundle, asked of the hook once; empty again after a hook that threw.
const PluginFactoryArray& pluginList() {
  static PluginFactoryArray list;
  static bool filled = false;
  // Held over the whole fill, so a second thread waits for a complete list. Once filled is set the
  // list no longer changes, and the returned reference can be read after the lock is gone.
  std::lock_guard<std::mutex> lock(listLock());
  if (!filled) {
    try {
      Plugin::getPluginIDs(list);
      // Fills the plug-in structures while the lock is held, so later getPlugin calls just return
      // them. Null entries are kept, which leaves the other indices as they were; OfxGetPlugin
      // answers null for them.
      for (PluginFactory* f : list)
        if (f) f->getPlugin();
      // Set last, so a hook that threw is asked again on the next call.
      filled = true;
    } catch (...) {
      list.clear();
    }
  }
  return list;
}
}  // namespace

}  // namespace OFX

// The default visibility keeps the symbol exported when the rest of the bundle is built hidden;
// the host finds it by name. A failure reads as a bundle without plug-ins.
extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
  try {
    return static_cast<int>(OFX::pluginList().size());
  } catch (...) {
    return 0;
  }
}

// The host calls this with 0 up to the count less one. Other indices and null factories give null,
// and nth is tested for being negative before it is converted to an unsigned size.
extern "C" __attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
  try {
    const OFX::PluginFactoryArray& list = OFX::pluginList();
    if (nth < 0 || static_cast<size_t>(nth) >= list.size() || !list[nth]) return nullptr;
    return list[nth]->getPlugin();
  } catch (...) {
    return nullptr;
  }
}

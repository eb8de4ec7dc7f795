// Which properties each object has, their types, dimensions and starting values.
#include "host/schemas.h"

namespace sfx::host::schema {

namespace {
// Builds the property schemas for the objects and argument sets that pass between the host and a
// plug-in. A function here takes an empty or partly filled PropertySet, declares a property with
// its type, dimension and access, and then gives it a starting value where one is known in
// advance. Declaring comes first because the setter needs the property to exist. The functions
// keep no state of their own, so the result depends on the set passed in and on the gpu or type
// argument. clipInstance builds on what clipDescriptor declared, and paramDescriptor can refuse.
constexpr PropType I = PropType::Int, D = PropType::Double, S = PropType::String, P = PropType::Pointer;
// Names for the two trailing flags of declare, which are both plain bools and easy to swap. kVar
// goes fourth, together with dimension 0, for lists of open length; kRO goes fifth, after an
// explicit false.
constexpr bool kVar = true, kRO = true;

// A host from before GPU rendering has none of its properties.
void leaveOutGpu(PropertySet& p) {
  // One list serves host, effectDescriptor and renderArgs, so for a given set it also names
  // properties that set would not have in either case. OpenGLRenderSupported is not in it because
  // host and effectDescriptor declare that one whatever gpu is. A new GPU property needs its
  // declaration after the gpu test and its name here.
  for (const char* n :
       {kOfxImageEffectPropCudaRenderSupported, kOfxImageEffectPropCudaStreamSupported, kOfxImageEffectPropCudaEnabled,
        kOfxImageEffectPropCudaStream, kOfxImageEffectPropMetalRenderSupported, kOfxImageEffectPropMetalEnabled,
        kOfxImageEffectPropMetalCommandQueue, kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropOpenCLEnabled,
        kOfxImageEffectPropOpenCLCommandQueue, kOfxImageEffectPropOpenGLEnabled})
    p.leaveOut(n);
}
}  // namespace

// Everything the host says about itself is read-only to the plug-in. Values are set after the
// read-only declaration, so the code relies on these setters writing regardless of that flag. Pass
// the same gpu value here, to effectDescriptor and to renderArgs, or a plug-in sees support
// announced in one place and absent in another.
void host(PropertySet& p, bool gpu) {
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.setString(kOfxPropType, kOfxTypeImageEffectHost);
  p.declare(kOfxPropName, S, 1, false, kRO);
  p.setString(kOfxPropName, "com.tavelundfx.testhost");
  p.declare(kOfxPropLabel, S, 1, false, kRO);
  p.setString(kOfxPropLabel, "TAVELUND FX test host");
  p.declare(kOfxPropVersion, I, 3, false, kRO);
  // Agrees with the "1.0" label below; change the two together.
  p.setInts(kOfxPropVersion, {1, 0, 0});
  p.declare(kOfxPropVersionLabel, S, 1, false, kRO);
  p.setString(kOfxPropVersionLabel, "1.0");
  p.declare(kOfxPropAPIVersion, I, 2, false, kRO);
  // API 1.5 is reported whatever gpu is, so a plug-in cannot infer GPU support from the version
  // and has to look at the properties themselves.
  p.setInts(kOfxPropAPIVersion, {1, 5});
  p.declare(kOfxImageEffectHostPropIsBackground, I, 1, false, kRO);
  p.setInt(kOfxImageEffectHostPropIsBackground, 1);
  p.declare(kOfxImageEffectPropSupportsOverlays, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropSupportsMultiResolution, I, 1, false, kRO);
  p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
  p.declare(kOfxImageEffectPropSupportsTiles, I, 1, false, kRO);
  p.setInt(kOfxImageEffectPropSupportsTiles, 1);
  p.declare(kOfxImageEffectPropTemporalClipAccess, I, 1, false, kRO);
  p.setInt(kOfxImageEffectPropTemporalClipAccess, 1);
  // The fixed dimension has to match the number of strings set: three components here, then three
  // contexts and four pixel depths. A fourth component means changing both the 3 and the list.
  p.declare(kOfxImageEffectPropSupportedComponents, S, 3, false, kRO);
  p.setStrings(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha});
  p.declare(kOfxImageEffectPropSupportedContexts, S, 3, false, kRO);
  p.setStrings(kOfxImageEffectPropSupportedContexts,
               {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextTransition});
  p.declare(kOfxImageEffectPropSupportedPixelDepths, S, 4, false, kRO);
  p.setStrings(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthFloat, kOfxBitDepthHalf, kOfxBitDepthShort, kOfxBitDepthByte});
  p.declare(kOfxImageEffectPropSupportsMultipleClipDepths, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropSupportsMultipleClipPARs, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropSetableFrameRate, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropSetableFielding, I, 1, false, kRO);
  p.declare(kOfxImageEffectInstancePropSequentialRender, I, 1, false, kRO);
  p.declare(kOfxImageEffectHostPropNativeOrigin, S, 1, false, kRO);
  p.setString(kOfxImageEffectHostPropNativeOrigin, kOfxHostNativeOriginBottomLeft);
  p.declare(kOfxParamHostPropSupportsCustomInteract, I, 1, false, kRO);
  p.declare(kOfxParamHostPropSupportsStringAnimation, I, 1, false, kRO);
  p.declare(kOfxParamHostPropSupportsChoiceAnimation, I, 1, false, kRO);
  p.declare(kOfxParamHostPropSupportsBooleanAnimation, I, 1, false, kRO);
  p.declare(kOfxParamHostPropSupportsCustomAnimation, I, 1, false, kRO);
  p.declare(kOfxParamHostPropMaxParameters, I, 1, false, kRO);
  // In OpenFX, -1 means there is no limit on the number of parameters.
  p.setInt(kOfxParamHostPropMaxParameters, -1);
  p.declare(kOfxParamHostPropMaxPages, I, 1, false, kRO);
  p.declare(kOfxParamHostPropPageRowColumnCount, I, 2, false, kRO);
  p.declare(kOfxPropHostOSHandle, P, 1, false, kRO);
  p.declare(kOfxImageEffectPropRenderQualityDraft, I, 1, false, kRO);
  // Sits before the gpu test, so even a host without GPU properties answers "false" here. Render
  // support is given as a string, not as an integer 0 or 1.
  p.declare(kOfxImageEffectPropOpenGLRenderSupported, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropOpenGLRenderSupported, "false");
  // Ends the function for a host without GPU rendering, so none of the declarations below are
  // reached.
  if (!gpu) return leaveOutGpu(p);
  p.declare(kOfxImageEffectPropCudaRenderSupported, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropCudaRenderSupported, "true");
  p.declare(kOfxImageEffectPropCudaStreamSupported, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropCudaStreamSupported, "true");
  // Metal and OpenCL are declared with "false" instead of being left out: a plug-in that asks gets
  // a definite no, which differs from a host that does not know the property.
  p.declare(kOfxImageEffectPropMetalRenderSupported, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropMetalRenderSupported, "false");
  p.declare(kOfxImageEffectPropOpenCLRenderSupported, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropOpenCLRenderSupported, "false");
}

// Mostly writable, unlike the host's set, because the plug-in fills this in while describing
// itself; only the type and the file path are read-only. The starting values are what holds for a
// plug-in that says nothing.
void effectDescriptor(PropertySet& p, bool gpu) {
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.setString(kOfxPropType, kOfxTypeImageEffect);
  p.declare(kOfxPropLabel, S);
  p.declare(kOfxPropShortLabel, S);
  p.declare(kOfxPropLongLabel, S);
  p.declare(kOfxPropVersion, I, 0, kVar);
  p.declare(kOfxPropVersionLabel, S);
  p.declare(kOfxPropPluginDescription, S);
  // An open list, where the host's property of the same name is a fixed three: the plug-in adds as
  // many contexts as it supports.
  p.declare(kOfxImageEffectPropSupportedContexts, S, 0, kVar);
  p.declare(kOfxImageEffectPluginPropGrouping, S);
  p.declare(kOfxImageEffectPluginPropSingleInstance, I);
  p.declare(kOfxImageEffectPluginRenderThreadSafety, S);
  // Instance safe means different instances may render at the same time, but one instance handles
  // a single render at a time.
  p.setString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
  p.declare(kOfxImageEffectPluginPropHostFrameThreading, I);
  // OpenFX applies this only to plug-ins that declare themselves fully thread safe, so it has no
  // effect beside the instance-safe default above.
  p.setInt(kOfxImageEffectPluginPropHostFrameThreading, 1);
  p.declare(kOfxImageEffectPluginPropOverlayInteractV1, P);
  p.declare(kOfxImageEffectPropSupportsMultiResolution, I);
  p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
  p.declare(kOfxImageEffectPropSupportsTiles, I);
  p.setInt(kOfxImageEffectPropSupportsTiles, 1);
  p.declare(kOfxImageEffectPropTemporalClipAccess, I);
  p.declare(kOfxImageEffectPropSupportedPixelDepths, S, 0, kVar);
  p.declare(kOfxImageEffectPluginPropFieldRenderTwiceAlways, I);
  p.setInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 1);
  p.declare(kOfxImageEffectPropSupportsMultipleClipDepths, I);
  p.declare(kOfxImageEffectPropSupportsMultipleClipPARs, I);
  p.declare(kOfxImageEffectPropClipPreferencesSlaveParam, S, 0, kVar);
  p.declare(kOfxPluginPropFilePath, S, 1, false, kRO);
  p.declare(kOfxImageEffectPropOpenGLRenderSupported, S);
  p.setString(kOfxImageEffectPropOpenGLRenderSupported, "false");
  if (!gpu) return leaveOutGpu(p);
  p.declare(kOfxImageEffectPropCudaRenderSupported, S);
  // Starts as "false" although the host offers CUDA: rendering there is opt-in, and the plug-in
  // must change this string itself.
  p.setString(kOfxImageEffectPropCudaRenderSupported, "false");
  p.declare(kOfxImageEffectPropCudaStreamSupported, S);
  p.setString(kOfxImageEffectPropCudaStreamSupported, "false");
  p.declare(kOfxImageEffectPropMetalRenderSupported, S);
  p.setString(kOfxImageEffectPropMetalRenderSupported, "false");
  p.declare(kOfxImageEffectPropOpenCLRenderSupported, S);
  p.setString(kOfxImageEffectPropOpenCLRenderSupported, "false");
}

// Project facts are read-only; the plug-in may write only its instance data pointer, the
// sequential render flag and the tile flag. The context gets no value here, since it depends on
// how the instance is created.
void effectInstance(PropertySet& p) {
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.setString(kOfxPropType, kOfxTypeImageEffectInstance);
  p.declare(kOfxImageEffectPropContext, S, 1, false, kRO);
  p.declare(kOfxPropInstanceData, P);
  p.declare(kOfxImageEffectPropProjectSize, D, 2, false, kRO);
  // Size and extent start out equal, as a full 1920 by 1080 project. A caller that changes one has
  // to consider the other.
  p.setDoubles(kOfxImageEffectPropProjectSize, {1920, 1080});
  p.declare(kOfxImageEffectPropProjectOffset, D, 2, false, kRO);
  p.declare(kOfxImageEffectPropProjectExtent, D, 2, false, kRO);
  p.setDoubles(kOfxImageEffectPropProjectExtent, {1920, 1080});
  p.declare(kOfxImageEffectPropProjectPixelAspectRatio, D, 1, false, kRO);
  p.setDouble(kOfxImageEffectPropProjectPixelAspectRatio, 1);
  p.declare(kOfxImageEffectInstancePropEffectDuration, D, 1, false, kRO);
  p.setDouble(kOfxImageEffectInstancePropEffectDuration, 1000);
  p.declare(kOfxImageEffectInstancePropSequentialRender, I);
  p.declare(kOfxImageEffectPropSupportsTiles, I);
  p.declare(kOfxImageEffectPropFrameRate, D, 1, false, kRO);
  p.setDouble(kOfxImageEffectPropFrameRate, 24);
  p.declare(kOfxPropIsInteractive, I, 1, false, kRO);
}

// The name is read-only because it identifies the clip, while labels, components and flags are the
// plug-in's to fill in.
void clipDescriptor(PropertySet& p) {
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.setString(kOfxPropType, kOfxTypeClip);
  p.declare(kOfxPropName, S, 1, false, kRO);
  p.declare(kOfxPropLabel, S);
  p.declare(kOfxPropShortLabel, S);
  p.declare(kOfxPropLongLabel, S);
  p.declare(kOfxImageEffectPropSupportedComponents, S, 0, kVar);
  p.declare(kOfxImageEffectPropTemporalClipAccess, I);
  p.declare(kOfxImageClipPropOptional, I);
  p.declare(kOfxImageClipPropFieldExtraction, S);
  p.setString(kOfxImageClipPropFieldExtraction, kOfxImageFieldDoubled);
  p.declare(kOfxImageClipPropIsMask, I);
  p.declare(kOfxImageEffectPropSupportsTiles, I);
  p.setInt(kOfxImageEffectPropSupportsTiles, 1);
}

// Declares no type, name or label, so called on an empty set it would yield a clip without them.
// What it adds is read-only, being the host's account of the clip.
void clipInstance(PropertySet& p) {
  p.declare(kOfxImageEffectPropPixelDepth, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
  p.declare(kOfxImageEffectPropComponents, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
  p.declare(kOfxImageClipPropUnmappedPixelDepth, S, 1, false, kRO);
  // The unmapped pair describes the source before conversion. It starts equal to the mapped pair,
  // float RGBA, meaning no conversion; a byte source would change this to byte while the depth
  // above stays float.
  p.setString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
  p.declare(kOfxImageClipPropUnmappedComponents, S, 1, false, kRO);
  p.setString(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
  p.declare(kOfxImageEffectPropPreMultiplication, S, 1, false, kRO);
  p.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
  p.declare(kOfxImagePropPixelAspectRatio, D, 1, false, kRO);
  p.setDouble(kOfxImagePropPixelAspectRatio, 1);
  p.declare(kOfxImageEffectPropFrameRate, D, 1, false, kRO);
  p.setDouble(kOfxImageEffectPropFrameRate, 24);
  p.declare(kOfxImageEffectPropFrameRange, D, 2, false, kRO);
  // Matches the unmapped range below and the duration of 1000 at 24 frames a second in
  // effectInstance; keep them in step.
  p.setDoubles(kOfxImageEffectPropFrameRange, {0, 1000});
  p.declare(kOfxImageClipPropFieldOrder, S, 1, false, kRO);
  p.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
  p.declare(kOfxImageClipPropConnected, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropUnmappedFrameRange, D, 2, false, kRO);
  p.setDoubles(kOfxImageEffectPropUnmappedFrameRange, {0, 1000});
  p.declare(kOfxImageEffectPropUnmappedFrameRate, D, 1, false, kRO);
  p.setDouble(kOfxImageEffectPropUnmappedFrameRate, 24);
  p.declare(kOfxImageClipPropContinuousSamples, I, 1, false, kRO);
}

// Only the type is known in advance. Data pointer, bounds and row bytes describe one buffer and
// must be filled in together before a plug-in reads them. For bounds 0, 0, 1920, 1080 in float
// RGBA, a row takes at least 1920 * 16 = 30720 bytes.
void image(PropertySet& p) {
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.setString(kOfxPropType, kOfxTypeImage);
  p.declare(kOfxImageEffectPropPixelDepth, S, 1, false, kRO);
  p.declare(kOfxImageEffectPropComponents, S, 1, false, kRO);
  p.declare(kOfxImageEffectPropPreMultiplication, S, 1, false, kRO);
  p.declare(kOfxImageEffectPropRenderScale, D, 2, false, kRO);
  p.declare(kOfxImagePropPixelAspectRatio, D, 1, false, kRO);
  p.declare(kOfxImagePropData, P, 1, false, kRO);
  p.declare(kOfxImagePropBounds, I, 4, false, kRO);
  p.declare(kOfxImagePropRegionOfDefinition, I, 4, false, kRO);
  p.declare(kOfxImagePropRowBytes, I, 1, false, kRO);
  p.declare(kOfxImagePropField, S, 1, false, kRO);
  p.declare(kOfxImagePropUniqueIdentifier, S, 1, false, kRO);
}

void paramSet(PropertySet& p) { p.declare("OfxPropParamSetNeedsSyncing", I); }

// Separates parameters that hold a value from groups, pages and push buttons, which give false
// just as an unknown name does. A type added here also needs a branch in paramDescriptor, or it is
// accepted but gets no default property.
bool isValueParam(const std::string& t) {
  return t == kOfxParamTypeInteger || t == kOfxParamTypeDouble || t == kOfxParamTypeBoolean ||
         t == kOfxParamTypeChoice || t == kOfxParamTypeString;
}

bool paramDescriptor(PropertySet& p, const std::string& type) {
  bool known = isValueParam(type) || type == kOfxParamTypeGroup || type == kOfxParamTypePage ||
               type == kOfxParamTypePushButton;
  // Tested before the first declaration, so a refused type leaves the set untouched.
  if (!known) return false;
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.setString(kOfxPropType, kOfxTypeParameter);
  p.declare(kOfxPropName, S, 1, false, kRO);
  p.declare(kOfxPropLabel, S);
  p.declare(kOfxPropShortLabel, S);
  p.declare(kOfxPropLongLabel, S);
  p.declare(kOfxParamPropType, S, 1, false, kRO);
  p.setString(kOfxParamPropType, type);
  p.declare(kOfxParamPropScriptName, S);
  p.declare(kOfxParamPropHint, S);
  p.declare(kOfxParamPropParent, S);
  p.declare(kOfxParamPropEnabled, I);
  p.setInt(kOfxParamPropEnabled, 1);
  p.declare(kOfxParamPropSecret, I);
  p.declare(kOfxParamPropDataPtr, P);
  // Groups, pages and push buttons return early with the common properties and at most one or two
  // of their own. They hold no value, so they have no default, animation or range.
  if (type == kOfxParamTypeGroup) {
    p.declare(kOfxParamPropGroupOpen, I);
    p.setInt(kOfxParamPropGroupOpen, 1);
    return true;
  }
  if (type == kOfxParamTypePage) {
    p.declare(kOfxParamPropPageChild, S, 0, kVar);
    return true;
  }
  if (type == kOfxParamTypePushButton) return true;
  // Value parameters.
  p.declare(kOfxParamPropAnimates, I);
  // Strings start as not animating (0); integers, doubles, booleans and choices start with 1.
  p.setInt(kOfxParamPropAnimates, type == kOfxParamTypeString ? 0 : 1);
  p.declare(kOfxParamPropIsAnimating, I, 1, false, kRO);
  p.declare(kOfxParamPropIsAutoKeying, I, 1, false, kRO);
  p.declare(kOfxParamPropPersistant, I);
  p.setInt(kOfxParamPropPersistant, 1);
  p.declare(kOfxParamPropEvaluateOnChange, I);
  p.setInt(kOfxParamPropEvaluateOnChange, 1);
  p.declare(kOfxParamPropPluginMayWrite, I);
  p.declare(kOfxParamPropCanUndo, I);
  p.setInt(kOfxParamPropCanUndo, 1);
  p.declare(kOfxParamPropCacheInvalidation, S);
  p.setString(kOfxParamPropCacheInvalidation, "OfxParamInvalidateValueChange");
  if (type == kOfxParamTypeDouble) {
    p.declare(kOfxParamPropDefault, D);
    p.declare(kOfxParamPropMin, D);
    // Plus and minus the largest finite double, so there is in effect no limit until the plug-in
    // sets one. The display range starts just as wide.
    p.setDouble(kOfxParamPropMin, -1.7976931348623157e308);
    p.declare(kOfxParamPropMax, D);
    p.setDouble(kOfxParamPropMax, 1.7976931348623157e308);
    p.declare(kOfxParamPropDisplayMin, D);
    p.setDouble(kOfxParamPropDisplayMin, -1.7976931348623157e308);
    p.declare(kOfxParamPropDisplayMax, D);
    p.setDouble(kOfxParamPropDisplayMax, 1.7976931348623157e308);
    p.declare(kOfxParamPropIncrement, D);
    p.setDouble(kOfxParamPropIncrement, 1);
    p.declare(kOfxParamPropDigits, I);
    p.setInt(kOfxParamPropDigits, 2);
    p.declare(kOfxParamPropDoubleType, S);
    p.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
  } else if (type == kOfxParamTypeInteger) {
    p.declare(kOfxParamPropDefault, I);
    p.declare(kOfxParamPropMin, I);
    // Written as a subtraction because 2147483648 does not fit an int, so -2147483648 would be a
    // wider type; this form stays an int and gives the lowest 32-bit value.
    p.setInt(kOfxParamPropMin, -2147483647 - 1);
    p.declare(kOfxParamPropMax, I);
    p.setInt(kOfxParamPropMax, 2147483647);
    p.declare(kOfxParamPropDisplayMin, I);
    p.setInt(kOfxParamPropDisplayMin, -2147483647 - 1);
    p.declare(kOfxParamPropDisplayMax, I);
    p.setInt(kOfxParamPropDisplayMax, 2147483647);
  } else if (type == kOfxParamTypeBoolean) {
    p.declare(kOfxParamPropDefault, I);
  } else if (type == kOfxParamTypeChoice) {
    // The default is an index into the options, counted from 0: with three options, 2 picks the
    // last. Both lists below are open because the plug-in adds its options one by one.
    p.declare(kOfxParamPropDefault, I);
    p.declare(kOfxParamPropChoiceOption, S, 0, kVar);
    p.declare(kOfxParamPropChoiceOrder, I, 0, kVar);
  } else if (type == kOfxParamTypeString) {
    p.declare(kOfxParamPropDefault, S);
    p.declare(kOfxParamPropStringMode, S);
    p.setString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
    p.declare(kOfxParamPropStringFilePathExists, I);
    p.setInt(kOfxParamPropStringFilePathExists, 1);
  }
  return true;
}

void describeInContextArgs(PropertySet& p) { p.declare(kOfxImageEffectPropContext, S, 1, false, kRO); }

// Gives no starting values; the caller fills them in for each render. The window is four integers,
// x1, y1, x2, y2, and the scale is one factor per axis.
void renderArgs(PropertySet& p, bool gpu) {
  p.declare(kOfxPropTime, D, 1, false, kRO);
  p.declare(kOfxImageEffectPropFieldToRender, S, 1, false, kRO);
  p.declare(kOfxImageEffectPropRenderWindow, I, 4, false, kRO);
  p.declare(kOfxImageEffectPropRenderScale, D, 2, false, kRO);
  p.declare(kOfxImageEffectPropSequentialRenderStatus, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropInteractiveRenderStatus, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropRenderQualityDraft, I, 1, false, kRO);
  if (!gpu) return leaveOutGpu(p);
  p.declare(kOfxImageEffectPropCudaEnabled, I, 1, false, kRO);
  // The stream and queue pointers have a meaning only when the matching Enabled flag is set, so
  // the two must be set as a pair.
  p.declare(kOfxImageEffectPropCudaStream, P, 1, false, kRO);
  p.declare(kOfxImageEffectPropMetalEnabled, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropMetalCommandQueue, P, 1, false, kRO);
  p.declare(kOfxImageEffectPropOpenCLEnabled, I, 1, false, kRO);
  p.declare(kOfxImageEffectPropOpenCLCommandQueue, P, 1, false, kRO);
  p.declare(kOfxImageEffectPropOpenGLEnabled, I, 1, false, kRO);
}

void framesNeededArgs(PropertySet& p) { p.declare(kOfxPropTime, D, 1, false, kRO); }

// Type says whether a parameter or a clip changed, and name says which one, so both are needed to
// find the object.
void instanceChangedArgs(PropertySet& p) {
  p.declare(kOfxPropType, S, 1, false, kRO);
  p.declare(kOfxPropName, S, 1, false, kRO);
  p.declare(kOfxPropChangeReason, S, 1, false, kRO);
  p.declare(kOfxPropTime, D, 1, false, kRO);
  p.declare(kOfxImageEffectPropRenderScale, D, 2, false, kRO);
}

// Carries the reason alone, without type or name. In OpenFX this is what the actions that open and
// close a group of changes receive, as they concern no single object.
void changeReasonArgs(PropertySet& p) { p.declare(kOfxPropChangeReason, S, 1, false, kRO); }

}  // namespace sfx::host::schema

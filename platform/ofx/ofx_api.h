/* Our declarations of the OpenFX image-effect C API, as far as our bundles and our test host use
 * it: the two entry points, the host and plug-in records, the property, image-effect, parameter,
 * memory, multi-thread and message suites (members in their published order), the names of
 * actions, properties and values, and the status codes. Written from the published OpenFX
 * documentation; every name and value is the standard's, so that real hosts load our bundles.
 * Plain C so that either side of the interface can include it. */
#ifndef SFX_PLATFORM_OFX_API_H
#define SFX_PLATFORM_OFX_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic types ---------------------------------------------------------------------------- */

typedef int OfxStatus;
/* Time on the host's timeline, counted in frames. It is a double because hosts may ask for moments
   between frames, such as 12.5 for motion blur or retiming. */
typedef double OfxTime;

/* Handles are pointers to structs that are never defined here, so they can be passed around but
   not dereferenced. The distinct struct names make the compiler reject a clip handle where a
   parameter handle is due. Fetched images have no handle type of their own: an image is an
   OfxPropertySetHandle. */
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxMutex* OfxMutexHandle;

typedef struct OfxRangeD { double min, max; } OfxRangeD;
typedef struct OfxRangeI { int min, max; } OfxRangeI;
typedef struct OfxPointD { double x, y; } OfxPointD;
typedef struct OfxPointI { int x, y; } OfxPointI;
/* Rectangles run from x1, y1 up to but not including x2, y2, with y growing upwards, so the width
   is x2 - x1 without adding one. The double form carries canonical coordinates, which do not
   depend on render scale; the int form carries pixels. */
typedef struct OfxRectD { double x1, y1, x2, y2; } OfxRectD;
typedef struct OfxRectI { int x1, y1, x2, y2; } OfxRectI;

/* ---- status codes --------------------------------------------------------------------------- */

#define kOfxStatOK 0
/* The cast keeps these codes out of #if expressions, where the preprocessor knows no types;
   compare them in ordinary code. */
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
/* Not an error: the plug-in leaves the action to the host's default behaviour. Together with the
   yes and no replies it means that a status other than kOfxStatOK is not necessarily a failure, so
   a plain test for non-zero misreads these three. */
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)
/* Belongs to the image-effect API rather than the general codes, hence the jump in numbering. */
#define kOfxStatErrImageFormat ((int)1000)

/* ---- host, plug-in and entry points --------------------------------------------------------- */

typedef struct OfxHost {
  /* Property set describing the host, such as its name and the contexts and pixel depths it
     supports. It is also the first argument that fetchSuite expects. */
  OfxPropertySetHandle host;
  /* Returns an untyped table that the caller casts to the suite struct matching both name and
     version, or null when the host does not offer it. The version decides how many members may be
     read: version 1 of the message suite has one pointer, version 2 has three. */
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

/* A function type, not a pointer type, which is why OfxPlugin declares mainEntry with a star.
   Every action arrives here as a string and must be compared by content, not by address. What
   handle refers to depends on the action; for image-effect actions such as describe and render it
   is the effect handle. */
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* The host keeps using the record after it has been returned, so it and its strings must live as
   long as the binary is loaded. Member order and types are binary interface; the layout assertion
   at the end of the header pins every offset. */
typedef struct OfxPlugin {
  const char* pluginApi;
  int apiVersion;
  /* Hosts store this in saved projects to find the plug-in again, so changing it orphans existing
     uses. The major version takes part in that lookup as well, whereas a higher minor version
     counts as a compatible update. */
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  /* Called by the host before any action reaches mainEntry. The plug-in keeps the pointer, since
     suites can only be fetched through it. */
  void (*setHost)(OfxHost* host);
  OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

/* The two symbols every bundle binary exports. */
typedef int (*OfxGetNumberOfPluginsFn)(void);
/* nth runs from 0 to one less than the count returned by the other entry point. */
typedef OfxPlugin* (*OfxGetPluginFn)(int nth);

/* This name and the version below go into pluginApi and apiVersion; a host passes over plug-ins
   whose API it does not know. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

/* ---- actions -------------------------------------------------------------------------------- */

#define kOfxActionLoad "OfxActionLoad"
/* Comes after load and before any instance exists. It sets properties that hold for the whole
   plug-in; clips and parameters follow in the describe-in-context action, once for each context
   the host uses. */
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
/* Each created instance is later ended by one destroy action, which is where data hung on the
   instance has to be released. */
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
/* Begin and end bracket one or more instance-changed actions, so expensive work that depends on
   several parameters can wait for the end. */
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"

/* Regions of definition and of interest are exchanged in canonical coordinates, unlike the render
   window, which is in pixels. */
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"
/* Needed by effects that read other frames than the current one. The answer is a pair of doubles,
   first and last frame, for each clip: an effect at frame 10 that also reads the frame before
   answers 9 and 10. */
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
/* Lets the host skip a render that would change nothing. kOfxStatOK with a clip name in the
   out-arguments means "pass that clip through"; kOfxStatReplyDefault means "render as usual". */
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
/* The begin and end actions enclose the renders of a sequence, even if that is a single frame, and
   suit setup shared between frames. */
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"

/* ---- suite names ---------------------------------------------------------------------------- */

#define kOfxPropertySuite "OfxPropertySuite"
/* Suites are fetched by name plus a separate version number, so a name stays the same when its
   struct grows, as OfxMessageSuiteV1 and OfxMessageSuiteV2 show. */
#define kOfxImageEffectSuite "OfxImageEffectSuite"
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxMemorySuite "OfxMemorySuite"
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMessageSuite "OfxMessageSuite"

/* ---- object types (values of kOfxPropType) -------------------------------------------------- */

#define kOfxPropType "OfxPropType"
/* Lets code that holds only a property set find out what it describes. Descriptor and instance
   have separate types: the first comes from the describe actions, the second from instance
   creation. */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

/* ---- general properties --------------------------------------------------------------------- */

#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
/* A pointer of the plug-in's own, kept on the effect instance. The host does not interpret or free
   it. */
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"
/* Tells an instance-changed action who caused it. Checking for a change made by the plug-in itself
   prevents endless recursion when a handler sets parameters. */
#define kOfxPropChangeReason "OfxPropChangeReason"
/* The bundle's folder, set by the host on each plug-in's descriptor. */
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"

#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* ---- image-effect properties ---------------------------------------------------------------- */

#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
/* One string per supported context, set by index during describe; the host then runs
   describe-in-context with one of them at a time. */
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
/* An integer flag: when 1, the host may split one frame across threads and call render for the
   parts at once. It only matters for an effect declared fully thread safe. */
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
/* With tiles switched off, the host asks for whole images instead of partial render windows. An
   effect whose pixels depend on distant ones needs that, or regions of interest that are large
   enough. */
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
/* Must be set on the effect and on the clip before images are fetched at times other than the one
   being rendered. */
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
/* The value has no "Supports", unlike the macro and the line below. The spelling is the
   standard's, and making it consistent would name a property that hosts do not know. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"
#define kOfxImageEffectPropSetableFrameRate "OfxImageEffectPropSetableFrameRate"
#define kOfxImageEffectPropSetableFielding "OfxImageEffectPropSetableFielding"
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectHostPropNativeOrigin "OfxImageEffectHostPropNativeOrigin"
/* Values of the native origin; the published values do begin with "k". */
#define kOfxHostNativeOriginBottomLeft "kOfxImageEffectHostPropNativeOriginBottomLeft"
#define kOfxHostNativeOriginTopLeft "kOfxImageEffectHostPropNativeOriginTopLeft"
#define kOfxHostNativeOriginCenter "kOfxImageEffectHostPropNativeOriginCenter"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
/* Here too the value differs from the macro: it carries no "Project". */
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropUnmappedFrameRange "OfxImageEffectPropUnmappedFrameRange"
#define kOfxImageEffectPropUnmappedFrameRate "OfxImageEffectPropUnmappedFrameRate"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
/* Two doubles, x and y, from canonical to pixel size. At 0.5 a 1920 wide picture is rendered 960
   wide, so lengths meant in full-size pixels have to be multiplied by it. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
/* Four integers in pixels: the part of the output that this render call must fill. It can be
   smaller than the bounds of the output image, so loops run over the window and offset into the
   image. */
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"

/* Clip properties. */
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
/* Optional clips may be left unconnected, so check this before fetching an image from one. */
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
/* Out-arguments of the frames-needed action are named by this prefix followed by the clip name. */
#define SFX_OFX_FRAME_RANGE_PREFIX "OfxImageClipPropFrameRange_"

/* Image properties. */
#define kOfxImagePropData "OfxImagePropData"
/* Pixel rectangle covered by the data pointer, which addresses the pixel at x1, y1. The origin
   need not be 0: with x1 = -8, the pixel at x = 0 is the ninth in its row. */
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
/* Distance in bytes from one row to the next one up. It may exceed width times pixel size because
   of padding, and may be negative when the host stores rows top down, so step by it and never
   compute it. A tightly packed RGBA float row of 1920 pixels takes 30720 bytes. */
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"

/* Values: contexts. */
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
/* A filter has one mandatory input that must be called "Source" and an output called "Output";
   hosts look for these names. The general context leaves the inputs to the plug-in. */
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

/* Values: standard clip and parameter names. */
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxImageEffectTransitionSourceFromClipName "SourceFrom"
#define kOfxImageEffectTransitionSourceToClipName "SourceTo"
#define kOfxImageEffectTransitionParamName "Transition"

/* Values: pixel depths and components. */
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

/* Values: premultiplication and fields. */
#define kOfxImageOpaque "OfxImageOpaque"
/* The value is spelled "Premultiplied" with a small m and has "Alpha" in it, unlike the macro, so
   it should not be retyped from the macro's name. */
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

/* Values: render thread safety. */
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
/* Instance safe lets different instances render at the same time, but each one only one frame at a
   time. Fully safe also allows simultaneous renders of the same instance, so state kept on the
   instance then needs its own locking. */
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

/* GPU rendering (OpenFX 1.5): CUDA, Metal, OpenCL. The "...RenderSupported" and
 * "...StreamSupported" properties are strings ("false", "true", "needed"); the render action's
 * "...Enabled" properties are integers and the stream / queue properties pointers. */
#define kOfxImageEffectPropCudaRenderSupported "OfxImageEffectPropCudaRenderSupported"
/* When this is 1 in the render arguments, the data pointers of the images are CUDA device
   addresses and must not be read or written by the CPU. When it is 0 or absent, they are ordinary
   host memory, so check it on every render. */
#define kOfxImageEffectPropCudaEnabled "OfxImageEffectPropCudaEnabled"
#define kOfxImageEffectPropCudaStreamSupported "OfxImageEffectPropCudaStreamSupported"
/* The stream on which the host has ordered its own work. Kernels queued there run after the inputs
   are ready, and the host need not wait for them on the CPU. */
#define kOfxImageEffectPropCudaStream "OfxImageEffectPropCudaStream"
#define kOfxImageEffectPropMetalRenderSupported "OfxImageEffectPropMetalRenderSupported"
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
/* With Metal the image data pointers stand for Metal buffers, and commands go to this queue. */
#define kOfxImageEffectPropMetalCommandQueue "OfxImageEffectPropMetalCommandQueue"
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"
#define kOfxImageEffectPropOpenGLRenderSupported "OfxImageEffectPropOpenGLRenderSupported"
#define kOfxImageEffectPropOpenGLEnabled "OfxImageEffectPropOpenGLEnabled"

/* ---- parameters ----------------------------------------------------------------------------- */

#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
/* A choice whose value is a string instead of an index, so options can be reordered without
   changing saved projects. It came with OpenFX 1.5, and older hosts may refuse to define it. */
#define kOfxParamTypeStrChoice "OfxParamTypeStrChoice"
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
/* Types with several components are read and written in one suite call with one argument per
   component: two for Double2D, four for RGBA. */
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeCustom "OfxParamTypeCustom"
/* Group, page and push button only shape the interface: they hold no value to read at render time. */
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamTypePushButton "OfxParamTypePushButton"

#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropIsAnimating "OfxParamPropIsAnimating"
#define kOfxParamPropIsAutoKeying "OfxParamPropIsAutoKeying"
/* "Persistant" is the standard's own spelling in both macro and value; correcting it would break
   the match with hosts. */
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropPluginMayWrite "OfxParamPropPluginMayWrite"
#define kOfxParamPropCacheInvalidation "OfxParamPropCacheInvalidation"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
/* Hides the parameter but keeps its value readable, whereas the enabled property leaves it visible
   and greyed out. */
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropDataPtr "OfxParamPropDataPtr"
#define kOfxParamPropHint "OfxParamPropHint"
/* Name of the group parameter this one sits in. Groups nest by having a parent themselves. */
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropGroupOpen "OfxParamPropGroupOpen"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
/* The display limits only set the slider's range; the hard limits are the minimum and maximum
   above. A value typed by the user can lie outside the display range, so code must not rely on it. */
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
/* One label per index, and the parameter's value is that index. Inserting an option in the middle
   therefore changes what saved projects mean, while appending does not. */
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropChoiceOrder "OfxParamPropChoiceOrder"
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamPropStringFilePathExists "OfxParamPropStringFilePathExists"

#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"
#define kOfxParamStringIsMultiLine "OfxParamStringIsMultiLine"
#define kOfxParamStringIsFilePath "OfxParamStringIsFilePath"
#define kOfxParamStringIsDirectoryPath "OfxParamStringIsDirectoryPath"
#define kOfxParamStringIsLabel "OfxParamStringIsLabel"

/* Set on the host's property set. Read these before making string, boolean, choice or custom
   parameters animate, since hosts differ here. */
#define kOfxParamHostPropSupportsCustomAnimation "OfxParamHostPropSupportsCustomAnimation"
#define kOfxParamHostPropSupportsStringAnimation "OfxParamHostPropSupportsStringAnimation"
#define kOfxParamHostPropSupportsBooleanAnimation "OfxParamHostPropSupportsBooleanAnimation"
#define kOfxParamHostPropSupportsChoiceAnimation "OfxParamHostPropSupportsChoiceAnimation"
#define kOfxParamHostPropSupportsCustomInteract "OfxParamHostPropSupportsCustomInteract"
#define kOfxParamHostPropMaxParameters "OfxParamHostPropMaxParameters"
#define kOfxParamHostPropMaxPages "OfxParamHostPropMaxPages"
#define kOfxParamHostPropPageRowColumnCount "OfxParamHostPropPageRowColumnCount"

/* ---- messages ------------------------------------------------------------------------------- */

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
/* The one type that expects an answer: the message function returns kOfxStatReplyYes or
   kOfxStatReplyNo for it. */
#define kOfxMessageQuestion "OfxMessageQuestion"

/* ---- suites --------------------------------------------------------------------------------- */

typedef struct OfxPropertySuiteV1 {
  /* A property is a named array, and index picks the element from 0. Calls return a status and
     deliver values through the last argument, so an output variable is only meaningful after
     kOfxStatOK. */
  OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index, void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index, const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index, int value);
  /* The N forms transfer count elements in one call, starting at index 0. A rectangle such as the
     render window is read with propGetIntN and a count of 4. */
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void* const* value);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count, const char* const* value);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, const double* value);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count, const int* value);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index, void** value);
  /* The characters belong to the host: do not free or change them, and copy them if they are
     needed for longer. */
  OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index, char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index, double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index, int* value);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count, void** value);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count, char** value);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count, double* value);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count, int* value);
  OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
  /* Number of elements the property has now, needed before reading lists of unknown length such as
     the supported contexts. */
  OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property, int* count);
} OfxPropertySuiteV1;

typedef struct OfxImageEffectSuiteV1 {
  /* The route from an effect handle to its properties, for example to fetch the instance data
     pointer inside an action. */
  OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
  OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
  /* For describe-in-context only; during instance actions, existing clips are looked up by name
     with clipGetHandle. */
  OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name, OfxImageClipHandle* clip,
                             OfxPropertySetHandle* propertySet);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
  /* Each image obtained here must be given back with clipReleaseImage, on error paths too, and its
     data pointer is dead afterwards. region is in canonical coordinates and may be null to let the
     host choose. A failure status can simply mean that there is no image at that time, so inputs
     need a fallback. */
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                            OfxPropertySetHandle* imageHandle);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  /* Returns a plain flag, not an OfxStatus: 0 means carry on and non-zero means stop early. Long
     renders should poll it between steps. */
  int (*abort)(OfxImageEffectHandle imageEffect);
  /* Gives a handle, not an address. imageMemoryLock yields the pointer, which is valid until the
     matching unlock; the host may move the block in between. */
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes, OfxImageMemoryHandle* memoryHandle);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

typedef struct OfxParameterSuiteV1 {
  /* For describe-in-context, like clipDefine. paramType is one of the kOfxParamType strings, and
     the returned property set takes defaults, limits and labels. */
  OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                           OfxPropertySetHandle* propertySet);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* propertySet);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
  /* The compiler cannot check the variadic part, so the arguments must fit the parameter's type: a
     pointer to int for integer, boolean and choice, a pointer to double for double, three double
     pointers for RGB, a char** for string. */
  OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
  /* The render action should use this form with the time from its arguments, since the plain form
     reads the value at the host's current time. time is a fixed parameter, so an int converts to
     double; the outputs after it do not convert. */
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
  /* Takes values, not pointers, and they are not converted: passing 1 for a double parameter puts
     an int where a double is read. Write 1.0 instead. */
  OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
  /* direction picks the key relative to time: negative for the nearest one before, 0 for one
     exactly there, positive for the nearest one after. */
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
  /* The target comes first. Keys are moved by dstOffset on the way, and a null frameRange copies
     all of them. */
  OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                         const OfxRangeD* frameRange);
  /* Wraps several changes into one undo step labelled name; each begin needs its paramEditEnd. */
  OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

typedef struct OfxMemorySuiteV1 {
  /* General memory rather than image memory, so the address comes straight back without locking.
     Free it with memoryFree, not with free or delete. */
  OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
  OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

/* A function type like OfxPluginEntryPoint. threadIndex runs from 0 to threadMax - 1, which lets
   each call work out its own share: with 4 threads and 1080 rows, index 1 can take rows 270 to
   539. */
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
  /* Returns only after every call of func has finished, so customArg may point to the caller's
     stack. It cannot be nested: a spawned thread that calls it gets an error. */
  OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  /* Returns a flag rather than a status, like abort in the image-effect suite. */
  int (*multiThreadIsSpawnedThread)(void);
  /* lockCount is the number of locks already held at creation, so 0 makes an unlocked mutex. */
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  /* The const applies to the handle itself, not to what it points to, so locking through it is
     allowed. */
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

typedef struct OfxMessageSuiteV1 {
  /* format works like printf, so pass outside text through "%s" rather than as the format itself. */
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

/* Version 2 extends version 1 in place: the same first member, then the persistent message of an
 * instance (shown until cleared or replaced) and its clearing. */
typedef struct OfxMessageSuiteV2 {
  OfxStatus (*message)(void* handle, const char* messageType, const char* messageId, const char* format, ...);
  OfxStatus (*setPersistentMessage)(void* handle, const char* messageType, const char* messageId, const char* format,
                                    ...);
  OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#ifdef __cplusplus
} /* extern "C" */

/* Layouts: every suite is a plain table of function pointers in the published order; the records
 * are what a 64-bit host expects. */
static_assert(sizeof(OfxHost) == 2 * sizeof(void*), "OfxHost layout");
/* The numbers assume 8-byte pointers: after apiVersion come 4 bytes of padding that put
   pluginIdentifier at 16, and the two version numbers share the 8 bytes from 24. A 32-bit C++
   build stops here. Plain C includes skip all of these checks. */
static_assert(offsetof(OfxPlugin, pluginApi) == 0 && offsetof(OfxPlugin, apiVersion) == 8 &&
                  offsetof(OfxPlugin, pluginIdentifier) == 16 && offsetof(OfxPlugin, pluginVersionMajor) == 24 &&
                  offsetof(OfxPlugin, pluginVersionMinor) == 28 && offsetof(OfxPlugin, setHost) == 32 &&
                  offsetof(OfxPlugin, mainEntry) == 40 && sizeof(OfxPlugin) == 48,
              "OfxPlugin layout");
/* Four setters, four array setters, four getters, four array getters, then reset and dimension
   make 18. */
static_assert(sizeof(OfxPropertySuiteV1) == 18 * sizeof(void*), "property suite size");
/* The size cannot reveal members in the wrong order, because all are pointers of equal size. These
   offsets pin the first getter after the eight setters, and the last member. */
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == 8 * sizeof(void*) &&
                  offsetof(OfxPropertySuiteV1, propGetDimension) == 17 * sizeof(void*),
              "property suite order");
static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * sizeof(void*), "image-effect suite size");
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetImage) == 5 * sizeof(void*) &&
                  offsetof(OfxImageEffectSuiteV1, abort) == 8 * sizeof(void*),
              "image-effect suite order");
static_assert(sizeof(OfxParameterSuiteV1) == 18 * sizeof(void*), "parameter suite size");
/* Checks the members at which a group starts, so an entry missing from the reads and made up for
   among the writes still shows. */
static_assert(offsetof(OfxParameterSuiteV1, paramGetValueAtTime) == 5 * sizeof(void*) &&
                  offsetof(OfxParameterSuiteV1, paramSetValue) == 8 * sizeof(void*) &&
                  offsetof(OfxParameterSuiteV1, paramEditBegin) == 16 * sizeof(void*),
              "parameter suite order");
static_assert(sizeof(OfxMemorySuiteV1) == 2 * sizeof(void*), "memory suite size");
static_assert(sizeof(OfxMultiThreadSuiteV1) == 9 * sizeof(void*) &&
                  offsetof(OfxMultiThreadSuiteV1, mutexCreate) == 4 * sizeof(void*),
              "multi-thread suite layout");
static_assert(sizeof(OfxMessageSuiteV1) == sizeof(void*), "message suite size");
/* clearPersistentMessage in third place leaves message first, which is what lets a version 2 table
   also serve code that only knows version 1. */
static_assert(sizeof(OfxMessageSuiteV2) == 3 * sizeof(void*) &&
                  offsetof(OfxMessageSuiteV2, clearPersistentMessage) == 2 * sizeof(void*),
              "message suite v2 layout");
/* The records hold nothing but their coordinates, without padding: four ints make 16 bytes, four
   doubles 32 and two doubles 16. */
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32 && sizeof(OfxRangeD) == 16 && sizeof(OfxPointD) == 16,
              "geometry records");
#endif

#endif /* SFX_PLATFORM_OFX_API_H */

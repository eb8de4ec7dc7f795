// Our declared OpenFX names held to the published strings: a misspelt name is a property a real
// host does not know, and the bundle would fail there while our own host, built on the same
// header, agrees with it.
#include <gtest/gtest.h>

#include <string>

#include "platform/ofx/ofx_api.h"

namespace {

// Pairs each OpenFX name the header declares with the same string typed out by hand, and one test
// walks the table comparing the two. The right-hand column must stay a literal: filled from the
// header's own macro, a row would compare a value with itself and could not fail. Two numeric
// status codes are checked after the table, as they do not fit its string columns.
struct Name {
  const char* declared;
  const char* published;
};

TEST(OfxNames, DeclaredStringsAreThePublishedOnes) {
  // To cover another name, add a row with the macro on the left and the published spelling on the
  // right. The macro's own name is no guide to that spelling: kOfxImageFieldLower stands for
  // "OfxFieldLower", without "Image", and the value of kOfxHostNativeOriginBottomLeft itself
  // begins with a "k".
  const Name names[] = {
      // Three that were once declared wrongly.
      {kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths"},
      {kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio"},
      {kOfxPluginPropFilePath, "OfxPluginPropFilePath"},
      // Values whose spelling differs from their macro's name.
      {kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied"},
      {kOfxImageUnPreMultiplied, "OfxImageAlphaUnPremultiplied"},
      {kOfxImageFieldNone, "OfxFieldNone"},
      {kOfxImageFieldLower, "OfxFieldLower"},
      {kOfxHostNativeOriginBottomLeft, "kOfxImageEffectHostPropNativeOriginBottomLeft"},
      {kOfxBitDepthByte, "OfxBitDepthByte"},
      {kOfxParamPropPersistant, "OfxParamPropPersistant"},
      // What the bundles read and write.
      {kOfxImageEffectPropFrameRate, "OfxImageEffectPropFrameRate"},
      {kOfxImagePropPixelAspectRatio, "OfxImagePropPixelAspectRatio"},
      {kOfxImageClipPropFieldOrder, "OfxImageClipPropFieldOrder"},
      {kOfxImageEffectPropPreMultiplication, "OfxImageEffectPropPreMultiplication"},
      {kOfxImageEffectPropRenderScale, "OfxImageEffectPropRenderScale"},
      {kOfxImageEffectPropRenderWindow, "OfxImageEffectPropRenderWindow"},
      {kOfxImageEffectPropSequentialRenderStatus, "OfxImageEffectPropSequentialRenderStatus"},
      {kOfxImageEffectPropInteractiveRenderStatus, "OfxImageEffectPropInteractiveRenderStatus"},
      {kOfxImageEffectInstancePropSequentialRender, "OfxImageEffectInstancePropSequentialRender"},
      {kOfxImageEffectPropCudaRenderSupported, "OfxImageEffectPropCudaRenderSupported"},
      {kOfxImageEffectPropCudaStreamSupported, "OfxImageEffectPropCudaStreamSupported"},
      {kOfxImageEffectPropCudaEnabled, "OfxImageEffectPropCudaEnabled"},
      {kOfxImageEffectPropCudaStream, "OfxImageEffectPropCudaStream"},
      {kOfxImageEffectPropMetalEnabled, "OfxImageEffectPropMetalEnabled"},
      {kOfxImageEffectPluginRenderThreadSafety, "OfxImageEffectPluginRenderThreadSafety"},
      {kOfxImageEffectRenderInstanceSafe, "OfxImageEffectRenderInstanceSafe"},
      {kOfxImageEffectPluginPropHostFrameThreading, "OfxImageEffectPluginPropHostFrameThreading"},
      {kOfxImageEffectPropSupportsMultipleClipPARs, "OfxImageEffectPropSupportsMultipleClipPARs"},
      {kOfxImageEffectPluginPropFieldRenderTwiceAlways, "OfxImageEffectPluginPropFieldRenderTwiceAlways"},
      {kOfxImageEffectPropTemporalClipAccess, "OfxImageEffectPropTemporalClipAccess"},
      {kOfxImageEffectPropSupportedPixelDepths, "OfxImageEffectPropSupportedPixelDepths"},
      {kOfxImagePropRowBytes, "OfxImagePropRowBytes"},
      {kOfxImagePropBounds, "OfxImagePropBounds"},
      {kOfxPropChangeReason, "OfxPropChangeReason"},
      {kOfxChangeUserEdited, "OfxChangeUserEdited"},
      {kOfxParamPropStringMode, "OfxParamPropStringMode"},
      {kOfxParamStringIsSingleLine, "OfxParamStringIsSingleLine"},
      {kOfxMessageSuite, "OfxMessageSuite"},
      {kOfxMessageError, "OfxMessageError"},
      {kOfxActionUnload, "OfxActionUnload"},
  };
  // Wrapping one side in std::string makes this compare characters; two const char pointers would
  // be compared by address. EXPECT does not stop the loop, so a single run reports every row that
  // differs, with both spellings.
  for (const Name& n : names) EXPECT_EQ(std::string(n.declared), n.published);
  // Status codes are returned as plain integers between host and plugin, so a wrong value would
  // compile and simply be read as another status.
  EXPECT_EQ(kOfxStatErrImageFormat, 1000);
  EXPECT_EQ(kOfxStatReplyDefault, 14);
}

}  // namespace

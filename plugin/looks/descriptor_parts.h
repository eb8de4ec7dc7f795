// The parts of a plug-in's description that both bundles give the host alike: the render
// traits, the clips, the controls of the front end ("look" menu, quality, clear button) and the
// look's own parameters in their groups.
#pragma once
#include <string>

#include "engine/look.h"
#include "platform/ofx/ofx_support.h"

namespace tavelund {

// What every plug-in declares after its labels and contexts: float pixels; many instances; no
// host frame threading, multiple resolutions, tiles or multiple clip aspect ratios; temporal
// clip access for a temporal look; instance-safe rendering; CUDA rendering on the host's stream
// (skipped on hosts without the properties).
void describeRenderTraits(OFX::ImageEffectDescriptor& d, const sfx::Look& look);

// A source clip of RGBA or RGB whole images, not a mask, with temporal access for a temporal look.
void defineSourceClip(OFX::ImageEffectDescriptor& d, const std::string& name, const sfx::Look& look);
// The output clip: RGBA or RGB whole images.
void defineOutputClip(OFX::ImageEffectDescriptor& d, const std::string& name);

// The "look" menu ("Custom", then the look's presets), the "quality" choice and, for a temporal
// look, the "clearCache" button, on `page` in that order.
void defineFrontControls(OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor& page, const sfx::Look& look,
                         const std::string& lookHint, const std::string& clearHint);

// Every parameter of the look, each in the group its definition names (a group is made where it
// is first named; with `openMainGroup` the group "Main" starts open, every other one closed).
// `mixLabel`, when not empty, labels the "mix" parameter in place of its own label.
void defineLookParams(OFX::ImageEffectDescriptor& d, OFX::PageParamDescriptor& page, const sfx::Look& look,
                      bool openMainGroup, const std::string& mixLabel);

}  // namespace tavelund

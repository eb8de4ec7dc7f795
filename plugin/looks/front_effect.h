// The effect instance as both bundles' front ends have it: the look whose parameters it binds,
// the failure reporting of its renders, the host's images for the render road, and the actions
// that only pass on (render, the clear button, the host's purge, the "look" menu's presets).
// Each bundle's instance class derives from it and adds its clips, its render road and its
// frames-needed answer.
#pragma once
#include <string>
#include <vector>

#include "engine/look.h"
#include "platform/ofx/ofx_support.h"
#include "plugin/looks/host_guard.h"
#include "plugin/looks/road_steps.h"

namespace tavelund {

struct ParamBinding {
  sfx::ParamKind kind = sfx::ParamKind::Number;
  OFX::DoubleParam* doubleParam = nullptr;
  OFX::IntParam* intParam = nullptr;
  OFX::BooleanParam* boolParam = nullptr;
  OFX::ChoiceParam* choiceParam = nullptr;
  OFX::StringParam* stringParam = nullptr;
};

// True for the looks whose pictures depend on the instance having rendered the frame before: their
// instances ask the host to render frames in order on one instance.
bool needsFramesInOrder(const sfx::Look& look);

class FrontEffect : public OFX::ImageEffect {
 public:
  // `label` begins the instance's log lines. Nothing is fetched from the host here: the derived
  // class binds its clips and parameters in its own order.
  FrontEffect(OfxImageEffectHandle handle, const sfx::Look& look, const std::string& label);
  ~FrontEffect() override;

  void render(const OFX::RenderArguments& args) final;
  void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) final;
  void purgeCaches() final;
  void renderFailedBeforeStart(const std::string& reason) noexcept final;

 protected:
  // The instance's render road for one host render, and its clear request.
  virtual void renderRoad(const RenderArgs& args) = 0;
  virtual void requestClear() = 0;

  // Binds every parameter of the look by its host name; one the host lacks stays unbound.
  void bindLookParams();
  // `p` holds the defaults on entry: a value the host cannot give keeps its default.
  void readLookParams(double t, sfx::Params& p);
  // The "quality" choice at t; 0 when the host cannot give it.
  int qualityAt(double t) { return reader.read(qualityChoice, "quality", t, 0); }
  // The clip's image at t; null when the clip or its image is missing.
  HostImagePtr fetch(OFX::Clip* clip, double t);

  const sfx::Look* look;
  RenderReporter reporter;
  ParamReader reader;
  OFX::ChoiceParam* presetChoice = nullptr;   // the "look" menu
  OFX::ChoiceParam* qualityChoice = nullptr;  // "quality"

 private:
  void applyPreset();

  std::vector<ParamBinding> bindings;
};

}  // namespace tavelund

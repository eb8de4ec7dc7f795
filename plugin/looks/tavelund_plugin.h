// The looks bundle's side of the OpenFX host: one factory per look, the description of each
// plug-in and its parameters, and the effect instance that binds the host's parameters to its
// look and hands every render to the render road.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/look.h"
#include "platform/ofx/ofx_support.h"
#include "plugin/looks/host_guard.h"
#include "plugin/looks/look_instance.h"
#include "plugin/looks/presets.h"

namespace tavelund {

// The look of plug-in n of this bundle (defined once per bundle, with the plug-in list hook).
const sfx::Look& bundleLook(int n);

void describeLook(OFX::ImageEffectDescriptor& desc, const sfx::Look& look);
void describeLookInContext(OFX::ImageEffectDescriptor& desc, const sfx::Look& look);

struct ParamBinding {
  sfx::ParamKind kind = sfx::ParamKind::Number;
  OFX::DoubleParam* doubleParam = nullptr;
  OFX::IntParam* intParam = nullptr;
  OFX::BooleanParam* boolParam = nullptr;
  OFX::ChoiceParam* choiceParam = nullptr;
  OFX::StringParam* stringParam = nullptr;
};

class TavelundPlugin final : public OFX::ImageEffect, private RenderHost {
 public:
  TavelundPlugin(OfxImageEffectHandle handle, const sfx::Look& look);
  ~TavelundPlugin() override;

  void render(const OFX::RenderArguments& args) override;
  void getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) override;
  void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;
  void purgeCaches() override;
  void renderFailedBeforeStart(const std::string& reason) noexcept override;

 private:
  void applyPreset();
  HostImagePtr fetch(OFX::Clip* clip, double t);

  // RenderHost
  HostImagePtr fetchOutput(double t) override { return fetch(outputClip, t); }
  HostImagePtr fetchSource(double t) override { return fetch(sourceClip, t); }
  double sourceFrameRate() override;
  int qualityIndex(double t) override;
  void readParams(double t, sfx::Params& params) override;
  bool abortRequested() override { return abort(); }

  const sfx::Look* look;
  RenderReporter reporter;
  ParamReader reader;
  LookInstance core;
  OFX::Clip* outputClip = nullptr;
  OFX::Clip* sourceClip = nullptr;
  OFX::ChoiceParam* lookChoice = nullptr;
  OFX::ChoiceParam* qualityChoice = nullptr;
  std::vector<ParamBinding> bindings;
};

template <int N>
class TavelundFactory final : public OFX::PluginFactoryHelper<TavelundFactory<N>> {
 public:
  TavelundFactory() : OFX::PluginFactoryHelper<TavelundFactory<N>>(bundleLook(N).id, 5, 0) {}
  void describe(OFX::ImageEffectDescriptor& desc) override { describeLook(desc, bundleLook(N)); }
  void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
    describeLookInContext(desc, bundleLook(N));
  }
  OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
    return new TavelundPlugin(handle, bundleLook(N));
  }
};

// Factory N, built on first use and kept until the bundle is unloaded.
template <int N>
OFX::PluginFactory* factoryOf() {
  static TavelundFactory<N> factory;
  return &factory;
}

// Builds the factories of the given looks (each once) and appends them in that order.
template <int... N>
void appendFactories(OFX::PluginFactoryArray& ids, std::integer_sequence<int, N...>) {
  (ids.push_back(factoryOf<N>()), ...);
}

}  // namespace tavelund

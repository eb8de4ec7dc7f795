// The looks bundle's side of the OpenFX host: one factory per look, the description of each
// plug-in and its parameters, and the effect instance that binds the host's parameters to its
// look and hands every render to the render road.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/look.h"
#include "platform/ofx/ofx_support.h"
#include "plugin/looks/front_effect.h"
#include "plugin/looks/host_guard.h"
#include "plugin/looks/look_instance.h"
#include "plugin/looks/presets.h"

namespace tavelund {

// The look of plug-in n of this bundle (defined once per bundle, with the plug-in list hook).
const sfx::Look& bundleLook(int n);

void describeLook(OFX::ImageEffectDescriptor& desc, const sfx::Look& look);
void describeLookInContext(OFX::ImageEffectDescriptor& desc, const sfx::Look& look);

class TavelundPlugin final : public FrontEffect, private RenderHost {
 public:
  TavelundPlugin(OfxImageEffectHandle handle, const sfx::Look& look);
  ~TavelundPlugin() override;

  void getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) override;

 private:
  void renderRoad(const RenderArgs& args) override { core.render(*this, args); }
  void requestClear() override { core.requestClear(); }

  // RenderHost
  HostImagePtr fetchOutput(double t) override { return fetch(outputClip, t); }
  HostImagePtr fetchSource(double t) override { return fetch(sourceClip, t); }
  double sourceFrameRate() override;
  int qualityIndex(double t) override { return qualityAt(t); }
  void readParams(double t, sfx::Params& params) override { readLookParams(t, params); }
  bool abortRequested() override { return abort(); }
  std::string hostLabel() override { return OFX::getHostLabel(); }

  LookInstance core;
  OFX::Clip* outputClip = nullptr;
  OFX::Clip* sourceClip = nullptr;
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

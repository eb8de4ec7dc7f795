// The transitions bundle's side of the OpenFX host: one factory per look (every look but
// HANDHELD), the description of each transition and its parameters, and the effect instance
// that binds the host's parameters and hands every render to the transition road.
#pragma once
#include <string>
#include <vector>

#include "engine/look.h"
#include "platform/ofx/ofx_support.h"
#include "plugin/looks/front_effect.h"
#include "plugin/looks/host_guard.h"
#include "plugin/looks/tavelund_plugin.h"
#include "plugin/transitions/envelope.h"
#include "plugin/transitions/transition_instance.h"

namespace tavelund {

// The look of transition N (look index), defined once per bundle beside the plug-in list hook;
// an index without a transition gives PRISM.
const sfx::Look& transitionLook(int n);

void describeTransition(OFX::ImageEffectDescriptor& desc, int lookIndex, const sfx::Look& look);
void describeTransitionInContext(OFX::ImageEffectDescriptor& desc, const sfx::Look& look);

class TransitionPlugin final : public FrontEffect, private TransitionHost {
 public:
  TransitionPlugin(OfxImageEffectHandle handle, int lookIndex);
  ~TransitionPlugin() override;

  void getFramesNeeded(const OFX::FramesNeededArguments& args, OFX::FramesNeededSetter& frames) override;

 private:
  void renderRoad(const RenderArgs& args) override { core.render(*this, args); }
  void requestClear() override { core.requestClear(); }

  // TransitionHost
  HostImagePtr fetchOutput(double t) override { return fetch(outputClip, t); }
  HostImagePtr fetchFrom(double t) override { return fetch(sourceFromClip, t); }
  HostImagePtr fetchTo(double t) override { return fetch(sourceToClip, t); }
  double frameRate(bool clipB) override;
  int qualityIndex(double t) override { return qualityAt(t); }
  EnvelopeValues envelope(double t) override;
  void readParams(double t, sfx::Params& params) override { readLookParams(t, params); }
  bool abortRequested() override { return abort(); }
  std::string hostLabel() override { return OFX::getHostLabel(); }

  TransitionInstance core;
  OFX::Clip* outputClip = nullptr;
  OFX::Clip* sourceFromClip = nullptr;
  OFX::Clip* sourceToClip = nullptr;
  OFX::DoubleParam* transitionParam = nullptr;
  OFX::DoubleParam* cutParam = nullptr;
  OFX::DoubleParam* dissolveParam = nullptr;
  OFX::DoubleParam* holdParam = nullptr;
  OFX::DoubleParam* peakParam = nullptr;
  OFX::ChoiceParam* easeParam = nullptr;
};

template <int N>
class TransitionFactory final : public OFX::PluginFactoryHelper<TransitionFactory<N>> {
 public:
  TransitionFactory()
      : OFX::PluginFactoryHelper<TransitionFactory<N>>(std::string("com.tavelundfx.transition.") + lookLowerNames[N], 0,
                                                       1) {}
  void describe(OFX::ImageEffectDescriptor& desc) override { describeTransition(desc, N, transitionLook(N)); }
  void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
    describeTransitionInContext(desc, transitionLook(N));
  }
  OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
    return new TransitionPlugin(handle, N);
  }
};

// Factory N, built on first use and kept until the bundle is unloaded.
template <int N>
OFX::PluginFactory* transitionFactoryOf() {
  static TransitionFactory<N> factory;
  return &factory;
}

// Builds the factories of the given looks (each once) and appends them in that order.
template <int... N>
void appendTransitionFactories(OFX::PluginFactoryArray& ids, std::integer_sequence<int, N...>) {
  (ids.push_back(transitionFactoryOf<N>()), ...);
}

}  // namespace tavelund

// The plug-in list hook of the transitions bundle: every look but HANDHELD, in look order.
#include "depth/depth_model.h"
#include "plugin/looks/bundle_look_table.h"
#include "plugin/transitions/transition_plugin.h"

const sfx::Look& tavelund::transitionLook(int n) {
  switch (n) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 7: return lookOfBundle(n);
    default: return lookOfBundle(8);
  }
}

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
  tavelund::releaseMemoryAtUnload();
  OFX::addBundleUnloadHandler(&sfx::releaseDepthModel);  // LIDAR's depth model session
  tavelund::appendTransitionFactories(ids, std::integer_sequence<int, 0, 1, 2, 3, 4, 5, 7, 8>{});
}

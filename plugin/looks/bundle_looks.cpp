// The plug-in list hook of the looks bundle: the nine looks in look order.
#include "depth/depth_model.h"
#include "plugin/looks/bundle_look_table.h"
#include "plugin/looks/tavelund_plugin.h"

const sfx::Look& tavelund::bundleLook(int n) { return lookOfBundle(n); }

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
  tavelund::releaseMemoryAtUnload();
  OFX::addBundleUnloadHandler(&sfx::releaseDepthModel);  // LIDAR's depth model session
  tavelund::appendFactories(ids, std::make_integer_sequence<int, 9>{});
}

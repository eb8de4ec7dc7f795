// The probe bundle: the looks front end over the probe looks, for tests that need a look that
// shows what it was given.
#include "plugin/looks/tavelund_plugin.h"
#include "tests/probe_looks/probe_looks.h"

const sfx::Look& tavelund::bundleLook(int n) {
  switch (n) {
    case 0: return probe::stillLook();
    case 1: return probe::temporalLook();
    case 2: return probe::idleLook();
    default: return probe::failLook();
  }
}

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
  tavelund::appendFactories(ids, std::make_integer_sequence<int, 4>{});
}

// A bundle whose plug-in list hook throws: the entry points must answer 0 plug-ins and null.
#include <stdexcept>

#include "platform/ofx/ofx_support.h"

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray&) { throw std::runtime_error("no plug-ins today"); }

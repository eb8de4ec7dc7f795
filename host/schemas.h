// The property lists of every object the host hands to a plug-in (private to host/).
#pragma once

#include "host/host.h"

namespace sfx::host::schema {

void host(PropertySet& p, bool gpu);
void effectDescriptor(PropertySet& p, bool gpu);
void effectInstance(PropertySet& p);
void clipDescriptor(PropertySet& p);
void clipInstance(PropertySet& p);  // adds the instance properties to a copy of the descriptor's
void image(PropertySet& p);
void paramSet(PropertySet& p);
// False for a parameter type the host does not offer.
bool paramDescriptor(PropertySet& p, const std::string& type);
bool isValueParam(const std::string& type);

void describeInContextArgs(PropertySet& p);
void renderArgs(PropertySet& p, bool gpu);
void framesNeededArgs(PropertySet& p);
void instanceChangedArgs(PropertySet& p);
void changeReasonArgs(PropertySet& p);

}  // namespace sfx::host::schema

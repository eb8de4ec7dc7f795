// tavelund-render's transitions: clip A into clip B through one of the transitions bundle's
// plug-ins, each clip an image, a sequence or one of the two built-in clips.
#pragma once
#include <string>

#include "tools/render/options.h"

namespace sfx::cli {

// The transitions bundle: --transitions-bundle, else found like the looks bundle.
std::string transitionsBundlePath(const Options& o);

// Renders the transition named by --transition. Throws CliError.
int renderTransition(const Options& o);
// Prints every transition, as --list does for the looks.
int listTransitions(const Options& o);
// Prints one transition in full; `name` may carry "transition." before the look's name.
int describeTransition(const Options& o, const std::string& name);

}  // namespace sfx::cli

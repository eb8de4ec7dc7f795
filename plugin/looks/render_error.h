// Failures of the looks front end towards the host. The OpenFX glue turns each into the host's
// status code; everything below the glue stays free of the OpenFX types.
#pragma once
#include <stdexcept>

namespace tavelund {

enum class RenderStatus { Failed, ImageFormat, Unsupported };

struct RenderError : std::runtime_error {
  RenderStatus status;
  RenderError(RenderStatus s, const char* what) : std::runtime_error(what), status(s) {}
};

}  // namespace tavelund

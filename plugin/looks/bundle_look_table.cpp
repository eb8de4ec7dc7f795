// The nine looks of the bundle, in the order the host lists them.
#include <mutex>
#include <string>

#include "plugin/looks/bundle_look_table.h"

#if __has_include("looks/dither/dither_look.h")
#include "looks/dither/dither_look.h"
// Defined only when the look's header is on the include path. The same macro guards the matching
// case in lookOfBundle, so a bundle builds with whichever looks are present.
#define SFX_HAVE_DITHER 1
#endif
#if __has_include("looks/timeslip/timeslip_look.h")
#include "looks/timeslip/timeslip_look.h"
#define SFX_HAVE_TIMESLIP 1
#endif
#if __has_include("looks/mosh/mosh_look.h")
#include "looks/mosh/mosh_look.h"
#define SFX_HAVE_MOSH 1
#endif
#if __has_include("looks/type/type_look.h")
#include "looks/type/type_look.h"
#define SFX_HAVE_TYPE 1
#endif
#if __has_include("looks/tape/tape_look.h")
#include "looks/tape/tape_look.h"
#define SFX_HAVE_TAPE 1
#endif
#if __has_include("looks/vision/vision_look.h")
#include "looks/vision/vision_look.h"
#define SFX_HAVE_VISION 1
#endif
#if __has_include("looks/handheld/handheld_look.h")
#include "looks/handheld/handheld_look.h"
#define SFX_HAVE_HANDHELD 1
#endif
#if __has_include("looks/lidar/lidar_look.h")
#include "looks/lidar/lidar_look.h"
#define SFX_HAVE_LIDAR 1
#endif
#if __has_include("looks/prism/prism_look.h")
#include "looks/prism/prism_look.h"
#define SFX_HAVE_PRISM 1
#endif

namespace tavelund {

namespace {
// Stands for a look whose description has not been built into this bundle: it has no
// parameters and no render, so every render fails as "not available yet".
[[maybe_unused]] const sfx::Look& pendingLook(int n) {
  // Indexed by the same number as the cases of lookOfBundle, so names, labels and cases must keep
  // one order. Here n must be 0 to 8, since it indexes the arrays directly.
  static const char* const kNames[9] = {"dither", "timeslip", "mosh", "type", "tape",
                                        "vision", "handheld", "lidar", "prism"};
  static const char* const kLabels[9] = {"DITHER", "TIMESLIP", "MOSH", "TYPE", "TAPE",
                                         "VISION", "HANDHELD", "LIDAR", "PRISM"};
  static sfx::Look looks[9];
  static std::once_flag once[9];
  // Each slot has its own flag, so concurrent first calls fill a look once and later calls return
  // the same object. For n = 2 the id becomes "com.tavelundfx.mosh" and the label "TAVELUND FX
  // MOSH".
  std::call_once(once[n], [n] {
    looks[n].id = std::string("com.tavelundfx.") + kNames[n];
    looks[n].label = std::string("TAVELUND FX ") + kLabels[n];
    looks[n].description = "Not available yet.";
  });
  return looks[n];
}
}  // namespace

const sfx::Look& lookOfBundle(int n) {
  switch (n) {
#ifdef SFX_HAVE_DITHER
    case 0: return sfx::ditherLook();
#endif
#ifdef SFX_HAVE_TIMESLIP
    // The accessor's name differs from the header's here and in several other cases; the case
    // number is what ties it to its place in the list.
    case 1: return sfx::chronoLook();
#endif
#ifdef SFX_HAVE_MOSH
    case 2: return sfx::meltLook();
#endif
#ifdef SFX_HAVE_TYPE
    case 3: return sfx::typeLook();
#endif
#ifdef SFX_HAVE_TAPE
    case 4: return sfx::foundLook();
#endif
#ifdef SFX_HAVE_VISION
    case 5: return sfx::traceLook();
#endif
#ifdef SFX_HAVE_HANDHELD
    case 6: return sfx::operatorLook();
#endif
#ifdef SFX_HAVE_LIDAR
    case 7: return sfx::scanLook();
#endif
#ifdef SFX_HAVE_PRISM
    case 8: return sfx::shardLook();
#endif
    // A look whose header was not found has no case above, so its number lands here and gets the
    // placeholder, leaving the positions of the other looks unchanged.
    default: return pendingLook(n);
  }
}

}  // namespace tavelund

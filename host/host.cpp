// The host: bundles, plug-ins, instances and the suites a plug-in calls.
#include "host/host.h"


#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "host/schemas.h"
#include "platform/os/os.h"

namespace sfx::host {

// ---- objects behind the handles ----------------------------------------------------------------------

namespace {
// Each object behind a handle begins with one of these values. The four check functions below
// compare it, so a clip handle passed as a parameter handle is reported instead of being read as
// the wrong type.
constexpr uint32_t kEffectMagic = 0x45464654u, kParamSetMagic = 0x50534554u, kParamMagic = 0x5041524du,
                   kClipMagic = 0x434c4950u;
}

// One parameter, either as defined while describing a context or as created for an instance. The
// plug-in holds its address as a handle, and owner points back to the effect whose params vector
// owns it.
struct ParamObject {
  uint32_t magic = kParamMagic;
  std::string name, type;
  std::shared_ptr<PropertySet> props;
  EffectObject* owner = nullptr;
  // Counts only while keys is empty; valueAt ignores it as soon as one key exists, and deleting
  // all keys brings it back.
  ParamValue constant;
  // Ordered by time with at most one key for a time. The searches in valueAt and the key index
  // functions rely on that order.
  std::map<double, ParamValue> keys;
};

// One clip of a context or an instance. An empty provider means that nothing is connected, in
// which case a fetch fails and is counted as a miss.
struct ClipObject {
  uint32_t magic = kClipMagic;
  std::string name;
  std::shared_ptr<PropertySet> props;
  EffectObject* owner = nullptr;
  ImageProvider provider;
  ClipCounts counts;
  // Anything but kOfxStatOK makes clipGetImage return this status before the provider is asked, so
  // such a call adds neither a fetch nor a miss.
  OfxStatus refusal = kOfxStatOK;
};

// Lives inside its EffectObject, so the handle given out by getParamSet stays valid exactly as
// long as the effect. The owner pointer leads from that handle back to the parameters.
struct ParamSetObject {
  uint32_t magic = kParamSetMagic;
  EffectObject* owner = nullptr;
  PropertySet props{"parameter set"};
};

// Decides which suite calls an effect handle accepts: clips and parameters can be defined only on
// a Context, while values, images, undo blocks and persistent messages need an Instance. Describe
// is the kind of a plug-in's general descriptor.
enum class EffectKind { Describe, Context, Instance };

// What an image effect handle points to at each stage. The address itself is the handle, so the
// object must stay where it was made. Clips and parameters are held by pointer for the same
// reason: the vectors may grow without moving objects whose addresses were handed out.
struct EffectObject {
  uint32_t magic = kEffectMagic;
  EffectKind kind;
  Plugin* plugin = nullptr;
  std::shared_ptr<PropertySet> props;
  ParamSetObject paramSet;
  std::vector<std::unique_ptr<ClipObject>> clips;
  std::vector<std::unique_ptr<ParamObject>> params;
  // Atomic because a render polls it through abortQuery without taking the lock, while another
  // thread may set it through setAbort.
  std::atomic<bool> abort{false};
  // The time of the latest render request. Reads without a time, writes to a parameter with keys
  // and the current-frame-only profile use it; until the first render it is 0.
  double currentTime = 0;
  // Guards the parameter values, the clips' providers and counts, and the undo bookkeeping.
  mutable std::mutex lock;
  // At most one undo block can be open for an effect. Closing it moves the record to blocks,
  // whether the plug-in closes it or instanceAction has to.
  std::optional<EditBlockRecord> openBlock;
  std::vector<EditBlockRecord> blocks;
  std::vector<PluginEdit> edits;
  Message persistent;  // the persistent message of an instance; empty text when none

  // The parameter set must know its effect before its handle is given out, since the parameter
  // suite calls reach the effect only through owner.
  explicit EffectObject(EffectKind k) : kind(k) { paramSet.owner = this; }
  // Returns the first clip of that name or null. Names are unique within an effect because
  // clipDefine refuses duplicates and instances are built from its result.
  ClipObject* clip(const std::string& n) const {
    for (const auto& c : clips)
      if (c->name == n) return c.get();
    return nullptr;
  }
  ParamObject* param(const std::string& n) const {
    for (const auto& p : params)
      if (p->name == n) return p.get();
    return nullptr;
  }
};

namespace {

// ---- handle checks ------------------------------------------------------------------------------------

EffectObject* effectOf(OfxImageEffectHandle h, const char* call) {
  // The suites receive opaque pointers, so this cast and the value check are the whole of the type
  // control. The name of the call goes in front of the log entry, which tells the reader which
  // suite function got the bad handle.
  auto* e = reinterpret_cast<EffectObject*>(h);
  if (!e || e->magic != kEffectMagic) {
    ErrorLog::record(std::string(call) + ": bad image effect handle");
    return nullptr;
  }
  return e;
}
ClipObject* clipOf(OfxImageClipHandle h, const char* call) {
  auto* c = reinterpret_cast<ClipObject*>(h);
  if (!c || c->magic != kClipMagic) {
    ErrorLog::record(std::string(call) + ": bad clip handle");
    return nullptr;
  }
  return c;
}
ParamSetObject* paramSetOf(OfxParamSetHandle h, const char* call) {
  auto* s = reinterpret_cast<ParamSetObject*>(h);
  if (!s || s->magic != kParamSetMagic) {
    ErrorLog::record(std::string(call) + ": bad parameter set handle");
    return nullptr;
  }
  return s;
}
ParamObject* paramOf(OfxParamHandle h, const char* call) {
  auto* p = reinterpret_cast<ParamObject*>(h);
  if (!p || p->magic != kParamMagic) {
    ErrorLog::record(std::string(call) + ": bad parameter handle");
    return nullptr;
  }
  return p;
}

// Goes from effect to plug-in to bundle to host, so the effect's plugin pointer must be set before
// a suite call reaches this.
const HostProfile& profileOf(const EffectObject* e) { return e->plugin->bundle().host().options().profile; }

// Applied to a set after its schema has declared the properties, so a profile can take away what
// the schema offers.
void leaveOutProfileProperties(const HostProfile& profile, PropertySet& p) {
  for (const std::string& n : profile.leftOutProperties) p.leaveOut(n);
}

// ---- fetched images -------------------------------------------------------------------------------------

struct FetchedImage {
  // The address of this member is both the handle the plug-in receives and the key in images(), so
  // a FetchedImage must not move while it is handed out.
  PropertySet props{"image"};
  ClipObject* clip = nullptr;
  // Shared ownership keeps the pixels alive until release, even if the clip is given another
  // provider in the meantime.
  std::shared_ptr<HostImage> image;
  // The thread that fetched the image. It lets the check after an action tell its own leftovers
  // from images that a parallel action on the same instance still uses.
  std::thread::id thread;
};

// Guards the map below. It is never held together with an effect's lock: the functions here leave
// one scope before they enter the other, which rules out a deadlock between the two.
std::mutex& imagesLock() {
  static std::mutex m;
  return m;
}
// One table for the whole process, made on first use. Release gets nothing but a property set
// handle, so the image has to be found by that address.
std::unordered_map<const PropertySet*, std::unique_ptr<FetchedImage>>& images() {
  static std::unordered_map<const PropertySet*, std::unique_ptr<FetchedImage>> m;
  return m;
}

// Images of `e` fetched on this thread and not released; they are released here.
int takeOutstandingImages(EffectObject* e) {
  // Erasing an entry destroys the property set and drops the host's hold on the pixels. The clip's
  // release count is left alone, so its counts still show that the plug-in did not release the
  // image.
  std::lock_guard<std::mutex> l(imagesLock());
  int n = 0;
  for (auto it = images().begin(); it != images().end();) {
    if (it->second->clip->owner == e && it->second->thread == std::this_thread::get_id()) {
      ++n;
      // Erase returns the next valid iterator; advancing the erased one would be undefined.
      it = images().erase(it);
    } else {
      ++it;
    }
  }
  return n;
}

// ---- messages and memory ---------------------------------------------------------------------------------

std::mutex& messageLock() {
  static std::mutex m;
  return m;
}
std::vector<Message>& messageLog() {
  static std::vector<Message> v;
  return v;
}
std::atomic<long long>& memoryOut() {
  static std::atomic<long long> n{0};
  return n;
}

// ---- parameter values -------------------------------------------------------------------------------------

ParamValue defaultValue(const ParamObject& p) {
  if (p.type == kOfxParamTypeDouble) return p.props->getDouble(kOfxParamPropDefault);
  if (p.type == kOfxParamTypeString) return p.props->getString(kOfxParamPropDefault);
  // The remaining value kinds are all kept as int. A parameter kind without a value falls through
  // to 0, which is never read, because the value functions refuse such kinds.
  if (schema::isValueParam(p.type)) return p.props->getInt(kOfxParamPropDefault);
  return 0;
}

// Widens an int and turns a text into 0, so callers that must refuse text have to check first, as
// checkedValue does.
double asDouble(const ParamValue& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int>(&v)) return *i;
  return 0;
}

// Value at a time: the constant without keys; else the keys, linear between them for numbers.
ParamValue valueAt(const ParamObject& p, double t) {
  if (p.keys.empty()) return p.constant;
  // Finds the first key at or after t. What follows depends on where that key lies: none left,
  // exactly at t, the first of all, or one with a neighbour before it.
  auto hi = p.keys.lower_bound(t);
  // Past the last key its value holds, just as the first key's value holds before it. Nothing is
  // extrapolated.
  if (hi == p.keys.end()) return std::prev(hi)->second;
  if (hi->first == t || hi == p.keys.begin()) return hi->second;
  auto lo = std::prev(hi);
  if (p.type == kOfxParamTypeDouble || p.type == kOfxParamTypeInteger) {
    double a = asDouble(lo->second), b = asDouble(hi->second);
    // With keys 10 at time 0 and 20 at time 10, time 2.5 gives 10 + 10 * 2.5 / 10 = 12.5. An
    // integer parameter then rounds half away from zero to 13. The divisor cannot be 0, since two
    // keys never share a time.
    double v = a + (b - a) * (t - lo->first) / (hi->first - lo->first);
    if (p.type == kOfxParamTypeDouble) return v;
    return static_cast<int>(std::lround(v));
  }
  // Other kinds, such as choices and texts, have nothing between two values, so the earlier key
  // holds until the time of the next one.
  return lo->second;
}

// Checks `v` against the parameter's kind; a double parameter takes ints too.
ParamValue checkedValue(const ParamObject& p, const ParamValue& v) {
  // The result always has the variant type that belongs to the parameter's kind. An int 3 for a
  // double parameter is stored as 3.0, so that later reads find the type they expect.
  if (p.type == kOfxParamTypeDouble) {
    if (std::holds_alternative<std::string>(v)) throw HostError("parameter " + p.name + " takes a number");
    return asDouble(v);
  }
  if (p.type == kOfxParamTypeString) {
    if (!std::holds_alternative<std::string>(v)) throw HostError("parameter " + p.name + " takes a text");
    return v;
  }
  // A double is refused here and not rounded, so a test that passes 1.5 to a choice fails loudly.
  if (!std::holds_alternative<int>(v)) throw HostError("parameter " + p.name + " takes an integer");
  return v;
}

// Backs the text pointer that a parameter read returns. The pointer holds only until the next text
// is read on the same thread; other threads have their own copy.
thread_local std::string tlsString;

// The parameter's kind alone decides which pointer type is taken from the argument list. The
// plug-in must pass a double pointer, a char pointer pointer or an int pointer to match, as a
// variadic call has no type check.
OfxStatus writeValue(const ParamObject& p, const ParamValue& v, va_list ap) {
  if (p.type == kOfxParamTypeDouble) {
    double* out = va_arg(ap, double*);
    if (!out) return kOfxStatErrValue;
    *out = asDouble(v);
  } else if (p.type == kOfxParamTypeString) {
    char** out = va_arg(ap, char**);
    if (!out) return kOfxStatErrValue;
    // Copied because v is a local of the caller and the parameter itself may change once the lock
    // is released.
    tlsString = std::get<std::string>(v);
    *out = tlsString.data();
  } else {
    int* out = va_arg(ap, int*);
    if (!out) return kOfxStatErrValue;
    *out = std::get<int>(v);
  }
  return kOfxStatOK;
}

// Takes the new value by the parameter's kind. Only a null text gives an empty result; numbers are
// accepted as they come. The text is copied, so the plug-in may free its own at once.
std::optional<ParamValue> readValue(const ParamObject& p, va_list ap) {
  if (p.type == kOfxParamTypeDouble) return va_arg(ap, double);
  if (p.type == kOfxParamTypeString) {
    const char* s = va_arg(ap, const char*);
    if (!s) return std::nullopt;
    return std::string(s);
  }
  return va_arg(ap, int);
}

// A value parameter of an instance, or null (recorded).
ParamObject* instanceValueParam(OfxParamHandle h, const char* call) {
  ParamObject* p = paramOf(h, call);
  if (!p) return nullptr;
  // Parameters of a descriptor have only properties. Their constant is never filled from the
  // default, so reading a value there would mean nothing.
  if (p->owner->kind != EffectKind::Instance) {
    ErrorLog::record(std::string(call) + ": parameter " + p->name + " is a descriptor, not an instance");
    return nullptr;
  }
  if (!schema::isValueParam(p->type)) {
    ErrorLog::record(std::string(call) + ": parameter " + p->name + " (" + p->type + ") has no value");
    return nullptr;
  }
  return p;
}

// The caller must hold the effect's lock. An edit made outside an undo block is stored with an
// empty block name, and a parameter set twice inside one block is listed twice.
void recordEdit(ParamObject& p, const ParamValue& v) {
  EffectObject& e = *p.owner;
  std::string block;
  if (e.openBlock) {
    block = e.openBlock->name;
    e.openBlock->params.push_back(p.name);
  }
  e.edits.push_back({p.name, v, block});
}

// ---- property suite ---------------------------------------------------------------------------------------

template <PropType T, class V>
OfxStatus propSet(OfxPropertySetHandle h, const char* name, int index, V value) {
  PropertySet* p = PropertySet::fromHandle(h, "propSet");
  // The value arrives by copy and goes on by address, while the N form and the getters already
  // receive pointers. The template's T tells the property set which type the plug-in claims to
  // use.
  return p ? p->suiteSet(name, T, index, &value) : kOfxStatErrBadHandle;
}
template <PropType T, class V>
OfxStatus propSetN(OfxPropertySetHandle h, const char* name, int count, V values) {
  PropertySet* p = PropertySet::fromHandle(h, "propSetN");
  return p ? p->suiteSetN(name, T, count, values) : kOfxStatErrBadHandle;
}
template <PropType T, class V>
OfxStatus propGet(OfxPropertySetHandle h, const char* name, int index, V value) {
  PropertySet* p = PropertySet::fromHandle(h, "propGet");
  return p ? p->suiteGet(name, T, index, value) : kOfxStatErrBadHandle;
}
template <PropType T, class V>
OfxStatus propGetN(OfxPropertySetHandle h, const char* name, int count, V values) {
  PropertySet* p = PropertySet::fromHandle(h, "propGetN");
  return p ? p->suiteGetN(name, T, count, values) : kOfxStatErrBadHandle;
}

// The entries fill the suite's fields by position: set, setN, get, getN, each for pointer, string,
// double and int, then reset and dimension. propGet and propGetN have the same signature for a
// given type, so a swap of those would compile and still be wrong.
const OfxPropertySuiteV1 kPropertySuite = {
    propSet<PropType::Pointer, void*>,
    propSet<PropType::String, const char*>,
    propSet<PropType::Double, double>,
    propSet<PropType::Int, int>,
    propSetN<PropType::Pointer, void* const*>,
    propSetN<PropType::String, const char* const*>,
    propSetN<PropType::Double, const double*>,
    propSetN<PropType::Int, const int*>,
    propGet<PropType::Pointer, void**>,
    propGet<PropType::String, char**>,
    propGet<PropType::Double, double*>,
    propGet<PropType::Int, int*>,
    propGetN<PropType::Pointer, void**>,
    propGetN<PropType::String, char**>,
    propGetN<PropType::Double, double*>,
    propGetN<PropType::Int, int*>,
    [](OfxPropertySetHandle h, const char* name) -> OfxStatus {
      PropertySet* p = PropertySet::fromHandle(h, "propReset");
      return p ? p->suiteReset(name) : kOfxStatErrBadHandle;
    },
    [](OfxPropertySetHandle h, const char* name, int* count) -> OfxStatus {
      PropertySet* p = PropertySet::fromHandle(h, "propGetDimension");
      return p ? p->suiteDimension(name, count) : kOfxStatErrBadHandle;
    },
};

// ---- image-effect suite ------------------------------------------------------------------------------------

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out) {
  EffectObject* e = effectOf(h, "getPropertySet");
  if (!e || !out) return kOfxStatErrBadHandle;
  *out = e->props->handle();
  return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out) {
  EffectObject* e = effectOf(h, "getParamSet");
  if (!e || !out) return kOfxStatErrBadHandle;
  *out = reinterpret_cast<OfxParamSetHandle>(&e->paramSet);
  return kOfxStatOK;
}

OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) {
  EffectObject* e = effectOf(h, "clipDefine");
  if (!e || !name) return kOfxStatErrBadHandle;
  // Only the Context object passes its clips on to the description from which instances are built,
  // so a definition on another kind of effect is refused and logged.
  if (e->kind != EffectKind::Context) {
    ErrorLog::record(std::string("clipDefine \"") + name + "\": only while describing a context");
    return kOfxStatErrBadHandle;
  }
  if (e->clip(name)) {
    ErrorLog::record(std::string("clipDefine: clip \"") + name + "\" defined twice");
    return kOfxStatErrExists;
  }
  auto c = std::make_unique<ClipObject>();
  c->name = name;
  c->owner = e;
  // Shared, not owned outright, because the ContextDescription keeps the same property set. What
  // the plug-in writes through the handle while describing is therefore visible there.
  c->props = std::make_shared<PropertySet>(std::string("clip descriptor ") + name);
  schema::clipDescriptor(*c->props);
  // Name and label start out equal. The plug-in can replace the label through the handle returned
  // below.
  c->props->setString(kOfxPropName, name);
  c->props->setString(kOfxPropLabel, name);
  if (out) *out = c->props->handle();
  // Moves only the pointer; the clip and the property handle already given out stay where they
  // are.
  e->clips.push_back(std::move(c));
  return kOfxStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  EffectObject* e = effectOf(h, "clipGetHandle");
  if (!e || !name || !clip) return kOfxStatErrBadHandle;
  if (e->kind != EffectKind::Instance) {
    ErrorLog::record(std::string("clipGetHandle \"") + name + "\": only on an instance");
    return kOfxStatErrBadHandle;
  }
  ClipObject* c = e->clip(name);
  // A name that was not defined, or a clip the host profile withholds, gives this status without a
  // log entry, since a plug-in may legitimately probe for an optional clip.
  if (!c) return kOfxStatErrUnknown;
  *clip = reinterpret_cast<OfxImageClipHandle>(c);
  if (props) *props = c->props->handle();
  return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* out) {
  ClipObject* c = clipOf(h, "clipGetPropertySet");
  if (!c || !out) return kOfxStatErrBadHandle;
  *out = c->props->handle();
  return kOfxStatOK;
}

// Copies the provider under the lock and calls it after the lock is released. The mutex is not
// recursive, so a provider that reads a value of the same instance would otherwise block itself,
// and a slow one would hold up other threads.
std::shared_ptr<HostImage> imageAt(ClipObject* c, double t) {
  ImageProvider provider;
  {
    std::lock_guard<std::mutex> l(c->owner->lock);
    provider = c->provider;
  }
  return provider ? provider(t) : nullptr;
}

OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime t, const OfxRectD*, OfxPropertySetHandle* out) {
  // A fetch goes through fixed stages: check the handle, settle the time, honour a refusal, ask
  // the provider, count the outcome, then build a property set and register it. The requested
  // region is ignored, and the whole image is always returned.
  ClipObject* c = clipOf(h, "clipGetImage");
  if (!c || !out) return kOfxStatErrBadHandle;
  if (c->owner->kind != EffectKind::Instance) {
    ErrorLog::record("clipGetImage: clip " + c->name + " is a descriptor");
    return kOfxStatErrBadHandle;
  }
  const HostProfile& profile = profileOf(c->owner);
  if (profile.currentFrameOnly) {
    std::lock_guard<std::mutex> l(c->owner->lock);
    // Replaced before the provider is asked, so the recorded fetch time and the unique identifier
    // also show the current time and not the one requested.
    t = c->owner->currentTime;  // whatever time was asked for
  }
  {
    std::lock_guard<std::mutex> l(c->owner->lock);
    // Tested before the provider runs, so a refused clip behaves the same whether or not it has
    // images.
    if (c->refusal != kOfxStatOK) return c->refusal;
  }
  std::shared_ptr<HostImage> img = imageAt(c, t);
  {
    std::lock_guard<std::mutex> l(c->owner->lock);
    if (!img) {
      ++c->counts.misses;
      return kOfxStatFailed;
    }
    ++c->counts.fetches;
    // Keeps the order of fetches, including repeats, so a test can see which frames were asked
    // for.
    c->counts.times.push_back(t);
  }
  auto f = std::make_unique<FetchedImage>();
  f->clip = c;
  f->image = img;
  f->thread = std::this_thread::get_id();
  PropertySet& p = f->props;
  // The schema declares the properties first, then the profile takes some away, and only then are
  // the values of this image filled in.
  schema::image(p);
  leaveOutProfileProperties(profile, p);
  p.setString(kOfxImageEffectPropPixelDepth, img->reportedDepth());
  p.setString(kOfxImageEffectPropComponents, img->componentsName());
  p.setString(kOfxImageEffectPropPreMultiplication, img->premultiplication);
  // Always 1, whatever scale the render request carries: the images are handed out at the size the
  // provider made them.
  p.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
  p.setDouble(kOfxImagePropPixelAspectRatio, img->pixelAspectRatio);
  OfxRectI b = img->bounds();
  if (profile.bottomUpImages && img->rowBytes() > 0 && img->height() > 0) {
    // The same memory seen from its last row: rows run downwards, the picture is upside down.
    p.setPointer(kOfxImagePropData, img->pixel(b.x1, b.y2 - 1));
    // With y bounds 0 to 3 and rows of 64 bytes, data points at memory row 2 and the step is -64.
    // The plug-in's y 0 is then row 2 and its y 2 is row 0, while the bounds stay unchanged.
    p.setInt(kOfxImagePropRowBytes, -img->rowBytes());
  } else {
    p.setPointer(kOfxImagePropData, img->data());
    p.setInt(kOfxImagePropRowBytes, img->rowBytes());
  }
  p.setInts(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
  p.setInts(kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
  p.setString(kOfxImagePropField, kOfxImageFieldNone);
  p.setString(kOfxImagePropUniqueIdentifier, c->name + "@" + std::to_string(t));
  *out = p.handle();
  std::lock_guard<std::mutex> l(imagesLock());
  // The map takes over the pointer while the object stays put, so the handle written above remains
  // right. From here on the image lives until the plug-in releases it or the action that fetched
  // it ends.
  images()[&f->props] = std::move(f);
  return kOfxStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle h) {
  std::unique_ptr<FetchedImage> f;
  {
    std::lock_guard<std::mutex> l(imagesLock());
    // The handle is used only as a lookup key and is not dereferenced before it is found. A second
    // release of the same image therefore ends in an error entry and not in a read of freed
    // memory.
    auto it = images().find(reinterpret_cast<const PropertySet*>(h));
    if (it == images().end()) {
      ErrorLog::record("clipReleaseImage: not an image the host handed out (or released twice)");
      return kOfxStatErrBadHandle;
    }
    // Taken out of the map under the lock but destroyed at the end of the function, after both
    // locks are gone, so freeing a large image does not hold up other threads.
    f = std::move(it->second);
    images().erase(it);
  }
  std::lock_guard<std::mutex> l(f->clip->owner->lock);
  ++f->clip->counts.releases;
  return kOfxStatOK;
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime t, OfxRectD* bounds) {
  ClipObject* c = clipOf(h, "clipGetRegionOfDefinition");
  if (!c || !bounds) return kOfxStatErrBadHandle;
  // Asks the provider for its image just to read the bounds; fetch and miss counts stay as they
  // are, since they describe clipGetImage alone.
  std::shared_ptr<HostImage> img = c->owner->kind == EffectKind::Instance ? imageAt(c, t) : nullptr;
  // No image is not an error here: the plug-in gets an empty rectangle with kOfxStatOK and can
  // tell from it that nothing is there.
  if (!img) {
    *bounds = {0, 0, 0, 0};
    return kOfxStatOK;
  }
  OfxRectI b = img->bounds();
  *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
  return kOfxStatOK;
}

int abortQuery(OfxImageEffectHandle h) {
  EffectObject* e = effectOf(h, "abort");
  // A bad handle is logged and answered with 0, so the plug-in carries on as if nobody had asked
  // it to stop.
  return e && e->abort.load() ? 1 : 0;
}

// Pixel memory a plug-in asks for through the image-effect suite. The bytes never move between
// lock and unlock, so locks is mere bookkeeping and does not prevent the memory from being freed.
struct ImageMemory {
  std::vector<uint8_t> bytes;
  int locks = 0;
};

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,
    getParamSet,
    clipDefine,
    clipGetHandle,
    clipGetPropertySet,
    clipGetImage,
    clipReleaseImage,
    clipGetRegionOfDefinition,
    abortQuery,
    [](OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* out) -> OfxStatus {
      if (!out) return kOfxStatErrBadHandle;
      try {
        auto* m = new ImageMemory;
        m->bytes.resize(n);
        *out = reinterpret_cast<OfxImageMemoryHandle>(m);
        return kOfxStatOK;
      } catch (...) {
        // Exceptions must not cross the C interface into the plug-in, so a failed allocation
        // becomes a status.
        return kOfxStatErrMemory;
      }
    },
    [](OfxImageMemoryHandle h) -> OfxStatus {
      delete reinterpret_cast<ImageMemory*>(h);
      return kOfxStatOK;
    },
    [](OfxImageMemoryHandle h, void** p) -> OfxStatus {
      auto* m = reinterpret_cast<ImageMemory*>(h);
      if (!m || !p) return kOfxStatErrBadHandle;
      ++m->locks;
      *p = m->bytes.data();
      return kOfxStatOK;
    },
    [](OfxImageMemoryHandle h) -> OfxStatus {
      auto* m = reinterpret_cast<ImageMemory*>(h);
      if (!m) return kOfxStatErrBadHandle;
      // Surplus unlocks are ignored, which keeps the count from going below zero.
      if (m->locks > 0) --m->locks;
      return kOfxStatOK;
    },
};

// ---- parameter suite ----------------------------------------------------------------------------------------

OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* out) {
  ParamSetObject* s = paramSetOf(h, "paramDefine");
  if (!s || !type || !name) return kOfxStatErrBadHandle;
  EffectObject* e = s->owner;
  // As with clips, parameters belong to a context's description. An instance gets its parameters
  // from there and cannot gain new ones.
  if (e->kind != EffectKind::Context) {
    ErrorLog::record(std::string("paramDefine \"") + name + "\": only while describing a context");
    return kOfxStatErrBadHandle;
  }
  if (e->param(name)) {
    ErrorLog::record(std::string("paramDefine: parameter \"") + name + "\" defined twice");
    return kOfxStatErrExists;
  }
  auto p = std::make_unique<ParamObject>();
  p->name = name;
  p->type = type;
  p->owner = e;
  p->props = std::make_shared<PropertySet>(std::string("parameter ") + name);
  // Fills in the properties that belong to the type and fails for a type the schema does not know.
  // The new object is then simply dropped: it has not joined the effect yet and no handle has been
  // given out.
  if (!schema::paramDescriptor(*p->props, type)) {
    ErrorLog::record(std::string("paramDefine \"") + name + "\": parameter type " + type + " not offered");
    return kOfxStatErrUnsupported;
  }
  p->props->setString(kOfxPropName, name);
  // The script name and the label follow the name until the plug-in sets others.
  p->props->setString(kOfxParamPropScriptName, name);
  p->props->setString(kOfxPropLabel, name);
  if (out) *out = p->props->handle();
  e->params.push_back(std::move(p));
  return kOfxStatOK;
}

OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
  ParamSetObject* s = paramSetOf(h, "paramGetHandle");
  if (!s || !name || !param) return kOfxStatErrBadHandle;
  // Works on descriptors as well as instances, unlike clipGetHandle. Reading a value through a
  // descriptor's handle is refused later, in instanceValueParam. A text parameter that the profile
  // never created ends in the unknown status below.
  ParamObject* p = s->owner->param(name);
  if (!p) return kOfxStatErrUnknown;
  *param = reinterpret_cast<OfxParamHandle>(p);
  if (props) *props = p->props->handle();
  return kOfxStatOK;
}

OfxStatus paramGetValueV(OfxParamHandle h, bool atTime, double t, va_list ap) {
  // Shared body of both getters; atTime tells whether t counts or the effect's current time is
  // used, and also picks the name for log entries.
  ParamObject* p = instanceValueParam(h, atTime ? "paramGetValueAtTime" : "paramGetValue");
  if (!p) return kOfxStatErrBadHandle;
  // Plays a host whose getters fail for certain kinds. It returns before the argument list is
  // touched, so the plug-in's variable keeps what it had.
  if (profileOf(p->owner).failingGetters.count(p->type)) return kOfxStatErrUnknown;
  ParamValue v;
  {
    std::lock_guard<std::mutex> l(p->owner->lock);
    // The value is copied under the lock and written to the plug-in's memory afterwards, so the
    // lock covers only the lookup.
    v = valueAt(*p, atTime ? t : p->owner->currentTime);
  }
  return writeValue(*p, v, ap);
}

OfxStatus paramGetValue(OfxParamHandle h, ...) {
  va_list ap;
  // A variadic function cannot pass its arguments on directly, so each entry point opens a va_list
  // and hands it to the V function. va_end must follow on every path, which is why the status is
  // kept in a local first.
  va_start(ap, h);
  OfxStatus st = paramGetValueV(h, false, 0, ap);
  va_end(ap);
  return st;
}
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
  va_list ap;
  va_start(ap, t);
  OfxStatus st = paramGetValueV(h, true, t, ap);
  va_end(ap);
  return st;
}
// One answer for suite calls this host declines. They still need an entry in the table, and the
// log shows that a plug-in tried them.
OfxStatus paramUnsupported(const char* call) {
  ErrorLog::record(std::string(call) + ": not offered by this host");
  return kOfxStatErrUnsupported;
}
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) { return paramUnsupported("paramGetDerivative"); }
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) { return paramUnsupported("paramGetIntegral"); }

OfxStatus paramSetValueV(OfxParamHandle h, bool atTime, double t, va_list ap) {
  ParamObject* p = instanceValueParam(h, atTime ? "paramSetValueAtTime" : "paramSetValue");
  if (!p) return kOfxStatErrBadHandle;
  // Read before the lock is taken. A null text is the one value refused; ranges are not checked
  // here.
  std::optional<ParamValue> v = readValue(*p, ap);
  if (!v) {
    ErrorLog::record("paramSetValue: null text for " + p->name);
    return kOfxStatErrValue;
  }
  std::lock_guard<std::mutex> l(p->owner->lock);
  // Three cases: an explicit time always writes a key; without a time, a parameter with keys gets
  // one at the current time; only a parameter without keys changes its constant. With a key at 0
  // and the current time 5, a plain set adds a key at 5 and leaves the one at 0.
  if (atTime) p->keys[t] = *v;
  else if (!p->keys.empty()) p->keys[p->owner->currentTime] = *v;
  else p->constant = *v;
  // Under the same lock as the change, so the order of edits matches the order in which the values
  // were written.
  recordEdit(*p, *v);
  return kOfxStatOK;
}
OfxStatus paramSetValue(OfxParamHandle h, ...) {
  va_list ap;
  va_start(ap, h);
  OfxStatus st = paramSetValueV(h, false, 0, ap);
  va_end(ap);
  return st;
}
OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
  va_list ap;
  va_start(ap, t);
  OfxStatus st = paramSetValueV(h, true, t, ap);
  va_end(ap);
  return st;
}

OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name) {
  ParamSetObject* s = paramSetOf(h, "paramEditBegin");
  if (!s) return kOfxStatErrBadHandle;
  EffectObject* e = s->owner;
  std::lock_guard<std::mutex> l(e->lock);
  // Undo blocks make sense only where values can change, so a descriptor is turned away.
  if (e->kind != EffectKind::Instance) {
    ErrorLog::record("paramEditBegin: only on an instance");
    return kOfxStatErrBadHandle;
  }
  // Blocks do not nest. A second begin fails and leaves the first one open under its own name, so
  // edits that follow still count towards the first.
  if (e->openBlock) {
    ErrorLog::record("paramEditBegin \"" + std::string(name ? name : "") + "\": undo block \"" + e->openBlock->name +
                     "\" is still open");
    return kOfxStatFailed;
  }
  e->openBlock = EditBlockRecord{name ? name : "", {}};
  return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle h) {
  ParamSetObject* s = paramSetOf(h, "paramEditEnd");
  if (!s) return kOfxStatErrBadHandle;
  EffectObject* e = s->owner;
  std::lock_guard<std::mutex> l(e->lock);
  // No check of the effect's kind is needed, because a block can only have been opened on an
  // instance.
  if (!e->openBlock) {
    ErrorLog::record("paramEditEnd: no undo block is open");
    return kOfxStatFailed;
  }
  e->blocks.push_back(std::move(*e->openBlock));
  e->openBlock.reset();
  return kOfxStatOK;
}

// Filled by position like the property suite, so the order of the entries is part of the
// interface.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,
    paramGetHandle,
    [](OfxParamSetHandle h, OfxPropertySetHandle* out) -> OfxStatus {
      ParamSetObject* s = paramSetOf(h, "paramSetGetPropertySet");
      if (!s || !out) return kOfxStatErrBadHandle;
      *out = s->props.handle();
      return kOfxStatOK;
    },
    [](OfxParamHandle h, OfxPropertySetHandle* out) -> OfxStatus {
      ParamObject* p = paramOf(h, "paramGetPropertySet");
      if (!p || !out) return kOfxStatErrBadHandle;
      *out = p->props->handle();
      return kOfxStatOK;
    },
    paramGetValue,
    paramGetValueAtTime,
    paramGetDerivative,
    paramGetIntegral,
    paramSetValue,
    paramSetValueAtTime,
    [](OfxParamHandle h, unsigned int* n) -> OfxStatus {
      ParamObject* p = paramOf(h, "paramGetNumKeys");
      if (!p || !n) return kOfxStatErrBadHandle;
      std::lock_guard<std::mutex> l(p->owner->lock);
      *n = static_cast<unsigned>(p->keys.size());
      return kOfxStatOK;
    },
    [](OfxParamHandle h, unsigned int nth, OfxTime* t) -> OfxStatus {
      ParamObject* p = paramOf(h, "paramGetKeyTime");
      if (!p || !t) return kOfxStatErrBadHandle;
      std::lock_guard<std::mutex> l(p->owner->lock);
      // Valid indexes run from 0 to the number of keys minus 1; they count keys by rising time.
      if (nth >= p->keys.size()) return kOfxStatErrBadIndex;
      *t = std::next(p->keys.begin(), nth)->first;
      return kOfxStatOK;
    },
    [](OfxParamHandle h, OfxTime t, int direction, int* index) -> OfxStatus {
      ParamObject* p = paramOf(h, "paramGetKeyIndex");
      if (!p || !index) return kOfxStatErrBadHandle;
      std::lock_guard<std::mutex> l(p->owner->lock);
      // Walks the keys by rising time with k as their index. With keys at 0, 10 and 20 and t = 10,
      // direction 0 gives 1, a positive direction gives 2 and a negative one gives 0.
      int k = 0;
      for (const auto& kv : p->keys) {
        if ((direction == 0 && kv.first == t) || (direction > 0 && kv.first > t)) {
          *index = k;
          return kOfxStatOK;
        }
        // Searching backwards cannot stop at the first hit: each earlier key overwrites the index,
        // and the last one before t remains.
        if (direction < 0 && kv.first < t) *index = k;
        ++k;
      }
      // A backward search succeeded if even the first key lies before t. In the other directions a
      // hit has already returned, so reaching this point means failure.
      return direction < 0 && !p->keys.empty() && p->keys.begin()->first < t ? kOfxStatOK : kOfxStatFailed;
    },
    [](OfxParamHandle h, OfxTime t) -> OfxStatus {
      ParamObject* p = paramOf(h, "paramDeleteKey");
      if (!p) return kOfxStatErrBadHandle;
      std::lock_guard<std::mutex> l(p->owner->lock);
      // The time must equal the key's time exactly; a key that is merely close is not removed.
      return p->keys.erase(t) ? kOfxStatOK : kOfxStatErrBadIndex;
    },
    [](OfxParamHandle h) -> OfxStatus {
      ParamObject* p = paramOf(h, "paramDeleteAllKeys");
      if (!p) return kOfxStatErrBadHandle;
      std::lock_guard<std::mutex> l(p->owner->lock);
      // The parameter goes back to its constant, which the keys had only hidden.
      p->keys.clear();
      return kOfxStatOK;
    },
    [](OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) -> OfxStatus {
      return paramUnsupported("paramCopy");
    },
    paramEditBegin,
    paramEditEnd,
};

// ---- memory, multi-thread and message suites -------------------------------------------------------------------

const OfxMemorySuiteV1 kMemorySuite = {
    [](void*, size_t n, void** out) -> OfxStatus {
      if (!out) return kOfxStatErrBadHandle;
      // Room for a header that stores the size, needed later to lower the count. The header takes
      // a full max_align_t so that the address behind it is aligned as strictly as malloc's own.
      auto* block = static_cast<size_t*>(std::malloc(n + sizeof(std::max_align_t)));
      if (!block) return kOfxStatErrMemory;
      *block = n;
      // Counts the bytes requested, without the header: after a request for 100 bytes
      // outstandingMemory is 100 higher.
      memoryOut() += static_cast<long long>(n);
      *out = reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
      return kOfxStatOK;
    },
    [](void* p) -> OfxStatus {
      if (!p) return kOfxStatOK;
      // Steps back over the header to the start of the block, the only address that free accepts.
      // The pointer must therefore come from the allocation function above.
      auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
      memoryOut() -= static_cast<long long>(*block);
      std::free(block);
      return kOfxStatOK;
    },
};

// The index that the thread suite reports. It is 0 on threads the suite did not start, including
// the host's own.
thread_local unsigned tlsThreadIndex = 0;
// Marks threads started by the multi-thread suite. Both variables end with their thread, so
// nothing has to be reset after a run.
thread_local bool tlsSpawned = false;

// Recursive, so one thread may lock it several times, and creation with a lock count above 1 does
// not block itself.
struct HostMutex {
  std::recursive_mutex m;
};

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    [](OfxThreadFunctionV1 fn, unsigned n, void* arg) -> OfxStatus {
      if (!fn) return kOfxStatFailed;
      // A function that already runs on a suite thread cannot start more of them; it gets a status
      // instead.
      if (tlsSpawned) return kOfxStatErrExists;
      if (n == 0) n = 1;
      std::vector<std::thread> threads;
      // Even a single call runs on a new thread and not on the caller's. The lambda copies i, so
      // each thread keeps its own index while the loop moves on.
      for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([=] {
          tlsThreadIndex = i;
          tlsSpawned = true;
          fn(i, n, arg);
        });
      // All threads end before the call returns, so arg may point to something on the caller's
      // stack.
      for (auto& t : threads) t.join();
      return kOfxStatOK;
    },
    [](unsigned* n) -> OfxStatus {
      if (!n) return kOfxStatErrBadHandle;
      *n = std::max(1u, std::thread::hardware_concurrency());
      return kOfxStatOK;
    },
    [](unsigned* i) -> OfxStatus {
      if (!i) return kOfxStatErrBadHandle;
      *i = tlsThreadIndex;
      return kOfxStatOK;
    },
    []() -> int { return tlsSpawned ? 1 : 0; },
    [](OfxMutexHandle* out, int lockCount) -> OfxStatus {
      if (!out) return kOfxStatErrBadHandle;
      auto* m = new HostMutex;
      // The creating thread owns the locks taken here and must undo each of them. A count of 0 or
      // less gives an unlocked mutex.
      for (int i = 0; i < lockCount; ++i) m->m.lock();
      *out = reinterpret_cast<OfxMutexHandle>(m);
      return kOfxStatOK;
    },
    [](const OfxMutexHandle h) -> OfxStatus {
      delete reinterpret_cast<HostMutex*>(h);
      return kOfxStatOK;
    },
    [](const OfxMutexHandle h) -> OfxStatus {
      if (!h) return kOfxStatErrBadHandle;
      reinterpret_cast<HostMutex*>(h)->m.lock();
      return kOfxStatOK;
    },
    [](const OfxMutexHandle h) -> OfxStatus {
      if (!h) return kOfxStatErrBadHandle;
      reinterpret_cast<HostMutex*>(h)->m.unlock();
      return kOfxStatOK;
    },
    [](const OfxMutexHandle h) -> OfxStatus {
      if (!h) return kOfxStatErrBadHandle;
      return reinterpret_cast<HostMutex*>(h)->m.try_lock() ? kOfxStatOK : kOfxStatFailed;
    },
};

OfxStatus messageFn(void*, const char* type, const char* id, const char* format, ...) {
  // Longer messages are cut to 2047 characters plus the terminator, because vsnprintf never writes
  // past the size it is given.
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  if (format) std::vsnprintf(buf, sizeof buf, format, ap);
  else buf[0] = 0;
  va_end(ap);
  std::lock_guard<std::mutex> l(messageLock());
  // Goes into one log for the whole process, shared by all hosts. A missing type or id is kept as
  // empty text, as is a missing format.
  messageLog().push_back({type ? type : "", id ? id : "", buf});
  // Nobody is there to answer, so a question is always answered with yes; other types get a plain
  // OK.
  return type && std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyYes : kOfxStatOK;
}
const OfxMessageSuiteV1 kMessageSuite = {messageFn};

OfxStatus setPersistentMessageFn(void* handle, const char* type, const char* id, const char* format, ...) {
  EffectObject* e = effectOf(static_cast<OfxImageEffectHandle>(handle), "setPersistentMessage");
  if (!e) return kOfxStatErrBadHandle;
  if (e->kind != EffectKind::Instance) {
    ErrorLog::record("setPersistentMessage: only on an instance");
    return kOfxStatErrBadHandle;
  }
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  if (format) std::vsnprintf(buf, sizeof buf, format, ap);
  else buf[0] = 0;
  va_end(ap);
  std::lock_guard<std::mutex> l(e->lock);
  // Replaces the previous message, as an instance shows at most one. It is kept on the instance
  // and does not enter the shared message log.
  e->persistent = {type ? type : "", id ? id : "", buf};
  return kOfxStatOK;
}
OfxStatus clearPersistentMessageFn(void* handle) {
  EffectObject* e = effectOf(static_cast<OfxImageEffectHandle>(handle), "clearPersistentMessage");
  if (!e) return kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> l(e->lock);
  // Back to the empty text that stands for no message.
  e->persistent = Message{};
  return kOfxStatOK;
}
// The first entry is the same function as in version 1, so ordinary messages end up in the same
// log whichever version a plug-in fetched.
const OfxMessageSuiteV2 kMessageSuiteV2 = {messageFn, setPersistentMessageFn, clearPersistentMessageFn};

std::mutex& hostsLock() {
  static std::mutex m;
  return m;
}
// Finds the Host object from the property handle, the only thing a plug-in passes when it asks for
// a suite. Entries exist from the end of Host's constructor to the start of its destructor.
std::map<OfxPropertySetHandle, Host*>& hostsByProps() {
  static std::map<OfxPropertySetHandle, Host*> m;
  return m;
}

const void* hostFetchSuite(OfxPropertySetHandle hostProps, const char* name, int version) {
  // Only version 2 of the message suite depends on the host, since its profile may withhold it. An
  // unknown host handle gives null here, while the other suites are the same for everyone.
  if (name && version == 2 && std::strcmp(name, kOfxMessageSuite) == 0) {
    Host* h = hostOfProperties(hostProps);
    return h && h->options().profile.persistentMessages ? &kMessageSuiteV2 : nullptr;
  }
  return fetchSuite(name, version);
}

// ---- actions ------------------------------------------------------------------------------------------------------

// Calls an action on an instance and checks what must hold when it returns.
OfxStatus instanceAction(Plugin& plugin, EffectObject* e, const char* action, PropertySet* in, PropertySet* out) {
  // Every action on an instance passes through here, so a plug-in that forgets to close a block or
  // release an image is reported with the name of the action that caused it.
  OfxStatus st = plugin.callAction(action, e, in ? in->handle() : nullptr, out ? out->handle() : nullptr);
  {
    std::lock_guard<std::mutex> l(e->lock);
    if (e->openBlock) {
      ErrorLog::record(std::string(action) + " of " + plugin.id() + " left undo block \"" + e->openBlock->name +
                       "\" open");
      // The open block is closed for the plug-in once the error is logged. Otherwise the next
      // paramEditBegin would fail for a mistake made in an earlier action.
      e->blocks.push_back(std::move(*e->openBlock));
      e->openBlock.reset();
    }
  }
  // Runs after the effect's lock is released, since this takes the lock of the image table.
  if (int n = takeOutstandingImages(e))
    ErrorLog::record(std::string(action) + " of " + plugin.id() + " did not release " + std::to_string(n) +
                     " image(s)");
  return st;
}

}  // namespace

Host* hostOfProperties(OfxPropertySetHandle hostProps) {
  // Null for a handle that belongs to no living host, including one whose destruction has begun.
  std::lock_guard<std::mutex> l(hostsLock());
  auto it = hostsByProps().find(hostProps);
  return it == hostsByProps().end() ? nullptr : it->second;
}

const void* fetchSuite(const char* name, int version) {
  // Every suite here exists as version 1 only. The second version of the message suite is answered
  // in hostFetchSuite, where the host is known.
  if (!name || version != 1) return nullptr;
  std::string n = name;
  if (n == kOfxPropertySuite) return &kPropertySuite;
  if (n == kOfxImageEffectSuite) return &kImageEffectSuite;
  if (n == kOfxParameterSuite) return &kParameterSuite;
  if (n == kOfxMemorySuite) return &kMemorySuite;
  if (n == kOfxMultiThreadSuite) return &kMultiThreadSuite;
  if (n == kOfxMessageSuite) return &kMessageSuite;
  return nullptr;
}

// ---- descriptions ---------------------------------------------------------------------------------------------------

const ClipDescription* ContextDescription::clip(const std::string& name) const {
  for (const auto& c : clips)
    if (c.name == name) return &c;
  return nullptr;
}
const ParamDescription* ContextDescription::param(const std::string& name) const {
  for (const auto& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

// ---- plug-ins ---------------------------------------------------------------------------------------------------------

Plugin::Plugin(Bundle& bundle, OfxPlugin* plugin) : bundle_(bundle), plugin_(plugin) {
  // The plug-in's C strings may be null and are copied as text, so later comparisons and log
  // entries need no null test.
  id_ = plugin->pluginIdentifier ? plugin->pluginIdentifier : "";
  api_ = plugin->pluginApi ? plugin->pluginApi : "";
  apiVersion_ = plugin->apiVersion;
  major_ = plugin->pluginVersionMajor;
  minor_ = plugin->pluginVersionMinor;
  // Only prepares the descriptor; the constructor makes no call into the plug-in. Load and
  // describe follow in Bundle's constructor, after setHost.
  descriptor_ = std::make_unique<EffectObject>(EffectKind::Describe);
  descriptor_->plugin = this;
  descriptor_->props = std::make_shared<PropertySet>("descriptor of " + id_);
  schema::effectDescriptor(*descriptor_->props, bundle.host().options().gpuProperties);
  descriptor_->props->setString(kOfxPluginPropFilePath, bundle.folder());
}

// Defined here, where EffectObject is a complete type, which the unique_ptr members need in order
// to delete it.
Plugin::~Plugin() = default;

const PropertySet& Plugin::description() const { return *descriptor_->props; }

OfxStatus Plugin::callAction(const char* action, const void* handle, OfxPropertySetHandle in,
                             OfxPropertySetHandle out) {
  // A plug-in without an entry point fails each action with a fatal status, so it never counts as
  // loaded.
  if (!plugin_->mainEntry) {
    ErrorLog::record(id_ + ": no main entry");
    return kOfxStatErrFatal;
  }
  return plugin_->mainEntry(action, handle, in, out);
}

OfxStatus Plugin::describeInContext(const std::string& context) {
  // Held across the plug-in call, so two threads cannot describe the same context at once. The
  // mutex is not recursive: nothing the plug-in triggers during this action may come back to this
  // function or to contextDescription.
  std::lock_guard<std::mutex> l(lock_);
  auto done = contextStatus_.find(context);
  // The first answer is final, failures included. The plug-in is asked once per context, however
  // many instances are made.
  if (done != contextStatus_.end()) return done->second;
  auto e = std::make_unique<EffectObject>(EffectKind::Context);
  e->plugin = this;
  // Starts from a copy of the general description, so that what one context changes does not show
  // in another.
  e->props = std::make_shared<PropertySet>(*descriptor_->props);
  e->props->setKind("descriptor of " + id_ + " in " + context);
  PropertySet in("describe-in-context arguments");
  schema::describeInContextArgs(in);
  in.setString(kOfxImageEffectPropContext, context);
  OfxStatus st = callAction(kOfxImageEffectActionDescribeInContext, e.get(), in.handle(), nullptr);
  contextStatus_[context] = st;
  // ReplyDefault means the plug-in had nothing to say, which counts as success. After any other
  // status no description is stored and contextDescription returns null.
  if (st == kOfxStatOK || st == kOfxStatReplyDefault) {
    ContextDescription d;
    d.context = context;
    d.effect = e->props;
    // The description shares the property sets with the descriptor object; nothing is copied.
    for (const auto& c : e->clips) d.clips.push_back({c->name, c->props});
    for (const auto& p : e->params) d.params.push_back({p->name, p->type, p->props});
    contexts_[context] = std::move(d);
  }
  // Kept even when the action failed, so handles the plug-in got during the call remain valid for
  // the plug-in's lifetime.
  contextDescriptors_[context] = std::move(e);
  return st;
}

const ContextDescription* Plugin::contextDescription(const std::string& context) const {
  std::lock_guard<std::mutex> l(lock_);
  auto it = contexts_.find(context);
  return it == contexts_.end() ? nullptr : &it->second;
}

std::unique_ptr<Instance> Plugin::createInstance(const std::string& context, OfxStatus* status) {
  // Describing comes first, since the instance's clips and parameters are built from its result.
  // If the context was described before, this returns the remembered status.
  OfxStatus st = describeInContext(context);
  if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
    if (status) *status = st;
    return nullptr;
  }
  const ContextDescription* d = contextDescription(context);
  const HostProfile& profile = bundle_.host().options().profile;
  std::unique_ptr<Instance> inst(new Instance(*this, context));
  EffectObject* e = inst->effect_.get();
  if (!profile.effectFrameRate) e->props->leaveOut(kOfxImageEffectPropFrameRate);
  leaveOutProfileProperties(profile, *e->props);
  for (const auto& c : d->clips) {
    // Plays a host that does not offer this clip: it remains in the description, yet clipGetHandle
    // will not find it.
    if (profile.missingClips.count(c.name)) continue;
    auto clip = std::make_unique<ClipObject>();
    clip->name = c.name;
    clip->owner = e;
    // Each instance owns copies of the described properties, so connecting an image to one
    // instance leaves the others untouched.
    clip->props = std::make_shared<PropertySet>(*c.props);
    clip->props->setKind("clip " + c.name);
    schema::clipInstance(*clip->props);
    if (!profile.clipFrameRate) clip->props->leaveOut(kOfxImageEffectPropFrameRate);
    leaveOutProfileProperties(profile, *clip->props);
    e->clips.push_back(std::move(clip));
  }
  for (const auto& p : d->params) {
    if (!profile.stringParams && p.type == kOfxParamTypeString) continue;  // described, never created
    auto param = std::make_unique<ParamObject>();
    param->name = p.name;
    param->type = p.type;
    param->owner = e;
    param->props = std::make_shared<PropertySet>(*p.props);
    param->props->setKind("parameter instance " + p.name);
    param->props->setString(kOfxPropType, kOfxTypeParameterInstance);
    // Read from the instance's own properties, hence after the copy. The parameter starts without
    // keys, so this is its value at every time.
    param->constant = defaultValue(*param);
    e->params.push_back(std::move(param));
  }
  // The plug-in sees the instance only now, with all clips and parameters in place, because it
  // usually fetches their handles during this action.
  st = instanceAction(*this, e, kOfxActionCreateInstance, nullptr, nullptr);
  if (status) *status = st;
  if (st != kOfxStatOK && st != kOfxStatReplyDefault) return nullptr;
  // Set only after success. If the action fails, the destructor finds it false and sends no
  // destroy action for something the plug-in never made.
  inst->created_ = true;
  // Paired with the decrement in the destructor. Bundle::unload refuses to close the library while
  // this count is above zero.
  ++liveInstances_;
  return inst;
}

// ---- instances ---------------------------------------------------------------------------------------------------------

Instance::Instance(Plugin& plugin, std::string context) : plugin_(plugin), context_(std::move(context)) {
  // Builds just the effect object; clips, parameters and the create action are added by
  // createInstance.
  effect_ = std::make_unique<EffectObject>(EffectKind::Instance);
  effect_->plugin = &plugin;
  effect_->props = std::make_shared<PropertySet>("instance of " + plugin.id());
  schema::effectInstance(*effect_->props);
  effect_->props->setString(kOfxImageEffectPropContext, context_);
}

Instance::~Instance() {
  if (!created_) return;
  // The plug-in must still be loaded here, and the effect with its clips and parameters is still
  // whole, so the plug-in can use its handles one last time.
  instanceAction(plugin_, effect_.get(), kOfxActionDestroyInstance, nullptr, nullptr);
  --plugin_.liveInstances_;
}

PropertySet& Instance::properties() { return *effect_->props; }

namespace {
// The lookup for the host's own side. A wrong name throws HostError, whereas the suites answer
// plug-ins with a status.
ParamObject& paramNamed(EffectObject& e, const std::string& name) {
  ParamObject* p = e.param(name);
  if (!p) throw HostError("no parameter " + name);
  if (!schema::isValueParam(p->type)) throw HostError("parameter " + name + " has no value");
  return *p;
}
ClipObject& clipNamed(EffectObject& e, const std::string& name) {
  ClipObject* c = e.clip(name);
  if (!c) throw HostError("no clip " + name);
  return *c;
}
}  // namespace

void Instance::setValue(const std::string& param, const ParamValue& v) {
  ParamObject& p = paramNamed(*effect_, param);
  // Checked before anything changes, so a refused value leaves the keys and the constant as they
  // were.
  ParamValue checked = checkedValue(p, v);
  std::lock_guard<std::mutex> l(effect_->lock);
  // A plain set ends the animation: from now on the value is the same at all times. Changes made
  // from the host's side do not appear in pluginEdits.
  p.keys.clear();
  p.constant = checked;
}

void Instance::setValueAtTime(const std::string& param, double time, const ParamValue& v) {
  ParamObject& p = paramNamed(*effect_, param);
  ParamValue checked = checkedValue(p, v);
  std::lock_guard<std::mutex> l(effect_->lock);
  // Adds a key or replaces the one at exactly this time. Once a key exists the constant no longer
  // counts.
  p.keys[time] = checked;
}

ParamValue Instance::value(const std::string& param, double time) const {
  ParamObject& p = paramNamed(*effect_, param);
  std::lock_guard<std::mutex> l(effect_->lock);
  return valueAt(p, time);
}

// A text parameter gives 0 here, while text() throws for a parameter that is not a text.
double Instance::number(const std::string& param, double time) const { return asDouble(value(param, time)); }

std::string Instance::text(const std::string& param, double time) const {
  ParamValue v = value(param, time);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  throw HostError("parameter " + param + " is not a text");
}

OfxStatus Instance::notifyChanged(const std::string& param, const std::string& reason, double time) {
  if (!effect_->param(param)) throw HostError("no parameter " + param);
  // Plays a host that never reports changes. The answer is the one a plug-in gives when it ignores
  // the action.
  if (!plugin_.bundle().host().options().profile.instanceChanged) return kOfxStatReplyDefault;  // never told
  PropertySet reasonArgs("begin/end instance-changed arguments");
  schema::changeReasonArgs(reasonArgs);
  reasonArgs.setString(kOfxPropChangeReason, reason);
  // The change is framed by a begin and an end action that share one set of arguments. Their own
  // statuses are dropped, and the end is sent whatever the middle one returned.
  instanceAction(plugin_, effect_.get(), kOfxActionBeginInstanceChanged, &reasonArgs, nullptr);
  PropertySet in("instance-changed arguments");
  schema::instanceChangedArgs(in);
  leaveOutProfileProperties(plugin_.bundle().host().options().profile, in);
  in.setString(kOfxPropType, kOfxTypeParameter);
  in.setString(kOfxPropName, param);
  in.setString(kOfxPropChangeReason, reason);
  in.setDouble(kOfxPropTime, time);
  in.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
  OfxStatus st = instanceAction(plugin_, effect_.get(), kOfxActionInstanceChanged, &in, nullptr);
  instanceAction(plugin_, effect_.get(), kOfxActionEndInstanceChanged, &reasonArgs, nullptr);
  return st;
}

OfxStatus Instance::userEdit(const std::string& param, const ParamValue& v, double time) {
  ParamObject* p = effect_->param(param);
  if (!p) throw HostError("no parameter " + param);
  // A parameter without a value, such as a button, has nothing to store, so the user's edit is the
  // notification alone.
  if (schema::isValueParam(p->type)) setValue(param, v);
  return notifyChanged(param, kOfxChangeUserEdited, time);
}

std::vector<EditBlockRecord> Instance::editBlocks() const {
  std::lock_guard<std::mutex> l(effect_->lock);
  // Returned as a copy made under the lock, so the caller can go through it while the plug-in adds
  // more. A block still open is not included.
  return effect_->blocks;
}
std::vector<PluginEdit> Instance::pluginEdits() const {
  std::lock_guard<std::mutex> l(effect_->lock);
  return effect_->edits;
}
bool Instance::editBlockOpen() const {
  std::lock_guard<std::mutex> l(effect_->lock);
  return effect_->openBlock.has_value();
}

void Instance::setClipImages(const std::string& clip, ImageProvider provider) {
  ClipObject& c = clipNamed(*effect_, clip);
  std::lock_guard<std::mutex> l(effect_->lock);
  // An empty provider disconnects the clip. The connected property changes with it under the same
  // lock, and images already fetched stay valid through their own reference.
  c.provider = std::move(provider);
  c.props->setInt(kOfxImageClipPropConnected, c.provider ? 1 : 0);
}

void Instance::setClipImage(const std::string& clip, std::shared_ptr<HostImage> image) {
  ClipObject& c = clipNamed(*effect_, clip);
  // The clip's depth and components are taken from the image, so a plug-in can learn them before
  // it fetches anything. Without an image these properties keep their former values, and only the
  // connected flag drops.
  if (image) {
    c.props->setString(kOfxImageEffectPropPixelDepth, image->reportedDepth());
    c.props->setString(kOfxImageEffectPropComponents, image->componentsName());
    c.props->setString(kOfxImageClipPropUnmappedPixelDepth, image->reportedDepth());
    c.props->setString(kOfxImageClipPropUnmappedComponents, image->componentsName());
  }
  // The lambda holds a reference to the image and returns it for every time, so a single still
  // serves as an endless clip.
  setClipImages(clip, image ? ImageProvider([image](double) { return image; }) : ImageProvider());
}

void Instance::disconnectClip(const std::string& clip) { setClipImages(clip, nullptr); }

void Instance::refuseImages(const std::string& clip, OfxStatus status) {
  ClipObject& c = clipNamed(*effect_, clip);
  std::lock_guard<std::mutex> l(effect_->lock);
  // Stays in force until another status is set; kOfxStatOK lifts it.
  c.refusal = status;
}

ClipCounts Instance::clipCounts(const std::string& clip) const {
  ClipObject& c = clipNamed(*effect_, clip);
  std::lock_guard<std::mutex> l(effect_->lock);
  return c.counts;
}

void Instance::setFrameRate(double fps) {
  // Written only where the property exists, because a host profile may have left the frame rate
  // out of the effect, of the clips or of both.
  if (effect_->props->has(kOfxImageEffectPropFrameRate)) effect_->props->setDouble(kOfxImageEffectPropFrameRate, fps);
  for (auto& c : effect_->clips)
    if (c->props->has(kOfxImageEffectPropFrameRate)) c->props->setDouble(kOfxImageEffectPropFrameRate, fps);
}

Message Instance::persistentMessage() const {
  std::lock_guard<std::mutex> l(effect_->lock);
  return effect_->persistent;
}

void Instance::setAbort(bool abort) { effect_->abort = abort; }

OfxStatus Instance::render(const RenderRequest& rq) {
  PropertySet in("render arguments");
  bool gpu = plugin_.bundle().host().options().gpuProperties;
  // The arguments are declared anew for each render. The GPU entries exist only when the host
  // offers them, which is why they are filled in under the same condition further down.
  schema::renderArgs(in, gpu);
  leaveOutProfileProperties(plugin_.bundle().host().options().profile, in);
  in.setDouble(kOfxPropTime, rq.time);
  in.setString(kOfxImageEffectPropFieldToRender, rq.field);
  in.setInts(kOfxImageEffectPropRenderWindow, {rq.window.x1, rq.window.y1, rq.window.x2, rq.window.y2});
  in.setDoubles(kOfxImageEffectPropRenderScale, {rq.renderScale.x, rq.renderScale.y});
  in.setInt(kOfxImageEffectPropSequentialRenderStatus, rq.sequential ? 1 : 0);
  in.setInt(kOfxImageEffectPropInteractiveRenderStatus, rq.interactive ? 1 : 0);
  in.setInt(kOfxImageEffectPropRenderQualityDraft, rq.draft ? 1 : 0);
  if (gpu) {
    in.setInt(kOfxImageEffectPropCudaEnabled, rq.cudaEnabled ? 1 : 0);
    in.setPointer(kOfxImageEffectPropCudaStream, rq.cudaStream);
    in.setInt(kOfxImageEffectPropMetalEnabled, rq.metalEnabled ? 1 : 0);
    in.setPointer(kOfxImageEffectPropMetalCommandQueue, rq.metalCommandQueue);
  }
  {
    std::lock_guard<std::mutex> l(effect_->lock);
    // Must be set before the action, as the plug-in's reads without a time use it. It keeps this
    // value after the render, until the next one.
    effect_->currentTime = rq.time;
  }
  return instanceAction(plugin_, effect_.get(), kOfxImageEffectActionRender, &in, nullptr);
}

FramesNeededResult Instance::framesNeeded(double time) {
  PropertySet in("frames-needed arguments");
  schema::framesNeededArgs(in);
  in.setDouble(kOfxPropTime, time);
  PropertySet out("frames-needed results");
  std::vector<std::string> inputs;
  for (const auto& c : effect_->clips) {
    // The output is produced, not read, so no range is declared for it.
    if (c->name == kOfxImageEffectOutputClipName) continue;
    std::string prop = SFX_OFX_FRAME_RANGE_PREFIX + c->name;
    out.declare(prop, PropType::Double, 2, true);
    // Preset to the requested frame alone. A plug-in that does not answer the action therefore
    // needs just that frame from each input.
    out.setDoubles(prop, {time, time});
    inputs.push_back(c->name);
  }
  FramesNeededResult r;
  r.status = instanceAction(plugin_, effect_.get(), kOfxImageEffectActionGetFramesNeeded, &in, &out);
  for (const auto& name : inputs) {
    std::vector<double> v = out.doubles(SFX_OFX_FRAME_RANGE_PREFIX + name);
    if (v.size() % 2) ErrorLog::record("frames needed of " + name + ": odd number of values");
    // Values count in pairs of first and last frame: 10, 10, 12, 14 means frame 10 alone and
    // frames 12 to 14. A value left over at the end is logged and ignored.
    for (size_t k = 0; k + 1 < v.size(); k += 2) r.ranges[name].push_back({v[k], v[k + 1]});
  }
  return r;
}

OfxStatus Instance::purgeCaches() {
  return instanceAction(plugin_, effect_.get(), kOfxActionPurgeCaches, nullptr, nullptr);
}

// ---- bundles -------------------------------------------------------------------------------------------------------

namespace {
// Turns what the caller names into the file to load. A folder whose name ends in the bundle suffix
// leads to the binary inside it, so Foo.ofx.bundle gives Foo.ofx below Contents and the platform's
// folder. Any other path is taken as the binary itself.
std::string binaryOfBundle(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == sfx::os::kPathSeparator)) f.pop_back();
  const std::string suffix = ".ofx.bundle";
  // The name must be longer than the suffix, otherwise no base name would remain for the binary.
  if (f.size() <= suffix.size() || f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0) return f;
  size_t slash = f.find_last_of(std::string("/") + sfx::os::kPathSeparator);
  std::string base = f.substr(slash == std::string::npos ? 0 : slash + 1);
  base = base.substr(0, base.size() - suffix.size());
  return f + "/Contents/" + sfx::os::bundleBinaryFolder() + "/" + base + ".ofx";
}
}  // namespace

// Loads the library, finds its two entry functions, wraps each plug-in and then loads and
// describes them. Trouble with the library throws, while trouble with one plug-in is only logged
// or kept in its status, so the others remain usable.
Bundle::Bundle(Host& host, std::string folder) : host_(host), folder_(std::move(folder)) {
  binary_ = binaryOfBundle(folder_);
  library_ = sfx::os::loadLibrary(binary_);
  if (!library_) {
    const std::string err = sfx::os::loadError();
    throw HostError("cannot load bundle binary " + binary_ + ": " + (err.empty() ? "unknown error" : err));
  }
  auto count = reinterpret_cast<OfxGetNumberOfPluginsFn>(sfx::os::findSymbol(library_, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<OfxGetPluginFn>(sfx::os::findSymbol(library_, "OfxGetPlugin"));
  if (!count || !get) {
    // A constructor that throws gets no destructor call, so the library has to be closed here.
    sfx::os::closeLibrary(library_);
    library_ = nullptr;
    throw HostError(binary_ + " lacks OfxGetNumberOfPlugins or OfxGetPlugin");
  }
  reportedCount_ = count();
  for (int i = 0; i < reportedCount_; ++i) {
    OfxPlugin* p = get(i);
    if (!p) {
      ErrorLog::record(binary_ + ": OfxGetPlugin(" + std::to_string(i) + ") gave null");
      // A null entry is skipped, so there may be fewer plug-ins than reportedCount_ says.
      continue;
    }
    plugins_.push_back(std::unique_ptr<Plugin>(new Plugin(*this, p)));
  }
  for (auto& p : plugins_) {
    if (p->api_ != kOfxImageEffectPluginApi || p->apiVersion_ != kOfxImageEffectPluginApiVersion) {
      ErrorLog::record(p->id_ + ": API " + p->api_ + " version " + std::to_string(p->apiVersion_) + " not offered");
      // The plug-in stays in the list so it can be looked up, but none of its actions is called.
      continue;
    }
    // The order is fixed: the plug-in needs the host before it is loaded, as it fetches its suites
    // from there, and it must be loaded before it is described.
    if (p->plugin_->setHost) p->plugin_->setHost(host_.ofxHost());
    p->loadStatus_ = p->callAction(kOfxActionLoad, nullptr, nullptr, nullptr);
    // Both good answers become kOfxStatOK, so unload can tell with a single comparison which
    // plug-ins were loaded.
    if (p->loadStatus_ == kOfxStatReplyDefault) p->loadStatus_ = kOfxStatOK;
    if (p->loadStatus_ != kOfxStatOK) continue;
    p->describeStatus_ = p->callAction(kOfxActionDescribe, p->descriptor_.get(), nullptr, nullptr);
    if (p->describeStatus_ == kOfxStatReplyDefault) p->describeStatus_ = kOfxStatOK;
  }
}

Bundle::~Bundle() { unload(); }

Plugin* Bundle::findPlugin(const std::string& id) {
  for (auto& p : plugins_)
    if (p->id() == id) return p.get();
  return nullptr;
}

void Bundle::unload() {
  // Makes a repeated call harmless: the host's destructor unloads the bundle, and the bundle's own
  // destructor comes here again.
  if (!library_) return;
  for (auto& p : plugins_)
    if (p->liveInstances() > 0) {
      // One live instance keeps the whole bundle loaded, since destroying it later still calls
      // into the library. The check covers all plug-ins before the first unload action is sent.
      ErrorLog::record(p->id() + ": unload with " + std::to_string(p->liveInstances()) + " live instance(s)");
      return;
    }
  for (auto& p : plugins_)
    if (p->loadStatus_ == kOfxStatOK) p->callAction(kOfxActionUnload, nullptr, nullptr, nullptr);
  // Comes after every unload action, because their code lies in this library.
  sfx::os::closeLibrary(library_);
  library_ = nullptr;
}

// ---- the host ----------------------------------------------------------------------------------------------------------

Host::Host(HostOptions options) : options_(std::move(options)), props_(std::make_unique<PropertySet>("host")) {
  // GPU properties are offered only if both the option and the profile allow them. The result is
  // written back to both, so later code can read either one.
  options_.gpuProperties = options_.gpuProperties && options_.profile.gpuProperties;
  options_.profile.gpuProperties = options_.gpuProperties;
  schema::host(*props_, options_.gpuProperties);
  ofxHost_.host = props_->handle();
  ofxHost_.fetchSuite = hostFetchSuite;
  std::lock_guard<std::mutex> l(hostsLock());
  // Registered before any bundle is loaded, so a plug-in that fetches suites during its load
  // action is already matched to its host.
  hostsByProps()[props_->handle()] = this;
}

Host::Host(const HostProfile& profile) : Host(HostOptions{true, profile}) {}

Host::~Host() {
  {
    std::lock_guard<std::mutex> l(hostsLock());
    hostsByProps().erase(props_->handle());
  }
  // Unloads in the reverse order of loading. The bundles themselves are destroyed only after all
  // of them have been through this.
  for (auto it = bundles_.rbegin(); it != bundles_.rend(); ++it) (*it)->unload();
  bundles_.clear();
}

Bundle& Host::loadBundle(const std::string& folder) {
  // If the bundle's constructor throws, the list stays as it was. The returned reference survives
  // later loads, since the vector holds pointers.
  bundles_.push_back(std::unique_ptr<Bundle>(new Bundle(*this, folder)));
  return *bundles_.back();
}

PropertySet& Host::properties() { return *props_; }
OfxHost* Host::ofxHost() { return &ofxHost_; }

std::vector<Message> Host::messages() {
  std::lock_guard<std::mutex> l(messageLock());
  // Copies the log, which holds the messages of all hosts in the process and not of this one
  // alone; clearMessages likewise empties it for all.
  return messageLog();
}
void Host::clearMessages() {
  std::lock_guard<std::mutex> l(messageLock());
  messageLog().clear();
}
// Bytes taken through the memory suite and not yet given back, over the whole process. Image
// memory is not counted.
long long Host::outstandingMemory() { return memoryOut().load(); }

}  // namespace sfx::host

// ---- host profiles -------------------------------------------------------------------------------------------------------

namespace sfx::host {

namespace {
// Starts from the default profile, so each profile below states only how it differs.
HostProfile named(const char* name) {
  HostProfile p;
  p.name = name;
  return p;
}
}  // namespace

HostProfile HostProfile::noClipFrameRate() {
  HostProfile p = named("no clip frame rate");
  p.clipFrameRate = false;
  return p;
}
HostProfile HostProfile::noFrameRate() {
  HostProfile p = named("no frame rate");
  p.clipFrameRate = false;
  p.effectFrameRate = false;
  return p;
}
HostProfile HostProfile::failingChoiceAndIntGetters() {
  HostProfile p = named("failing choice and integer getters");
  // Descriptions and setters are unaffected; only reading a value of these kinds fails, in
  // paramGetValueV.
  p.failingGetters = {kOfxParamTypeChoice, kOfxParamTypeInteger};
  return p;
}
HostProfile HostProfile::noStringParams() {
  HostProfile p = named("no string parameters");
  // Such parameters can still be defined, but createInstance skips them, so a plug-in gets the
  // unknown status when it asks an instance for one.
  p.stringParams = false;
  return p;
}
HostProfile HostProfile::instancePerFrameHost() {
  HostProfile p = named("new instance every frame");
  p.instancePerFrame = true;
  return p;
}
HostProfile HostProfile::parallelCopiesHost() {
  HostProfile p = named("frames in parallel on several copies");
  p.parallelCopies = 4;
  return p;
}
HostProfile HostProfile::currentFrameOnlyHost() {
  HostProfile p = named("current frame for every time");
  p.currentFrameOnly = true;
  return p;
}
HostProfile HostProfile::bottomUp() {
  HostProfile p = named("bottom-up images");
  p.bottomUpImages = true;
  return p;
}
HostProfile HostProfile::noInstanceChanged() {
  HostProfile p = named("no instance-changed action");
  p.instanceChanged = false;
  return p;
}
HostProfile HostProfile::noGpuProperties() {
  HostProfile p = named("no GPU properties");
  p.gpuProperties = false;
  return p;
}
HostProfile HostProfile::noPersistentMessages() {
  HostProfile p = named("no persistent messages");
  // hostFetchSuite then returns null for version 2 of the message suite, and a plug-in has to make
  // do with version 1.
  p.persistentMessages = false;
  return p;
}

HostProfile HostProfile::sparseProperties() {
  HostProfile p = named("sparse properties");
  p.clipFrameRate = false;
  p.effectFrameRate = false;
  // These names are taken out of fetched images, instance and clip properties, and the arguments
  // of the render and instance-changed actions. Parameters and the host's own properties are left
  // whole.
  p.leftOutProperties = {kOfxImagePropPixelAspectRatio,
                         kOfxImageEffectPropProjectPixelAspectRatio,
                         kOfxImageClipPropFieldOrder,
                         kOfxImagePropField,
                         kOfxImageEffectPropFieldToRender,
                         kOfxImageEffectPropPreMultiplication,
                         kOfxImageEffectPropRenderScale,
                         kOfxImageEffectPropRenderWindow,
                         kOfxImageEffectPropSequentialRenderStatus,
                         kOfxImageEffectPropInteractiveRenderStatus,
                         kOfxImageEffectPropRenderQualityDraft,
                         kOfxImageEffectInstancePropSequentialRender,
                         kOfxPropIsInteractive,
                         kOfxPropChangeReason};
  return p;
}

std::vector<HostProfile> HostProfile::realHosts() {
  // Built anew on each call. The profile with parallel copies is not in this list and has to be
  // asked for by its own function.
  return {noClipFrameRate(),      noFrameRate(),          failingChoiceAndIntGetters(), noStringParams(),
          instancePerFrameHost(), currentFrameOnlyHost(), bottomUp(),                   noInstanceChanged(),
          noGpuProperties(),      noPersistentMessages(), sparseProperties()};
}

}  // namespace sfx::host

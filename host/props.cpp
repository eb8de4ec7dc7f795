// Strict property sets and the host's error log.
#include <algorithm>
#include <cstring>
#include <set>

#include "host/host.h"

namespace sfx::host {

namespace {
// Function-local statics are built on first use, so logging works even during the start-up of
// other static objects.
std::mutex& logLock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& logLines() {
  static std::vector<std::string> v;
  return v;
}
// A constructed set carries this mark until its destructor zeroes it; fromHandle tests it as a
// second check after the registry.
constexpr uint32_t kPropMagic = 0x50524f50u;

// Live property sets, so that a stale or foreign handle is refused instead of followed.
std::mutex& liveLock() {
  static std::mutex m;
  return m;
}
// Holds addresses only and owns nothing. Constructors add, the destructor removes, and liveLock
// must be held around each access.
std::set<const void*>& liveSets() {
  static std::set<const void*> s;
  return s;
}

const char* typeName(PropType t) {
  switch (t) {
    case PropType::Int: return "int";
    case PropType::Double: return "double";
    case PropType::String: return "string";
    case PropType::Pointer: return "pointer";
  }
  // Reached only by a value outside the four enumerators, since each case returns.
  return "?";
}
}  // namespace

void ErrorLog::record(const std::string& message) {
  std::lock_guard<std::mutex> l(logLock());
  logLines().push_back(message);
}
// The copy is made while the lock is held, so the caller can walk the result while other threads
// keep recording.
std::vector<std::string> ErrorLog::all() {
  std::lock_guard<std::mutex> l(logLock());
  return logLines();
}
void ErrorLog::clear() {
  std::lock_guard<std::mutex> l(logLock());
  logLines().clear();
}
// Plain case-sensitive substring search over each message; an empty text matches as soon as one
// message exists.
bool ErrorLog::contains(const std::string& text) {
  std::lock_guard<std::mutex> l(logLock());
  for (const auto& s : logLines())
    if (s.find(text) != std::string::npos) return true;
  return false;
}

// One property's value and rules. The type selects which of the four vectors holds the elements
// and the other three stay empty, so the dimension is simply the size of the selected vector.
struct PropertySet::Prop {
  PropType type;
  bool variable, readOnly;
  // The exact dimension for a fixed property; for a variable one, the size it starts with and
  // returns to on reset.
  int fixedDim;
  // Set by suiteSet and not by the host setters, which lets writtenByPlugin tell the two sides
  // apart.
  bool pluginWrote = false;
  std::vector<int> i;
  std::vector<double> d;
  std::vector<std::string> s;
  std::vector<void*> p;
  int size() const {
    switch (type) {
      case PropType::Int: return static_cast<int>(i.size());
      case PropType::Double: return static_cast<int>(d.size());
      case PropType::String: return static_cast<int>(s.size());
      case PropType::Pointer: return static_cast<int>(p.size());
    }
    return 0;
  }
  // Sizes the vector that matches the type and empties the others. New elements start as 0, 0.0,
  // an empty string or null, and existing ones below n keep their values.
  void resize(int n) {
    i.resize(type == PropType::Int ? n : 0);
    d.resize(type == PropType::Double ? n : 0);
    s.resize(type == PropType::String ? n : 0);
    p.resize(type == PropType::Pointer ? n : 0, nullptr);
  }
  // Makes room for index; false when the index is out of range for a fixed property.
  bool room(int index) {
    if (index < 0) return false;
    if (index < size()) return true;
    if (!variable) return false;
    // Growth may skip elements: writing index 3 of a variable property of size 1 makes the size 4,
    // with 1 and 2 left at their defaults.
    resize(index + 1);
    return true;
  }
};

PropertySet::PropertySet(std::string kind) : magic_(kPropMagic), kind_(std::move(kind)) {
  std::lock_guard<std::mutex> l(liveLock());
  liveSets().insert(this);
}

// Deep copy: each Prop is cloned, so later writes to one set do not show in the other. The source
// stays locked while it is read. The lock order is a set's lock_ first, then liveLock; taking them
// the other way round elsewhere could deadlock.
PropertySet::PropertySet(const PropertySet& other) : magic_(kPropMagic), kind_(other.kind_) {
  std::lock_guard<std::mutex> l(other.lock_);
  for (const auto& [name, prop] : other.props_) {
    props_[name] = std::make_unique<Prop>(*prop);
    // The copy starts with a fresh record of plugin writes, whatever was written to the source.
    props_[name]->pluginWrote = false;
  }
  leftOut_ = other.leftOut_;
  std::lock_guard<std::mutex> l2(liveLock());
  // Registered last, so fromHandle cannot find the copy before its properties are in place.
  liveSets().insert(this);
}

// This body runs before the members are destroyed, so the address leaves the registry while props_
// still exists.
PropertySet::~PropertySet() {
  std::lock_guard<std::mutex> l(liveLock());
  liveSets().erase(this);
  magic_ = 0;
}

PropertySet* PropertySet::fromHandle(OfxPropertySetHandle h, const char* call) {
  {
    std::lock_guard<std::mutex> l(liveLock());
    // The address is looked up before it is followed: an unknown handle is compared as a pointer
    // value only, and magic_ is read just for registered addresses. A null handle ends in the same
    // logged refusal.
    if (h && liveSets().count(h)) {
      auto* p = reinterpret_cast<PropertySet*>(h);
      if (p->magic_ == kPropMagic) return p;
    }
  }
  // Logged after the block has released liveLock, so the registry lock and the log lock are not
  // held together.
  ErrorLog::record(std::string(call) + ": not a live property set handle");
  return nullptr;
}

// Declaring a name again replaces the old property, dropping its values and its plugin-written
// flag. All dim elements exist at once with default values, so they can be read before anything is
// set.
void PropertySet::declare(const std::string& name, PropType type, int dim, bool variable, bool readOnly) {
  std::lock_guard<std::mutex> l(lock_);
  auto p = std::make_unique<Prop>();
  p->type = type;
  p->variable = variable;
  p->readOnly = readOnly;
  p->fixedDim = dim;
  p->resize(dim);
  props_[name] = std::move(p);
}

bool PropertySet::has(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  return props_.count(name) != 0;
}

// Imitates a host that lacks the property. Remembering the name separates a deliberate gap from a
// misspelling: host setters then skip it silently and suite calls fail without a log entry. Call
// it after declare, because a later declare would put the property back while the setters still
// skip it.
void PropertySet::leaveOut(const std::string& name) {
  std::lock_guard<std::mutex> l(lock_);
  props_.erase(name);
  leftOut_.insert(name);
}

bool PropertySet::leftOut(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  return leftOut_.count(name) != 0;
}

std::vector<std::string> PropertySet::names() const {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<std::string> v;
  for (const auto& kv : props_) v.push_back(kv.first);
  return v;
}

// Host-side lookup, where a wrong name or type is a mistake in host code and throws; lookup is the
// counterpart that returns a status to the plugin. It takes no lock, so the caller must hold
// lock_.
PropertySet::Prop& PropertySet::find(const std::string& name, PropType t, const char* what) {
  auto it = props_.find(name);
  if (it == props_.end()) throw HostError(kind_ + ": no property " + name + " (" + what + ")");
  if (it->second->type != t)
    throw HostError(kind_ + ": property " + name + " is " + typeName(it->second->type) + ", not " + typeName(t));
  return *it->second;
}
const PropertySet::Prop& PropertySet::find(const std::string& name, PropType t, const char* what) const {
  // Dropping const is harmless here because the other overload only searches, and the result
  // becomes const again on return.
  return const_cast<PropertySet*>(this)->find(name, t, what);
}

// Generates the single-element host setters. The leftOut_ test must come before find, which would
// throw for a name that leaveOut erased. readOnly is not consulted, since it binds the plugin and
// not the host. An index past the end grows a variable property and throws for a fixed one; #fn
// puts the setter's name into the error text.
#define SFX_HOST_SETTER(fn, T, member, ptype)                                    \
  void PropertySet::fn(const std::string& name, T v, int index) {               \
    std::lock_guard<std::mutex> l(lock_);                                        \
    if (leftOut_.count(name)) return; /* this host does not keep it */         \
    Prop& p = find(name, ptype, #fn);                                            \
    if (index < 0 || (index >= p.size() && !p.variable))                         \
      throw HostError(kind_ + ": index " + std::to_string(index) + " of " + name); \
    if (index >= p.size()) p.resize(index + 1);                                  \
    p.member[index] = v;                                                         \
  }
SFX_HOST_SETTER(setInt, int, i, PropType::Int)
SFX_HOST_SETTER(setDouble, double, d, PropType::Double)
SFX_HOST_SETTER(setString, const std::string&, s, PropType::String)
SFX_HOST_SETTER(setPointer, void*, p, PropType::Pointer)
#undef SFX_HOST_SETTER

void PropertySet::setInts(const std::string& name, const std::vector<int>& v) {
  std::lock_guard<std::mutex> l(lock_);
  if (leftOut_.count(name)) return;
  Prop& p = find(name, PropType::Int, "setInts");
  if (!p.variable && static_cast<int>(v.size()) != p.fixedDim) throw HostError(kind_ + ": dimension of " + name);
  p.i = v;
}
void PropertySet::setDoubles(const std::string& name, const std::vector<double>& v) {
  std::lock_guard<std::mutex> l(lock_);
  if (leftOut_.count(name)) return;
  Prop& p = find(name, PropType::Double, "setDoubles");
  if (!p.variable && static_cast<int>(v.size()) != p.fixedDim) throw HostError(kind_ + ": dimension of " + name);
  p.d = v;
}
void PropertySet::setStrings(const std::string& name, const std::vector<std::string>& v) {
  std::lock_guard<std::mutex> l(lock_);
  if (leftOut_.count(name)) return;
  Prop& p = find(name, PropType::String, "setStrings");
  if (!p.variable && static_cast<int>(v.size()) != p.fixedDim) throw HostError(kind_ + ": dimension of " + name);
  p.s = v;
}

// Generates the single-element host getters. Unlike the setters they do not skip left-out names,
// so reading one throws. Strings are returned as copies made under the lock.
#define SFX_HOST_GETTER(fn, T, member, ptype)                                      \
  T PropertySet::fn(const std::string& name, int index) const {                    \
    std::lock_guard<std::mutex> l(lock_);                                          \
    const Prop& p = find(name, ptype, #fn);                                        \
    if (index < 0 || index >= p.size())                                            \
      throw HostError(kind_ + ": index " + std::to_string(index) + " of " + name); \
    return p.member[index];                                                        \
  }
SFX_HOST_GETTER(getInt, int, i, PropType::Int)
SFX_HOST_GETTER(getDouble, double, d, PropType::Double)
SFX_HOST_GETTER(getString, std::string, s, PropType::String)
SFX_HOST_GETTER(getPointer, void*, p, PropType::Pointer)
#undef SFX_HOST_GETTER

std::vector<int> PropertySet::ints(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  // The vector is copied into the return value before the lock guard is released.
  return find(name, PropType::Int, "ints").i;
}
std::vector<double> PropertySet::doubles(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  return find(name, PropType::Double, "doubles").d;
}
std::vector<std::string> PropertySet::strings(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  return find(name, PropType::String, "strings").s;
}
int PropertySet::dimension(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  auto it = props_.find(name);
  if (it == props_.end()) throw HostError(kind_ + ": no property " + name);
  return it->second->size();
}
// An unknown or left-out name gives false instead of throwing.
bool PropertySet::writtenByPlugin(const std::string& name) const {
  std::lock_guard<std::mutex> l(lock_);
  auto it = props_.find(name);
  return it != props_.end() && it->second->pluginWrote;
}

// ---- suite side -------------------------------------------------------------------------------------

const PropertySet::Prop* PropertySet::lookup(const char* name, PropType t, const char* call, OfxStatus* st) {
  if (!name) {
    ErrorLog::record(std::string(call) + " on " + kind_ + ": null property name");
    *st = kOfxStatErrUnknown;
    return nullptr;
  }
  auto it = props_.find(name);
  if (it == props_.end() && leftOut_.count(name)) {
    *st = kOfxStatErrUnknown;  // this host does not have it, by design of its profile
    return nullptr;
  }
  if (it == props_.end()) {
    ErrorLog::record(std::string(call) + " on " + kind_ + ": unknown property \"" + name + "\"");
    *st = kOfxStatErrUnknown;
    return nullptr;
  }
  if (it->second->type != t) {
    ErrorLog::record(std::string(call) + " on " + kind_ + ": property \"" + name + "\" is " +
                     typeName(it->second->type) + ", not " + typeName(t));
    *st = kOfxStatErrValue;
    return nullptr;
  }
  *st = kOfxStatOK;
  return it->second.get();
}

// value points at one element of type t, so for a string it is the address of a const char*. The
// checks run in the order name, type, read-only, index, and the first failure decides the status.
OfxStatus PropertySet::suiteSet(const char* name, PropType t, int index, const void* value) {
  std::lock_guard<std::mutex> l(lock_);
  OfxStatus st;
  auto* p = const_cast<Prop*>(lookup(name, t, "propSet", &st));
  if (!p) return st;
  if (p->readOnly) {
    ErrorLog::record("propSet on " + kind_ + ": \"" + name + "\" is read-only");
    return kOfxStatErrValue;
  }
  // room may enlarge a variable property here, which makes the indexing in the switch valid.
  if (!p->room(index)) {
    ErrorLog::record("propSet on " + kind_ + ": index " + std::to_string(index) + " of \"" + name +
                     "\" out of range");
    return kOfxStatErrBadIndex;
  }
  switch (t) {
    case PropType::Int: p->i[index] = *static_cast<const int*>(value); break;
    case PropType::Double: p->d[index] = *static_cast<const double*>(value); break;
    case PropType::String: {
      const char* s = *static_cast<const char* const*>(value);
      if (!s) {
        ErrorLog::record("propSetString on " + kind_ + ": null value for \"" + name + "\"");
        return kOfxStatErrValue;
      }
      // The characters are copied into the property, so the plugin's buffer need not outlive the
      // call.
      p->s[index] = s;
      break;
    }
    case PropType::Pointer: p->p[index] = *static_cast<void* const*>(value); break;
  }
  p->pluginWrote = true;
  return kOfxStatOK;
}

// The inner block ends before the loop because suiteSet takes lock_ itself, and a std::mutex must
// not be locked twice by one thread.
OfxStatus PropertySet::suiteSetN(const char* name, PropType t, int count, const void* values) {
  {
    std::lock_guard<std::mutex> l(lock_);
    OfxStatus st;
    auto* p = const_cast<Prop*>(lookup(name, t, "propSetN", &st));
    if (!p) return st;
    // A fixed property accepts fewer values than its dimension: count 2 on dimension 4 writes
    // elements 0 and 1 and leaves 2 and 3 as they were. A variable one takes count as its new
    // size.
    if (count < 0 || (!p->variable && count > p->size())) {
      ErrorLog::record("propSetN on " + kind_ + ": count " + std::to_string(count) + " for \"" + name + "\"");
      return kOfxStatErrBadIndex;
    }
    if (p->variable) p->resize(count);
  }
  for (int k = 0; k < count; ++k) {
    const void* v = nullptr;
    switch (t) {
      case PropType::Int: v = static_cast<const int*>(values) + k; break;
      case PropType::Double: v = static_cast<const double*>(values) + k; break;
      case PropType::String: v = static_cast<const char* const*>(values) + k; break;
      case PropType::Pointer: v = static_cast<void* const*>(values) + k; break;
    }
    OfxStatus st = suiteSet(name, t, k, v);
    // Stops at the first failure; elements before k keep their new values.
    if (st != kOfxStatOK) return st;
  }
  return kOfxStatOK;
}

OfxStatus PropertySet::suiteGet(const char* name, PropType t, int index, void* value) {
  std::lock_guard<std::mutex> l(lock_);
  OfxStatus st;
  const Prop* p = lookup(name, t, "propGet", &st);
  if (!p) return st;
  if (!value) {
    ErrorLog::record("propGet on " + kind_ + ": null destination for \"" + std::string(name) + "\"");
    return kOfxStatErrValue;
  }
  if (index < 0 || index >= p->size()) {
    ErrorLog::record("propGet on " + kind_ + ": index " + std::to_string(index) + " of \"" + name +
                     "\" out of range (dimension " + std::to_string(p->size()) + ")");
    return kOfxStatErrBadIndex;
  }
  switch (t) {
    case PropType::Int: *static_cast<int*>(value) = p->i[index]; break;
    case PropType::Double: *static_cast<double*>(value) = p->d[index]; break;
    // Hands out the property's own buffer without copying. The pointer holds only until that
    // string is changed or its property is resized, replaced or destroyed.
    case PropType::String: *static_cast<const char**>(value) = p->s[index].c_str(); break;
    case PropType::Pointer: *static_cast<void**>(value) = p->p[index]; break;
  }
  return kOfxStatOK;
}

// Each element goes through suiteGet, which does the locking and checking. Asking for 3 values of
// a property of dimension 2 fills the first two and then returns kOfxStatErrBadIndex.
OfxStatus PropertySet::suiteGetN(const char* name, PropType t, int count, void* values) {
  for (int k = 0; k < count; ++k) {
    void* v = nullptr;
    switch (t) {
      case PropType::Int: v = static_cast<int*>(values) + k; break;
      case PropType::Double: v = static_cast<double*>(values) + k; break;
      case PropType::String: v = static_cast<char**>(values) + k; break;
      case PropType::Pointer: v = static_cast<void**>(values) + k; break;
    }
    OfxStatus st = suiteGet(name, t, k, v);
    if (st != kOfxStatOK) return st;
  }
  return kOfxStatOK;
}

OfxStatus PropertySet::suiteReset(const char* name) {
  std::lock_guard<std::mutex> l(lock_);
  // A null name is mapped to end() so that it is never turned into a std::string key; it is then
  // logged as an empty name.
  auto it = name ? props_.find(name) : props_.end();
  if (it == props_.end() && name && leftOut_.count(name)) return kOfxStatErrUnknown;
  if (it == props_.end()) {
    ErrorLog::record("propReset on " + kind_ + ": unknown property \"" + std::string(name ? name : "") + "\"");
    return kOfxStatErrUnknown;
  }
  if (it->second->readOnly) {
    ErrorLog::record("propReset on " + kind_ + ": \"" + name + "\" is read-only");
    return kOfxStatErrValue;
  }
  it->second->resize(it->second->variable ? 0 : it->second->fixedDim);
  it->second->resize(it->second->fixedDim);
  return kOfxStatOK;
}

// Works for any property type, since no type is passed in. A left-out name fails without a log
// entry, as in lookup.
OfxStatus PropertySet::suiteDimension(const char* name, int* count) {
  std::lock_guard<std::mutex> l(lock_);
  auto it = name ? props_.find(name) : props_.end();
  if (it == props_.end() && name && leftOut_.count(name)) return kOfxStatErrUnknown;
  if (it == props_.end()) {
    ErrorLog::record("propGetDimension on " + kind_ + ": unknown property \"" + std::string(name ? name : "") + "\"");
    return kOfxStatErrUnknown;
  }
  // A null destination is refused before the write, with a status but no log entry.
  if (!count) return kOfxStatErrValue;
  *count = it->second->size();
  return kOfxStatOK;
}

}  // namespace sfx::host

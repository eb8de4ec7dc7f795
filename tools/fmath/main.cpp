// fmath-sweep: the error of our float maths against double references.
//   fmath-sweep [stride [pairs [names]]]
//     every stride-th float for each one-argument function (default 1: all 2^32), then powF and
//     atan2F over `pairs` pairs (default 10^8) in the looks' ranges and over the whole range;
//     names (say "exp,log2,pow") limits the run to those. Exits 1 when any result is 1 ulp or
//     more off.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/fmath/fmath_sweep.h"

namespace {

bool report(const char* what, const sfx::sweep::Result& r) {
  std::printf("%-28s max %.4f ulp at (%a, %a)  not correctly rounded %llu of %llu\n", what, r.maxUlp,
              static_cast<double>(r.worstX), static_cast<double>(r.worstY),
              static_cast<unsigned long long>(r.overHalf), static_cast<unsigned long long>(r.count));
  std::fflush(stdout);
  return r.maxUlp < 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sfx::sweep;
  const uint64_t stride = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const uint64_t pairs = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000000ull;
  std::string names;
  if (argc > 3) {
    names = ",";
    names += argv[3];
    names += ",";
  }
  auto wanted = [&](const char* n) {
    std::string key = ",";
    key += n;
    key += ",";
    return names.empty() || names.find(key) != std::string::npos;
  };
  if (stride < 1) return 2;
  bool ok = true;
  for (const auto& u : unaries())
    if (wanted(u.name)) ok &= report(u.name, sweepUnary(u, stride));
  if (wanted("pow")) {
  ok &= report("pow curve [0,1]^[0.3,3]", sweepPow(pairs, {0.0f, 1.0f, false}, {0.3f, 3.0f, false}, 1));
  ok &= report("pow code [0,2]^[0.4,2.6]", sweepPow(pairs, {1e-6f, 2.0f, true}, {0.4f, 2.6f, false}, 2));
  ok &= report("pow 2^y, y in [-40,40]", sweepPow(pairs / 2, {2.0f, 2.0f, false}, {-40.0f, 40.0f, false}, 3));
  ok &= report("pow 10^y, y in [-12,12]", sweepPow(pairs / 2, {10.0f, 10.0f, false}, {-12.0f, 12.0f, false}, 8));
  ok &= report("pow wide", sweepPow(pairs, {1e-30f, 1e30f, true}, {-4.0f, 4.0f, false}, 4));
  ok &= report("pow large powers", sweepPow(pairs, {0.5f, 2.0f, false}, {-150.0f, 150.0f, false}, 7));
  }
  if (wanted("atan2")) {
  ok &= report("atan2 r in [1e-3, 1e4]", sweepAtan2(pairs, {1e-3f, 1e4f, true}, 5));
  ok &= report("atan2 r in [1e-38, 1e38]", sweepAtan2(pairs, {1e-38f, 1e38f, true}, 6));
  }
  return ok ? 0 : 1;
}

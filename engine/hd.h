// Shared by host C++ and the CUDA module: the host/device marker, fixed-width types, F4 and the
// small maths helpers that kernel bodies call so both sides compute the same thing.
// Kept to C++17 so nvcc takes it.
#pragma once

#if defined(__CUDACC__)
#define SFX_HD __host__ __device__
#define SFX_DEVICE 1
#else
#define SFX_HD
#endif
// Helpers that must be inlined wherever they are called: on the GPU so the module holds its
// entries only, on the CPU so the row loops around the branch-free maths vectorise.
#if defined(__CUDACC__)
#define SFX_HD_INLINE __host__ __device__ __forceinline__
#elif defined(__GNUC__)
#define SFX_HD_INLINE inline __attribute__((always_inline))
#else
#define SFX_HD_INLINE inline
#endif

#if defined(__CUDACC_RTC__) || (defined(__CUDACC__) && defined(SFX_NO_STD))
typedef unsigned int uint32_t;
typedef int int32_t;
typedef unsigned char uint8_t;
typedef long long int64_t;
typedef unsigned long long uint64_t;
#else
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#endif

#include "engine/fmath.h"

namespace sfx {

// Four 32-bit floats: red, green, blue, alpha for pixels. Our own record, 4-byte aligned,
// never CUDA's 16-byte aligned float4.
struct F4 {
  float x, y, z, w;
};
static_assert(sizeof(F4) == 16, "F4 is four floats");

SFX_HD inline F4 f4(float x, float y, float z, float w) {
  F4 r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.w = w;
  return r;
}
SFX_HD inline F4 operator+(F4 a, F4 b) { return f4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
SFX_HD inline F4 operator-(F4 a, F4 b) { return f4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
SFX_HD inline F4 operator*(F4 a, float s) { return f4(a.x * s, a.y * s, a.z * s, a.w * s); }
SFX_HD inline F4 lerp4(F4 a, F4 b, float t) { return a + (b - a) * t; }

SFX_HD inline float minf(float a, float b) { return a < b ? a : b; }
SFX_HD inline float maxf(float a, float b) { return a > b ? a : b; }
SFX_HD inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
SFX_HD inline int mini(int a, int b) { return a < b ? a : b; }
SFX_HD inline int maxi(int a, int b) { return a > b ? a : b; }
SFX_HD inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
SFX_HD inline float lerpf(float a, float b, float t) { return a + (b - a) * t; }

// Exact by IEEE on every platform: the library's.
SFX_HD inline float floorF(float v) { return floorf(v); }
SFX_HD inline float sqrtF(float v) { return sqrtf(v); }
SFX_HD inline float fabsF(float v) { return fabsf(v); }
SFX_HD inline float fmodF(float a, float b) { return fmodf(a, b); }
// Rounded: our own (engine/fmath.h), so the CPU on every platform and the GPU give the same bits.
SFX_HD inline float sinF(float v) { return fm::sinF(v); }
SFX_HD inline float cosF(float v) { return fm::cosF(v); }
SFX_HD_INLINE float expF(float v) { return fm::expF(v); }
SFX_HD_INLINE float log2F(float v) { return fm::log2F(v); }
SFX_HD_INLINE float log10F(float v) { return fm::log10F(v); }
SFX_HD_INLINE float powF(float a, float b) { return fm::powF(a, b); }
SFX_HD inline float atan2F(float y, float x) { return fm::atan2F(y, x); }
// powF(maxf(c, 0), e), a NaN c taken as 0 likewise; the clamp is a select, so a loop of colour
// curves stays free of branches and vectorises.
SFX_HD_INLINE float powPosF(float c, float e) { return fm::powNonNegF(fm::sel(c > 0.0f, c, 0.0f), e); }
SFX_HD inline bool isNanF(float v) { return v != v; }

}  // namespace sfx

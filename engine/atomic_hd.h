// Atomic updates of one 32-bit word shared by many work items, the same on both sides:
// std::atomic_ref on the CPU, the device's atomicAdd / atomicMin on the GPU.
// Kept to C++17 for nvcc's device pass; host code is C++20.
#pragma once
#include "engine/hd.h"

#if !defined(__CUDA_ARCH__)
#include <atomic>
#include <cstring>
#endif

namespace sfx {

// *p += v, atomically. Concurrent adds land in any order, so float sums may differ in the last
// bits from one run to the next.
SFX_HD inline void atomicAddF(float* p, float v) {
#if defined(__CUDA_ARCH__)
  atomicAdd(p, v);
#elif defined(__cpp_lib_atomic_ref)
  std::atomic_ref<float>(*p).fetch_add(v, std::memory_order_relaxed);
#else
  // nvcc's host pass (C++17): the compiler's own builtins on the same word.
  float cur;
  __atomic_load(p, &cur, __ATOMIC_RELAXED);
  for (;;) {
    float next = cur + v;
    if (__atomic_compare_exchange(p, &cur, &next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
  }
#endif
}

// The bit pattern of a float as an unsigned word (ordering non-negative floats by value).
SFX_HD inline uint32_t floatBits(float v) {
#if defined(__CUDA_ARCH__)
  return __float_as_uint(v);
#else
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
#endif
}

// Lowers *p to v when v's bit pattern, read as an unsigned word, is smaller: for non-negative
// floats the smaller value wins; a NaN never does.
SFX_HD inline void atomicMinBits(float* p, float v) {
#if defined(__CUDA_ARCH__)
  atomicMin(reinterpret_cast<unsigned int*>(p), __float_as_uint(v));
#elif defined(__cpp_lib_atomic_ref)
  std::atomic_ref<float> ref(*p);
  const uint32_t want = floatBits(v);
  float cur = ref.load(std::memory_order_relaxed);
  while (want < floatBits(cur) && !ref.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
#else
  const uint32_t want = floatBits(v);
  float cur;
  __atomic_load(p, &cur, __ATOMIC_RELAXED);
  while (want < floatBits(cur) && !__atomic_compare_exchange(p, &cur, &v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
#endif
}

// The word's current value, read whole.
SFX_HD inline float atomicLoadF(const float* p) {
#if defined(__CUDA_ARCH__)
  return *reinterpret_cast<const volatile float*>(p);
#elif defined(__cpp_lib_atomic_ref)
  return std::atomic_ref<float>(*const_cast<float*>(p)).load(std::memory_order_relaxed);
#else
  float v;
  __atomic_load(const_cast<float*>(p), &v, __ATOMIC_RELAXED);
  return v;
#endif
}

// *p = v as one whole-word store, for items that may store to the same word at once.
SFX_HD inline void atomicStoreF(float* p, float v) {
#if defined(__CUDA_ARCH__)
  *reinterpret_cast<volatile float*>(p) = v;
#elif defined(__cpp_lib_atomic_ref)
  std::atomic_ref<float>(*p).store(v, std::memory_order_relaxed);
#else
  __atomic_store(p, &v, __ATOMIC_RELAXED);
#endif
}

}  // namespace sfx

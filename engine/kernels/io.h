// Kernels at the edges of a render: import of the host's float image into a packed frame,
// export of the result (upscale, mix, bypass), signature samples, unpack and copy.
// Host images grow upwards; packed frames and working images have row 0 at the top.
#pragma once
#include "engine/pixel.h"
#if !defined(__CUDACC__)
#include "engine/cpu_rows.h"
#endif

namespace sfx {

struct HostImageView {
  const float* data;   // pixel at the bounds' lower-left corner; null when there are no pixels
  int64_t rowBytes;    // from one stored row to the next one up; may be negative
  int32_t components;  // 4, 3 or 1
  int32_t x1, y1, x2, y2;  // bounds, x2 and y2 exclusive, y up
};
// The fields end at byte 36; the 8-byte alignment of the pointer pads the size to 40.
static_assert(sizeof(HostImageView) == 40, "HostImageView layout");
static_assert(offsetof(HostImageView, rowBytes) == 8 && offsetof(HostImageView, x1) == 20, "HostImageView layout");

// hostPixel and hostRead check nothing, so callers go through this test or an equal one first.
SFX_HD inline bool hostInside(const HostImageView& v, int hx, int hy) {
  return v.data && hx >= v.x1 && hx < v.x2 && hy >= v.y1 && hy < v.y2;
}
// Offsets are computed in 64 bits so large images do not overflow int, and in bytes because
// rowBytes may be negative. With x1 = 10 and four components, hx = 12 lies 2 * 4 * 4 = 32 bytes
// into the row.
SFX_HD inline const float* hostPixel(const HostImageView& v, int hx, int hy) {
  const char* base = (const char*)v.data;
  return (const float*)(base + (int64_t)(hy - v.y1) * v.rowBytes +
                        ((int64_t)(hx - v.x1) * v.components) * 4);
}
// Reads a host pixel as RGBA: alpha from a fourth component or 1, grey for fewer than three.
SFX_HD inline F4 hostRead(const HostImageView& v, int hx, int hy) {
  const float* p = hostPixel(v, hx, hy);
  if (v.components >= 3) return f4(p[0], p[1], p[2], v.components == 4 ? p[3] : 1.0f);
  return f4(p[0], p[0], p[0], 1.0f);
}

// One output word covers factor x factor host pixels; originX and originY are the host coordinates
// of the full frame's lower-left corner, and fullH is its height in host pixels.
struct ImportBlock {
  int32_t width, height;
  HostImageView src;
  int32_t originX, originY;
  int32_t fullH;
  int32_t factor;
  uint32_t* dst;
};
static_assert(sizeof(ImportBlock) == 72 && offsetof(ImportBlock, src) == 8 && offsetof(ImportBlock, dst) == 64,
              "ImportBlock layout");

// Averages a square of host pixels into one packed word. Samples outside the image count as zero
// while the divisor stays d * d, so a border word darkens and loses alpha: with factor 2 and two
// of four samples inside at 1.0, it holds 0.5. A factor below 1 writes a zero word.
SFX_HD inline void importItem(const ImportBlock& b, int x, int y) {
  const int d = b.factor;
  uint32_t word = 0u;
  if (d >= 1) {
    float r = 0.0f, g = 0.0f, bl = 0.0f, a = 0.0f;
    for (int j = 0; j < d; ++j) {
      // Flips from top-down rows to the host's upward rows: with originY 0, fullH 1080 and factor
      // 2, row 0 reads host rows 1079 and 1078.
      const int hy = b.originY + b.fullH - 1 - (d * y + j);
      for (int i = 0; i < d; ++i) {
        const int hx = b.originX + d * x + i;
        if (hostInside(b.src, hx, hy)) {
          F4 p = hostRead(b.src, hx, hy);
          r += p.x;
          g += p.y;
          bl += p.z;
          a += p.w;
        }
      }
    }
    const float inv = 1.0f / (float)(d * d);
    word = packPixel(f4(r * inv, g * inv, bl * inv, a * inv));
  }
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] = word;
}

// The writable twin of HostImageView, with the same bounds and row step rules.
struct ExportDstView {
  float* data;
  int64_t rowBytes;
  int32_t components;
  int32_t x1, y1, x2, y2;
};
static_assert(sizeof(ExportDstView) == sizeof(HostImageView), "destination view matches the source view");

// The launch starts at host pixel (originX, originY), while offX and offY place the full frame's
// lower-left corner. pad0 fills the gap that brings src to its 8-byte boundary at 32.
struct ExportBlock {
  int32_t width, height;
  const F4* proc;
  int32_t procW, procH;
  int32_t scale;
  int32_t pad0;
  HostImageView src;
  ExportDstView dst;
  int32_t originX, originY;
  int32_t offX, offY;
  int32_t fullW, fullH;
  float mix;
  int32_t bypass;
};
static_assert(sizeof(ExportBlock) == 144 && offsetof(ExportBlock, src) == 32 && offsetof(ExportBlock, dst) == 72 &&
                  offsetof(ExportBlock, originX) == 112 && offsetof(ExportBlock, mix) == 136,
              "ExportBlock layout");

// Pixels outside the destination's bounds are left untouched; those inside it but outside the full
// frame are written as zeros.
SFX_HD inline void exportItem(const ExportBlock& b, int x, int y) {
  const ExportDstView& d = b.dst;
  if (!d.data) return;
  const int hx = b.originX + x, hy = b.originY + y;
  if (hx < d.x1 || hx >= d.x2 || hy < d.y1 || hy >= d.y2) return;
  // Position in the full frame with row 0 at the top: with offY 0 and fullH 100, host row 99 gives
  // py = 0.
  const int px = hx - b.offX, py = b.offY + b.fullH - 1 - hy;
  F4 c = f4(0.0f, 0.0f, 0.0f, 0.0f);
  if (px >= 0 && py >= 0 && px < b.fullW && py < b.fullH) {
    // Bypass hands the source through with its own alpha, unlike the processed path, which writes
    // alpha 1. Where the source has no pixel the result stays zero.
    if (b.bypass) {
      if (hostInside(b.src, hx, hy)) c = hostRead(b.src, hx, hy);
    } else {
      F4 pr;
      if (b.scale == 1 || b.scale < 1) {
        // The clamp repeats the border when the processed image is smaller than the full frame.
        const int cx = clampi(px, 0, b.procW - 1), cy = clampi(py, 0, b.procH - 1);
        pr = b.proc[(size_t)cy * (size_t)b.procW + (size_t)cx];
      } else {
        const float inv = 1.0f / (float)b.scale;
        // Lines up pixel centres of the two sizes. At scale 2, px = 0 gives u = -0.25 and px = 1
        // gives 0.25.
        const float u = ((float)px + 0.5f) * inv - 0.5f, v = ((float)py + 0.5f) * inv - 0.5f;
        // A cast alone would round -0.25 to 0; floor gives -1 and a fraction of 0.75. Columns -1
        // and 0 then both clamp to 0, so the edge pixel repeats.
        const float fu0 = floorF(u), fv0 = floorF(v);
        const float fu = u - fu0, fv = v - fv0;
        const int u0 = (int)fu0, v0 = (int)fv0;
        const int ca = clampi(u0, 0, b.procW - 1), cb = clampi(u0 + 1, 0, b.procW - 1);
        const int ra = clampi(v0, 0, b.procH - 1), rb = clampi(v0 + 1, 0, b.procH - 1);
        const F4 p00 = b.proc[(size_t)ra * b.procW + ca], p10 = b.proc[(size_t)ra * b.procW + cb];
        const F4 p01 = b.proc[(size_t)rb * b.procW + ca], p11 = b.proc[(size_t)rb * b.procW + cb];
        const F4 top = p00 + (p10 - p00) * fu, bottom = p01 + (p11 - p01) * fu;
        pr = top + (bottom - top) * fv;
      }
      F4 s = f4(0.0f, 0.0f, 0.0f, 0.0f);
      if (hostInside(b.src, hx, hy)) s = hostRead(b.src, hx, hy);
      // From 0.999 up the processed colour goes out exactly, without a blend's rounding. Below
      // that, a pixel the source lacks is mixed with black.
      if (b.mix < 0.999f) {
        c = f4(s.x + b.mix * (pr.x - s.x), s.y + b.mix * (pr.y - s.y), s.z + b.mix * (pr.z - s.z), 1.0f);
      } else {
        c = f4(pr.x, pr.y, pr.z, 1.0f);
      }
    }
  }
  float* out = (float*)((char*)d.data + (int64_t)(hy - d.y1) * d.rowBytes + ((int64_t)(hx - d.x1) * d.components) * 4);
  if (d.components >= 3) {
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
    if (d.components == 4) out[3] = c.w;
  } else {
    // Rec. 709 luma weights; they sum to 1, so a grey keeps its value.
    out[0] = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
  }
}

// out takes one sample for each column of the launch; the item ignores y.
struct SigBlock {
  int32_t width, height;
  const uint32_t* frame;
  int32_t frameW, frameH;
  F4* out;
};
static_assert(sizeof(SigBlock) == 32 && offsetof(SigBlock, out) == 24, "SigBlock layout");

// Scatters sample points over the frame by a fixed rule, so the same frame gives the same samples.
// 251 and 241 are primes, so the pair of remainders repeats only after 251 * 241 = 60491 samples.
// In a 1920 x 1080 frame, k = 1 reads column 282 (37 / 251 * 1919) and row 407 (91 / 241 * 1079).
SFX_HD inline void sigItem(const SigBlock& b, int x, int /*y*/) {
  const int k = x;
  const float fx = (float)((37 * k) % 251) / 251.0f * (float)(b.frameW - 1);
  const float fy = (float)((91 * k) % 241) / 241.0f * (float)(b.frameH - 1);
  const int sx = clampi((int)fx, 0, b.frameW - 1), sy = clampi((int)fy, 0, b.frameH - 1);
  b.out[k] = unpackPixel(b.frame[(size_t)sy * (size_t)b.frameW + (size_t)sx]);
}

struct H2fBlock {
  int32_t width, height;
  const uint32_t* src;
  F4* dst;
};
static_assert(sizeof(H2fBlock) == 24, "H2fBlock layout");

SFX_HD inline void h2fItem(const H2fBlock& b, int x, int y) {
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] = fetchPacked(b.src, b.width, b.height, x, y);
}

struct CopyfBlock {
  int32_t width, height;
  const F4* src;
  F4* dst;
};
static_assert(sizeof(CopyfBlock) == 24, "CopyfBlock layout");

// The clamps change nothing for x and y inside width x height; the write index is not clamped, so
// the launch must not exceed the block.
SFX_HD inline void copyfItem(const CopyfBlock& b, int x, int y) {
  const int cx = clampi(x, 0, b.width - 1), cy = clampi(y, 0, b.height - 1);
  b.dst[(size_t)y * (size_t)b.width + (size_t)x] = b.src[(size_t)cy * (size_t)b.width + (size_t)cx];
}


#if !defined(__CUDACC__)
// CPU row loops for the two kernels every render runs. A row that lies wholly inside the images
// takes a straight loop over the samples; any other row falls back to the item function.

// packChannel without the branch, for the straight loops: the same codes, NaN and negatives 0.
inline uint32_t packChannelRow(float v) {
  // The comparison with 0 is false for NaN, which sends it to 0 before the integer conversion.
  const float c = v >= 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  // Rounds to the nearest of 1024 codes: 0.5 gives 511.5 + 0.5 = 512. The value fits a signed int,
  // and x86 vector units convert floats to signed integers directly.
  return (uint32_t)(int32_t)(c * 1023.0f + 0.5f);
}
inline uint32_t packAlphaRow(float a) {
  const float c = a >= 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
  // Two bits of alpha: 0.5 gives 1.5 + 0.5 = 2.
  return (uint32_t)(int32_t)(c * 3.0f + 0.5f);
}

template <>
struct CpuRows<ImportBlock> {
  static constexpr bool custom = true;
  static void rows(const ImportBlock& b, int y0, int y1) {
    const HostImageView& s = b.src;
    const int w = b.width;
    // One sample per word from a four-component image, the whole row span inside the bounds.
    const bool straight = s.data && b.factor == 1 && s.components == 4 && b.originX >= s.x1 &&
                          (int64_t)b.originX + w <= (int64_t)s.x2;
    // Columns were settled once for the launch, but host rows can enter or leave the bounds, so
    // the row test is made here.
    for (int y = y0; y < y1; ++y) {
      uint32_t* out = b.dst + (size_t)y * (size_t)w;
      // The item's flip with factor 1, where one word takes one host row.
      const int hy = b.originY + b.fullH - 1 - y;
      if (straight && hy >= s.y1 && hy < s.y2) {
        const float* p = hostPixel(s, b.originX, hy);
        for (int x = 0; x < w; ++x) {
          const float* q = p + 4 * (size_t)x;
          // Red takes bits 0 to 9, green 10 to 19, blue 20 to 29 and alpha 30 to 31.
          out[x] = packChannelRow(q[0]) | (packChannelRow(q[1]) << 10) | (packChannelRow(q[2]) << 20) |
                   (packAlphaRow(q[3]) << 30);
        }
      } else {
        for (int x = 0; x < w; ++x) importItem(b, x, y);
      }
    }
  }
};

template <>
struct CpuRows<ExportBlock> {
  static constexpr bool custom = true;
  static void rows(const ExportBlock& b, int y0, int y1) {
    const ExportDstView& d = b.dst;
    const HostImageView& s = b.src;
    const int w = b.width;
    // The same threshold as in exportItem; change both together, or straight and fallback rows
    // would differ.
    const bool blend = b.mix < 0.999f;
    // Same-size result into a four-component image, every column of the launch inside the
    // destination and the full frame; the source is read only when it is mixed in.
    const int64_t px0 = (int64_t)b.originX - b.offX;
    // Sums are widened to 64 bits so an origin near the int limit cannot wrap and pass the test.
    const bool straight = d.data && d.components == 4 && !b.bypass && b.scale <= 1 && b.procW > 0 &&
                          b.procH > 0 && b.originX >= d.x1 && (int64_t)b.originX + w <= (int64_t)d.x2 &&
                          px0 >= 0 && px0 + w <= (int64_t)b.fullW &&
                          (!blend || (s.data && s.components == 4 && b.originX >= s.x1 &&
                                      (int64_t)b.originX + w <= (int64_t)s.x2));
    for (int y = y0; y < y1; ++y) {
      const int hy = b.originY + y;
      const int py = b.offY + b.fullH - 1 - hy;
      // The row's share of the item's bounds tests; together with straight it lets the loops below
      // skip them for single pixels.
      const bool rowIn = straight && hy >= d.y1 && hy < d.y2 && py >= 0 && py < b.fullH &&
                         (!blend || (hy >= s.y1 && hy < s.y2));
      if (!rowIn) {
        for (int x = 0; x < w; ++x) exportItem(b, x, y);
        continue;
      }
      // 16 is four components of 4 bytes, which straight has already required.
      float* out = (float*)((char*)d.data + (int64_t)(hy - d.y1) * d.rowBytes + ((int64_t)(b.originX - d.x1)) * 16);
      // Clamps the row as the item does, since the processed image may have fewer rows than the
      // full frame.
      const F4* proc = b.proc + (size_t)clampi(py, 0, b.procH - 1) * (size_t)b.procW;
      const int last = b.procW - 1;
      const int pxs = (int)px0;
      if (blend) {
        const float* src = hostPixel(s, b.originX, hy);
        const float m = b.mix;
        for (int x = 0; x < w; ++x) {
          // The column clamp stays because straight compares the launch with fullW, not with
          // procW.
          const F4 pr = proc[clampi(pxs + x, 0, last)];
          const float* q = src + 4 * (size_t)x;
          float* o = out + 4 * (size_t)x;
          o[0] = q[0] + m * (pr.x - q[0]);
          o[1] = q[1] + m * (pr.y - q[1]);
          o[2] = q[2] + m * (pr.z - q[2]);
          o[3] = 1.0f;
        }
      } else {
        for (int x = 0; x < w; ++x) {
          const F4 pr = proc[clampi(pxs + x, 0, last)];
          float* o = out + 4 * (size_t)x;
          o[0] = pr.x;
          o[1] = pr.y;
          o[2] = pr.z;
          o[3] = 1.0f;
        }
      }
    }
  }
};
#endif

}  // namespace sfx

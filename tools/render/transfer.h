// The sRGB transfer curve between the display-referred values the looks work on and scene-linear
// file values, one value or whole RGBA rows at a time.
//
// Each result is the float nearest the curve's value, computed in double precision without a
// per-value branch, so the row loops vectorise: sRGB to linear is x / 12.92 up to 0.04045, then
// ((x + 0.055) / 1.055) ^ 2.4; linear to sRGB is 12.92 x up to 0.0031308, then
// 1.055 x ^ (1 / 2.4) - 0.055. The steps before and after the power are the same float operations
// as in OpenImageIO's scalar functions, and the power itself is rounded to the nearest float
// (its double value is within 2^-44 of the exact one). Infinities and NaN pass through the power.
#pragma once
#include <cstddef>

namespace sfx::cli {

float srgbToLinear(float x);
float linearToSrgb(float x);

// `pixels` RGBA values in place; colour is unpremultiplied around the curve where alpha is finite
// and neither 0 nor 1. Alpha is kept.
void srgbToLinearRgba(float* rgba, size_t pixels);
void linearToSrgbRgba(float* rgba, size_t pixels);

// The row functions above run the widest form of their loop that the processor has; these run
// one named form, false (nothing done) when the processor lacks it. Every form gives the same
// values.
enum class RowForm { Portable, Avx2, Avx512 };
bool srgbToLinearRgbaIn(RowForm form, float* rgba, size_t pixels);
bool linearToSrgbRgbaIn(RowForm form, float* rgba, size_t pixels);

}  // namespace sfx::cli

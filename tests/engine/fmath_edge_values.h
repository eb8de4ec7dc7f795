// The float inputs where the special cases of the one-argument functions live, shared by the
// accuracy tests and the bit-identity tests.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

#include "tools/fmath/fmath_sweep.h"

namespace sfx::special {

// Both signs of each.
inline std::vector<float> specialInputs() {
  // Pushed with both signs below, so the two infinities sit side by side at positions 38 and 39.
  // They take different paths: the exp entries there are +inf and then 0, while the log2 entries
  // are +inf and then NaN.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Negating a NaN only flips its sign bit, so this also yields two inputs, 0x7fc00000 and
  // 0xffc00000 on the usual platforms. The table keeps NaN signs as they came, but the tests ask
  // only whether both sides are NaN, so neither sign nor payload has to match.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // The order is part of the contract with kLibraryValues, which is found by position: inserting,
  // removing or moving a value here shifts the rows of all five functions. The list starts with
  // zero, the smallest and largest subnormals and the smallest normal. 88.72f and 89.0f straddle
  // the overflow of expf: the first gives the finite 0x7f7f4648, the second +inf. 16777216.0f is
  // 2^24 and 16777215.0f the float just below it; log2f rounds both to 24, and only the double
  // references tell them apart. 1.5707964f lies just above pi/2, so its cosine is a tiny negative
  // number, not zero.
  const float pos[] = {0.0f,       sweep::asFloat(1u), sweep::asFloat(0x007fffffu), 1.17549435e-38f, 0.5f, 1.0f,
                       1.5f,       2.0f,         3.0f,                 0.75f,           1e-6f, 88.72f,
                       -104.0f,    89.0f,        255.5f,               16777216.0f,     16777215.0f,
                       8388609.0f, 3.4028235e38f, kInf,                kNaN,            1.5707964f,
                       3.1415927f, 1e30f};
  // Grows to two entries for each value in pos, 24 * 2 = 48, which has to equal kSpecialInputs.
  std::vector<float> v;
  // The value at place k of pos lands at positions 2k and 2k + 1. -104.0f is the one entry written
  // with a minus, so its pair comes out the other way round: at k = 12, position 24 holds -104 and
  // position 25 holds +104. The table follows this, with exp giving 0 at 24 and +inf at 25.
  for (float p : pos) {
    // The value as written goes first, at the even position; swapping the two pushes would pair
    // nearly every input with the result for its opposite sign.
    v.push_back(p);
    // Unary minus flips the sign bit, which 0.0f - p would not do for zero: 0 - 0 is +0. The -0 it
    // makes is an input of its own, since sin must return 0x80000000 for it, and log2 must give
    // -inf there, not the NaN of other negative inputs.
    v.push_back(-p);
  }
  // Each call builds a fresh vector. The two-argument test uses it for both x and y, 48 * 48 =
  // 2304 pairs, so a value added to pos costs far more there than in the one-argument test.
  return v;
}

// What glibc gives at the inputs above, in their order, as bits: the float function's result
// (expf, log2f, log10f, sinf, cosf) and the double function's (exp, log2, log10, sin, cos) at the
// same argument. These are the values the C standard asks for at the special cases and the
// correctly rounded (or nearly) results elsewhere; they stand in for the C library where the
// platform's own is not accurate enough to be the reference.
struct LibraryValue {
  // Settles the kind of result: likeLibrary reads from it whether NaN, an infinity or a zero is
  // due, and with which sign. Bits keep -0 apart from +0, which a comparison of floats would not.
  // The size of a finite result is judged against ref instead.
  uint32_t want;  // float bits
  // Not want widened to double but the finer result that the ulp error is measured from. The two
  // can differ in kind: exp(89) has want +inf, yet ref is finite because a double can hold about
  // 4.5e38, and exp(-104) has want 0 with a small positive ref. Where the C library is the
  // reference, a finite ref must lie within about four double ulps of the library's value, an
  // infinite one must equal it, and a NaN need only be a NaN.
  uint64_t ref;   // double bits
};
// The number of blocks in the table, in the order exp, log2, log10, sin, cos. The test's own list
// of functions must keep that order; a static_assert there checks the count but cannot see two
// functions swapped.
inline constexpr int kSpecialFunctions = 5;
// Twice the number of values in pos. The vector's length is known only at run time, so the test
// asserts that it matches before it indexes the table.
inline constexpr int kSpecialInputs = 48;
// One flat array, a block of 48 per function, read at f * kSpecialInputs + i. For sin(-0.5), f is
// 3, and 0.5f is at place 4 of pos, so its negative has i = 9 and the entry is 3 * 48 + 9 = 153,
// holding 0xbef57744, about -0.479. Three entries to a line make 16 lines a block. Too many
// entries will not compile, but too few will: the rest are filled with zero bits, which read as a
// result of +0. A new input therefore needs two entries in every block, at the matching place.
inline constexpr LibraryValue kLibraryValues[kSpecialFunctions * kSpecialInputs] = {
    // exp
    {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull},
    {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull},
    {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull}, {0x3fd3094cu, 0x3ffa61298e1e069cull},
    {0x3f1b4598u, 0x3fe368b2fc6f960aull}, {0x402df854u, 0x4005bf0a8b145769ull}, {0x3ebc5ab2u, 0x3fd78b56362cef38ull},
    {0x408f69ffu, 0x4011ed3fe64fc541ull}, {0x3e647c3cu, 0x3fcc8f87724b5c1dull}, {0x40ec7326u, 0x401d8e64b8d4ddaeull},
    {0x3e0a9555u, 0x3fc152aaa3bf81ccull}, {0x41a0af2eu, 0x403415e5bf6fb106ull}, {0x3d4bed86u, 0x3fa97db0ccceb0afull},
    {0x40077ceeu, 0x4000ef9db467dcf8ull}, {0x3ef1da07u, 0x3fde3b40ebefcd7eull}, {0x3f800008u, 0x3ff000010c6f82ccull},
    {0x3f7fffefu, 0x3feffffde7211d98ull}, {0x7f7f4648u, 0x47efe8c8f2b8c691ull}, {0x00201748u, 0x37f00ba3f884e3e6ull},
    {0x00000000u, 0x368f1e6b68529e33ull}, {0x7f800000u, 0x495073fbe9ac901dull}, {0x7f800000u, 0x47f51c2cc3433801ull},
    {0x001840fcu, 0x37e840fbc08fdc8aull}, {0x7f800000u, 0x56f8656b982d1f44ull}, {0x00000000u, 0x28e4fca55ca6a3f9ull},
    {0x7f800000u, 0x7ff0000000000000ull}, {0x00000000u, 0x0000000000000000ull}, {0x7f800000u, 0x7ff0000000000000ull},
    {0x00000000u, 0x0000000000000000ull}, {0x7f800000u, 0x7ff0000000000000ull}, {0x00000000u, 0x0000000000000000ull},
    {0x7f800000u, 0x7ff0000000000000ull}, {0x00000000u, 0x0000000000000000ull}, {0x7f800000u, 0x7ff0000000000000ull},
    {0x00000000u, 0x0000000000000000ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x4099ef6fu, 0x40133dedd672084dull}, {0x3e54de62u, 0x3fca9bcc3373efd4ull}, {0x41b92025u, 0x4037240490a16562ull},
    {0x3d310113u, 0x3fa620225ae5e935ull}, {0x7f800000u, 0x7ff0000000000000ull}, {0x00000000u, 0x0000000000000000ull},
    // log2
    {0xff800000u, 0xfff0000000000000ull}, {0xff800000u, 0xfff0000000000000ull}, {0xc3150000u, 0xc062a00000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0xc2fc0000u, 0xc05f800000b8aa3cull}, {0xffc00000u, 0xfff8000000000000ull},
    {0xc2fc0000u, 0xc05f800000000000ull}, {0xffc00000u, 0xfff8000000000000ull}, {0xbf800000u, 0xbff0000000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x00000000u, 0x0000000000000000ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x3f15c01au, 0x3fe2b803473f7ad1ull}, {0xffc00000u, 0xfff8000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x3fcae00du, 0x3ff95c01a39fbd68ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0xbed47fccu, 0xbfda8ff971810a5eull}, {0xffc00000u, 0xfff8000000000000ull}, {0xc19f73dau, 0xc033ee7b472adf81ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x40cf13f8u, 0x4019e27ef8879cacull}, {0xffc00000u, 0xfff8000000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x40d66a01u, 0x401acd4011c8f119ull}, {0x40cf3935u, 0x4019e726aa1e754dull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x40ffe8e5u, 0x401ffd1c9e2b7a34ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x41c00000u, 0x4038000000000000ull}, {0xffc00000u, 0xfff8000000000000ull}, {0x41c00000u, 0x4037fffffe8eab89ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x41b80000u, 0x4037000002e2a8eaull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x43000000u, 0x405fffffffa3aae2ull}, {0xffc00000u, 0xfff8000000000000ull}, {0x7f800000u, 0x7ff0000000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x3f26c874u, 0x3fe4d90e7ebf727aull}, {0xffc00000u, 0xfff8000000000000ull}, {0x3fd3643au, 0x3ffa6c873f5fb93dull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x42c750d1u, 0x4058ea1a18f95887ull}, {0xffc00000u, 0xfff8000000000000ull},
    // log10
    {0xff800000u, 0xfff0000000000000ull}, {0xff800000u, 0xfff0000000000000ull}, {0xc23369f4u, 0xc0466d3e7bd9a403ull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0xc217b818u, 0xc042f70303cc2a04ull}, {0x7fc00000u, 0x7ff8000000000000ull},
    {0xc217b818u, 0xc042f703035cfc17ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xbe9a209bu, 0xbfd34413509f79ffull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x00000000u, 0x0000000000000000ull}, {0x7fc00000u, 0x7ff8000000000000ull},
    {0x3e345144u, 0x3fc68a288b60b7fcull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0x3e9a209bu, 0x3fd34413509f79ffull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x3ef4493cu, 0x3fde8927964fd5fdull}, {0x7fc00000u, 0x7ff8000000000000ull},
    {0xbdffdfe3u, 0xbfbffbfc2bbc7802ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xc0c00000u, 0xc01800000012d668ull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x3ff958c5u, 0x3fff2b18a2268c8cull}, {0x7fc00000u, 0x7ff8000000000000ull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x40011713u, 0x400022e26019d6e7ull}, {0x3ff9859du, 0x3fff30b3935b06a6ull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x401a12b1u, 0x40034256299b1e02ull}, {0x7fc00000u, 0x7ff8000000000000ull},
    {0x40e730e8u, 0x401ce61cf8ef36feull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0x40e730e8u, 0x401ce61cf7327f4cull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x40dd8edeu, 0x401bb1dbc75eaebeull}, {0x7fc00000u, 0x7ff8000000000000ull},
    {0x421a209bu, 0x404344135067e309ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0x7f800000u, 0x7ff0000000000000ull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x3e48d3a7u, 0x3fc91a74deec508bull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0x3efe8a6eu, 0x3fdfd14dc015a244ull},
    {0x7fc00000u, 0x7ff8000000000000ull}, {0x41f00000u, 0x403e0000001c1158ull}, {0x7fc00000u, 0x7ff8000000000000ull},
    // sin
    {0x00000000u, 0x0000000000000000ull}, {0x80000000u, 0x8000000000000000ull}, {0x00000001u, 0x36a0000000000000ull},
    {0x80000001u, 0xb6a0000000000000ull}, {0x007fffffu, 0x380fffffc0000000ull}, {0x807fffffu, 0xb80fffffc0000000ull},
    {0x00800000u, 0x3810000000000000ull}, {0x80800000u, 0xb810000000000000ull}, {0x3ef57744u, 0x3fdeaee8744b05f0ull},
    {0xbef57744u, 0xbfdeaee8744b05f0ull}, {0x3f576aa4u, 0x3feaed548f090ceeull}, {0xbf576aa4u, 0xbfeaed548f090ceeull},
    {0x3f7f5bd5u, 0x3fefeb7a9b2c6d8bull}, {0xbf7f5bd5u, 0xbfefeb7a9b2c6d8bull}, {0x3f68c7b7u, 0x3fed18f6ead1b446ull},
    {0xbf68c7b7u, 0xbfed18f6ead1b446ull}, {0x3e1081c3u, 0x3fc210386db6d55bull}, {0xbe1081c3u, 0xbfc210386db6d55bull},
    {0x3f2e7fe1u, 0x3fe5cffc16bf8f0dull}, {0xbf2e7fe1u, 0xbfe5cffc16bf8f0dull}, {0x358637bdu, 0x3eb0c6f79ffffcedull},
    {0xb58637bdu, 0xbeb0c6f79ffffcedull}, {0x3f2f827fu, 0x3fe5f04fdee4b4c1ull}, {0xbf2f827fu, 0xbfe5f04fdee4b4c1ull},
    {0x3ea4abb1u, 0x3fd4957621cf9da7ull}, {0xbea4abb1u, 0xbfd4957621cf9da7ull}, {0x3f5c2d82u, 0x3feb85b046482601ull},
    {0xbf5c2d82u, 0xbfeb85b046482601ull}, {0xbf5b997eu, 0xbfeb732fb7f3c4f3ull}, {0x3f5b997eu, 0x3feb732fb7f3c4f3ull},
    {0xbf47917cu, 0xbfe8f22f8433d6eeull}, {0x3f47917cu, 0x3fe8f22f8433d6eeull}, {0xbf72bf60u, 0xbfee57ec09221973ull},
    {0x3f72bf60u, 0x3fee57ec09221973ull}, {0xbf067728u, 0xbfe0cee506ee9ba3ull}, {0x3f067728u, 0x3fe0cee506ee9ba3ull},
    {0xbf0599b3u, 0xbfe0b33665089575ull}, {0x3f0599b3u, 0x3fe0b33665089575ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0x3f800000u, 0x3feffffffffffff7ull}, {0xbf800000u, 0xbfeffffffffffff7ull}, {0xb3bbbd2eu, 0xbe7777a5cf72cec6ull},
    {0x33bbbd2eu, 0x3e7777a5cf72cec6ull}, {0xbf4a89b0u, 0xbfe95135fcc7c53cull}, {0x3f4a89b0u, 0x3fe95135fcc7c53cull},
    // cos
    {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull},
    {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull},
    {0x3f800000u, 0x3ff0000000000000ull}, {0x3f800000u, 0x3ff0000000000000ull}, {0x3f60a940u, 0x3fec1528065b7d50ull},
    {0x3f60a940u, 0x3fec1528065b7d50ull}, {0x3f0a5140u, 0x3fe14a280fb5068cull}, {0x3f0a5140u, 0x3fe14a280fb5068cull},
    {0x3d90deaau, 0x3fb21bd54fc5f9a7ull}, {0x3d90deaau, 0x3fb21bd54fc5f9a7ull}, {0xbed51133u, 0xbfdaa22657537205ull},
    {0xbed51133u, 0xbfdaa22657537205ull}, {0xbf7d7026u, 0xbfefae04be85e5d2ull}, {0xbf7d7026u, 0xbfefae04be85e5d2ull},
    {0x3f3b4ff6u, 0x3fe769fec655211full}, {0x3f3b4ff6u, 0x3fe769fec655211full}, {0x3f800000u, 0x3fefffffffffee68ull},
    {0x3f800000u, 0x3fefffffffffee68ull}, {0x3f3a5dbau, 0x3fe74bb730913028ull}, {0x3f3a5dbau, 0x3fe74bb730913028ull},
    {0xbf7265f1u, 0xbfee4cbe2479c2d7ull}, {0xbf7265f1u, 0xbfee4cbe2479c2d7ull}, {0x3f029af6u, 0x3fe0535ecf663872ull},
    {0x3f029af6u, 0x3fe0535ecf663872ull}, {0xbf03933fu, 0xbfe07267d5335b21ull}, {0xbf03933fu, 0xbfe07267d5335b21ull},
    {0x3f2056b4u, 0x3fe40ad67f3f0c9aull}, {0x3f2056b4u, 0x3fe40ad67f3f0c9aull}, {0xbea29962u, 0xbfd4532c3721ed43ull},
    {0xbea29962u, 0xbfd4532c3721ed43ull}, {0xbf59d77fu, 0xbfeb3aefdaedf0d7ull}, {0xbf59d77fu, 0xbfeb3aefdaedf0d7ull},
    {0x3f5a5f96u, 0x3feb4bf2c79bdfceull}, {0x3f5a5f96u, 0x3feb4bf2c79bdfceull}, {0xffc00000u, 0xfff8000000000000ull},
    {0xffc00000u, 0xfff8000000000000ull}, {0x7fc00000u, 0x7ff8000000000000ull}, {0xffc00000u, 0xfff8000000000000ull},
    {0xb33bbd2eu, 0xbe6777a5cf72ceccull}, {0xb33bbd2eu, 0xbe6777a5cf72ceccull}, {0xbf800000u, 0xbfefffffffffffdeull},
    {0xbf800000u, 0xbfefffffffffffdeull}, {0xbf1c9222u, 0xbfe3924432ee4d87ull}, {0xbf1c9222u, 0xbfe3924432ee4d87ull},
};

}  // namespace sfx::special

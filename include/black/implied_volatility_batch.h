// The Black implied volatility of a whole chain of quotes at once: ImpliedBlackVolatility
// (lets_be_rational.h) of every quote, bit for bit, computed over blocks of quotes as a
// structure of arrays. Each block settles the quotes that need no inversion (and the rare ones
// that take a special path: tiny prices inverted from their logarithm, prices within rounding
// of the maximum, at the money) one by one, finds every other quote's branch, gathers the quotes
// of each branch (the two wings and the central branches, most of a chain) and forms their
// guesses and Householder steps together, the arithmetic on SIMD registers.
//
// The refinement is compiled for SSE2 (any x86-64), AVX2 and AVX-512; the widest one the
// processor has is chosen when first used. Every path performs the same IEEE operations in each
// lane (no fused multiply-adds, exp and Cody's functions in lanes), so the results are the same
// bits on every path and equal to the scalar ImpliedBlackVolatility.
#pragma once

#include <cstddef>

namespace cpp_core {

// Contiguous arrays of `size` quotes (price, F, K, T, theta as ImpliedBlackVolatility).
struct BlackQuotesView {
    const double* price;
    const double* F;
    const double* K;
    const double* T;
    const double* theta;
    std::size_t size;
};

// ImpliedBlackVolatility of every quote into out[0, size): the same numbers, bit for bit (a NaN
// may differ in sign), sentinels included. Safe to call from several threads at once.
void ImpliedBlackVolatilities(const BlackQuotesView& quotes, double* out);

// The instruction sets the batch refinement is compiled for.
enum class SimdPath { Sse2, Avx2, Avx512 };

// Whether this processor (and this build) can run `path`.
bool simd_path_supported(SimdPath path);
// The path ImpliedBlackVolatilities uses: the widest supported one unless set_simd_path chose.
SimdPath simd_path();
// Makes ImpliedBlackVolatilities use `path` from now on (for tests that compare the paths);
// returns false, changing nothing, where the path is not supported.
bool set_simd_path(SimdPath path);

}  // namespace cpp_core

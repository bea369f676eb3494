// The batch Black inversion's lane stages over a block, compiled for AVX-512 (F, DQ and VL); the
// dispatcher (implied_volatility_batch.cpp) chooses the widest path the processor has.
#include "black/detail/batch_stages.h"

namespace cpp_core::detail::black_batch {

#if CPP_CORE_HAVE_SIMD_PATHS
__attribute__((target("avx512f,avx512dq,avx512vl"))) void invert_regular_avx512(
    BlockQuotes& b, LowerWingQuotes& w, UpperWingQuotes& u, CentralQuotes& c,
    const BlackQuotesView& v, std::size_t first, std::size_t count, double* out) {
    invert_regular_body(b, w, u, c, v, first, count, out);
}
#endif

}  // namespace cpp_core::detail::black_batch

// The batch Black inversion's lane stages over a block, compiled for AVX2; the
// dispatcher (implied_volatility_batch.cpp) chooses the widest path the processor has.
#include "black/detail/batch_stages.h"

namespace cpp_core::detail::black_batch {

#if CPP_CORE_HAVE_SIMD_PATHS
__attribute__((target("avx2"))) void invert_regular_avx2(BlockQuotes& b, LowerWingQuotes& w,
                                                         UpperWingQuotes& u, CentralQuotes& c,
                                                         const BlackQuotesView& v,
                                                         std::size_t first, std::size_t count,
                                                         double* out) {
    invert_regular_body(b, w, u, c, v, first, count, out);
}
#endif

}  // namespace cpp_core::detail::black_batch

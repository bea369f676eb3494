// The batch Black inversion's lane stages over a block, compiled for SSE2 (the baseline of every
// x86-64, and the path of other processors); the dispatcher (implied_volatility_batch.cpp) chooses
// the widest path the processor has.
#include "black/detail/batch_stages.h"

namespace cpp_core::detail::black_batch {

void invert_regular_sse2(BlockQuotes& b, LowerWingQuotes& w, UpperWingQuotes& u, CentralQuotes& c,
                         const BlackQuotesView& v, std::size_t first, std::size_t count,
                         double* out) {
    invert_regular_body(b, w, u, c, v, first, count, out);
}

}  // namespace cpp_core::detail::black_batch

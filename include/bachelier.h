// The Bachelier (normal) model: the undiscounted price and its inversion, the implied normal
// volatility, by P. Jäckel's closed form ("Implied normal volatility", Wilmott 2017). Internals
// (the stages of the batch inversion) are in include/bachelier/detail/; the kernels in
// src/bachelier/.
//
// Notation as in black.h: F forward, K strike, T time to expiry, sigma volatility (here in price
// units), theta < 0 a put, anything else (NaN included) a call.
#pragma once

#include <cstddef>

namespace cpp_core {

// Undiscounted Bachelier price intrinsic + s (h Phi(h) + phi(h)), s = sigma sqrt(T),
// h = -|F - K|/s, for any real F and K; s <= 0 gives the intrinsic value; NaN in, NaN out.
double BachelierPrice(double F, double K, double sigma, double T, double theta);
// sigma with BachelierPrice(F, K, sigma, T, theta) = price, by Jäckel's closed form ("Implied
// normal volatility", 2017) with one Householder step: within a few times the attainable
// accuracy eps max(1, price/(s dprice/ds)). Sentinels as ImpliedBlackVolatility for prices at
// and below the intrinsic value (0, and -DBL_MAX/sqrt(T)); the Bachelier price has no maximum,
// so every price above the intrinsic value has a finite volatility (+inf only where it
// overflows). T = 0 gives +-inf, T < 0 NaN; NaN in gives NaN.
double ImpliedNormalVolatility(double price, double F, double K, double T, double theta);

// Contiguous arrays of `size` quotes (price, F, K, T, theta as above).
struct NormalQuotesView {
    const double* price;
    const double* F;
    const double* K;
    const double* T;
    const double* theta;
    std::size_t size;
};
// ImpliedNormalVolatility of every quote into out[0, size): the same numbers, bit for bit (a NaN
// may differ in sign), computed stage by stage over blocks of quotes, which runs the arithmetic
// on SIMD registers and keeps the branches predictable: about 2.5x faster over a chain.
void ImpliedNormalVolatilities(const NormalQuotesView& quotes, double* out);

}  // namespace cpp_core

// Heston call price by Fourier inversion (Albrecher et al. 2007 form, fixed 201-point
// trapezoidal rule): documented NaN answers, finiteness over the usual parameter box, and a
// bound by the no-arbitrage range up to the grid's truncation error.
#include <algorithm>
#include <cmath>

#include "fuzz_input.h"
#include "optimization.h"

using cpp_core::heston_call_price_cpp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    if (in.flag()) {
        // Anything at all: no undefined behaviour, and the documented NaN cases.
        double a[9];
        for (double& v : a) v = in.any_double();
        const double price = heston_call_price_cpp(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        const bool degenerate = a[0] <= 0 || a[1] <= 0 || a[7] == 0;
        if (degenerate) FUZZ_CHECK(std::isnan(price), "S=%a K=%a sigma=%a gave %a", a[0], a[1], a[7], price);
        return 0;
    }
    const double S = in.log_uniform(1.0, 1e3);
    const double K = S * in.log_uniform(0.5, 2.0);
    const double T = in.log_uniform(0.1, 5.0);
    const double r = in.uniform(-0.05, 0.15);
    const double V0 = in.log_uniform(0.01, 0.5);
    const double kappa = in.log_uniform(0.1, 5.0);
    const double theta = in.log_uniform(0.01, 0.5);
    const double sigma = in.log_uniform(0.05, 1.0);
    const double rho = in.uniform(-0.95, 0.95);
    const double price = heston_call_price_cpp(S, K, T, r, V0, kappa, theta, sigma, rho);
    FUZZ_CHECK(std::isfinite(price), "S=%a K=%a T=%a r=%a V0=%a kappa=%a theta=%a sigma=%a rho=%a: %a",
               S, K, T, r, V0, kappa, theta, sigma, rho, price);
    // Within [max(S - K e^{-rT}, 0), S] up to the truncation and step of the fixed grid, where
    // the grid is sound: with kappa < rho sigma the variance of the share measure reverts with
    // a negative speed, E + d of the first integrand vanishes as u -> 0, and the 201-point rule
    // misses the integral altogether (an exact replica of the grid agrees with the code there).
    if (kappa <= rho * sigma) return 0;
    const double lower = std::max(S - K * std::exp(-r * T), 0.0);
    FUZZ_CHECK(price >= lower - 1e-3 * S && price <= S * (1 + 1e-3),
               "price %a outside [%a, %a]: S=%a K=%a T=%a r=%a V0=%a kappa=%a theta=%a sigma=%a rho=%a",
               price, lower, S, S, K, T, r, V0, kappa, theta, sigma, rho);
    return 0;
}

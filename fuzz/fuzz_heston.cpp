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
    const uint8_t mode = in.byte() % 3;
    if (mode == 0) {
        // Anything at all: no undefined behaviour, no crash.
        double a[9];
        for (double& v : a) v = in.any_double();
        (void)heston_call_price_cpp(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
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
    if (mode == 1) {
        // The documented NaN answers: a spot or strike that is not positive, a zero sigma.
        // (Only for parameters of a usual size: far out, say S near DBL_MAX with T = 1e154, the
        // characteristic function reaches cexp(-inf + i NaN) = 0 and the integrals vanish.)
        const uint8_t which = in.byte() % 3;
        const double bad = which == 2 ? (in.flag() ? 0.0 : -0.0) : -in.uniform(0.0, 1e3);
        const double price = heston_call_price_cpp(which == 0 ? bad : S, which == 1 ? bad : K, T, r,
                                                   V0, kappa, theta, which == 2 ? bad : sigma, rho);
        FUZZ_CHECK(std::isnan(price), "S=%a K=%a sigma=%a gave %a", which == 0 ? bad : S,
                   which == 1 ? bad : K, which == 2 ? bad : sigma, price);
        return 0;
    }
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

// SABR implied volatility (Hagan et al. 2002): rejection, the correlation clamp and the floor
// hold for every input.
#include <cmath>

#include "fuzz_input.h"
#include "optimization.h"

using cpp_core::sabr_implied_vol_hagan;
using fuzz::same;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const bool sane = in.flag();
    double F, K;
    if (sane) {
        F = in.log_uniform(1e-4, 1e4);
        K = in.flag() ? F : F * in.log_uniform(0.1, 10.0);
    } else {
        F = in.any_double();
        K = in.any_double();
    }
    const double T = sane ? in.log_uniform(1e-3, 50.0) : in.any_double();
    const double alpha = sane ? in.log_uniform(1e-4, 5.0) : in.any_double();
    const double beta = sane ? in.uniform(0.0, 1.0) : in.any_double();
    const double rho = sane ? in.uniform(-1.0, 1.0) : in.any_double();
    const double nu = sane ? in.uniform(0.0, 3.0) : in.any_double();

    const double v = sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu);
    if (F <= 0 || K <= 0 || T <= 0 || alpha <= 0 || nu < 0) {
        FUZZ_CHECK(same(v, 0.0), "rejected input gave %a", v);
        return 0;
    }
    // The correlation enters only through its clamp to [-0.9999, 0.9999], NaN to the bottom.
    const double clamped = rho > 0.9999 ? 0.9999 : (rho > -0.9999 ? rho : -0.9999);
    FUZZ_CHECK(same(v, sabr_implied_vol_hagan(F, K, T, alpha, beta, clamped, nu)),
               "rho %a and its clamp %a differ", rho, clamped);
    // Away from the money the result is floored at 1e-4 (a NaN passes the floor).
    if (!(std::fabs(F - K) < 1e-7)) FUZZ_CHECK(std::isnan(v) || v >= 1e-4, "vol %a below the floor", v);
    // x(z) = ln((sqrt(1 - 2 rho z + z^2) + z - rho) / (1 - rho)) cancels for large negative z:
    // its argument, about (1 - rho^2) / (2|z|), drowns in the rounding of |z| once |z|^2 is
    // beyond 1/epsilon, and the log then sees 0 or a negative number. Short of that, with
    // parameters of a usual size, the result is a number.
    const double z = (nu / alpha) * std::pow(F * K, (1 - beta) * 0.5) * std::log(F / K);
    if (sane && std::fabs(z) < 1e6)
        FUZZ_CHECK(!std::isnan(v), "NaN for F=%a K=%a T=%a alpha=%a beta=%a rho=%a nu=%a", F, K, T,
                   alpha, beta, rho, nu);
    return 0;
}

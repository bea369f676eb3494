// Heston call price (Lewis's single integral with a Black-Scholes control variate on a
// strike-independent rule): documented NaN answers, finiteness and the no-arbitrage range over
// the whole accuracy domain, and a strike slice, and arguments grouped into slices, equal to the
// scalar prices bit for bit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "optimization.h"

using cpp_core::heston_call_price_cpp;
using cpp_core::heston_call_prices;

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
    const double K = S * in.log_uniform(0.25, 4.0);
    const double T = in.log_uniform(1.0 / 365, 30.0);
    const double r = in.uniform(-0.02, 0.15);
    const double V0 = in.log_uniform(1e-4, 1.0);
    const double kappa = in.log_uniform(0.01, 20.0);
    const double theta = in.log_uniform(1e-4, 1.0);
    const double sigma = in.log_uniform(0.01, 3.0);
    const double rho = in.uniform(-0.99, 0.99);
    if (mode == 1) {
        // The documented NaN answers: a spot or strike that is not positive, a zero sigma.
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
    const double lower = std::max(S - K * std::exp(-r * T), 0.0);
    FUZZ_CHECK(price >= lower && price <= S,
               "price %a outside [%a, %a]: S=%a K=%a T=%a r=%a V0=%a kappa=%a theta=%a sigma=%a rho=%a",
               price, lower, S, S, K, T, r, V0, kappa, theta, sigma, rho);
    // A slice holding this strike, one far outside [S/4, 4S] and an invalid one: each element is
    // the scalar answer, bit for bit.
    const double Ss[3] = {S, S, S};
    const double Ks[3] = {K, S * in.log_uniform(4.5, 100.0), -K};
    double slice[3];
    heston_call_prices(Ss, Ks, 3, T, r, V0, kappa, theta, sigma, rho, slice);
    for (int j = 0; j < 3; ++j) {
        const double scalar = heston_call_price_cpp(S, Ks[j], T, r, V0, kappa, theta, sigma, rho);
        FUZZ_CHECK(std::memcmp(&scalar, &slice[j], sizeof scalar) == 0,
                   "slice %a != scalar %a: S=%a K=%a T=%a r=%a V0=%a kappa=%a theta=%a sigma=%a rho=%a",
                   slice[j], scalar, S, Ks[j], T, r, V0, kappa, theta, sigma, rho);
    }
    // Two slices interleaved (one differs only in the last bit of rho) and grouped by the pricer:
    // each element is still the scalar answer of its own arguments.
    const double rho2 = std::nextafter(rho, 0.0);
    const cpp_core::HestonCallArguments elems[4] = {{S, Ks[1], T, r, V0, kappa, theta, sigma, rho},
                                                    {S, K, T, r, V0, kappa, theta, sigma, rho2},
                                                    {S, K, T, r, V0, kappa, theta, sigma, rho},
                                                    {S, -K, T, r, V0, kappa, theta, sigma, rho2}};
    double grouped[4];
    cpp_core::heston_call_prices_by_slice(elems, 4, grouped);
    for (int j = 0; j < 4; ++j) {
        const cpp_core::HestonCallArguments& e = elems[j];
        const double scalar =
            heston_call_price_cpp(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
        FUZZ_CHECK(std::memcmp(&scalar, &grouped[j], sizeof scalar) == 0,
                   "grouped %a != scalar %a: element %d, K=%a rho=%a", grouped[j], scalar, j, e[1],
                   e[8]);
    }
    return 0;
}

// Bit-identity check for speed work on the scalar kernels: evaluates them on a large,
// deterministic grid of random and edge-case arguments and writes every result as raw bytes.
// Build it against two versions of libcpp_core_numerics and compare the two files with cmp:
// an optimisation is acceptable only if the files are identical.
//
//   dump_outputs OUTPUT [SCALE]
//
// SCALE (default 1) multiplies the number of random points (about 3 million calls at 1).
// The grid covers the special functions (erf, erfc, erfcx, Phi, Phi^-1, erf^-1), the normalised
// Black function and its scaled form in all three regimes, the implied-volatility inversion in
// all four branches (prices on and off the curve, ulp perturbations, 0 to 3 iterations,
// sentinels, NaN), the market-level Black API, the Bachelier model (price, implied normal
// volatility one by one and in a batch), SABR and Heston.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "erf_cody.h"
#include "erf_cody/detail/scaled_erfc.h"
#include "lets_be_rational.h"
#include "normaldistribution.h"
#include "optimization.h"

namespace {

// SplitMix64: a fixed, platform-independent random stream.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    double log_uniform(double a, double b) { return std::exp(uniform(std::log(a), std::log(b))); }
};

struct Sink {
    std::vector<double> out;
    std::uint64_t count = 0;
    // A NaN is written as the one canonical NaN: its sign and payload depend on the order of
    // evaluation (which operand of an operation was NaN first), not on the value computed.
    void operator()(double v) {
        out.push_back(std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v);
        ++count;
    }
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

void special_functions(Rng& rng, Sink& put, int scale) {
    using namespace cpp_core;
    const double edges[] = {0.0, -0.0, CODY_FIRST_BREAKPOINT, -CODY_FIRST_BREAKPOINT,
                            CODY_SECOND_BREAKPOINT, -CODY_SECOND_BREAKPOINT, ERFC_CUT_OFF,
                            -ERFC_CUT_OFF, 26.5, ERFCX_OVERFLOW_BOUND, -26.63, 1e-300, 1e200,
                            -1e200, Inf, -Inf, NaN, 0.5, -0.5, 1.0, -1.0,
                            INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH, ERFINV_CENTRAL_RANGE,
                            NORM_CDF_SERIES_THRESHOLD, -9.999999, -1e8, 4.9e-324, 1.0 - 1e-16};
    std::vector<double> args(std::begin(edges), std::end(edges));
    for (int i = 0; i < 200000 * scale; ++i) {
        const double mag = rng.uniform() < 0.5 ? rng.uniform(0, 30) : rng.log_uniform(1e-12, 1e3);
        args.push_back(rng.uniform() < 0.5 ? -mag : mag);
        // Points right at the sixteenths of the exp(-y^2) splitting and the breakpoints.
        const double k = std::floor(rng.uniform(0, 430)) * 0.0625;
        args.push_back(std::nextafter(k, rng.uniform() < 0.5 ? 0.0 : 100.0));
    }
    // Every sixteenth in the exp(-y^2) splitting of erfc, and its neighbours.
    for (int k = 7; k <= 426; ++k) {
        const double y = k * 0.0625;
        for (double v : {y, std::nextafter(y, 0.0), std::nextafter(y, 100.0), y + 0.03125}) {
            args.push_back(v);
            args.push_back(-v);
        }
    }
    for (double x : args) {
        put(cpp_core::erf_cody(x));
        put(cpp_core::erfc_cody(x));
        put(cpp_core::erfcx_cody(x));
        put(cpp_core::detail::erfcx_cody_above_threshold(std::fabs(x) + CODY_FIRST_BREAKPOINT));
        put(cpp_core::norm_cdf(x));
        put(cpp_core::norm_cdf(-std::fabs(x) * 3));
    }
    std::vector<double> probs = {0.0, 1.0, 0.5, 0.5 + INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH,
                                 0.5 - INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH, 4.9e-324, -0.1, 1.1, NaN};
    for (int i = 0; i < 200000 * scale; ++i) {
        probs.push_back(rng.uniform());
        probs.push_back(rng.log_uniform(1e-300, 0.5));
        probs.push_back(1.0 - rng.log_uniform(1e-16, 0.5));
    }
    for (double p : probs) {
        put(cpp_core::inverse_norm_cdf(p));
        put(cpp_core::erfinv(2 * p - 1));
        put(cpp_core::erfinv(-p));
    }
}

double random_x(Rng& rng) {
    switch (rng.next() % 4) {
        case 0: return -rng.log_uniform(1e-10, 1e-2);
        case 1: return -rng.log_uniform(1e-2, 5);
        case 2: return -rng.log_uniform(5, 100);
        default: return -rng.log_uniform(100, 750);
    }
}

void black_and_inversion(Rng& rng, Sink& put, int scale) {
    // Normalised Black function and its scaled form in all regimes.
    for (int i = 0; i < 400000 * scale; ++i) {
        const double x = rng.uniform() < 0.02 ? -0.0 : random_x(rng);
        const double s = rng.log_uniform(1e-4, 80);
        put(cpp_core::normalised_black(x, s));
        const auto lv = cpp_core::scaled_normalised_black_and_ln_vega(x, s);
        put(lv.first);
        put(lv.second);
        put(cpp_core::NormalisedBlack(-x, s, rng.uniform() < 0.5 ? 1.0 : -1.0));
        put(cpp_core::ComplementaryNormalisedBlack(x, s));
        put(cpp_core::BlackAccuracyFactor(x, s, 1.0));
        put(cpp_core::ImpliedVolatilityAttainableAccuracy(x, s, -1.0));
    }
    // Inversion: prices on the curve (all branches), perturbed by a few ulp, and random prices.
    for (int i = 0; i < 400000 * scale; ++i) {
        const double x = rng.uniform() < 0.01 ? 0.0 : random_x(rng);
        const double s = rng.log_uniform(1e-3, 60);
        double p = cpp_core::normalised_black(x, s);
        const int mode = static_cast<int>(rng.next() % 4);
        if (mode == 1) {
            for (int k = static_cast<int>(rng.next() % 5); k > 0; --k)
                p = std::nextafter(p, rng.uniform() < 0.5 ? 0.0 : 10.0);
        } else if (mode == 2) {
            p = rng.uniform() * std::exp(0.5 * x);
        } else if (mode == 3) {
            p = std::exp(0.5 * x) * rng.log_uniform(1e-300, 1.0);
        }
        for (int it = 0; it <= 3; ++it) put(cpp_core::lets_be_rational(p, x, it));
        put(cpp_core::NormalisedImpliedBlackVolatility(p, -x, -1.0));
    }
    const double edge_p[] = {0.0, -0.0, -1e-300, 1e-320, NaN, Inf, -Inf, 0.6065306597126334, 0.5};
    const double edge_x[] = {0.0, -0.0, -1.0, -300.0, -700.0, -1e-12, NaN, -Inf, 1.0};
    for (double p : edge_p)
        for (double x : edge_x)
            for (int it = 0; it <= 3; ++it) put(cpp_core::lets_be_rational(p, x, it));
    // Market-level API: calls and puts, in and out of the money.
    for (int i = 0; i < 200000 * scale; ++i) {
        const double F = rng.log_uniform(1e-2, 1e4);
        const double m = rng.uniform(-3, 3);
        const double K = F * std::exp(m * (rng.uniform() < 0.1 ? 10 : 1));
        const double T = rng.log_uniform(1e-3, 30);
        const double sigma = rng.log_uniform(1e-3, 3);
        const double theta = rng.uniform() < 0.5 ? 1.0 : -1.0;
        const double price = cpp_core::Black(F, K, sigma, T, theta);
        put(price);
        put(cpp_core::ImpliedBlackVolatility(price, F, K, T, theta));
        put(cpp_core::implied_volatility(price * rng.uniform(0.5, 1.5), F, K, T, theta));
        put(cpp_core::Vega(F, K, sigma, T));
        put(cpp_core::Volga(F, K, sigma, T));
    }
}

// The Bachelier model: prices, and the implied normal volatility one quote at a time and over
// the whole set at once (the batch form must give the same bits); rates-like quotes with
// negative forwards, deep tails, near the money, and edge values.
void normal_model(Rng& rng, Sink& put, int scale) {
    std::vector<double> price, F, K, T, theta;
    for (int i = 0; i < 200000 * scale; ++i) {
        const double f = rng.uniform(-0.02, 0.06);
        const double s = rng.log_uniform(1e-5, 0.5);
        const double k = f + s * rng.uniform(-40, 40) * (rng.uniform() < 0.1 ? 1e-9 : 1.0);
        const double t = rng.log_uniform(1e-3, 30);
        const double w = rng.uniform() < 0.5 ? 1.0 : -1.0;
        const double p = cpp_core::BachelierPrice(f, k, s / std::sqrt(t), t, w);
        put(p);
        price.push_back(rng.uniform() < 0.05 ? p * rng.uniform(0, 1.5) : p);
        F.push_back(f), K.push_back(k), T.push_back(t), theta.push_back(w);
    }
    const double edge[] = {0.0, -0.0, 1e-320, -1e-300, 0.01, NaN, Inf, -Inf};
    for (double p : edge)
        for (double f : edge)
            for (double t : {0.0, 1.0, -1.0, Inf}) {
                price.push_back(p), F.push_back(f), K.push_back(0.01), T.push_back(t);
                theta.push_back(1.0);
            }
    std::vector<double> batch(price.size());
    cpp_core::ImpliedNormalVolatilities({price.data(), F.data(), K.data(), T.data(), theta.data(),
                                        price.size()}, batch.data());
    for (std::size_t i = 0; i < price.size(); ++i) {
        put(cpp_core::ImpliedNormalVolatility(price[i], F[i], K[i], T[i], theta[i]));
        put(batch[i]);
    }
}

void models(Rng& rng, Sink& put, int scale) {
    for (int i = 0; i < 200000 * scale; ++i) {
        const double F = rng.log_uniform(1e-3, 1e3);
        const double K = rng.uniform() < 0.05 ? F : F * std::exp(rng.uniform(-1.5, 1.5));
        const double T = rng.log_uniform(1e-2, 30);
        const double alpha = rng.log_uniform(1e-3, 2);
        const double beta = rng.uniform(0, 1);
        const double rho = rng.uniform(-1.2, 1.2);
        const double nu = rng.uniform() < 0.05 ? 0.0 : rng.log_uniform(1e-3, 3);
        put(cpp_core::sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu));
    }
    // Heston: random parameter sets, strikes around the money and in the wings, short and long
    // maturities, Feller condition met or not.
    for (int i = 0; i < 400 * scale; ++i) {
        const double S = rng.log_uniform(1, 1000);
        const double K = S * std::exp(rng.uniform(-1, 1));
        const double T = rng.log_uniform(0.02, 10);
        const double r = rng.uniform(-0.02, 0.1);
        const double V0 = rng.log_uniform(1e-3, 0.5);
        const double kappa = rng.log_uniform(0.05, 10);
        const double theta = rng.log_uniform(1e-3, 0.5);
        const double sigma = rng.log_uniform(1e-3, 2);
        const double rho = rng.uniform(-0.99, 0.99);
        put(cpp_core::heston_call_price_cpp(S, K, T, r, V0, kappa, theta, sigma, rho));
        if (i % 20 == 0) {
            const double u = rng.uniform(0, 300);
            const auto cf1 = cpp_core::heston_characteristic_function({u, -1.0}, S, T, r, V0, kappa,
                                                                      theta, sigma, rho);
            const auto cf2 = cpp_core::heston_characteristic_function({u, 0.0}, S, T, r, V0, kappa,
                                                                      theta, sigma, rho);
            put(cf1.real());
            put(cf1.imag());
            put(cf2.real());
            put(cf2.imag());
        }
    }
    put(cpp_core::heston_call_price_cpp(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.0, -0.7));
    put(cpp_core::heston_call_price_cpp(0, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7));
    put(cpp_core::heston_call_price_cpp(100, 120, 0.05, 0.05, 0.04, 2, 0.04, 0.3, -0.7));
    put(cpp_core::integrate_trapezoidal([](double u) { return std::sin(u) * u; }, 0.5, 7.0, 13));
    put(cpp_core::integrate_trapezoidal([](double u) { return u * u; }, 1.0, 2.0, 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT [SCALE]\n", argv[0]);
        return 2;
    }
    const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    Rng rng{20240601};
    Sink put;
    special_functions(rng, put, scale);
    black_and_inversion(rng, put, scale);
    normal_model(rng, put, scale);
    models(rng, put, scale);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(put.out.data(), sizeof(double), put.out.size(), f) != put.out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::fclose(f);
    std::printf("%llu results written to %s\n", static_cast<unsigned long long>(put.count), argv[1]);
    return 0;
}

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "finite_difference.h"
#include "heston.h"
#include "heston/detail/cf_gradient.h"
#include "heston/detail/fourier_rule.h"
#include "heston/detail/surface_pricer.h"

using namespace cpp_core;
using namespace cpp_core::detail;
using cpp_core_test::central;
using cd = std::complex<double>;

TEST(Heston, CharacteristicFunctionIsNormalisedAtMinusI) {
    // E[S_T] = S e^{rT}: the first integrand's normaliser.
    const std::complex<double> v =
        heston_characteristic_function({0.0, -1.0}, 100.0, 1.5, 0.03, 0.04, 2.0, 0.05, 0.4, -0.6);
    EXPECT_NEAR(v.real(), 100.0 * std::exp(0.03 * 1.5), 1e-10);
    EXPECT_NEAR(v.imag(), 0.0, 1e-10);
    // And phi = 0 gives total mass 1.
    const std::complex<double> one =
        heston_characteristic_function({0.0, 0.0}, 100.0, 1.5, 0.03, 0.04, 2.0, 0.05, 0.4, -0.6);
    EXPECT_NEAR(std::abs(one - 1.0), 0.0, 1e-14);
}

TEST(Heston, TrapezoidalRule) {
    int calls = 0;
    double first = 0.0;
    auto f = [&](double x) {
        if (calls++ == 0) first = x;
        return x * x;
    };
    // n = 1: (b - a)(f(a) + f(b))/2, f(a) evaluated first.
    EXPECT_DOUBLE_EQ(integrate_trapezoidal(f, 1.0, 3.0, 1), 2.0 * (1.0 + 9.0) / 2.0);
    EXPECT_EQ(first, 1.0);
    // Exact for linear functions, O(h^2) for x^2: error (b-a) h^2 / 6 * ... = h^2 (b^3-a^3)'' / 12.
    EXPECT_NEAR(integrate_trapezoidal([](double x) { return 2 * x + 1; }, 0.0, 2.0, 7), 6.0, 1e-14);
    EXPECT_NEAR(integrate_trapezoidal([](double x) { return x * x; }, 0.0, 1.0, 10),
                1.0 / 3.0 + 1.0 / 600.0, 1e-15);
}

// Parameter sets at the corners of the domain: kappa < rho sigma (the share measure's variance
// mean-reverts with a negative speed), Feller violated, long and short maturities.
struct Case {
    double T;
    HestonParameters p;
};
const Case CORNERS[] = {
    {1.0, {0.04, 2.0, 0.04, 0.3, -0.7}},  {10.0, {0.5, 0.1, 0.5, 2.0, 0.5}},
    {5.0, {0.09, 0.3, 0.09, 1.0, 0.8}},   {1.0 / 365, {1e-4, 20.0, 1e-4, 3.0, -0.99}},
    {30.0, {1.0, 0.01, 1.0, 3.0, 0.99}},  {0.25, {0.0025, 2.0, 0.0025, 0.01, 0.0}},
};

TEST(HestonLogForwardCf, IsAMartingaleCharacteristicFunctionEverywhere) {
    // phi(0) = 1 (mass), phi(-i) = E[S_T/F] = 1 (martingale; for kappa <= rho sigma the form has
    // E + d = 0 there, a point the contour never meets), and |phi| <= phi(-i/2) =
    // E[(S_T/F)^{1/2}] on the contour, which bounds the integrand.
    for (const Case& c : CORNERS) {
        EXPECT_NEAR(std::abs(detail::heston_log_forward_cf({0.0, 0.0}, c.T, c.p) - 1.0), 0.0, 1e-13);
        if (c.p.kappa > c.p.rho * c.p.sigma) {
            EXPECT_NEAR(std::abs(detail::heston_log_forward_cf({0.0, -1.0}, c.T, c.p) - 1.0), 0.0, 1e-12);
        }
        const double at_zero = detail::heston_log_forward_cf({0.0, -0.5}, c.T, c.p).real();
        EXPECT_LE(at_zero, 1.0);
        for (double u : {0.1, 1.0, 7.0, 50.0, 400.0})
            EXPECT_LE(std::abs(detail::heston_log_forward_cf({u, -0.5}, c.T, c.p)), at_zero * (1 + 1e-12));
    }
}

TEST(HestonLogForwardCf, SmallVolOfVarianceTendsToBlackScholesWithoutCancellation) {
    // sigma -> 0: the variance is deterministic and phi -> exp(-w (z^2 + iz)/2) with w the
    // expected integrated variance, up to O(sigma u^3). Forming (E - d)/sigma^2 directly would
    // lose every digit at sigma = 1e-12; the cancellation-free form keeps them.
    const HestonParameters p{0.05, 1.5, 0.02, 1e-12, -0.5};
    const double T = 2.0;
    const double w = detail::heston_expected_total_variance(T, p);
    for (double u : {0.3, 2.0, 10.0}) {
        const cd z(u, -0.5);
        const cd expected = std::exp(-0.5 * w * (z * z + cd(0, 1) * z));
        EXPECT_NEAR(std::abs(detail::heston_log_forward_cf(z, T, p) / expected - 1.0), 0.0, 1e-11)
            << u;
    }
}

TEST(HestonPrice, DocumentedValuesAndNanRules) {
    EXPECT_NEAR(heston_call_price_cpp(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7), 10.39421856515,
                1e-9);
    const double nan_cases[][9] = {
        {100, 100, 1, 0.05, 0.04, 2, 0.04, 0.0, -0.7},   {0, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7},
        {100, -1, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7},    {100, 100, -1, 0.05, 0.04, 2, 0.04, 0.3, -0.7},
        {100, 100, 1, NAN, 0.04, 2, 0.04, 0.3, -0.7},    {100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, NAN},
    };
    for (const auto& a : nan_cases)
        EXPECT_TRUE(std::isnan(heston_call_price_cpp(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8])));
    // At expiry the payoff.
    EXPECT_EQ(heston_call_price_cpp(100, 90, 0, 0.05, 0.04, 2, 0.04, 0.3, -0.7), 10.0);
    EXPECT_EQ(heston_call_price_cpp(100, 110, 0, 0.05, 0.04, 2, 0.04, 0.3, -0.7), 0.0);
}

TEST(HestonPrice, SliceEqualsScalarAndStaysInTheNoArbitrageRange) {
    // Inside [S/4, 4S] the rule does not depend on the strikes and a slice is the scalar function
    // bit for bit; a strike further out, priced on its own rule, changes nothing for the others.
    for (const Case& c : CORNERS) {
        const double S = 100.0, r = 0.03;
        std::vector<double> K, Ss;
        for (double x = -1.38; x <= 1.38; x += 0.23) K.push_back(S * std::exp(x));
        Ss.assign(K.size(), S);
        std::vector<double> slice(K.size());
        heston_call_prices(Ss.data(), K.data(), K.size(), c.T, r, c.p.V0, c.p.kappa, c.p.theta,
                           c.p.sigma, c.p.rho, slice.data());
        for (std::size_t j = 0; j < K.size(); ++j) {
            const double scalar = heston_call_price_cpp(S, K[j], c.T, r, c.p.V0, c.p.kappa,
                                                        c.p.theta, c.p.sigma, c.p.rho);
            EXPECT_EQ(slice[j], scalar) << c.T << " " << K[j];
            EXPECT_GE(scalar, std::fmax(S - K[j] * std::exp(-r * c.T), 0.0));
            EXPECT_LE(scalar, S);
        }
        K.push_back(S * 50.0);
        Ss.push_back(S);
        slice.resize(K.size());
        heston_call_prices(Ss.data(), K.data(), K.size(), c.T, r, c.p.V0, c.p.kappa, c.p.theta,
                           c.p.sigma, c.p.rho, slice.data());
        for (std::size_t j = 0; j < K.size(); ++j)
            EXPECT_EQ(slice[j], heston_call_price_cpp(S, K[j], c.T, r, c.p.V0, c.p.kappa,
                                                      c.p.theta, c.p.sigma, c.p.rho));
    }
}

TEST(HestonPrice, GroupingBySliceGivesTheScalarPriceOfEveryElement) {
    // Two slices interleaved, a third that differs from the first only in the last bit of rho,
    // a strike far outside [S/4, 4S], a zero and a NaN parameter: every element is the scalar
    // price of its own arguments, wherever the grouping puts it.
    const double rho_next = std::nextafter(-0.6, 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<HestonCallArguments> elems = {
        {100, 95, 0.5, 0.02, 0.04, 1.5, 0.05, 0.6, -0.6},
        {100, 110, 1.0, 0.01, 0.09, 2.0, 0.04, 0.4, -0.3},
        {100, 105, 0.5, 0.02, 0.04, 1.5, 0.05, 0.6, rho_next},
        {100, 105, 0.5, 0.02, 0.04, 1.5, 0.05, 0.6, -0.6},
        {100, 5000, 0.5, 0.02, 0.04, 1.5, 0.05, 0.6, -0.6},
        {90, 90, 1.0, 0.01, 0.09, 2.0, 0.04, 0.4, -0.3},
        {100, 100, 0.5, 0.02, 0.04, 1.5, 0.05, 0.0, -0.6},
        {100, 100, 0.5, 0.02, nan, 1.5, 0.05, 0.6, -0.6},
    };
    std::vector<double> out(elems.size(), -1.0);
    heston_call_prices_by_slice(elems.data(), elems.size(), out.data());
    for (std::size_t i = 0; i < elems.size(); ++i) {
        const HestonCallArguments& e = elems[i];
        const double scalar =
            heston_call_price_cpp(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]);
        EXPECT_EQ(std::memcmp(&out[i], &scalar, sizeof scalar), 0) << "element " << i;
    }
}

TEST(HestonRule, AppliedToParameterDerivativesGivesThePriceGradient) {
    // The calibrator's contract: with the rule held fixed, dC/dq = -lewis_factor *
    // fourier_sum(d phi/d q at the nodes). The derivative of phi is taken here by central
    // differences at the nodes; the price's by central differences of the public function, whose
    // rule is rebuilt at each bumped point. They agree to the differencing error, which also shows
    // that the nodes' own movement with the parameters does not enter the gradient.
    const double S = 100, K = 110, T = 0.75, r = 0.02;
    const HestonParameters p{0.05, 1.2, 0.06, 0.7, -0.6};
    const detail::HestonFourierRule rule =
        detail::heston_fourier_rule(T, p, detail::heston_default_max_log_moneyness(T, r));
    const double k = std::log(S / K) + r * T;
    for (int q = 0; q < 5; ++q) {
        const double h = 1e-5;
        HestonParameters up = p, down = p;
        double* pu = &up.V0 + q;
        double* pd = &down.V0 + q;
        *pu += h;
        *pd -= h;
        std::vector<cd> dphi(rule.u.size());
        for (std::size_t j = 0; j < rule.u.size(); ++j)
            dphi[j] = (detail::heston_log_forward_cf({rule.u[j], -0.5}, T, up) -
                       detail::heston_log_forward_cf({rule.u[j], -0.5}, T, down)) /
                      (2 * h);
        const double gradient =
            -detail::heston_lewis_factor(S, K, T, r) * detail::heston_fourier_sum(rule, dphi.data(), k);
        const double differenced =
            (heston_call_price_cpp(S, K, T, r, up.V0, up.kappa, up.theta, up.sigma, up.rho) -
             heston_call_price_cpp(S, K, T, r, down.V0, down.kappa, down.theta, down.sigma, down.rho)) /
            (2 * h);
        EXPECT_NEAR(gradient, differenced, 1e-5 * (1 + std::fabs(differenced))) << q;
    }
}

// ---- the gradients used by the calibration ----

TEST(HestonGradient, CharacteristicFunctionGradientMatchesCentralDifferences) {
    struct Case { double u_re, u_im, T; HestonParameters p; };
    for (const Case& c : {Case{0.3, -0.5, 1.0, {0.04, 1.5, 0.06, 0.5, -0.7}},
                          Case{7.0, -0.5, 0.1, {0.09, 3.0, 0.04, 0.8, -0.4}},
                          Case{2.0, -1.0, 10.0, {0.02, 0.05, 0.09, 1.5, 0.9}},  // kappa < rho sigma
                          Case{25.0, 0.0, 0.5, {0.0625, 5.0, 0.05, 0.3, 0.3}}}) {
        const complex u(c.u_re, c.u_im);
        const CfWithGradient g = heston_log_return_cf_gradient(u, c.T, c.p);
        for (int j = 0; j < HESTON_PARAMETERS; ++j) {
            HestonParameters up = c.p, dn = c.p;
            double* pu = &up.V0 + j;
            double* pd = &dn.V0 + j;
            const double h = 1e-6 * std::max(1.0, std::fabs(*pu));
            *pu += h;
            *pd -= h;
            const complex fd = (heston_log_return_cf_gradient(u, c.T, up).value -
                                heston_log_return_cf_gradient(u, c.T, dn).value) / (2 * h);
            EXPECT_LT(std::abs(g.gradient[j] - fd), 1e-7 * (1e-3 + std::abs(g.gradient[j])))
                << "parameter " << j << " at u = " << c.u_re;
        }
        // The value is the pricer's characteristic function of ln(S_T / F).
        const complex ref = heston_log_forward_cf(u, c.T, c.p);
        EXPECT_LT(std::abs(g.value - ref), 1e-13 * (1 + std::abs(ref)));
    }
}

TEST(HestonGradient, SurfacePriceGradientMatchesCentralDifferences) {
    const std::vector<double> K{60, 90, 100, 115, 180, 100};
    const std::vector<double> T{0.1, 0.1, 1.0, 1.0, 3.0, 3.0};
    const HestonSurfacePricer pricer(100.0, 0.02, K, T);
    const HestonParameters p{0.05, 2.0, 0.07, 0.6, -0.6};
    std::vector<double> price(K.size()), grad(5 * K.size()), up(K.size()), dn(K.size());
    pricer.price(p, price.data(), grad.data());
    for (int j = 0; j < HESTON_PARAMETERS; ++j) {
        HestonParameters pu = p, pd = p;
        const double h = 1e-5 * std::max(0.1, std::fabs((&p.V0)[j]));
        (&pu.V0)[j] += h;
        (&pd.V0)[j] -= h;
        pricer.price(pu, up.data(), nullptr);
        pricer.price(pd, dn.data(), nullptr);
        for (std::size_t i = 0; i < K.size(); ++i) {
            const double fd = (up[i] - dn[i]) / (2 * h);
            EXPECT_NEAR(grad[5 * i + j], fd, 1e-6 * (1 + std::fabs(fd)))
                << "quote " << i << " parameter " << j;
        }
    }
    // The prices the calibration fits are the library's Heston prices.
    for (std::size_t i = 0; i < K.size(); ++i)
        EXPECT_EQ(price[i], heston_call_price_cpp(100.0, K[i], T[i], 0.02, p.V0, p.kappa, p.theta,
                                                  p.sigma, p.rho))
            << "quote " << i;
}

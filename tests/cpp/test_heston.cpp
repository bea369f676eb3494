#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "optimization.h"

using namespace cpp_core;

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

TEST(Heston, DocumentedPrices) {
    EXPECT_NEAR(heston_call_price_cpp(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.3, -0.7), 10.394, 5e-4);
    EXPECT_TRUE(std::isnan(heston_call_price_cpp(100, 100, 1, 0.05, 0.04, 2, 0.04, 0.0, -0.7)));
}

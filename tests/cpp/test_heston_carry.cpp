// The calibration's surface pricer on quotes with their own rates, dividend yields and payoffs:
// the very prices of heston_prices, and a put's gradient equal to the call's (the parity terms do
// not depend on the model).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heston/carry.h"
#include "heston/detail/surface_pricer.h"

using namespace cpp_core;
using namespace cpp_core::detail;

TEST(HestonSurfaceWithCarry, PricesAreThePricersAndPutsShareTheCallGradient) {
    const double S = 100.0;
    using Q = HestonSurfacePricer::Quote;
    const std::vector<Q> quotes{
        {80, 0.25, 0.03, 0.02, HestonPayoff::Put},  {80, 0.25, 0.03, 0.02, HestonPayoff::Call},
        {120, 0.25, 0.03, 0.02, HestonPayoff::Call}, {95, 2.0, 0.05, -0.01, HestonPayoff::Put},
        {95, 2.0, 0.05, -0.01, HestonPayoff::Call},  {150, 2.0, 0.01, 0.04, HestonPayoff::Put},
    };
    const HestonSurfacePricer pricer(S, quotes);
    const HestonParameters p{0.05, 2.0, 0.07, 0.6, -0.6};
    std::vector<double> price(quotes.size()), grad(5 * quotes.size());
    ASSERT_TRUE(pricer.price(p, price.data(), grad.data()));
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Q& q = quotes[i];
        EXPECT_EQ(price[i], heston_price(S, q.K, q.T, q.r, q.q, p.V0, p.kappa, p.theta, p.sigma,
                                         p.rho, q.payoff))
            << "quote " << i;
    }
    // Quotes 0/1 and 3/4 are a put and a call on the same strike: parity, and equal gradients.
    for (std::size_t i : {0u, 3u}) {
        const Q& q = quotes[i];
        const double forward_parity = S * std::exp(-q.q * q.T) - q.K * std::exp(-q.r * q.T);
        EXPECT_NEAR(price[i + 1] - price[i], forward_parity, 1e-12 * S);
        for (int j = 0; j < HESTON_PARAMETERS; ++j)
            EXPECT_EQ(grad[5 * i + j], grad[5 * (i + 1) + j]);
    }
}

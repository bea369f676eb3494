// The lane functions evaluated piece by piece (Pieces::Branch, the scalar inversion) against the
// same functions forming every piece and selecting one (Pieces::Select, the batch): the same bits
// on both sides of every breakpoint, in between, at the limits and for NaN. A piece whose
// operations drifted apart between the two forms would break the identity of the scalar and the
// batch inversion only for quotes near that breakpoint, which a chain may never hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "black/detail/central_refinement.h"
#include "black/detail/lane_inverse_normal.h"
#include "black/detail/lane_log.h"
#include "black/detail/lane_log_moneyness.h"
#include "black/detail/lane_start.h"
#include "black/detail/lower_wing_lanes.h"
#include "normaldistribution.h"

namespace {

using namespace cpp_core;
using namespace cpp_core::detail;
using cpp_core::detail::Pieces;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Each breakpoint and its neighbours within 3 ulp, both signs, a log-spaced sweep, the limits.
std::vector<double> arguments(std::initializer_list<double> breakpoints) {
    std::vector<double> v = {0.0, -0.0, INF, -INF, NaN, 1e-300, -1e-300};
    for (double b : breakpoints) {
        for (double sign : {1.0, -1.0}) {
            double u = sign * b;
            for (int i = 0; i < 3; ++i) u = std::nextafter(u, -INF);
            for (int i = 0; i < 7; ++i, u = std::nextafter(u, INF)) v.push_back(u);
        }
    }
    for (double a = 1e-8; a < 1e3; a *= 1.07) v.insert(v.end(), {a, -a});
    return v;
}

TEST(LanePieces, SpecialFunctionsGiveTheSameBitsBranchedOrSelected) {
    for (double x : arguments({CODY_FIRST_BREAKPOINT, CODY_SECOND_BREAKPOINT, ERFC_CUT_OFF, 26.0})) {
        EXPECT_TRUE(same_bits(lane_erfc<Pieces::Branch>(x), lane_erfc<Pieces::Select>(x))) << x;
        // Without the third rational wherever it is not taken.
        if (std::fabs(x) <= CODY_SECOND_BREAKPOINT || std::fabs(x) >= ERFC_CUT_OFF) {
            EXPECT_TRUE(same_bits(lane_erfc<Pieces::Branch>(x), lane_erfc<Pieces::Select, false>(x))) << x;
        }
        if (!(x < CODY_FIRST_BREAKPOINT)) {
            EXPECT_TRUE(same_bits(lane_erfcx_from_first_breakpoint<Pieces::Branch>(x),
                                  lane_erfcx_from_first_breakpoint<Pieces::Select>(x)))
                << x;
        }
    }
    for (double h : arguments({YPRIME_FAR_TAIL_H, CODY_FIRST_BREAKPOINT})) {
        if (h > 0) continue;  // Yprime's lane form is for h <= 0
        EXPECT_TRUE(same_bits(lane_yprime<Pieces::Branch>(h), lane_yprime<Pieces::Select>(h))) << h;
    }
}

// The Cody form with only the pieces of `Formed`, where the quote takes no other, against the
// branched form (plain and with the arguments' rounding corrected).
template <unsigned Formed>
void expect_cody_pieces_give_the_same_bits(double x, double h, double t, double e_half, double e_minus_half,
                                           double E) {
    if ((cody_pieces(h, t) & ~Formed) != 0) return;
    EXPECT_TRUE(same_bits(lane_codys_normalised_black<Pieces::Branch>(x, h, t, e_half, e_minus_half, E),
                          lane_codys_normalised_black<Pieces::Select, false, Formed>(x, h, t, e_half, e_minus_half, E)))
        << Formed << " " << h << " " << t;
    EXPECT_TRUE(same_bits(lane_codys_normalised_black<Pieces::Branch, true>(x, h, t, e_half, e_minus_half, E),
                          lane_codys_normalised_black<Pieces::Select, true, Formed>(x, h, t, e_half, e_minus_half, E)))
        << Formed << " " << h << " " << t;
}

TEST(LanePieces, NormalisedBlackGivesTheSameBitsBranchedOrSelected) {
    // h <= 0, t > 0 across the erfc/erfcx switches of both terms and the small-t regime.
    // Near the money (both arguments within Cody's first breakpoint) b takes the erf form.
    int only_scaled = 0, near_or_mixed = 0;
    for (double h : {-40.0, -13.5, -4.0, -1.0, -0.67, -0.663, -0.3, -0.1, -0.05, -1e-6}) {
        for (double t = 1e-4; t < 30; t *= 1.13) {
            const double x = 2 * h * t;
            const double e_half = std::exp(0.5 * x), e_minus_half = std::exp(-0.5 * x);
            const double E = lane_vega_factor(h, t);
            EXPECT_TRUE(same_bits(lane_codys_normalised_black<Pieces::Branch>(x, h, t, e_half, e_minus_half, E),
                                  lane_codys_normalised_black<Pieces::Select>(x, h, t, e_half, e_minus_half, E)))
                << h << " " << t;
            // A block forms only the pieces its quotes take.
            only_scaled += cody_pieces(h, t) == 0;
            near_or_mixed += cody_pieces(h, t) != 0 && (cody_pieces(h, t) & ~unsigned{CODY_NEAR | CODY_MIXED}) == 0;
            expect_cody_pieces_give_the_same_bits<0>(x, h, t, e_half, e_minus_half, E);
            expect_cody_pieces_give_the_same_bits<CODY_NEAR | CODY_MIXED>(x, h, t, e_half, e_minus_half, E);
            EXPECT_TRUE(same_bits(lane_small_t_normalised_black<Pieces::Branch>(h, t, E),
                                  lane_small_t_normalised_black<Pieces::Select>(h, t, E)))
                << h << " " << t;
        }
    }
    EXPECT_GT(only_scaled, 50);
    EXPECT_GT(near_or_mixed, 50);
}

// ln(F/K) as the implied volatility reduces its quotes, against extended precision: ln(1 + d)
// with d = (F - K)/K formed in long double near the money (F - K is exact there), so that a tiny
// ln(F/K) is measured to its own ulp. The quotient d itself is rounded to half an ulp, so the C
// library's log1p(d) is within 1.5 ulp of ln(F/K) too.
TEST(LanePieces, LogMoneynessIsWithinTwoUlp) {
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no extended-precision oracle";
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> uniform(0, 1);
    for (int i = 0; i < 300000; ++i) {
        const double K = std::pow(10.0, -3 + 6 * uniform(rng));
        const double m = i % 3 == 0 ? std::pow(10.0, -15 + 15 * uniform(rng)) : 3 * uniform(rng);
        const double F = i % 7 == 0 ? std::nextafter(K, 2 * K) : K * std::exp(uniform(rng) < 0.5 ? -m : m);
        ASSERT_TRUE(log_moneyness_in_range(F, K));
        const long double exact = 0.5 * K <= F && F <= 2 * K ? std::log1p(static_cast<long double>(F - K) / K)
                                                            : std::log(static_cast<long double>(F)) - std::log(static_cast<long double>(K));
        const double rounded = static_cast<double>(exact);
        if (rounded == 0) continue;
        const double ulp = std::nextafter(std::fabs(rounded), INF) - std::fabs(rounded);
        ASSERT_LT(std::fabs(static_cast<double>((lane_log_moneyness(F, K) - exact) / ulp)), 2.0) << F << " " << K;
    }
    // An exact quotient gives the logarithm of the quotient itself.
    EXPECT_TRUE(same_bits(lane_log_moneyness(2.0, 1.0), lane_log(2.0)));
    EXPECT_TRUE(same_bits(lane_log_moneyness(3.0, 4.0), lane_log(0.75)));
    EXPECT_EQ(lane_log_moneyness(5.0, 5.0), 0.0);
    // Beyond the normal range of F/K the inversion takes the difference of the logarithms.
    EXPECT_FALSE(log_moneyness_in_range(1e-300, 1e10));
    EXPECT_FALSE(log_moneyness_in_range(1e300, 1e-10));
    EXPECT_FALSE(log_moneyness_in_range(NaN, 1.0));
}

// Near the money, in Cody's regime (t from 0.21 to 0.66, both arguments of erfc within the first
// breakpoint), b against the x87 extended-precision erfc. Cody's form there is a difference of two
// terms near 1 and lost up to 7.2 eps (6% of this grid above 3 eps); the erf form's remaining
// error is mostly that of the rounded arguments q1, q2, which the refinement's last step corrects.
struct NearTheMoneyErrors {
    double worst = 0;
    int points = 0, above_3_eps = 0;
};

template <bool CorrectArguments>
NearTheMoneyErrors near_the_money_errors() {
    NearTheMoneyErrors errors;
    for (double x = -0.22; x < 0; x += 0.0011) {
        for (double s = 0.42; s < 1.33; s += 0.0047) {
            const double h = x / s, t = 0.5 * s;
            if (!in_cody_regime(x, s) || !((h - t) * -INV_SQRT_2 < CODY_FIRST_BREAKPOINT)) continue;
            const double b = lane_codys_normalised_black<Pieces::Branch, CorrectArguments>(
                x, h, t, lane_exp(0.5 * x), lane_exp(-0.5 * x), lane_vega_factor(h, t));
            const long double X = x, H = X / s, T = 0.5L * s, root_2 = std::sqrt(2.0L);
            const long double exact = 0.5L * (std::exp(X / 2) * std::erfc(-(H + T) / root_2) -
                                             std::exp(-X / 2) * std::erfc(-(H - T) / root_2));
            const double error = static_cast<double>(std::fabs((b - exact) / exact)) / DBL_EPSILON;
            errors.worst = std::max(errors.worst, error);
            errors.above_3_eps += error > 3;
            ++errors.points;
        }
    }
    return errors;
}

TEST(LanePieces, NormalisedBlackNearTheMoneyKeepsItsDigits) {
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no extended-precision oracle";
    const NearTheMoneyErrors plain = near_the_money_errors<false>();
    ASSERT_GT(plain.points, 10000);
    EXPECT_LT(plain.worst, 6.0);
    EXPECT_LT(plain.above_3_eps, plain.points / 50);
    const NearTheMoneyErrors corrected = near_the_money_errors<true>();
    EXPECT_LT(corrected.worst, 5.0);
    EXPECT_LT(corrected.above_3_eps, corrected.points / 200);
}

// The correction of the arguments' rounding changes b by about an ulp and keeps the same bits
// branched or selected.
TEST(LanePieces, CorrectedCodyFormGivesTheSameBitsBranchedOrSelected) {
    for (double h : {-4.0, -1.0, -0.67, -0.3, -0.1, -1e-6}) {
        for (double t = 0.2; t < 12; t *= 1.07) {
            const double x = 2 * h * t;
            const double e_half = std::exp(0.5 * x), e_minus_half = std::exp(-0.5 * x);
            const double E = lane_vega_factor(h, t);
            const double branched = lane_codys_normalised_black<Pieces::Branch, true>(x, h, t, e_half, e_minus_half, E);
            EXPECT_TRUE(same_bits(branched, lane_codys_normalised_black<Pieces::Select, true>(x, h, t, e_half, e_minus_half, E)))
                << h << " " << t;
            const double plain = lane_codys_normalised_black<Pieces::Branch>(x, h, t, e_half, e_minus_half, E);
            EXPECT_NEAR(branched, plain, 8 * DBL_EPSILON * plain) << h << " " << t;
        }
    }
}

TEST(LanePieces, FirstStageGivesTheSameBranchPointsAndCentralGuess) {
    for (double g : arguments({LOW_BRANCH_POINT_BREAK_1, LOW_BRANCH_POINT_BREAK_2, LOW_BRANCH_POINT_BREAK_3,
                               HIGH_BRANCH_POINT_BREAK_1, HIGH_BRANCH_POINT_BREAK_2, HIGH_BRANCH_POINT_BREAK_3})) {
        if (!(g >= 0)) continue;  // g = s_mid = sqrt(-2x)
        EXPECT_TRUE(same_bits(lane_low_branch_point_ratio<Pieces::Branch>(g),
                              lane_low_branch_point_ratio<Pieces::Select>(g)))
            << g;
        EXPECT_TRUE(same_bits(lane_high_branch_point_ratio<Pieces::Branch>(g),
                              lane_high_branch_point_ratio<Pieces::Select>(g)))
            << g;
    }
    // x across the central point's switch between erfcx and its rational form, p across all
    // four branches.
    std::vector<double> xs;
    for (double w : arguments({CENTRAL_APPROXIMATION_W_LOW, CENTRAL_APPROXIMATION_W_HIGH})) {
        if (w > 0 && std::isfinite(w) && w < 30) xs.push_back(-w * w);
    }
    // and across the switches of the pieces a block may leave out (g = sqrt(-2x), w = sqrt(-x))
    for (double g : arguments({LOW_BRANCH_POINT_BREAK_2, HIGH_BRANCH_POINT_BREAK_2, HIGH_BRANCH_POINT_BREAK_3,
                               CODY_SECOND_BREAKPOINT * SQRT_2})) {
        if (g > 1 && g < 10) xs.push_back(-0.5 * g * g);
    }
    int restricted = 0;
    for (double x : xs) {
        const double p_max = std::exp(0.5 * x);
        for (double f = 1e-12; f < 1; f *= 1.4) {
            const double p = f * p_max;
            const LaneStart branched = lane_start<Pieces::Branch>(p, x, p_max);
            const auto expect_same = [&](const LaneStart& selected) {
                ASSERT_EQ(branched.branch, selected.branch) << x << " " << p;
                EXPECT_TRUE(same_bits(branched.s_low, selected.s_low) && same_bits(branched.p_low, selected.p_low) &&
                            same_bits(branched.s_high, selected.s_high) &&
                            same_bits(branched.p_high, selected.p_high))
                    << x << " " << p;
                if (branched.branch == 2 || branched.branch == 3) {
                    EXPECT_TRUE(same_bits(branched.s, selected.s)) << x << " " << p;
                }
            };
            expect_same(lane_start<Pieces::Select>(p, x, p_max));
            // A block forms only the pieces its quotes take.
            if ((start_pieces(x) & ~unsigned{START_HIGH_RATIONAL}) == 0) {
                expect_same(lane_start<Pieces::Select, true, START_HIGH_RATIONAL>(p, x, p_max));
                ++restricted;
            }
            if (start_pieces(x) == 0) expect_same(lane_start<Pieces::Select, true, 0>(p, x, p_max));
        }
    }
    EXPECT_GT(restricted, 1000);
}

// lane_log against the x87 extended-precision logarithm (11 more bits than a double): within one
// ulp over the whole range, subnormals included, on both sides of the reduction's switch at
// sqrt(2) and next to 1, where ln v is tiny and the reduction must not lose it.
TEST(LanePieces, LogIsWithinOneUlp) {
    if (std::numeric_limits<long double>::digits < 64) GTEST_SKIP() << "no extended-precision oracle";
    std::vector<double> v = {std::numeric_limits<double>::denorm_min(), 1e-310, DBL_MIN, 0.5, 2.0,
                             std::sqrt(0.5), std::sqrt(2.0), DBL_MAX, 1e-300, 1e300};
    for (double c : {1.0, std::sqrt(2.0), std::sqrt(0.5)}) {
        double u = c, w = c;
        for (int i = 0; i < 50; ++i) v.insert(v.end(), {u = std::nextafter(u, 0.0), w = std::nextafter(w, INF)});
    }
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng() & 0x7fefffffffffffffULL;  // every finite positive double
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v.push_back(d);
        v.push_back(1 + std::ldexp(static_cast<double>(rng() >> 11) * 0x1p-53 - 0.5, -static_cast<int>(rng() % 40)));
    }
    for (double x : v) {
        const long double exact = std::log(static_cast<long double>(x));
        const double rounded = static_cast<double>(exact);
        const double ulp = std::nextafter(std::fabs(rounded), INF) - std::fabs(rounded);
        ASSERT_LT(std::fabs(static_cast<double>((lane_log(x) - exact) / ulp)), 1.0) << x;
    }
    // The limits and the domain.
    EXPECT_EQ(lane_log(0.0), -INF);
    EXPECT_EQ(lane_log(-0.0), -INF);
    EXPECT_EQ(lane_log(INF), INF);
    EXPECT_EQ(lane_log(1.0), 0.0);
    for (double x : {-1.0, -1e-300, -INF, NaN}) EXPECT_TRUE(std::isnan(lane_log(x))) << x;
}

TEST(LanePieces, InverseNormalGivesTheSameBitsBranchedOrSelectedAndMatchesTheScalarOne) {
    std::vector<double> ps = {0.5, 1e-300, std::numeric_limits<double>::denorm_min(), 1 - 1e-16};
    for (double c : {0.5 - INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH, 0.5 + INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH}) {
        double u = c;
        for (int i = 0; i < 3; ++i) u = std::nextafter(u, 0.0);
        for (int i = 0; i < 7; ++i, u = std::nextafter(u, 1.0)) ps.push_back(u);
    }
    // The tail breaks sit at r = sqrt(-ln p).
    for (double r : INVERSE_NORM_CDF_TAIL_BREAKS) {
        for (double f : {0.999999, 1.0, 1.000001}) ps.push_back(std::exp(-(r * f) * (r * f)));
    }
    for (double p = 1e-300; p < 1; p *= 1.37) ps.insert(ps.end(), {p, 1 - p < 1 ? 1 - p : 0.5});
    for (double p : ps) {
        const double branched = lane_inverse_norm_cdf<Pieces::Branch>(p, lane_log(p));
        EXPECT_TRUE(same_bits(branched, lane_inverse_norm_cdf<Pieces::Select>(p, lane_log(p)))) << p;
        // The same pieces as inverse_norm_cdf: only the logarithm differs, by an ulp or so.
        EXPECT_NEAR(branched, inverse_norm_cdf(p), 2e-15 * std::fabs(inverse_norm_cdf(p))) << p;
    }
    // From ln p alone: both sides of the switch to the lower tail, and across the pieces.
    std::vector<double> ln_ps = {-1e4, -700.0, -50.0, -2.0, -1.0, -0.5, -1e-3, -0.0, NaN, -INF};
    for (double edge : {INVERSE_NORM_CDF_LN_LOWER_TAIL_BREAK, INVERSE_NORM_CDF_LN_SURELY_BELOW_HALF}) {
        double b = edge;
        for (int i = 0; i < 3; ++i) b = std::nextafter(b, -INF);
        for (int i = 0; i < 7; ++i, b = std::nextafter(b, INF)) ln_ps.push_back(b);
    }
    for (double ln_p : ln_ps) {
        const double branched = lane_inverse_norm_cdf_from_log<Pieces::Branch>(ln_p);
        EXPECT_TRUE(same_bits(branched, lane_inverse_norm_cdf_from_log<Pieces::Select>(ln_p))) << ln_p;
        if (ln_p < INVERSE_NORM_CDF_LN_SURELY_BELOW_HALF) {
            EXPECT_TRUE(same_bits(branched, lane_inverse_norm_cdf_from_log<Pieces::Select, false>(ln_p))) << ln_p;
        }
        if (ln_p > -700 && ln_p < 0) {
            EXPECT_NEAR(branched, inverse_norm_cdf(std::exp(ln_p)), 4e-15 * std::fabs(branched) + 1e-300) << ln_p;
        }
    }
    for (double p : {0.0, 1.0, -0.5, 1.5, NaN}) {
        EXPECT_TRUE(same_bits(lane_inverse_norm_cdf<Pieces::Branch>(p, lane_log(p)),
                              lane_inverse_norm_cdf<Pieces::Select>(p, lane_log(p))))
            << p;
    }
}

// The lower wing's guess and Householder step over x on both sides of the switch to fourth-order
// steps and p across the wing, at s from the guess and around it (all regimes of b).
TEST(LanePieces, LowerWingGivesTheSameBitsBranchedOrSelected) {
    std::vector<double> xs = {-0.01, -0.3, -1.0, -5.0, -40.0, -189.0, -700.0};
    double u = LOWEST_BRANCH_QUARTIC_LIMIT;
    for (int i = 0; i < 3; ++i) u = std::nextafter(u, -INF);
    for (int i = 0; i < 7; ++i, u = std::nextafter(u, INF)) xs.push_back(u);
    for (double x : xs) {
        const double p_max = std::exp(0.5 * x);
        const LaneStart start = lane_start<Pieces::Branch>(1e-300, x, p_max);
        for (double f = 1e-250; f < 1; f *= 7.3) {
            const double p = f * start.p_low;
            const double ln_ax = lane_log(-x);
            const double guess = lane_lower_wing_guess<Pieces::Branch>(p, x, start.s_low, start.p_low, ln_ax);
            ASSERT_TRUE(same_bits(guess, lane_lower_wing_guess<Pieces::Select>(p, x, start.s_low, start.p_low, ln_ax)))
                << x << " " << p;
            for (double s : {guess, 0.5 * guess, 2 * guess}) {
                const double q = x / s;
                const double ln_vega = lane_ln_vega(q, 0.5 * s);
                const double small_t = lane_scaled_small_t_normalised_black<Pieces::Branch>(q, 0.5 * s);
                EXPECT_TRUE(same_bits(small_t, lane_scaled_small_t_normalised_black<Pieces::Select>(q, 0.5 * s)));
                const double cody = lane_scaled_codys_normalised_black<Pieces::Branch>(x, q, 0.5 * s, ln_vega, p_max, 1 / p_max);
                EXPECT_TRUE(same_bits(
                    cody, lane_scaled_codys_normalised_black<Pieces::Select>(x, q, 0.5 * s, ln_vega, p_max, 1 / p_max)));
                for (double bx : {small_t, cody}) {
                    EXPECT_TRUE(same_bits(lower_wing_householder_step<Pieces::Branch>(s, q, x, lane_log(p), ln_vega, bx),
                                          lower_wing_householder_step<Pieces::Select>(s, q, x, lane_log(p), ln_vega, bx)))
                        << x << " " << p << " " << s;
                }
            }
        }
    }
}

}  // namespace

// The lane functions evaluated piece by piece (Pieces::Branch, the scalar inversion) against the
// same functions forming every piece and selecting one (Pieces::Select, the batch): the same bits
// on both sides of every breakpoint, in between, at the limits and for NaN. A piece whose
// operations drifted apart between the two forms would break the identity of the scalar and the
// batch inversion only for quotes near that breakpoint, which a chain may never hit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "black/detail/central_refinement.h"
#include "black/detail/lane_start.h"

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

TEST(LanePieces, NormalisedBlackGivesTheSameBitsBranchedOrSelected) {
    // h <= 0, t > 0 across the erfc/erfcx switches of both terms and the small-t regime.
    for (double h : {-40.0, -13.5, -4.0, -1.0, -0.67, -0.663, -0.3, -0.05, -1e-6}) {
        for (double t = 1e-4; t < 30; t *= 1.13) {
            const double e_half = std::exp(h * t), e_minus_half = std::exp(-h * t);
            EXPECT_TRUE(same_bits(lane_codys_normalised_black<Pieces::Branch>(h, t, e_half, e_minus_half),
                                  lane_codys_normalised_black<Pieces::Select>(h, t, e_half, e_minus_half)))
                << h << " " << t;
            EXPECT_TRUE(same_bits(lane_small_t_normalised_black<Pieces::Branch>(h, t),
                                  lane_small_t_normalised_black<Pieces::Select>(h, t)))
                << h << " " << t;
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
    for (double x : xs) {
        const double p_max = std::exp(0.5 * x);
        for (double f = 1e-12; f < 1; f *= 1.4) {
            const double p = f * p_max;
            const LaneStart branched = lane_start<Pieces::Branch>(p, x, p_max);
            const LaneStart selected = lane_start<Pieces::Select>(p, x, p_max);
            ASSERT_EQ(branched.branch, selected.branch) << x << " " << p;
            EXPECT_TRUE(same_bits(branched.s_low, selected.s_low) && same_bits(branched.p_low, selected.p_low) &&
                        same_bits(branched.s_high, selected.s_high) &&
                        same_bits(branched.p_high, selected.p_high))
                << x << " " << p;
            if (branched.branch == 2 || branched.branch == 3) {
                EXPECT_TRUE(same_bits(branched.s, selected.s)) << x << " " << p;
            }
        }
    }
}

}  // namespace

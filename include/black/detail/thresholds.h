// Breakpoints and thresholds of the normalised Black function and of its inversion, named once.
// The code, the native tests, the fuzz targets and the benchmarks all use these names.
#pragma once

#include "numeric_constants.h"

namespace cpp_core::detail {

// Regimes of b(x, s) (h = x/s, t = s/2). The asymptotic expansion serves h < ASYMPTOTIC_H_LIMIT
// together with h + t < -ASYMPTOTIC_H_PLUS_T_LIMIT; the small-t expansion t < SMALL_T_LIMIT
// (with a margin that grows with |x|); Cody's error functions everything else.
constexpr double ASYMPTOTIC_H_PLUS_T_LIMIT = 12.28977589618657;  // 12.5 - SMALL_T_LIMIT
constexpr double SMALL_T_S_LIMIT = 0.4204482076268573;           // 2 * SMALL_T_LIMIT

// Below these log-moneyness values the refinement of the lower (branch 1) and the upper
// (branch 4) wing takes fourth-order Householder steps instead of third-order ones.
constexpr double LOWEST_BRANCH_QUARTIC_LIMIT = -190;
constexpr double HIGHEST_BRANCH_QUARTIC_LIMIT = -580;

// 1 - erfcx(w) at the inflexion point, w = sqrt(-x): a rational approximation inside
// [CENTRAL_APPROXIMATION_W_LOW, CENTRAL_APPROXIMATION_W_HIGH], where the subtraction cancels.
constexpr double CENTRAL_APPROXIMATION_W_LOW = -0.2;
constexpr double CENTRAL_APPROXIMATION_W_HIGH = 0.3333333333333333;

// Breakpoints (in s_mid = sqrt(-2x)) of the rational approximations of the branch points.
constexpr double LOW_BRANCH_POINT_BREAK_1 = 0.7099295739719539;   // sqrt(0.504)
constexpr double LOW_BRANCH_POINT_BREAK_2 = 2.6267851073127395;   // sqrt(6.9)
constexpr double LOW_BRANCH_POINT_BREAK_3 = 7.348469228349534;    // sqrt(54), one ulp below
constexpr double HIGH_BRANCH_POINT_BREAK_1 = 0.7745966692414833;  // sqrt(0.6), one ulp below
constexpr double HIGH_BRANCH_POINT_BREAK_2 = 1.7888543819998317;  // sqrt(3.2)
constexpr double HIGH_BRANCH_POINT_BREAK_3 = 6.164414002968976;   // sqrt(38)

}  // namespace cpp_core::detail

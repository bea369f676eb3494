// The first stage of the inversion of the normalised Black function ("Let's be rational",
// P. Jäckel, Wilmott 2015, revised 2017): the central point, the choice of branch and the
// branch's initial guess. The two wings (branches 1 and 4) are finished here too, with their own
// objectives; the central branches (2 and 3) hand their guess to a refinement of b(s) - p, the
// scalar one (refine_central) or the one in lanes (black/detail/central_refinement.h).
#pragma once

namespace cpp_core::detail {

struct InversionStart {
    double s;      // the initial guess (central branches) or the refined volatility (wings)
    bool settled;  // s is final: the price was in a wing
};

// For x < 0 and 0 < p < p_max = exp(x/2) (or NaN p, which ends in the upper wing as NaN):
// the wings refined with `iterations` Householder steps, the central branches' guess.
InversionStart start_inversion(double p, double x, double p_max, int iterations);

struct LaneStart;

// A wing (branch 1 or 4 of lane_start, black/detail/lane_start.h): its guess and refinement, as
// lets_be_rational does them, from the branch points lane_start found.
double finish_wing(const LaneStart& start, double p, double x, double p_max);

// lets_be_rational(p, x, HOUSEHOLDER_ITERATIONS) with the first stage and the refinement of the
// central branches in lanes (lane_start, refine_central_in_lanes), as the batch form runs them
// on SIMD registers: the same sentinels and wings, within the same accuracy, and the batch's
// bits.
double lets_be_rational_in_lanes(double p, double x);

}  // namespace cpp_core::detail

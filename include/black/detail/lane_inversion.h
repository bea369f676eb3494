// The inversion of the normalised Black function ("Let's be rational", P. Jäckel, Wilmott 2015,
// revised 2017) as ImpliedBlackVolatility runs it, one quote at a time, and its batch form
// (black/implied_volatility_batch.h) over blocks of quotes: the first stage (lane_start), the
// lower and upper wings (lower_wing_lanes.h, upper_wing_lanes.h) and the refinement of the
// central branches (refine_central_in_lanes), all in lanes.
#pragma once

namespace cpp_core::detail {

struct LaneStart;

// A wing (branch 1 or 4 of lane_start, black/detail/lane_start.h): its guess and refinement from
// the branch points lane_start found, by the wing's lane functions one quote at a time (the
// batch's bits).
double finish_wing(const LaneStart& start, double p, double x, double p_max);

// invert_normalised_black(p, x, HOUSEHOLDER_ITERATIONS) with every stage in lanes, as the batch
// form runs them on SIMD registers: the same sentinels and branches, within the same accuracy,
// and the batch's bits.
double lets_be_rational_in_lanes(double p, double x);

}  // namespace cpp_core::detail

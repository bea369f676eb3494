// The pieces of Phi^-1 (normaldistribution.h): the central rational function of (p - 1/2)^2 and
// the five tail rational functions of r = sqrt(-ln p), in a header so that inverse_norm_cdf and
// its lane form (black/detail/lane_inverse_normal.h) evaluate the same coefficients in the same
// order. Each piece is accurate to about 1e-15 relative on its range.
#pragma once

#include <cstdint>

#include "normaldistribution.h"

namespace cpp_core::detail {

// The square of the half width as computed in double arithmetic: 0.11651623566859805.
constexpr double INVERSE_NORM_CDF_CENTRAL_OFFSET =
    INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH * INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH;

// Central piece: Phi^-1(1/2 + u) = u * N0(w)/D0(w), w = c2 - u^2.
inline double inverse_norm_cdf_central(double u) {
    const double w = INVERSE_NORM_CDF_CENTRAL_OFFSET - u * u;
    const double n = ((((((-7.5893988140125925 * w + 134.23324350265386) * w + 690.4892420614086) * w +
                          749.9778145665792) * w + 301.8705419229339) * w + 50.2605721673031) * w +
                      2.929589546983088);
    const double d = (((((179.2270085081026 * w + 479.12391450975673) * w + 386.82120854041744) * w +
                         129.4041204487553) * w + 18.9185380745746) * w + 1);
    return (n / d) * u;
}

// The tail pieces N(r) / (r M(r) + 1), N of degree 5 and M of degree 4, coefficients from the
// highest power (n5 ... n0, m4 ... m0); piece i serves r below INVERSE_NORM_CDF_TAIL_BREAKS[i]
// (the last one everything above the last break, NaN included).
constexpr int INVERSE_NORM_CDF_TAIL_PIECES = 5;
constexpr double INVERSE_NORM_CDF_TAIL_BREAKS[INVERSE_NORM_CDF_TAIL_PIECES - 1] = {2.05, 3.41, 6.7, 12.9};
inline constexpr double INVERSE_NORM_CDF_TAIL_COEFFICIENTS[INVERSE_NORM_CDF_TAIL_PIECES][11] = {
    {-13.054072340494093, -83.38389400363697, -74.59468772604593, 65.45129211026145,
     47.17059060074069, 3.691562302945566, 0.0001829517485205353, 9.221688797873743,
     59.270122556046076, 71.81381218257926, 20.837211328697755},
    {-1.2013147879435526, -10.059163395686461, -18.12544277917892, 0.6839737025659153,
     14.49177828689122, 3.234017911631797, 1.0957576098829594e-5, 0.8488489219914925,
     7.136981105610977, 14.6563706651768, 8.882093177330434},
    {-0.15414319494013598, -2.8699061335882528, -11.070534689309367, -5.163392911552553,
     9.948372431703657, 3.1252235780087583, 1.3565983564441297e-7, 0.1089797223413183,
     2.030707606430904, 8.108634112236153, 7.076769154309171},
    {-0.01612303318390145, -0.47595169546783217, -2.9644251353150604, -3.688196041019692,
     2.250881388987032, 2.6161264950897283, 3.0848093570966786e-9, 0.011400087282177594,
     0.336637464056264, 2.128203027215319, 3.251745516903592},
    {-0.0010566357727202584, -0.06512759375378167, -0.8638518121921376, -2.589445156846573,
     -0.04279965073450209, 2.32268490478723, 2.3135343206304887e-11, 0.0007471447992167226,
     0.04605497451247444, 0.613208413291975, 1.9361316119254413}};

// Tail piece number `piece` at r (the coefficients indexed in place, a gather on SIMD registers).
inline double inverse_norm_cdf_tail_piece(double r, std::uint64_t piece) {
    const auto C = [piece](int j) { return INVERSE_NORM_CDF_TAIL_COEFFICIENTS[piece][j]; };
    const double n = ((((C(0) * r + C(1)) * r + C(2)) * r + C(3)) * r + C(4)) * r + C(5);
    const double m = (((C(6) * r + C(7)) * r + C(8)) * r + C(9)) * r + C(10);
    return n / (r * m + 1);
}

// The index of the tail piece for r: the number of breaks r is not below (NaN: all of them).
inline std::uint64_t inverse_norm_cdf_tail_index(double r) {
    return static_cast<std::uint64_t>(!(r < INVERSE_NORM_CDF_TAIL_BREAKS[0])) +
           static_cast<std::uint64_t>(!(r < INVERSE_NORM_CDF_TAIL_BREAKS[1])) +
           static_cast<std::uint64_t>(!(r < INVERSE_NORM_CDF_TAIL_BREAKS[2])) +
           static_cast<std::uint64_t>(!(r < INVERSE_NORM_CDF_TAIL_BREAKS[3]));
}

}  // namespace cpp_core::detail

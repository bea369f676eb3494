// Double-precision constants shared by the special functions and the Black
// implied-volatility code, used by name (tests and fuzz targets included). Those documented
// "as stored" are one unit in the last place below the correctly rounded value and are used
// that way everywhere; the others are correctly rounded unless their comment says otherwise.
#pragma once

#include <cfloat>

namespace cpp_core {

constexpr double DBL_EPSILON_ = DBL_EPSILON;  // 2^-52
constexpr double DBL_MIN_ = DBL_MIN;          // 2^-1022
constexpr double DBL_MAX_ = DBL_MAX;

constexpr double DBL_MIN_ROOT2 = 1.4916681462400413e-154;  // sqrt(DBL_MIN) = 2^-511
constexpr double DBL_MAX_ROOT2 = 1.3407807929942596e154;   // sqrt(DBL_MAX)
constexpr double INV_SQRT_2PI = 0.39894228040143265;       // 1/sqrt(2 pi), as stored
constexpr double INV_SQRT_2 = 0.7071067811865475;          // 1/sqrt(2), as stored
constexpr double INV_TWO_SQRT_2 = 0.35355339059327373;     // INV_SQRT_2 / 2
constexpr double SQRT_2_OVER_PI = 0.7978845608028653;      // 2*INV_SQRT_2PI, as stored
constexpr double SQRT_HALF_PI = 1.2533141373155003;        // sqrt(pi/2)
constexpr double SQRT_2PI = 2.5066282746310007;            // sqrt(2 pi)
constexpr double SQRT_2 = 1.4142135623730951;
constexpr double TWO_SQRT_2 = 2.8284271247461903;
constexpr double TWO_OVER_SQRT_PI = 1.1283791670955126;
constexpr double INV_SQRT_PI = 0.5641895835477563;
constexpr double HALF_LN_2PI = 0.9189385332046728;         // ln(2 pi)/2
// Regimes of the normalised Black function b(x, s) with h = x/s, t = s/2 (lets_be_rational.h):
// the small-t expansion below SMALL_T_LIMIT, the asymptotic expansion below ASYMPTOTIC_H_LIMIT.
// 2 * DBL_EPSILON^(1/16), one unit in the last place above the correctly rounded value.
constexpr double SMALL_T_LIMIT = 0.21022410381342865;
constexpr double ASYMPTOTIC_H_LIMIT = -13;

}  // namespace cpp_core

// The standard normal distribution function, its inverse and the inverse error function
// (methods in src/normaldistribution.cpp).
//
// Every function is defined for every double (no errors, no exceptions) and maps NaN to NaN.
// Accuracy is measured against mpmath at 60 digits (the tables of
// tests/cpp/reference/special_functions_reference.inc, checked by
// tests/cpp/test_normaldistribution.cpp) and stated as the bound tested and the worst error seen.
#pragma once

namespace cpp_core {

// Phi(z) is 0.5 erfc(-z/sqrt(2)) above NORM_CDF_SERIES_THRESHOLD and the asymptotic series of
// the Mills ratio at and below it; below NORM_CDF_SERIES_CUT_OFF = -1/sqrt(DBL_EPSILON) the
// series is 1 (1/z^2 < DBL_EPSILON).
constexpr double NORM_CDF_SERIES_THRESHOLD = -10.0;
constexpr double NORM_CDF_SERIES_CUT_OFF = -67108864.0;
// Phi(1) - 1/2: |p - 1/2| strictly below it is the central piece of Phi^-1, and twice it,
// erf(1/sqrt(2)), the central range of erf^-1.
constexpr double INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH = 0.3413447460685429;
constexpr double ERFINV_CENTRAL_RANGE = 2 * INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH;

// Phi(z) in [0, 1]: 0.5 at 0, 1 from z = 8.2924 on, 0 below z = -38.4853
// (subnormal results are kept, not flushed), never -0. The relative error is bounded by the
// conditioning of the rounded argument: 4 + 1.5 z^2 ulp above -10, 4 + 0.5 z^2 ulp at and below
// (worst seen 1.8 ulp for |z| <= 1; 1.6 (1 + z^2) ulp overall).
double norm_cdf(double z);

// Phi^-1(p) for 0 < p < 1 (subnormal p included: Phi^-1(2^-1074) = -38.4674...); NaN for
// p <= 0, p >= 1 and NaN. Phi^-1(1/2) = 0; the upper half is the exact mirror of the lower,
// Phi^-1(p) = -Phi^-1(1 - p) to the bit for p >= 1/2 + INVERSE_NORM_CDF_CENTRAL_HALF_WIDTH.
// Within 1.2e-15 relative (worst seen 9.4e-16, 5.5 ulp), no refinement step.
double inverse_norm_cdf(double p);

// erf^-1(x) for -1 < x < 1, odd to the bit; NaN for |x| >= 1 and NaN. Within 1.2e-15 relative,
// including x = -1 + 2^-k and 1 - 2^-k (worst seen 9.9e-16, 7.9 ulp).
double erfinv(double x);

}  // namespace cpp_core

// W. J. Cody's rational Chebyshev approximations to erf, erfc and erfcx
// (Math. Comp. 23, 1969; routine CALERF of SPECFUN). The ranges, the splitting of exp(-x^2)
// and the differences to CALERF are explained in src/erf_cody.cpp.
//
// Every function is defined for every double (no errors, no exceptions) and maps NaN to NaN.
// Accuracy is measured against mpmath at 60 digits (the tables of
// tests/cpp/reference/special_functions_reference.inc, checked by tests/cpp/test_erf_cody.cpp)
// and stated as the bound tested and the worst error seen.
#pragma once

namespace cpp_core {

// Breakpoints: for |x| <= CODY_FIRST_BREAKPOINT erf is evaluated directly, above it
// erfc(|x|) = exp(-x^2) R(|x|) with one rational R up to CODY_SECOND_BREAKPOINT and the
// asymptotic one beyond. Code that picks between erf and erfc by argument size uses the first.
constexpr double CODY_FIRST_BREAKPOINT = 0.46875;
constexpr double CODY_SECOND_BREAKPOINT = 4.0;
// Cody's XBIG: at and beyond it erfc(x) is returned as 0 (2 for -x) and erf(x) as +-1.
// Just below it erfc is about 2.3e-308, just above DBL_MIN.
constexpr double ERFC_CUT_OFF = 26.543;
// Below it 2 exp(x^2) overflows (about -sqrt(ln(DBL_MAX / 2))): erfcx saturates at DBL_MAX.
constexpr double ERFCX_OVERFLOW_BOUND = -26.6287357137514;

// erf(x) in [-1, 1]; odd to the bit (erf(-0) = -0); +-1 for |x| >= ERFC_CUT_OFF.
// Within 4 ulp of the exact value everywhere (worst seen 3.6 ulp, at x = 0.4739).
double erf_cody(double x);

// erfc(x) = 1 - erf(x) in [0, 2]; 0 for x >= ERFC_CUT_OFF, 2 for x <= -ERFC_CUT_OFF.
// erfc(x) + erfc(-x) = 2 up to the rounding of 2 - erfc(|x|). Keeps its full relative
// precision deep in the tail: within 7.5 ulp up to the cut-off (worst seen 6.9 ulp, at
// x = 3.069), and within 4 DBL_EPSILON relative for x >= 9.
double erfc_cody(double x);

// erfcx(x) = exp(x^2) erfc(x), decreasing from DBL_MAX through 1 at x = 0 to 0 at +inf:
// DBL_MAX for x < ERFCX_OVERFLOW_BOUND (the bound itself is still finite); ~ 1/(sqrt(pi) x)
// for large x, with no cut-off (erfcx(+inf) = 0). Within 6 ulp everywhere (worst seen 5.7 ulp,
// at x = 2.291).
double erfcx_cody(double x);

}  // namespace cpp_core

// The implied Black volatility: P. Jäckel's "Let's be rational" (Wilmott 2015, revised 2017)
// and the models that share its numerics. This header gathers their contracts (black.h: the
// normalised Black function, its inversion and the Black API; bachelier.h: the Bachelier model)
// and declares the inversion's entry point, defined in src/lets_be_rational.cpp.
#pragma once

#include "bachelier.h"
#include "black.h"

namespace cpp_core {

// s with b(x, s) = p for x <= 0, after at most `iterations` Householder steps (0 gives the
// initial guess). Sentinels: p < 0 gives -DBL_MAX, p = 0 gives 0 (the intrinsic value),
// p >= e^{x/2} gives DBL_MAX; x = 0 gives the closed form 2 sqrt(2) erfinv(p); NaN gives NaN.
double lets_be_rational(double p, double x, int iterations);

}  // namespace cpp_core

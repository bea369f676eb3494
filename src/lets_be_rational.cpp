// Entry point of the implied Black volatility: the inversion of the normalised Black function
// by P. Jäckel's "Let's be rational" (Wilmott 2015, revised 2017). The numerics live in
// src/black/ (the inversion's branches in inversion.cpp); this file only hands the call down.
#include "lets_be_rational.h"

#include "black/detail/inversion.h"

namespace cpp_core {

double lets_be_rational(double p, double x, int iterations) {
    return detail::invert_normalised_black(p, x, iterations);
}

}  // namespace cpp_core

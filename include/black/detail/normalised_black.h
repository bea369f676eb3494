// Internals of the normalised Black function b(x, s) shared by its public entry points and by
// the refinement steps of the inversion, which evaluate b repeatedly at one x.
//
// Notation: x = ln(F/K) <= 0, s = sigma sqrt(T), h = x/s, t = s/2; nu = exp(-(h^2 + t^2)/2) /
// sqrt(2 pi) is the vega and b/nu = Y(h + t) - Y(h - t), Y = Phi/phi, the scaled value.
// References: P. Jäckel, "Let's be rational" (2015, revised 2017); W. J. Cody (1969).
#pragma once

#include <cmath>
#include <utility>

#include "black/detail/thresholds.h"
#include "erf_cody.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

// b/nu by the asymptotic expansion for h -> -inf (accurate where regime() is Asymptotic).
double asymptotic_expansion_of_scaled_normalised_black(double h, double t);
// b/nu by the Taylor series in t through t^13 (accurate where regime() is SmallT).
double small_t_expansion_of_scaled_normalised_black(double h, double t);
// Y'(h) = 1 + h Y(h), without the cancellation of the sum for h < 0: one of the three pieces
// below, by the range of h.
double Yprime(double h);

// Below this h, Y'(h) is a rational function of w = 1/h^2 (Y' ~ w for h -> -inf).
constexpr double YPRIME_FAR_TAIL_H = -4;

// The pieces of Yprime, inline so that a loop over many h of one piece can be vectorised; each
// is the same sequence of operations wherever it is evaluated.
// h < YPRIME_FAR_TAIL_H.
inline double yprime_far_tail(double h) {
    const double w = 1 / (h * h);
    const double num =
        w * (-2.999999999999466 +
             w * (-175.56263323542206 +
                  w * (-3473.5035445495632 +
                       w * (-27805.745693864308 +
                            w * (-83836.02146074198 - 66818.24903261685 * w)))));
    const double den =
        1 + w * (63.520877744831736 +
                 w * (1440.4389037604337 +
                      w * (14562.545638507034 +
                           w * (66886.79416565168 +
                                w * (125699.70380923909 + 69286.51867980375 * w)))));
    return (num / den + 1) * w;
}

// YPRIME_FAR_TAIL_H <= h <= -CODY_FIRST_BREAKPOINT, where 1 + h Y(h) cancels.
inline double yprime_tail(double h) {
    const double num =
        1.0000000000594318 -
        h * (0.6191144987969411 -
             h * (0.22180844736576014 -
                  h * (0.04565090035135299 -
                       h * (0.0055455210077353795 -
                            h * (0.00030717392274913903 -
                                 h * (4.2766597835908714e-8 + 8.45924364065806e-10 * h))))));
    const double den =
        1 - h * (1.8724286369589163 -
                 h * (1.5685497236077652 -
                      h * (0.7657648983658903 -
                           h * (0.2367770140309464 -
                                h * (0.04676254890319496 -
                                     h * (0.005529045357693659 - 0.00030822020417927147 * h))))));
    return num / den;
}

// h > -CODY_FIRST_BREAKPOINT (and NaN): 1 + h Y(h) directly, Y(h) by erfcx.
inline double yprime_by_erfcx(double h) {
    return 1 + erfcx_cody(h * (-INV_SQRT_2)) * (h * SQRT_HALF_PI);
}

// The Taylor series of small_t_expansion_of_scaled_normalised_black given a = Y'(h), inline so
// that a loop over many quotes can be vectorised.
inline double small_t_series(double h, double t, double a) {
    // Taylor series of Y(h + t) - Y(h - t) in t through t^13; all odd derivatives of Y are
    // P_k(h^2) Y'(h) - Q_k(h^2) up to constant factors, since Y'' = Y + h Y'.
    const double H = h * h;
    const double d = t * t;
    const double T1 = ((H + 3) * a - 1) / 3;
    const double T2 = (((H + 10) * H + 15) * a - (H + 7)) / 60;
    const double T3 = ((((H + 21) * H + 105) * H + 105) * a - ((H + 18) * H + 57)) / 2520;
    const double T4 = (((((H + 36) * H + 378) * H + 1260) * H + 945) * a -
                       (((H + 33) * H + 285) * H + 561)) /
                      181440;
    const double T5 = ((((((H + 55) * H + 990) * H + 6930) * H + 17325) * H + 10395) * a -
                       ((((H + 52) * H + 840) * H + 4680) * H + 6555)) /
                      19958400;
    const double T6 =
        (((((((H + 78) * H + 2145) * H + 25740) * H + 135135) * H + 270270) * H + 135135) * a -
         (((((H + 75) * H + 1926) * H + 20370) * H + 82845) * H + 89055)) /
        3113510400;
    return t * (2 * a + d * (T1 + d * (T2 + d * (T3 + d * (T4 + d * (T5 + d * T6))))));
}

enum class Regime { Asymptotic, SmallT, Cody };

inline Regime regime(double x, double s) {
    // h < -13 together with h + t < -(12.5 - SMALL_T_LIMIT), written without divisions.
    if (x < ASYMPTOTIC_H_LIMIT * s && (ASYMPTOTIC_H_PLUS_T_LIMIT + 0.5 * s) * s + x < 0) {
        return Regime::Asymptotic;
    }
    // s (s - 2 SMALL_T_LIMIT) < -x/13: at x = 0 exactly t < SMALL_T_LIMIT.
    if ((s - SMALL_T_S_LIMIT) * s + x / 13 < 0) return Regime::SmallT;
    return Regime::Cody;
}


// e^{x/2} and e^{-x/2} of the Cody form of b depend on x alone. A caller that evaluates b
// repeatedly at one x (the Householder iteration) keeps them in two doubles, starting out
// negative for "not yet computed": each exponential is then taken at most once, and only if
// a term needs it. exp never returns a negative number, and a NaN counts as computed.
struct HalfMoneynessExponentials {
    double plus = -1;   // e^{x/2}
    double minus = -1;  // e^{-x/2}
};

inline double exp_half_x(HalfMoneynessExponentials& e, double x) {
    if (e.plus < 0) e.plus = std::exp(0.5 * x);
    return e.plus;
}

inline double exp_minus_half_x(HalfMoneynessExponentials& e, double x) {
    if (e.minus < 0) e.minus = std::exp(-0.5 * x);
    return e.minus;
}

// 2b = e^{x/2} erfc(q1) - e^{-x/2} erfc(q2), q1,2 = -(h +- t)/sqrt 2, h = x/s, t = s/2. A term
// whose erfc argument exceeds Cody's first breakpoint is written e^{+-x/2} erfc(q) =
// exp(-(h^2 + t^2)/2) erfcx(q) (since e^{x/2} = e^{h t}), which cannot underflow early.
inline double codys_normalised_black(double x, double h, double t, HalfMoneynessExponentials& e) {
    const double q1 = (h + t) * (-INV_SQRT_2);
    const double q2 = (h - t) * (-INV_SQRT_2);
    double two_b;
    if (q1 < CODY_FIRST_BREAKPOINT) {
        if (q2 < CODY_FIRST_BREAKPOINT) {
            two_b = exp_half_x(e, x) * erfc_cody(q1) - exp_minus_half_x(e, x) * erfc_cody(q2);
        } else {
            two_b = exp_half_x(e, x) * erfc_cody(q1) -
                    std::exp((h * h + t * t) * (-0.5)) * erfcx_cody(q2);
        }
    } else {
        if (q2 < CODY_FIRST_BREAKPOINT) {
            two_b = std::exp((h * h + t * t) * (-0.5)) * erfcx_cody(q1) -
                    exp_minus_half_x(e, x) * erfc_cody(q2);
        } else {
            two_b = std::exp((h * h + t * t) * (-0.5)) * (erfcx_cody(q1) - erfcx_cody(q2));
        }
    }
    const double b = 0.5 * two_b;
    return b < 0 ? 0.0 : b;
}

// b(x, s) given h = x/s and t = s/2 (the callers need h themselves).
inline double normalised_black_at(double x, double s, double h, double t, HalfMoneynessExponentials& e) {
    switch (regime(x, s)) {
        case Regime::Asymptotic:
            return std::exp((h * h + t * t) * (-0.5)) * INV_SQRT_2PI *
                   asymptotic_expansion_of_scaled_normalised_black(h, t);
        case Regime::SmallT:
            return std::exp((h * h + t * t) * (-0.5)) * INV_SQRT_2PI *
                   small_t_expansion_of_scaled_normalised_black(h, t);
        case Regime::Cody:
        default:
            return codys_normalised_black(x, h, t, e);
    }
}

// (ln nu, b/nu) given h = x/s and t = s/2. The expansions give b/nu directly, without any
// exponential; the Cody form gives b, scaled by exp(-ln nu).
inline std::pair<double, double> scaled_normalised_black_and_ln_vega_at(double x, double s, double h,
                                                                        double t,
                                                                        HalfMoneynessExponentials& e) {
    const double ln_vega = -HALF_LN_2PI - (h * h + t * t) * 0.5;
    switch (regime(x, s)) {
        case Regime::Asymptotic:
            return {ln_vega, asymptotic_expansion_of_scaled_normalised_black(h, t)};
        case Regime::SmallT:
            return {ln_vega, small_t_expansion_of_scaled_normalised_black(h, t)};
        case Regime::Cody:
        default:
            return {ln_vega, std::exp(-ln_vega) * codys_normalised_black(x, h, t, e)};
    }
}

}  // namespace cpp_core::detail

// The refinement of the central branches (2 and 3) of "Let's be rational" (P. Jäckel, 2015,
// revised 2017, section 5: third-order Householder steps on b(s) - p) with the Cody form of b
// and the vega written in lanes (black/detail/lane_math.h): the same expressions as
// refine_central and codys_normalised_black, in the same order, with lane_exp in place of the
// C library's exp. The batch form runs these functions over blocks of quotes on SIMD registers,
// the scalar inversion (lets_be_rational_in_lanes) one quote at a time: the same bits either way.
#pragma once

#include <cmath>

#include "black/detail/lane_math.h"
#include "black.h"
#include "black/detail/inversion.h"
#include "black/detail/normalised_black.h"
#include "numeric_constants.h"

namespace cpp_core::detail {

// regime(x, s): the same comparisons, as selections.
CPP_CORE_LANE_INLINE bool in_asymptotic_regime(double x, double s) {
    return (x < ASYMPTOTIC_H_LIMIT * s) & ((ASYMPTOTIC_H_PLUS_T_LIMIT + 0.5 * s) * s + x < 0);
}
CPP_CORE_LANE_INLINE bool in_small_t_regime(double x, double s) {
    return !in_asymptotic_regime(x, s) & ((s - SMALL_T_S_LIMIT) * s + x / 13 < 0);
}
CPP_CORE_LANE_INLINE bool in_cody_regime(double x, double s) {
    return !in_asymptotic_regime(x, s) & !((s - SMALL_T_S_LIMIT) * s + x / 13 < 0);
}

// The pieces of Yprime, as a set of bits: a loop over a block of quotes may form only the pieces
// its quotes need (yprime_piece of each); every quote still gets the piece that applies, the
// same operations, so the bits do not depend on which others were formed.
enum YprimePieces : unsigned { YPRIME_FAR_TAIL = 1, YPRIME_TAIL = 2, YPRIME_NEAR = 4, YPRIME_ALL = 7 };

// The piece of Yprime that h takes (NaN: the last).
CPP_CORE_LANE_INLINE unsigned yprime_piece(double h) {
    return h < YPRIME_FAR_TAIL_H ? YPRIME_FAR_TAIL : (h <= -CODY_FIRST_BREAKPOINT ? YPRIME_TAIL : YPRIME_NEAR);
}

// Yprime for h <= 0 (or NaN): the piece that applies; near the money erfcx(-h/sqrt 2) is Cody's
// small-argument form (-h/sqrt 2 < 0.3315), with lane_exp. With Pieces::Select, Formed names the
// pieces formed; h must take one of them.
template <Pieces P = Pieces::Select, unsigned Formed = YPRIME_ALL>
CPP_CORE_LANE_INLINE double lane_yprime(double h) {
    if constexpr (P == Pieces::Branch) {
        if (h < YPRIME_FAR_TAIL_H) return yprime_far_tail(h);
        if (h <= -CODY_FIRST_BREAKPOINT) return yprime_tail(h);
    }
    double near = 0.0, far_tail = 0.0, tail = 0.0;
    if constexpr (P == Pieces::Branch || (Formed & YPRIME_NEAR) != 0) {
        const double z = h * (-INV_SQRT_2);
        near = 1 + ((1.0 - z * cody::r1(z * z)) * lane_exp(z * z)) * (h * SQRT_HALF_PI);
    }
    if constexpr (P == Pieces::Branch || Formed == YPRIME_NEAR) return near;
    if constexpr ((Formed & YPRIME_FAR_TAIL) != 0) far_tail = yprime_far_tail(h);
    if constexpr (Formed == YPRIME_FAR_TAIL) return far_tail;
    if constexpr ((Formed & YPRIME_TAIL) != 0) tail = yprime_tail(h);
    if constexpr (Formed == YPRIME_TAIL) return tail;
    return h < YPRIME_FAR_TAIL_H ? far_tail : (h <= -CODY_FIRST_BREAKPOINT ? tail : near);
}

// E = e^{-(h^2 + t^2)/2}: sqrt(2 pi) times the vega of b, and the factor of b in the small-t and
// Cody forms. A refinement step forms it once for both.
CPP_CORE_LANE_INLINE double lane_vega_factor(double h, double t) { return lane_exp((h * h + t * t) * (-0.5)); }

// b in the small-t regime, as normalised_black_at there, given E = lane_vega_factor(h, t).
template <Pieces P = Pieces::Select, unsigned Formed = YPRIME_ALL>
CPP_CORE_LANE_INLINE double lane_small_t_normalised_black(double h, double t, double E) {
    return E * INV_SQRT_2PI * small_t_series(h, t, lane_yprime<P, Formed>(h));
}

// 2 sinh(x/2) by its Taylor series, for |x| <= 0.22 (where the near-the-money form below uses it):
// the first omitted term is below 7e-18 relative, so this is within about an ulp, where
// e^{x/2} - e^{-x/2} would carry the absolute error of both exponentials.
CPP_CORE_LANE_INLINE double lane_two_sinh_half(double x) {
    const double u = 0.5 * x;
    const double y = u * u;
    return x * (1 + y * (ONE_SIXTH + y * (1.0 / 120 + y * (1.0 / 5040 + y * (1.0 / 362880)))));
}

// First-order corrections for the rounding of the arguments of Cody's form. For the doubles h
// and t the arguments are q1 = -(h + t)/sqrt 2 and q2 = -(h - t)/sqrt 2; forming them rounds the
// sum and the product by 1/sqrt 2 (whose stored double is 0.4 ulp low), about an ulp in all,
// which erfc and erfcx pass on and the difference of the two terms then amplifies. The errors
// are recovered exactly (Knuth's two-sum, Dekker's product with the constant split by Veltkamp)
// and applied through the derivatives: erf'(q) = 2/sqrt(pi) e^{-q^2}, erfcx'(q) = 2q erfcx(q) -
// 2/sqrt(pi). The refinement applies them in its last step, the one that sets the result's
// digits (an earlier step's error is removed by the next).
// (The rounding of h = x/s itself needs no correction: b(x, s) is stationary in h, since
// e^{x/2} phi(h + t) = e^{-x/2} phi(h - t).)
constexpr double INV_SQRT_2_TAIL = 6.268583589525109e-17;  // 1/sqrt(2) - INV_SQRT_2
constexpr double INV_SQRT_2_HEAD_26 = 0.7071067839860916;  // INV_SQRT_2 split by Veltkamp (halves exact)
constexpr double INV_SQRT_2_REST_26 = -2.7995441520545228e-09;
constexpr double VELTKAMP_SPLITTER = 134217729.0;           // 2^27 + 1

// -(h + t)/sqrt 2 exactly, less q = fl(fl(h + t) * -INV_SQRT_2), to first order (t may be -t).
CPP_CORE_LANE_INLINE double cody_argument_error(double h, double t, double q) {
    const double u = h + t;
    const double v = u - h;
    const double sum_error = (h - (u - v)) + (t - v);
    const double cu = VELTKAMP_SPLITTER * u, u_hi = cu - (cu - u), u_lo = u - u_hi;
    // fl(u * -INV_SQRT_2) = q; the exact product less q (the constant's halves are exact)
    const double product = ((u_hi * -INV_SQRT_2_HEAD_26 - q) + u_hi * -INV_SQRT_2_REST_26 +
                            u_lo * -INV_SQRT_2_HEAD_26) + u_lo * -INV_SQRT_2_REST_26;
    return product - u * INV_SQRT_2_TAIL - sum_error * INV_SQRT_2;
}

// 2/sqrt(pi) e^{-q^2} for |q| <= 0.47 to about 1e-4 relative (it multiplies an argument error).
CPP_CORE_LANE_INLINE double small_erf_derivative(double q) {
    const double y = q * q;
    return TWO_OVER_SQRT_PI * (1 - y * (1 - y * (0.5 - y * ONE_SIXTH)));
}

// erfcx at q >= CODY_FIRST_BREAKPOINT moved by the argument error dq.
CPP_CORE_LANE_INLINE double erfcx_moved(double erfcx_q, double q, double dq) {
    return erfcx_q + ((q + q) * erfcx_q - TWO_OVER_SQRT_PI) * dq;
}

// erf at |q| <= CODY_FIRST_BREAKPOINT (Cody's small-argument form) and erfcx at q from the first
// breakpoint on, each moved by the argument error dq when Corrected.
template <bool Corrected>
CPP_CORE_LANE_INLINE double small_erf_at(double q, double dq) {
    const double erf_q = cody::r1(q * q) * q;
    if constexpr (Corrected) return erf_q + small_erf_derivative(q) * dq;
    (void)dq;
    return erf_q;
}
template <Pieces P, bool Corrected, bool Far = true, bool AtBreakpoint = true>
CPP_CORE_LANE_INLINE double erfcx_at(double q, double dq) {
    const double erfcx_q = lane_erfcx_from_first_breakpoint<P, Far, AtBreakpoint>(q);
    if constexpr (Corrected) return erfcx_moved(erfcx_q, q, dq);
    (void)dq;
    return erfcx_q;
}

// codys_normalised_black for x < 0, given e^{x/2} and e^{-x/2}. Each term takes erfc below
// Cody's first breakpoint and erfcx from it on, as there. q2 = -(h - t)/sqrt 2 is positive, so
// its erfc is Cody's small-argument form, and its erfcx needs no exponential above the
// breakpoint. With CorrectArguments the arguments' rounding is corrected (above) in the terms
// that may cancel: the small-argument erf and erfc, and erfcx.
//
// Near the money, where both arguments lie within the first breakpoint, the difference
// e^{x/2} erfc(q1) - e^{-x/2} erfc(q2) of two terms near 1 loses up to three bits (b ~ 0.2 from
// terms ~ 1.2 and 0.8). There the same b is formed from erf = 1 - erfc, Cody's small-argument
// rational x R1(x^2) itself:
//   2b = 2 sinh(x/2) + e^{x/2} erf(-q1) + e^{-x/2} erf(q2),
// where the last term dominates and the first is small (|q1|, q2 <= 0.46875 bound |x| by 0.22),
// so the sum cancels little.
// The pieces of the Cody form a quote takes, as bits: a block forms (with Pieces::Select) only
// those that some quote of it takes. CODY_NEAR: the erf form near the money; CODY_MIXED: one term
// by erfc, the other by erfcx; CODY_ERFC_BEYOND_SMALL: erfc(q1) for q1 below
// -CODY_FIRST_BREAKPOINT (lane_erfc); CODY_ERFCX_FAR, CODY_ERFCX_AT_BREAKPOINT: an erfcx
// argument beyond CODY_SECOND_BREAKPOINT or at the first breakpoint itself. A NaN takes all.
enum CodyPieces : unsigned {
    CODY_NEAR = 1,
    CODY_MIXED = 2,
    CODY_ERFC_BEYOND_SMALL = 4,
    CODY_ERFCX_FAR = 8,
    CODY_ERFCX_AT_BREAKPOINT = 16,
    CODY_ALL = 31
};

// The arguments q1 = -(h + t)/sqrt 2 and q2 = -(h - t)/sqrt 2 of the Cody form.
CPP_CORE_LANE_INLINE double cody_first_argument(double h, double t) { return (h + t) * (-INV_SQRT_2); }
CPP_CORE_LANE_INLINE double cody_second_argument(double h, double t) { return (h - t) * (-INV_SQRT_2); }

// The bits of erfcx's pieces for an argument q whose erfcx is used.
CPP_CORE_LANE_INLINE unsigned erfcx_pieces(double q) {
    return (q <= CODY_FIRST_BREAKPOINT ? CODY_ERFCX_AT_BREAKPOINT : 0u) |
           (!(q <= CODY_SECOND_BREAKPOINT) ? CODY_ERFCX_FAR : 0u);
}

// The pieces lane_codys_normalised_black takes at h = x/s, t = s/2.
CPP_CORE_LANE_INLINE unsigned cody_pieces(double h, double t) {
    const double q1 = cody_first_argument(h, t);
    const double q2 = cody_second_argument(h, t);
    const bool nan = (q1 != q1) | (q2 != q2);
    const bool erfc1 = q1 < CODY_FIRST_BREAKPOINT;
    const bool erfc2 = q2 < CODY_FIRST_BREAKPOINT;
    const bool near_the_money = erfc2 & (q1 >= -CODY_FIRST_BREAKPOINT);
    const unsigned scaled = (erfc1 ? 0u : erfcx_pieces(q1)) | (erfc2 ? 0u : erfcx_pieces(q2));
    const unsigned mixed =
        scaled | CODY_MIXED | ((erfc1 & (q1 < -CODY_FIRST_BREAKPOINT)) ? CODY_ERFC_BEYOND_SMALL : 0u);
    return nan ? CODY_ALL : (near_the_money ? CODY_NEAR : ((!erfc1 & !erfc2) ? scaled : mixed));
}

// With Pieces::Select, Formed leaves out the pieces (CodyPieces) that no quote of a block takes:
// the same bits for the quotes whose cody_pieces are within Formed.
template <Pieces P = Pieces::Select, bool CorrectArguments = false, unsigned Formed = CODY_ALL>
CPP_CORE_LANE_INLINE double lane_codys_normalised_black(double x, double h, double t, double exp_half_x,
                                                        double exp_minus_half_x, double E) {
    const double q1 = cody_first_argument(h, t);
    const double q2 = cody_second_argument(h, t);
    const bool erfc1 = q1 < CODY_FIRST_BREAKPOINT;
    const bool erfc2 = q2 < CODY_FIRST_BREAKPOINT;
    const bool near_the_money = erfc2 & (q1 >= -CODY_FIRST_BREAKPOINT);
    const bool small1 = q1 >= -CODY_FIRST_BREAKPOINT;  // with erfc1: Cody's small-argument form
    double dq1 = 0.0, dq2 = 0.0;
    if constexpr (CorrectArguments) {
        dq1 = cody_argument_error(h, t, q1);
        dq2 = cody_argument_error(h, -t, q2);
    }
    if constexpr (P == Pieces::Branch) {
        double two_b;
        if (near_the_money) {
            two_b = exp_minus_half_x * small_erf_at<CorrectArguments>(q2, dq2) +
                    (exp_half_x * -small_erf_at<CorrectArguments>(q1, dq1) + lane_two_sinh_half(x));
        } else if (!erfc1 & !erfc2) {
            two_b = E * (erfcx_at<P, CorrectArguments>(q1, dq1) - erfcx_at<P, CorrectArguments>(q2, dq2));
        } else {
            const double term1 = erfc1 ? exp_half_x * (small1 ? 1.0 - small_erf_at<CorrectArguments>(q1, dq1)
                                                              : lane_erfc<P>(q1))
                                       : E * erfcx_at<P, CorrectArguments>(q1, dq1);
            const double term2 = erfc2 ? exp_minus_half_x * (1.0 - cody::r1(q2 * q2) * q2)
                                       : E * erfcx_at<P, CorrectArguments>(q2, dq2);
            two_b = term1 - term2;
        }
        const double b = 0.5 * two_b;
        return b < 0 ? 0.0 : b;
    }
    constexpr bool NEAR = (Formed & CODY_NEAR) != 0;
    constexpr bool MIXED = (Formed & CODY_MIXED) != 0;
    constexpr bool ERFC_BEYOND_SMALL = (Formed & CODY_ERFC_BEYOND_SMALL) != 0;
    constexpr bool FAR = (Formed & CODY_ERFCX_FAR) != 0;
    constexpr bool AT_BREAKPOINT = (Formed & CODY_ERFCX_AT_BREAKPOINT) != 0;
    // A piece left out is a 0 that no lane selects.
    const double erf_q1 = (NEAR || MIXED) ? small_erf_at<CorrectArguments>(q1, dq1) : 0.0;
    const double erf_q2 = NEAR ? small_erf_at<CorrectArguments>(q2, dq2) : 0.0;
    const double erfc_q2 = MIXED ? 1.0 - cody::r1(q2 * q2) * q2 : 0.0;  // erfc_cody for 0 <= q2 <= 0.46875
    const double erfc_q1_below_breakpoint = ERFC_BEYOND_SMALL ? lane_erfc(q1) : 0.0;  // selected below
    const double erfc_q1 = small1 ? 1.0 - erf_q1 : erfc_q1_below_breakpoint;
    const double erfcx_q1 = erfcx_at<Pieces::Select, CorrectArguments, FAR, AT_BREAKPOINT>(q1, dq1);
    const double erfcx_q2 = erfcx_at<Pieces::Select, CorrectArguments, FAR, AT_BREAKPOINT>(q2, dq2);
    const double near = NEAR ? exp_minus_half_x * erf_q2 + (exp_half_x * -erf_q1 + lane_two_sinh_half(x)) : 0.0;
    const double both_scaled = E * (erfcx_q1 - erfcx_q2);
    const double mixed = MIXED ? (erfc1 ? exp_half_x * erfc_q1 : E * erfcx_q1) -
                                     (erfc2 ? exp_minus_half_x * erfc_q2 : E * erfcx_q2)
                               : 0.0;
    const double b = 0.5 * (near_the_money ? near : ((!erfc1 & !erfc2) ? both_scaled : mixed));
    return b < 0 ? 0.0 : b;
}

// The Householder step of refine_central at s, q = x/s, given b(s) and E = lane_vega_factor(q, s/2):
// 1/vega = sqrt(2 pi)/E (a division in place of a second exponential; its rounding only scales
// the correction).
CPP_CORE_LANE_INLINE double central_householder_step(double s, double q, double p, double b, double E) {
    const double inv_vega = SQRT_2PI / E;
    const double n = (p - b) * inv_vega;
    const double c2 = (q * q) / s - 0.25 * s;
    const double c3 = (c2 * c2 - 3 * ((q * q) / s) / s) - 0.25;
    return n * (1 + 0.5 * c2 * n) / (1 + (c2 + c3 * n * ONE_SIXTH) * n);
}

// b(x, s) at q = x/s, t = s/2 in any regime, one quote at a time (only the pieces that apply;
// CorrectArguments: Cody's form with the arguments' rounding corrected), given
// E = lane_vega_factor(q, t) and e^{x/2}; e^{-x/2} is formed on the first need (*exp_minus_half_x
// < 0 until then). The asymptotic expansion (far out of the money, rare in a chain) as the
// scalar normalised_black_at.
template <bool CorrectArguments>
inline double normalised_black_for_refinement(double x, double s, double q, double t, double E,
                                              double exp_half_x, double& exp_minus_half_x) {
    if (in_cody_regime(x, s)) {
        if (exp_minus_half_x < 0) exp_minus_half_x = lane_exp(-0.5 * x);
        return lane_codys_normalised_black<Pieces::Branch, CorrectArguments>(x, q, t, exp_half_x, exp_minus_half_x, E);
    }
    if (in_small_t_regime(x, s)) return lane_small_t_normalised_black<Pieces::Branch>(q, t, E);
    HalfMoneynessExponentials unused;  // only the Cody form needs them
    return normalised_black_at(x, s, q, t, unused);
}

// refine_central with HOUSEHOLDER_ITERATIONS steps, one quote at a time, given e^{x/2}.
inline double refine_central_in_lanes(double s, double p, double x, double exp_half_x) {
    double exp_minus_half_x = -1;  // not yet formed
    double ds = -DBL_MAX_;
    for (int i = 0; i < HOUSEHOLDER_ITERATIONS && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        const double q = x / s;
        const double t = 0.5 * s;
        const double E = lane_vega_factor(q, t);
        const double b = i + 1 < HOUSEHOLDER_ITERATIONS
                             ? normalised_black_for_refinement<false>(x, s, q, t, E, exp_half_x, exp_minus_half_x)
                             : normalised_black_for_refinement<true>(x, s, q, t, E, exp_half_x, exp_minus_half_x);
        ds = central_householder_step(s, q, p, b, E);
        s += ds;
    }
    return s;
}

}  // namespace cpp_core::detail

// Initial guesses of "Let's be rational" (P. Jäckel, Wilmott 2015, revised 2017, section 4):
// the branch points as rational functions of s_mid, and one rational-cubic interpolation per
// branch (Delbourgo-Gregory, with the control parameter fitted to the exact second derivative
// at the inner end of each wing).
#include <cmath>

#include "black/detail/inversion.h"
#include "erf_cody.h"
#include "normaldistribution.h"
#include "numeric_constants.h"
#include "rationalcubic.h"

namespace cpp_core::detail {

namespace {

constexpr double INV_SQRT_3 = 0.5773502691896257;
constexpr double SQRT_3 = 1.7320508075688772;
constexpr double TWO_PI = 6.283185307179586;
constexpr double TWO_PI_OVER_SQRT_27 = 1.2091995761561452;       // 2 pi / (3 sqrt 3)
constexpr double PI_OVER_6 = 0.5235987755982989;
constexpr double EIGHT_SQRT_3 = 13.856406460551018;
constexpr double CBRT_SQRT_27_OVER_TWO_PI = 0.9386434874273836;  // (3 sqrt 3 / (2 pi))^(1/3)

}  // namespace

// b(x, s_low)/p_max as a rational function of s_mid = sqrt(-2x), where s_low is the zero of the
// tangent of s -> b(x, s) at its inflexion point s_mid.
double low_branch_point_ratio(double g) {
    if (g < LOW_BRANCH_POINT_BREAK_1) {
        const double num =
            ((((4.5425102093616064e-07 * g - 6.40363993414798e-06) * g + 0.005971692845958919) * g +
              0.039760631445677055) * g + 0.0980789117863589) * g + 0.08074107237288286;
        const double den =
            (((0.06125459704983172 * g + 0.4613270710865565) * g + 1.365880147571179) * g +
             1.8594977672287665) * g + 1;
        const double rho = num / den;
        return (g * g) * ((rho * g - 0.09672719281339437) * g + 0.07560996640296362);
    }
    double num, den;
    if (g < LOW_BRANCH_POINT_BREAK_2) {
        num = (((((0.0006971140063983471 * g + 0.006584925270230231) * g + 0.029537058950963018) * g +
                 0.06917130174466835) * g + 0.07561014227254904) * g - 2.7081288564685587e-08) * g +
              1.979573792759858e-09;
        den = (((((0.00663619758278612 * g + 0.07171486244882935) * g + 0.3783162225306046) * g +
                 1.1571483187179783) * g + 2.129710354999518) * g + 2.194144852558658) * g + 1;
    } else if (g < LOW_BRANCH_POINT_BREAK_3) {
        num = (((((0.0017012579407246055 * g + 0.01002291337825409) * g + 0.039225177407687606) * g +
                 0.07403965818682282) * g + 0.07411485544834501) * g + 0.0005311803397279465) * g -
              9.332511535483788e-05;
        den = (((((0.016195405895930937 * g + 0.11744005919716101) * g + 0.5323125844350184) * g +
                 1.391232364627114) * g + 2.3441816707087404) * g + 2.2217238132228134) * g + 1;
    } else {
        num = (((((0.0016930208078421475 * g + 0.005183252617163152) * g + 0.029342405658628445) * g +
                 0.039216108578204636) * g + 0.07168217831093633) * g - 0.0015116692485011196) * g +
              0.0014500072297240604;
        den = (((((0.016116992546788677 * g + 0.07126137099644303) * g + 0.3754374213737579) * g +
                 0.8487830756737222) * g + 1.6823159175281532) * g + 1.6176313502305415) * g + 1;
    }
    return num / den;
}

// b(x, s_high)/p_max as a rational function of s_mid, where s_high is the point at which the
// tangent at s_mid reaches p_max.
double high_branch_point_ratio(double g) {
    if (g < HIGH_BRANCH_POINT_BREAK_1) {
        const double num =
            ((((4.387955662154015e-07 * g - 7.560307211044327e-06) * g - 0.008988000094686869) * g -
              0.042505564862438755) * g - 0.08101194663712061) * g - 0.060630998812335614;
        const double den =
            (((0.1470317306172098 * g + 0.689132454536114) * g + 1.5709283443886144) * g +
             1.8400371530721829) * g + 1;
        const double rho = num / den;
        return (rho * g + 0.06146168058051474) * (g * g) + 0.7899085945560628;
    }
    double num, den;
    if (g < HIGH_BRANCH_POINT_BREAK_2) {
        num = (((((5.14864459052998e-06 * g - 0.2127779380169163) * g - 1.1213067281643205) * g -
                 2.693619868911326) * g - 2.8803040699221003) * g - 1.2655410534988973) * g +
              0.7899094443575528;
        den = ((((-1.292233383593096 - 0.2376232833405 * g) * g - 3.2083117718907364) * g -
                3.7242680976480704) * g - 1.6021222722060444) * g + 1;
    } else if (g < HIGH_BRANCH_POINT_BREAK_3) {
        num = (((((0.009340430736453872 * g + 0.0782770362611796) * g + 0.3631355796618694) * g +
                 0.982271881098692) * g + 1.648172903914037) * g + 1.5993699253596663) * g +
              0.789906400489676;
        den = (((((0.010436767768858022 * g + 0.08913086279388724) * g + 0.42004672123723824) * g +
                 1.1627561803056963) * g + 2.008745427910374) * g + 2.02474070056404) * g + 1;
    } else {
        num = (((((0.012905024445434484 * g + 0.06022003633913529) * g + 0.3059659442682285) * g +
                 0.6950097057178468) * g + 1.3274742698053739) * g + 1.2465373321088005) * g +
              0.7911338259484194;
        den = (((((0.014419758064389 * g + 0.06959016841317585) * g + 0.35307186381340155) * g +
                 0.8300401858368824) * g + 1.6014471324762964) * g + 1.5811748671463468) * g + 1;
    }
    return num / den;
}

double lower_wing_guess(double p, double x, double s_low, double p_low) {
    // u(s) = (2 pi/sqrt 27) |x| Phi(-z)^3, z = |x|/(sqrt 3 s), is nearly linear in p near 0;
    // interpolate u(p) on [0, p_low] with u(0) = 0, u'(0) = 1 and the exact first and second
    // derivatives at p_low, then invert u.
    const double ax = -x;  // |x|
    const double z = (ax * INV_SQRT_3) / s_low;
    const double z2 = z * z;
    const double Phiz = 0.5 * erfc_cody(z * INV_SQRT_2);
    const double phiz = std::exp((-0.5 * z) * z) * INV_SQRT_2PI;
    const double Phiz2 = Phiz * Phiz;
    const double s_low2 = s_low * s_low;
    const double u_low = (TWO_PI_OVER_SQRT_27 * ax) * (Phiz2 * Phiz);
    const double u1_low = ((TWO_PI * z2) * Phiz2) * std::exp(0.125 * s_low * s_low + z2);
    const double u2_low =
        (EIGHT_SQRT_3 * s_low * ax + (3 * s_low2 * (s_low2 - 8) - 8 * x * x) * Phiz / phiz) *
        (PI_OVER_6 * z2 / (s_low * s_low2)) * Phiz * std::exp((z2 + z2) + 0.25 * s_low2);
    const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
        0, p_low, 0, u_low, 1, u1_low, u2_low, true);
    double u = rational_cubic_interpolation(p, 0, p_low, 0, u_low, 1, u1_low, r);
    if (!(u > 0)) {
        const double t = p / p_low;
        u = ((1 - t) * p_low + u_low * t) * t;
    }
    return std::fabs(x / (SQRT_3 * inverse_norm_cdf(std::cbrt(u) * CBRT_SQRT_27_OVER_TWO_PI /
                                                    std::cbrt(ax))));
}

double lower_wing_guess_from_log_price(double ln_p, double x) {
    // The interpolant of lower_wing_guess has u(0) = 0 and u'(0) = 1, so u = p (1 + O(p/p_low))
    // and cbrt(u) = exp(ln p / 3), which cannot underflow for any double price.
    const double ax = -x;  // |x|
    return std::fabs(x / (SQRT_3 * inverse_norm_cdf(std::exp(ln_p * ONE_THIRD) *
                                                    CBRT_SQRT_27_OVER_TWO_PI / std::cbrt(ax))));
}

namespace {

// 1/nu(x, s) = sqrt(2 pi) exp((h^2 + t^2)/2), the slope ds/dp of the central branches.
inline double inverse_vega(double x, double s) {
    const double q = x / s;
    return SQRT_2PI * std::exp((q * q + (0.5 * s) * (0.5 * s)) * 0.5);
}

}  // namespace

double lower_central_guess(double p, double x, double s_low, double p_low, double s_mid,
                           double p_mid, double inv_vega_mid) {
    // s(p) on [p_low, p_mid] with slopes 1/nu and a zero second derivative at the inflexion point.
    const double inv_vega_low = inverse_vega(x, s_low);
    const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
        p_low, p_mid, s_low, s_mid, inv_vega_low, inv_vega_mid, 0, false);
    return rational_cubic_interpolation(p, p_low, p_mid, s_low, s_mid, inv_vega_low, inv_vega_mid, r);
}

double upper_central_guess(double p, double x, double s_mid, double p_mid, double s_high,
                           double p_high, double inv_vega_mid) {
    // The mirror image of branch 2 on [p_mid, p_high].
    const double inv_vega_high = inverse_vega(x, s_high);
    const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
        p_mid, p_high, s_mid, s_high, inv_vega_mid, inv_vega_high, 0, false);
    return rational_cubic_interpolation(p, p_mid, p_high, s_mid, s_high, inv_vega_mid,
                                        inv_vega_high, r);
}

double upper_wing_guess(double p, double x, double s_high, double p_high, double p_max) {
    // u(s) = Phi(-s/2) falls to 0 as p -> p_max; interpolate u(p) on [p_high, p_max] with the
    // exact end slopes and the second derivative at p_high, then invert u.
    const double Phi_high = erfc_cody(s_high * INV_TWO_SQRT_2) * 0.5;
    const double k = (x / s_high) * (x / s_high);
    const double u1_high = -0.5 * std::exp(0.5 * k);
    const double u2_high = (k * (SQRT_HALF_PI * std::exp(0.125 * s_high * s_high + k))) / s_high;
    double u = 0;
    bool have_u = false;
    if (-DBL_MAX_ROOT2 < u2_high && u2_high < DBL_MAX_ROOT2) {
        const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
            p_high, p_max, Phi_high, 0, u1_high, -0.5, u2_high, true);
        u = rational_cubic_interpolation(p, p_high, p_max, Phi_high, 0, u1_high, -0.5, r);
        have_u = u > 0;
    }
    if (!have_u) {
        const double h = p_max - p_high;
        const double t = (p - p_high) / h;
        u = (0.5 * h * t + Phi_high * (1 - t)) * (1 - t);
    }
    return -2 * inverse_norm_cdf(u);
}

}  // namespace cpp_core::detail

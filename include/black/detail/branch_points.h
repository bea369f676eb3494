// The branch points of "Let's be rational" (P. Jäckel, 2017): b(x, s_low)/p_max and
// b(x, s_high)/p_max as piecewise rational functions of s_mid = sqrt(-2x), with the pieces'
// coefficients in tables, so that the scalar functions (low_branch_point_ratio,
// high_branch_point_ratio) and their lane forms, which pick each lane's coefficients by
// selection, evaluate the very same expressions.
#pragma once

#include "black/detail/thresholds.h"

namespace cpp_core::detail {

// Degree-6 numerator (from degree 6 down) and denominator (degree 6 down to 1, constant term 1)
// of the rational pieces above the first breakpoint, one row per piece.
inline constexpr double LOW_BRANCH_POINT_NUMERATORS[3][7] = {
    {0.0006971140063983471, 0.006584925270230231, 0.029537058950963018, 0.06917130174466835,
     0.07561014227254904, -2.7081288564685587e-08, 1.979573792759858e-09},
    {0.0017012579407246055, 0.01002291337825409, 0.039225177407687606, 0.07403965818682282,
     0.07411485544834501, 0.0005311803397279465, -9.332511535483788e-05},
    {0.0016930208078421475, 0.005183252617163152, 0.029342405658628445, 0.039216108578204636,
     0.07168217831093633, -0.0015116692485011196, 0.0014500072297240604}};
inline constexpr double LOW_BRANCH_POINT_DENOMINATORS[3][6] = {
    {0.00663619758278612, 0.07171486244882935, 0.3783162225306046, 1.1571483187179783,
     2.129710354999518, 2.194144852558658},
    {0.016195405895930937, 0.11744005919716101, 0.5323125844350184, 1.391232364627114,
     2.3441816707087404, 2.2217238132228134},
    {0.016116992546788677, 0.07126137099644303, 0.3754374213737579, 0.8487830756737222,
     1.6823159175281532, 1.6176313502305415}};
inline constexpr double HIGH_BRANCH_POINT_NUMERATORS[2][7] = {
    {0.009340430736453872, 0.0782770362611796, 0.3631355796618694, 0.982271881098692,
     1.648172903914037, 1.5993699253596663, 0.789906400489676},
    {0.012905024445434484, 0.06022003633913529, 0.3059659442682285, 0.6950097057178468,
     1.3274742698053739, 1.2465373321088005, 0.7911338259484194}};
inline constexpr double HIGH_BRANCH_POINT_DENOMINATORS[2][6] = {
    {0.010436767768858022, 0.08913086279388724, 0.42004672123723824, 1.1627561803056963,
     2.008745427910374, 2.02474070056404},
    {0.014419758064389, 0.06959016841317585, 0.35307186381340155, 0.8300401858368824,
     1.6014471324762964, 1.5811748671463468}};

// N(g)/D(g) by Horner's scheme, given the coefficients.
inline double branch_point_rational(double g, const double* n, const double* d) {
    const double num = (((((n[0] * g + n[1]) * g + n[2]) * g + n[3]) * g + n[4]) * g + n[5]) * g + n[6];
    const double den = (((((d[0] * g + d[1]) * g + d[2]) * g + d[3]) * g + d[4]) * g + d[5]) * g + 1;
    return num / den;
}

// The first piece of each (g below the first breakpoint): g^2 times a rational correction.
inline double low_branch_point_ratio_near_zero(double g) {
    const double num =
        ((((4.5425102093616064e-07 * g - 6.40363993414798e-06) * g + 0.005971692845958919) * g +
          0.039760631445677055) * g + 0.0980789117863589) * g + 0.08074107237288286;
    const double den =
        (((0.06125459704983172 * g + 0.4613270710865565) * g + 1.365880147571179) * g +
         1.8594977672287665) * g + 1;
    const double rho = num / den;
    return (g * g) * ((rho * g - 0.09672719281339437) * g + 0.07560996640296362);
}

inline double high_branch_point_ratio_near_zero(double g) {
    const double num =
        ((((4.387955662154015e-07 * g - 7.560307211044327e-06) * g - 0.008988000094686869) * g -
          0.042505564862438755) * g - 0.08101194663712061) * g - 0.060630998812335614;
    const double den =
        (((0.1470317306172098 * g + 0.689132454536114) * g + 1.5709283443886144) * g +
         1.8400371530721829) * g + 1;
    const double rho = num / den;
    return (rho * g + 0.06146168058051474) * (g * g) + 0.7899085945560628;
}

// The second piece of the high branch point (degree 6 over degree 5).
inline double high_branch_point_ratio_second_piece(double g) {
    const double num = (((((5.14864459052998e-06 * g - 0.2127779380169163) * g - 1.1213067281643205) * g -
                          2.693619868911326) * g - 2.8803040699221003) * g - 1.2655410534988973) * g +
                       0.7899094443575528;
    const double den = ((((-1.292233383593096 - 0.2376232833405 * g) * g - 3.2083117718907364) * g -
                         3.7242680976480704) * g - 1.6021222722060444) * g + 1;
    return num / den;
}

}  // namespace cpp_core::detail

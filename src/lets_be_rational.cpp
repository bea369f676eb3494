// The normalised Black function, its inversion and the Black pricing API.
//
// References:
//   P. Jäckel, "Let's be rational", Wilmott (2015) 40-53, and the revised version (2017)
//   with the asymptotic and small-t expansions of the scaled normalised Black function.
//   W. J. Cody, "Rational Chebyshev approximations for the error function",
//   Math. Comp. 23 (1969): erfc and the scaled erfcx used for both terms of b.
//
// Notation: x = ln(F/K), s = sigma*sqrt(T), h = x/s, t = s/2. For the out-of-the-money call
// (x <= 0) b(x, s) = e^{x/2} Phi(h + t) - e^{-x/2} Phi(h - t), its vega is
// nu = phi(h) phi(t) sqrt(2 pi) = exp(-(h^2 + t^2)/2) / sqrt(2 pi), and the scaled value
// bx = b/nu = Y(h + t) - Y(h - t) with Y = Phi/phi stays finite where b itself underflows.
// Every expression below is evaluated in the order written; the build disables contraction
// into fused multiply-adds so that the results are reproducible to the bit.
#include "lets_be_rational.h"

#include <cmath>

#include "erf_cody.h"
#include "normaldistribution.h"
#include "numeric_constants.h"
#include "rationalcubic.h"

namespace cpp_core {

namespace {

// Bounds of the three regimes of b(x, s): see normalised_black below.
constexpr double ASYMPTOTIC_H_PLUS_T_LIMIT = 12.28977589618657;  // 12.5 - SMALL_T_LIMIT
constexpr double SMALL_T_S_LIMIT = 0.4204482076268573;           // 2 * SMALL_T_LIMIT

constexpr double INV_SQRT_3 = 0.5773502691896257;
constexpr double SQRT_3 = 1.7320508075688772;
constexpr double TWO_PI = 6.283185307179586;
constexpr double TWO_PI_OVER_SQRT_27 = 1.2091995761561452;       // 2 pi / (3 sqrt 3)
constexpr double PI_OVER_6 = 0.5235987755982989;
constexpr double EIGHT_SQRT_3 = 13.856406460551018;
constexpr double CBRT_SQRT_27_OVER_TWO_PI = 0.9386434874273836;  // (3 sqrt 3 / (2 pi))^(1/3)
constexpr double LOWEST_BRANCH_QUARTIC_LIMIT = -190;
constexpr double HIGHEST_BRANCH_QUARTIC_LIMIT = -580;

constexpr double ONE_SIXTH = 0.16666666666666666;
constexpr double ONE_THIRD = 0.3333333333333333;
constexpr double ONE_TWENTY_FOURTH = 0.041666666666666664;

// Coefficients of c_k(e) = (-1)^k 2 (2k-1)!! sum_{j=0..k} C(2k+1, 2j+1) e^j, k = 1..16, the
// terms of the asymptotic expansion of Y(h + t) - Y(h - t) in q = (h/((h+t)(h-t)))^2 with
// e = (t/h)^2. All are integers; polynomial k is stored from e^k down to e^0 and starts at
// offset k(k+1)/2 - 1.
constexpr double ASYMPTOTIC_COEFFICIENTS[] = {
    // c_1(e): e^1 ... e^0
    -2.0, -6.0,
    // c_2(e): e^2 ... e^0
    6.0, 60.0, 30.0,
    // c_3(e): e^3 ... e^0
    -30.0, -630.0, -1050.0, -210.0,
    // c_4(e): e^4 ... e^0
    210.0, 7560.0, 26460.0, 17640.0, 1890.0,
    // c_5(e): e^5 ... e^0
    -1890.0, -103950.0, -623700.0, -873180.0, -311850.0, -20790.0,
    // c_6(e): e^6 ... e^0
    20790.0, 1621620.0, 14864850.0, 35675640.0, 26756730.0, 5945940.0, 270270.0,
    // c_7(e): e^7 ... e^0
    -270270.0, -28378350.0, -368918550.0, -1352701350.0, -1739187450.0, -811620810.0,
    -122972850.0, -4054050.0,
    // c_8(e): e^8 ... e^0
    4054050.0, 551350800.0, 9648639000.0, 50172922800.0, 98553955500.0, 78843164400.0,
    25086461400.0, 2756754000.0, 68918850.0,
    // c_9(e): e^9 ... e^0
    -68918850.0, -11785123350.0, -267129462600.0, -1869906238200.0, -5209024520700.0,
    -6366585525300.0, -3472683013800.0, -801388387800.0, -66782365650.0, -1309458150.0,
    // c_10(e): e^10 ... e^0
    1309458150.0, 274986211500.0, 7837107027750.0, 71056437051600.0, 266461638943500.0,
    461866840835400.0, 384889034029500.0, 152263793682000.0, 26646163894350.0, 1741579339500.0,
    27498621150.0,
    // c_11(e): e^11 ... e^0
    -27498621150.0, -6957151150950.0, -243500290283250.0, -2775903309229050.0,
    -13482958930541100.0, -31460237504595900.0, -37180280687249700.0, -22471598217568500.0,
    -6741479465270550.0, -925301103076350.0, -48700058056650.0, -632468286450.0,
    // c_12(e): e^12 ... e^0
    632468286450.0, 189740485935000.0, 8000723823592500.0, 112010133530295000.0,
    684061886917158750.0, 2067387036016302000.0, 3289024830025935000.0, 2819164140022230000.0,
    1292116897510188750.0, 304027505296515000.0, 33603040059088500.0, 1454677058835000.0,
    15811707161250.0,
    // c_13(e): e^13 ... e^0
    -15811707161250.0, -5549909213598750.0, -277495460679937500.0, -4680423436801612500.0,
    -35103175776012093750.0, -133392067948845956250.0, -274868503652167425000.0,
    -317155965752500875000.0, -206151377739125568750.0, -74106704416025531250.0,
    -14041270310404837500.0, -1276479119127712500.0, -46249243446656250.0, -426916093353750.0,
    // c_14(e): e^14 ... e^0
    426916093353750.0, 173327933901622500.0, 10139684133244916250.0, 202793682664898325000.0,
    1832385775507831293750.0, 8551133619036546037500.0, 22155209831140142006250.0,
    33111082824561091350000.0, 28972197471490954931250.0, 14770139887426761337500.0,
    4275566809518273018750.0, 666322100184665925000.0, 50698420666224581250.0,
    1559951405114602500.0, 12380566707258750.0,
    // c_15(e): e^15 ... e^0
    -12380566707258750.0, -5756963518875318750.0, -389554531443896568750.0,
    -9115576035787179708750.0, -97666886097719782593750.0, -549104937393846777693750.0,
    -1747152073525876110843750.0, -3283109940361811153343750.0, -3720857932410052640456250.0,
    -2553529953614742008156250.0, -1048291244115525666506250.0, -249593153360839444406250.0,
    -32555628699239927531250.0, -2103594469797041471250.0, -55650647349128081250.0,
    -383797567925021250.0,
    // c_16(e): e^16 ... e^0
    383797567925021250.0, 202645115864411220000.0, 15704996479491869550000.0,
    425081904711579935820000.0, 5328705305491591338315000.0, 35524702036610608922100000.0,
    136178024473674000868050000.0, 314256979554632309695500000.0, 447816195865351041316087500.0,
    398058840769200925614300000.0, 219979885688242616786850000.0, 74278922440185818655300000.0,
    14801959181921087050875000.0, 1639601632458951181020000.0, 91088979581052843390000.0,
    2093999530598915940000.0, 12665319741525701250.0,
};

inline double asymptotic_coefficient(int k, double e) {
    const double* c = ASYMPTOTIC_COEFFICIENTS + (k * (k + 1) / 2 - 1);
    double v = c[0];
    for (int j = 1; j <= k; ++j) v = v * e + c[j];
    return v;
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Normalised Black function
// ---------------------------------------------------------------------------------------------

double asymptotic_expansion_of_scaled_normalised_black(double h, double t) {
    // Y(z) ~ -1/z (1 - 1/z^2 + 3/z^4 - ...) for z -> -inf; the difference Y(h+t) - Y(h-t)
    // regroups into (t/r) (2 + sum_k c_k(e) q^k) with r = (h+t)(h-t), q = (h/r)^2, e = (t/h)^2.
    // Values of key = -(h + t) + SMALL_T_LIMIT + 1/2 from which one order fewer suffices for
    // double precision.
    static constexpr double thresholds[12] = {12.347, 12.958, 13.729, 14.718, 16.016, 17.769,
                                              20.221, 23.816, 29.419, 38.93,  57.171, 99.347};
    const double e = (t / h) * (t / h);
    const double r = (h + t) * (h - t);
    const double q = (h / r) * (h / r);
    const double key = ((-h - t) + SMALL_T_LIMIT) + 0.5;
    int n = 0;  // number of thresholds <= key (upper-bound search on the sorted table)
    while (n < 12 && thresholds[n] <= key) ++n;
    const int k_max = 16 - n;
    double a = asymptotic_coefficient(k_max, e);
    for (int k = k_max - 1; k >= 1; --k) a = asymptotic_coefficient(k, e) + q * a;
    a = 2 + q * a;
    return (t / r) * a;
}

double small_t_expansion_of_scaled_normalised_black(double h, double t) {
    // Taylor series of Y(h + t) - Y(h - t) in t through t^13; all odd derivatives of Y are
    // P_k(h^2) Y'(h) - Q_k(h^2) up to constant factors, since Y'' = Y + h Y'.
    const double a = Yprime(h);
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

double Yprime(double h) {
    // Y'(h) = 1 + h Y(h) with Y(h) = Phi(h)/phi(h) = sqrt(pi/2) erfcx(-h/sqrt 2). For h <= -0.46875
    // the subtraction 1 + h Y(h) cancels, so rational approximations take over there.
    if (h < -4) {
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
    if (h <= -CODY_FIRST_BREAKPOINT) {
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
    return 1 + erfcx_cody(h * (-INV_SQRT_2)) * (h * SQRT_HALF_PI);
}

namespace {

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

}  // namespace

double normalised_black_with_optimal_use_of_codys_functions(double x, double s) {
    HalfMoneynessExponentials e;
    return codys_normalised_black(x, x / s, 0.5 * s, e);
}

double normalised_black(double x, double s) {
    HalfMoneynessExponentials e;
    return normalised_black_at(x, s, x / s, 0.5 * s, e);
}

std::pair<double, double> scaled_normalised_black_and_ln_vega(double x, double s) {
    HalfMoneynessExponentials e;
    return scaled_normalised_black_and_ln_vega_at(x, s, x / s, 0.5 * s, e);
}

double normalised_volga(double x, double s) {
    // d^2 b / ds^2 = nu (h^2 - t^2) / s.
    if (std::fabs(x) <= 0) return -0.25 * s * std::exp(-0.125 * s * s) * INV_SQRT_2PI;
    // Beyond this the exponential is exactly 0 while h^2 might overflow.
    if (s <= 0 || s <= std::fabs(x) * DBL_MIN_ROOT2) return 0;
    const double h = x / s, t = 0.5 * s;
    return std::exp((h * h + t * t) * (-0.5)) * INV_SQRT_2PI * (h * h - t * t) / s;
}

// ---------------------------------------------------------------------------------------------
// Inversion: "Let's be rational"
// ---------------------------------------------------------------------------------------------

namespace {

// b(x, s_low)/p_max as a rational function of s_mid = sqrt(-2x), where s_low is the zero of the
// tangent of s -> b(x, s) at its inflexion point s_mid.
double low_branch_point_ratio(double g) {
    if (g < 0.7099295739719539) {  // sqrt(0.504)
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
    if (g < 2.6267851073127395) {  // sqrt(6.9)
        num = (((((0.0006971140063983471 * g + 0.006584925270230231) * g + 0.029537058950963018) * g +
                 0.06917130174466835) * g + 0.07561014227254904) * g - 2.7081288564685587e-08) * g +
              1.979573792759858e-09;
        den = (((((0.00663619758278612 * g + 0.07171486244882935) * g + 0.3783162225306046) * g +
                 1.1571483187179783) * g + 2.129710354999518) * g + 2.194144852558658) * g + 1;
    } else if (g < 7.348469228349534) {  // sqrt(54), one unit in the last place below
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
    if (g < 0.7745966692414833) {  // sqrt(0.6), one unit in the last place below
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
    if (g < 1.7888543819998317) {  // sqrt(3.2)
        num = (((((5.14864459052998e-06 * g - 0.2127779380169163) * g - 1.1213067281643205) * g -
                 2.693619868911326) * g - 2.8803040699221003) * g - 1.2655410534988973) * g +
              0.7899094443575528;
        den = ((((-1.292233383593096 - 0.2376232833405 * g) * g - 3.2083117718907364) * g -
                3.7242680976480704) * g - 1.6021222722060444) * g + 1;
    } else if (g < 6.164414002968976) {  // sqrt(38)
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

// Householder steps for the root of g, given the Newton step n = -g/g' and the ratios
// gamma_k = g^(k)/g'.
inline double householder3_step(double n, double g2, double g3) {
    return n * (1 + 0.5 * g2 * n) / (1 + (g2 + g3 * n * ONE_SIXTH) * n);
}

inline double householder4_step(double n, double g2, double g3, double g4) {
    return n * (1 + (g2 + g3 * n * ONE_SIXTH) * n) /
           (1 + (1.5 * g2 + (g2 * g2 * 0.25 + g3 * ONE_THIRD + g4 * n * ONE_TWENTY_FOURTH) * n) * n);
}

// Ratios b''/b', b'''/b' (and b''''/b') of the derivatives of b(x, s) with respect to s.
struct BlackDerivativeRatios {
    double c2, c3;
};

inline BlackDerivativeRatios derivative_ratios(double q, double s) {
    const double c2 = (q * q) / s - 0.25 * s;
    const double c3 = (c2 * c2 - 3 * ((q * q) / s) / s) - 0.25;
    return {c2, c3};
}

inline double fourth_derivative_ratio(double q, double s, double c2, double c3) {
    return (c3 - 0.5) * c2 - 2 * (c2 - 2 / s) * 3 * (q * q) / (s * s);
}

}  // namespace

double lets_be_rational(double p, double x, int iterations) {
    // Entry tests: prices that admit no positive volatility, and the closed form at the money.
    if (p <= 0) return p < 0 ? -DBL_MAX_ : 0.0;
    const double p_max = std::exp(0.5 * x);
    if (p >= p_max) return DBL_MAX_;
    if (x == 0) return TWO_SQRT_2 * erfinv(p);  // b(0, s) = erf(s / (2 sqrt 2))

    // Inflexion point s_mid = sqrt(-2x) of s -> b(x, s), where b = p_max (1 - erfcx(w))/2.
    const double w = std::sqrt(-x);
    const double s_mid = SQRT_2 * w;
    double e_mid;
    if (w < -0.2 || w > 0.3333333333333333) {
        e_mid = 1 - erfcx_cody(w);
    } else {
        // 1 - erfcx(w) without the cancellation of the subtraction for small w.
        const double P =
            (((0.014069285713634565 * w + 0.1406918874460965) * w + 0.5768900120887374) * w +
             1.1514967181784757) * w + 1.0000000000000002;
        const double Q =
            ((((0.012463320728346347 * w + 0.1358008134514386) * w + 0.6248608165864026) * w +
              1.5089908593742722) * w + 1.9037494962421564) * w + 1;
        e_mid = w * (TWO_OVER_SQRT_PI - (P * w) / Q);
    }
    const double p_mid = (0.5 * p_max) * e_mid;
    // e^{x/2} of the Cody form of b in the iterations is p_max; e^{-x/2} is taken at most once.
    HalfMoneynessExponentials half_x_exps;
    half_x_exps.plus = p_max;
    const double inv_vega_mid = SQRT_2PI / p_max;  // 1/nu(s_mid)
    const double ax = -x;                          // |x|

    double s;
    if (p < p_mid) {
        const double s_low = s_mid - e_mid * SQRT_HALF_PI;
        const double p_low = p_max * low_branch_point_ratio(s_mid);
        if (p < p_low) {
            // Branch 1, the lower wing. u(s) = (2 pi/sqrt 27) |x| Phi(-z)^3, z = |x|/(sqrt 3 s),
            // is nearly linear in p near 0; interpolate u(p) on [0, p_low] with u(0) = 0,
            // u'(0) = 1 and the exact first and second derivatives at p_low, then invert u.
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
            s = std::fabs(x / (SQRT_3 * inverse_norm_cdf(std::cbrt(u) * CBRT_SQRT_27_OVER_TWO_PI /
                                                         std::cbrt(ax))));

            // Objective 1/ln b(s) - 1/ln p: nearly linear in s in the wing, and evaluated
            // through ln b = ln nu + ln(b/nu) it stays exact where b underflows.
            const double ln_p = std::log(p);
            double ds = -DBL_MAX_;
            for (int i = 0; i < iterations && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
                const double q = x / s;
                const std::pair<double, double> lv =
                    scaled_normalised_black_and_ln_vega_at(x, s, q, 0.5 * s, half_x_exps);
                const double bx = lv.second;
                const double L = lv.first + std::log(bx);  // ln b
                const double lambda = 1 / bx;               // nu / b
                const double n = ((ln_p - L) * L / ln_p) / lambda;
                const BlackDerivativeRatios c = derivative_ratios(q, s);
                const double one_plus_2_over_L = 1 + 2 / L;
                const double g2 = c.c2 - lambda * one_plus_2_over_L;
                const double g3 = (2 + (6 / L) * (1 + 1 / L)) * (lambda * lambda) + c.c3 -
                                  3 * lambda * c.c2 * one_plus_2_over_L;
                if (x < LOWEST_BRANCH_QUARTIC_LIMIT) {
                    const double c4 = fourth_derivative_ratio(q, s, c.c2, c.c3);
                    const double g4 =
                        c4 - lambda * lambda * lambda * (6 + (1 / L) * (22 + (1 / L) * (36 + 24 / L))) +
                        (12 + (36 / L) * (1 + 1 / L)) * (lambda * lambda) * c.c2 -
                        3 * lambda * (c.c2 * c.c2) * one_plus_2_over_L -
                        4 * lambda * c.c3 * one_plus_2_over_L;
                    ds = householder4_step(n, g2, g3, g4);
                } else {
                    ds = householder3_step(n, g2, g3);
                }
                s += ds;
            }
            return s;
        }
        // Branch 2: s(p) on [p_low, p_mid] with slopes 1/nu and a zero second derivative at the
        // inflexion point.
        const double q_low = x / s_low;
        const double inv_vega_low =
            SQRT_2PI * std::exp((q_low * q_low + (0.5 * s_low) * (0.5 * s_low)) * 0.5);
        const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_right_side(
            p_low, p_mid, s_low, s_mid, inv_vega_low, inv_vega_mid, 0, false);
        s = rational_cubic_interpolation(p, p_low, p_mid, s_low, s_mid, inv_vega_low, inv_vega_mid, r);
    } else {
        const double s_high = (2 - e_mid) * SQRT_HALF_PI + s_mid;
        const double p_high = p_max * high_branch_point_ratio(s_mid);
        if (p <= p_high) {
            // Branch 3, the mirror image of branch 2 on [p_mid, p_high].
            const double q_high = x / s_high;
            const double inv_vega_high =
                SQRT_2PI * std::exp((q_high * q_high + (0.5 * s_high) * (0.5 * s_high)) * 0.5);
            const double r = convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                p_mid, p_high, s_mid, s_high, inv_vega_mid, inv_vega_high, 0, false);
            s = rational_cubic_interpolation(p, p_mid, p_high, s_mid, s_high, inv_vega_mid,
                                             inv_vega_high, r);
        } else {
            // Branch 4, the upper wing: u(s) = Phi(-s/2) falls to 0 as p -> p_max; interpolate
            // u(p) on [p_high, p_max] with the exact end slopes and the second derivative at
            // p_high, then invert u.
            const double Phi_high = erfc_cody(s_high * INV_TWO_SQRT_2) * 0.5;
            const double k = (x / s_high) * (x / s_high);
            const double u1_high = -0.5 * std::exp(0.5 * k);
            const double u2_high =
                (k * (SQRT_HALF_PI * std::exp(0.125 * s_high * s_high + k))) / s_high;
            double u = 0;
            bool have_u = false;
            if (-DBL_MAX_ROOT2 < u2_high && u2_high < DBL_MAX_ROOT2) {
                const double r =
                    convex_rational_cubic_control_parameter_to_fit_second_derivative_at_left_side(
                        p_high, p_max, Phi_high, 0, u1_high, -0.5, u2_high, true);
                u = rational_cubic_interpolation(p, p_high, p_max, Phi_high, 0, u1_high, -0.5, r);
                have_u = u > 0;
            }
            if (!have_u) {
                const double h = p_max - p_high;
                const double t = (p - p_high) / h;
                u = (0.5 * h * t + Phi_high * (1 - t)) * (1 - t);
            }
            s = -2 * inverse_norm_cdf(u);

            // Objective ln((p_max - p)/(p_max - b(s))); p_max - b is formed from erfcx without
            // cancellation, and its ratio to nu is lambda^-1.
            const double p_max_minus_p = p_max - p;
            double ds = -DBL_MAX_;
            for (int i = 0; i < iterations && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
                const double q = x / s;
                const double E1 = erfcx_cody((q + 0.5 * s) * INV_SQRT_2);
                const double E2 = erfcx_cody(INV_SQRT_2 * (0.5 * s - q));
                const double lambda = SQRT_2_OVER_PI / (E2 + E1);  // nu / (p_max - b)
                const double nu = std::exp(-0.5 * ((0.5 * s) * (0.5 * s) + q * q)) * INV_SQRT_2PI;
                const double g = std::log(p_max_minus_p / (nu / lambda));
                const double n = -g / lambda;
                const BlackDerivativeRatios c = derivative_ratios(q, s);
                const double g2 = lambda + c.c2;
                const double g3 = (2 * lambda + 3 * c.c2) * lambda + c.c3;
                if (x < HIGHEST_BRANCH_QUARTIC_LIMIT) {
                    const double c4 = fourth_derivative_ratio(q, s, c.c2, c.c3);
                    const double g4 =
                        c4 + lambda * (6 * lambda * (2 * c.c2 + lambda) + 3 * (c.c2 * c.c2) + 4 * c.c3);
                    ds = householder4_step(n, g2, g3, g4);
                } else {
                    ds = householder3_step(n, g2, g3);
                }
                s += ds;
            }
            return s;
        }
    }

    // Branches 2 and 3: objective b(s) - p.
    double ds = -DBL_MAX_;
    for (int i = 0; i < iterations && std::fabs(ds) > DBL_EPSILON_ * s; ++i) {
        const double q = x / s;
        const double b = normalised_black_at(x, s, q, 0.5 * s, half_x_exps);
        const double inv_vega = std::exp((0.5 * s * 0.5 * s + q * q) * 0.5) * SQRT_2PI;
        const double n = (p - b) * inv_vega;
        const BlackDerivativeRatios c = derivative_ratios(q, s);
        ds = householder3_step(n, c.c2, c.c3);
        s += ds;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Black pricing and volatility API. theta < 0 selects a put, anything else (NaN included) a
// call; every case reduces to the out-of-the-money call b(-|x|, s) plus the intrinsic value.
// ---------------------------------------------------------------------------------------------

namespace {

// theta-adjusted log-moneyness: the option is in the money when it is positive.
inline double signed_moneyness(double x, double theta) { return theta < 0 ? -x : x; }

// Normalised intrinsic value 2 sinh(m/2) of an in-the-money option (NaN passes through).
inline double normalised_intrinsic(double m) {
    if (m > 0 || std::isnan(m)) {
        const double sh = std::sinh(0.5 * m);
        return sh + sh;
    }
    return 0.0;
}

// b/nu for the option of type theta, where nu is the normalised vega: the intrinsic part
// 2 sinh(m/2)/nu plus the scaled out-of-the-money price.
inline double scaled_normalised_black(double x, double s, double m) {
    const double intrinsic_over_vega =
        m > 0 ? 2 * std::sinh(m / 2) * SQRT_2PI * std::exp((0.25 * s * s + (m / s) * (m / s)) * 0.5)
              : 0.0;
    return intrinsic_over_vega + scaled_normalised_black_and_ln_vega(-std::fabs(x), s).second;
}

}  // namespace

double NormalisedBlack(double x, double s, double theta) {
    if (x == 0) return erf_cody(s * INV_TWO_SQRT_2);
    const double iota = normalised_intrinsic(signed_moneyness(x, theta));
    if (s <= 0) return iota;
    return normalised_black(-std::fabs(x), s) + iota;
}

double Black(double F, double K, double sigma, double T, double theta) {
    const double s = std::sqrt(T) * sigma;
    if (K == F) return erf_cody(s * INV_TWO_SQRT_2) * F;
    const double d = theta < 0 ? K - F : F - K;
    const double intrinsic = d < 0 ? 0.0 : d;  // max(d, 0), a NaN difference passes through
    if (s <= 0) return intrinsic;
    return normalised_black(-std::fabs(std::log(F / K)), s) * (std::sqrt(F) * std::sqrt(K)) + intrinsic;
}

double ComplementaryNormalisedBlack(double x, double s) {
    // e^{x/2} Phi(-(h + t)) + e^{-x/2} Phi(h - t) = e^{x/2} - b(x, s), both terms written with
    // erfcx so that nothing is subtracted.
    const double q = x / s;
    const double t = 0.5 * s;
    return 0.5 * (erfcx_cody((t + q) * INV_SQRT_2) + erfcx_cody(INV_SQRT_2 * (t - q))) *
           std::exp((t * t + q * q) * (-0.5));
}

double ImpliedBlackVolatility(double price, double F, double K, double T, double theta) {
    double d;
    if (theta < 0) {
        if (price >= K) return DBL_MAX_;
        d = K - F;
    } else {
        if (price >= F) return DBL_MAX_;
        d = F - K;
    }
    const double x = std::log(F / K);
    // An in-the-money price minus its intrinsic value is the out-of-the-money price of the other
    // type (put-call parity); a price below intrinsic becomes negative and gives -DBL_MAX.
    if (d > 0) price = price - d;
    const double p = price / (std::sqrt(F) * std::sqrt(K));
    const double s = lets_be_rational(p, -std::fabs(x), HOUSEHOLDER_ITERATIONS);
    // T + 0.0 turns a negative zero into +0.0 (and leaves every other T as it is), so that
    // T = -0.0 behaves as T = 0 instead of flipping the sign of the volatility and of the
    // below-intrinsic sentinel.
    return s / std::sqrt(T + 0.0);
}

double NormalisedImpliedBlackVolatility(double p, double x, double theta) {
    p = p - normalised_intrinsic(signed_moneyness(x, theta));
    return lets_be_rational(p, -std::fabs(x), HOUSEHOLDER_ITERATIONS);
}

double NormalisedVega(double x, double s) {
    if (x == 0) return std::exp(-0.125 * s * s) * INV_SQRT_2PI;
    if (s <= 0 || s <= std::fabs(x) * DBL_MIN_ROOT2) return 0;
    return std::exp(((x / s) * (x / s) + (0.5 * s) * (0.5 * s)) * (-0.5)) * INV_SQRT_2PI;
}

double Vega(double F, double K, double sigma, double T) {
    return NormalisedVega(std::log(F / K), sigma * std::sqrt(T)) * (std::sqrt(F) * std::sqrt(K)) *
           std::sqrt(T);
}

double NormalisedVolga(double x, double s) {
    if (x == 0) return -0.25 * s * std::exp(-0.125 * s * s) * INV_SQRT_2PI;
    if (s <= 0 || s <= std::fabs(x) * DBL_MIN_ROOT2) return 0;
    const double a = (x / s) * (x / s);
    const double c = (0.5 * s) * (0.5 * s);
    return std::exp((a + c) * (-0.5)) * INV_SQRT_2PI * (a - c) / s;
}

double Volga(double F, double K, double sigma, double T) {
    return NormalisedVolga(std::log(F / K), sigma * std::sqrt(T)) * (std::sqrt(F) * std::sqrt(K)) * T;
}

double BlackAccuracyFactor(double x, double s, double theta) {
    // Elasticity s (db/ds) / b.
    if (x == 0) {
        if (std::fabs(s) < DBL_EPSILON_) return 1;
        return s / (erf_cody(s * INV_TWO_SQRT_2) * SQRT_2PI * std::exp(0.125 * s * s));
    }
    const double m = signed_moneyness(x, theta);
    if (s <= 0) return m > 0 ? 0.0 : DBL_MAX_;
    return s / scaled_normalised_black(x, s, m);
}

double ImpliedVolatilityAttainableAccuracy(double x, double s, double theta) {
    // A price known to relative accuracy eps gives s to eps (1 + b/(s db/ds)) at best.
    if (x == 0) {
        if (s <= DBL_EPSILON_) return 2 * DBL_EPSILON_;
        return (1 + std::fabs(erf_cody(s * INV_TWO_SQRT_2) * SQRT_2PI * std::exp(0.125 * s * s) / s)) *
               DBL_EPSILON_;
    }
    const double m = signed_moneyness(x, theta);
    if (s <= 0) return m > 0 ? 1.0 : DBL_EPSILON_;
    const double B = scaled_normalised_black(x, s, m);
    const double nu = std::exp(((0.5 * s) * (0.5 * s) + (m / s) * (m / s)) * (-0.5)) * INV_SQRT_2PI;
    const double b = nu * B;
    if (b < DBL_MIN_ || std::isnan(b)) return 1;
    return (1 + std::fabs(B / s)) * DBL_EPSILON_;
}

double DblEpsilon() { return DBL_EPSILON_; }
double DblMin() { return DBL_MIN_; }
double DblMax() { return DBL_MAX_; }

}  // namespace cpp_core

// The normalised Black function b(x, s) of the out-of-the-money call (x <= 0) in its three
// regimes: the asymptotic expansion for h -> -inf, the small-t Taylor series, and Cody's error
// functions (P. Jäckel, "Let's be rational", 2015, revised 2017, sections 2-3; W. J. Cody,
// "Rational Chebyshev approximations for the error function", Math. Comp. 23, 1969).
//
// Every expression is evaluated in the order written; the build disables contraction into
// fused multiply-adds so that the results are reproducible to the bit.
#include <cmath>

#include "black.h"
#include "black/detail/normalised_black.h"
#include "erf_cody.h"
#include "numeric_constants.h"

namespace cpp_core {

namespace detail {

namespace {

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

}  // namespace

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
    return small_t_series(h, t, Yprime(h));
}

double Yprime(double h) {
    // Y'(h) = 1 + h Y(h) with Y(h) = Phi(h)/phi(h) = sqrt(pi/2) erfcx(-h/sqrt 2). For h <= -0.46875
    // the subtraction 1 + h Y(h) cancels, so rational approximations take over there.
    if (h < YPRIME_FAR_TAIL_H) return yprime_far_tail(h);
    if (h <= -CODY_FIRST_BREAKPOINT) return yprime_tail(h);
    return yprime_by_erfcx(h);
}

double normalised_black_with_optimal_use_of_codys_functions(double x, double s) {
    HalfMoneynessExponentials e;
    return codys_normalised_black(x, x / s, 0.5 * s, e);
}

}  // namespace detail

double normalised_black(double x, double s) {
    detail::HalfMoneynessExponentials e;
    return detail::normalised_black_at(x, s, x / s, 0.5 * s, e);
}

std::pair<double, double> scaled_normalised_black_and_ln_vega(double x, double s) {
    detail::HalfMoneynessExponentials e;
    return detail::scaled_normalised_black_and_ln_vega_at(x, s, x / s, 0.5 * s, e);
}

}  // namespace cpp_core

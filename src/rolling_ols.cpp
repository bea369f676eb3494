// Time-series regression and stationarity tests.
//
//  * invert_3x3_sym / solve_linear_system: the two small solvers behind the normal
//    equations (closed-form cofactor inverse; Gaussian elimination with partial pivoting).
//  * rolling_ols: trailing-window least squares of y on [1, x1, x2], optionally with a
//    ridge penalty (Hoerl & Kennard 1970) on all three diagonal entries.
//  * fast_adf: augmented Dickey-Fuller test (Said & Dickey 1984), lag count chosen by AIC on
//    one common sample, step p-values from the asymptotic critical values of MacKinnon (1994).
//  * fast_kpss: KPSS test (Kwiatkowski, Phillips, Schmidt & Shin 1992) with the Bartlett
//    (Newey & West 1987) long-run variance and the Schwert (1989) rule for the lag count.
//
// Every sum is accumulated from 0.0 in increasing row order and every expression is evaluated
// in the order written, so the results are reproducible to the bit. Counts and indices are
// held in std::ptrdiff_t: the 32-bit arguments can sit at the ends of their range, where
// window - 1, max_lag + 2 or (n - 1) - max_lag would overflow an int.
#include "rolling_ols.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

namespace cpp_core {
namespace {

// A determinant or pivot of magnitude strictly below this is treated as singular.
constexpr double SINGULAR_THRESHOLD = 1e-12;
// Finite test used on every data row: NaN and both infinities fail it.
constexpr double LARGEST_FINITE = 1.7976931348623157e308;

inline bool is_finite_value(double v) { return std::fabs(v) <= LARGEST_FINITE; }

// Gaussian elimination with partial pivoting, applied to one or two right-hand sides.
// Rows are accessed as A[r][c] and exchanged with swap(A[c], A[pivot]), which swaps the
// storage of row vectors or row pointers. The operations on each right-hand side depend only
// on A, so a second right-hand side gets exactly the bits a separate solve would give it.
template <class Rows>
bool eliminate_and_solve(Rows& A, std::ptrdiff_t n, double* b, double* b2) {
    if (n == 0) return true;
    for (std::ptrdiff_t c = 0; c < n; ++c) {
        // Strictly greater: ties keep the upper row and a NaN never displaces best.
        double best = std::fabs(A[c][c]);
        std::ptrdiff_t pivot = c;
        for (std::ptrdiff_t k = c + 1; k < n; ++k) {
            const double m = std::fabs(A[k][c]);
            if (m > best) {
                best = m;
                pivot = k;
            }
        }
        if (best < SINGULAR_THRESHOLD) return false;
        if (pivot != c) {
            using std::swap;
            swap(A[c], A[pivot]);
            swap(b[c], b[pivot]);
            if (b2 != nullptr) swap(b2[c], b2[pivot]);
        }
        if (c == n - 1) break;
        const auto& Ac = A[c];
        const double bc = b[c];
        const double b2c = b2 != nullptr ? b2[c] : 0.0;
        for (std::ptrdiff_t r = c + 1; r < n; ++r) {
            auto& Ar = A[r];
            const double f = Ar[c] / Ac[c];
            b[r] = b[r] - bc * f;
            if (b2 != nullptr) b2[r] = b2[r] - b2c * f;
            // Column c is included: the eliminated entry becomes (near) zero, not skipped.
            for (std::ptrdiff_t j = c; j < n; ++j) Ar[j] = Ar[j] - Ac[j] * f;
        }
    }
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
        const auto& Ai = A[i];
        double s = 0.0;
        for (std::ptrdiff_t j = i + 1; j < n; ++j) s = s + b[j] * Ai[j];
        b[i] = (b[i] - s) / Ai[i];
        if (b2 != nullptr) {
            double s2 = 0.0;
            for (std::ptrdiff_t j = i + 1; j < n; ++j) s2 = s2 + b2[j] * Ai[j];
            b2[i] = (b2[i] - s2) / Ai[i];
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Small dense linear algebra
// ---------------------------------------------------------------------------------------

bool invert_3x3_sym(const double (&a)[3][3], double (&out)[3][3]) {
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    // Cofactor expansion along the first row, the third term added last.
    const double det = (a[0][0] * c00 - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    // A NaN determinant passes and spreads into the inverse.
    if (std::fabs(det) < SINGULAR_THRESHOLD) return false;
    const double r = 1.0 / det;
    out[0][0] = c00 * r;
    out[0][1] = out[1][0] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * r;
    out[0][2] = out[2][0] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * r;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * r;
    out[1][2] = out[2][1] = (a[1][0] * a[0][2] - a[0][0] * a[1][2]) * r;
    out[2][2] = (a[0][0] * a[1][1] - a[1][0] * a[0][1]) * r;
    return true;
}

bool solve_linear_system(std::vector<std::vector<double>>& A, std::vector<double>& b) {
    return eliminate_and_solve(A, static_cast<std::ptrdiff_t>(A.size()), b.data(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Rolling regression
// ---------------------------------------------------------------------------------------

namespace {

// Sums of one window, in the order of the normal matrix M = [[c, S1, S2], [S1, S11, S12],
// [S2, S12, S22]] and the right-hand side v = [Sy, S1y, S2y]; Syy for the R^2.
enum Sum { C, S1, S2, S11, S12, S22, SY, S1Y, S2Y, SYY, NUM_SUMS };

// The ten terms one usable row adds to the sums, indexed by Sum.
struct RowTerms {
    double t[NUM_SUMS];
};

// Loads row j; false when y, x1 or x2 is NaN or infinite there (the row then adds nothing).
inline bool load_row(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                     std::ptrdiff_t j, RowTerms& r) {
    const double yv = y[j];
    const double u = x1[j];
    const double v = x2[j];
    if (!(is_finite_value(yv) && is_finite_value(u) && is_finite_value(v))) return false;
    r.t[C] = 1.0;
    r.t[S1] = u;
    r.t[S2] = v;
    r.t[S11] = u * u;
    r.t[S12] = u * v;
    r.t[S22] = v * v;
    r.t[SY] = yv;
    r.t[S1Y] = u * yv;
    r.t[S2Y] = v * yv;
    r.t[SYY] = yv * yv;
    return true;
}

// Accumulates the sums Q0 … Q1-1 of the W consecutive windows ending at rows i0 … i0+W-1
// (each of `window` rows, window >= W) in one pass over rows i0-window+1 … i0+W-1. Each row
// is loaded and multiplied out once and added to every window that contains it; rows arrive
// in increasing order, so every window's sum is exactly its own sum taken from its first row.
//
// At the two ragged ends a row is added to the lanes that do not contain it as +0.0 instead of
// being skipped. That changes no bit: an accumulator starts at +0.0 and can never become -0.0
// (x + y is -0.0 only when both are -0.0), and X + (+0.0) == X for every other X, NaN and
// infinities included. With every lane index a compile-time constant, the W x (Q1-Q0)
// accumulators stay in registers and each sum's W lanes are added as SIMD vectors.
template <int W, int Q0, int Q1>
void accumulate_windows(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                        std::ptrdiff_t i0, std::ptrdiff_t window, double (&out)[NUM_SUMS][W]) {
    constexpr int NQ = Q1 - Q0;
    double acc[NQ][W];
    for (int q = 0; q < NQ; ++q)
        for (int a = 0; a < W; ++a) acc[q][a] = 0.0;
    const std::ptrdiff_t first = i0 - window + 1;
    RowTerms r;
    // Head: row first + h belongs to lanes 0 … h.
    for (int h = 0; h < W - 1; ++h) {
        if (!load_row(y, x1, x2, first + h, r)) continue;
        for (int q = 0; q < NQ; ++q)
            for (int a = 0; a < W; ++a) acc[q][a] += a <= h ? r.t[Q0 + q] : 0.0;
    }
    // Interior: rows first+W-1 … i0 belong to every lane.
    for (std::ptrdiff_t j = first + (W - 1); j <= i0; ++j) {
        if (!load_row(y, x1, x2, j, r)) continue;
        for (int q = 0; q < NQ; ++q)
            for (int a = 0; a < W; ++a) acc[q][a] += r.t[Q0 + q];
    }
    // Tail: row i0 + h belongs to lanes h … W-1.
    for (int h = 1; h < W; ++h) {
        if (!load_row(y, x1, x2, i0 + h, r)) continue;
        for (int q = 0; q < NQ; ++q)
            for (int a = 0; a < W; ++a) acc[q][a] += a >= h ? r.t[Q0 + q] : 0.0;
    }
    for (int q = 0; q < NQ; ++q)
        for (int a = 0; a < W; ++a) out[Q0 + q][a] = acc[q][a];
}

// All ten sums of W consecutive windows, in two passes of five sums each so that the lane
// accumulators of a pass fit the SIMD register file.
template <int W>
void window_sums(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 std::ptrdiff_t i0, std::ptrdiff_t window, double (&out)[NUM_SUMS][W]) {
    accumulate_windows<W, C, S22>(y, x1, x2, i0, window, out);
    accumulate_windows<W, S22, NUM_SUMS>(y, x1, x2, i0, window, out);
}

// Turns the sums of the window ending at row i into its five outputs (left NaN when the
// window has too few usable rows or a singular normal matrix).
void finish_window(const double (&s)[NUM_SUMS], std::ptrdiff_t i, std::ptrdiff_t needed,
                   double ridge_lambda, const StridedSeries& y, const StridedSeries& x1,
                   const StridedSeries& x2, const RollingOlsColumns& out) {
    // c counts usable rows by adding 1.0, so it equals the integer count exactly.
    const auto k = static_cast<std::ptrdiff_t>(s[C]);
    if (k < needed) return;
    double M[3][3] = {{s[C], s[S1], s[S2]}, {s[S1], s[S11], s[S12]}, {s[S2], s[S12], s[S22]}};
    if (ridge_lambda > 0) {
        M[0][0] += ridge_lambda;
        M[1][1] += ridge_lambda;
        M[2][2] += ridge_lambda;
    }
    double N[3][3];
    if (!invert_3x3_sym(M, N)) return;
    const double alpha = (N[0][0] * s[SY] + N[0][1] * s[S1Y]) + N[0][2] * s[S2Y];
    const double b1 = (N[1][0] * s[SY] + N[1][1] * s[S1Y]) + N[1][2] * s[S2Y];
    const double b2 = (N[2][0] * s[SY] + N[2][1] * s[S1Y]) + N[2][2] * s[S2Y];
    out.alpha[i] = alpha;
    out.beta_B[i] = b1;
    out.beta_Index[i] = b2;
    const double yi = y[i];
    const double u = x1[i];
    const double v = x2[i];
    if (!(is_finite_value(yi) && is_finite_value(u) && is_finite_value(v))) return;
    out.yhat[i] = (u * b1 + alpha) + v * b2;
    const double kd = static_cast<double>(k);
    const double mean = s[SY] / kd;
    const double sst = s[SYY] - mean * (kd * mean);
    // The residual sum is Syy - beta.v; with a ridge penalty the same (unpenalised) form.
    out.r2[i] = sst > 1e-9 ? 1 - (s[SYY] - ((alpha * s[SY] + b1 * s[S1Y]) + b2 * s[S2Y])) / sst
                           : 1.0;
}

// Number of windows accumulated together; the lanes of one sum fill two SSE2 registers.
constexpr int LANES = 4;

}  // namespace

void check_rolling_ols_lengths(const StridedSeries& y, const StridedSeries& x1,
                               const StridedSeries& x2) {
    if (x1.size != y.size || x2.size != y.size)
        throw std::runtime_error("Input arrays must have the same length");
}

void rolling_ols(const StridedSeries& y, const StridedSeries& x1, const StridedSeries& x2,
                 int window, int min_obs, double ridge_lambda, const RollingOlsColumns& out) {
    check_rolling_ols_lengths(y, x1, x2);
    const std::ptrdiff_t n = y.size;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(out.alpha, out.alpha + n, nan);
    std::fill(out.beta_B, out.beta_B + n, nan);
    std::fill(out.beta_Index, out.beta_Index + n, nan);
    std::fill(out.yhat, out.yhat + n, nan);
    std::fill(out.r2, out.r2 + n, nan);
    // A window of 0 or fewer rows holds no row: nothing is ever estimated.
    if (window <= 0) return;
    const std::ptrdiff_t w = window;
    const std::ptrdiff_t needed = std::max(min_obs, 3);
    // A window can never hold more usable rows than it has rows.
    if (needed > w) return;
    std::ptrdiff_t i = w - 1;
    if (w >= LANES) {
        double acc[NUM_SUMS][LANES];
        for (; i + (LANES - 1) < n; i += LANES) {
            window_sums<LANES>(y, x1, x2, i, w, acc);
            for (int a = 0; a < LANES; ++a) {
                double s[NUM_SUMS];
                for (int q = 0; q < NUM_SUMS; ++q) s[q] = acc[q][a];
                finish_window(s, i + a, needed, ridge_lambda, y, x1, x2, out);
            }
        }
    }
    for (; i < n; ++i) {
        double acc[NUM_SUMS][1];
        window_sums<1>(y, x1, x2, i, w, acc);
        double s[NUM_SUMS];
        for (int q = 0; q < NUM_SUMS; ++q) s[q] = acc[q][0];
        finish_window(s, i, needed, ridge_lambda, y, x1, x2, out);
    }
}

// ---------------------------------------------------------------------------------------
// Augmented Dickey-Fuller test
// ---------------------------------------------------------------------------------------

double adf_p_value(double adf_stat, const std::string& regression) {
    // Asymptotic 1 %, 5 % and 10 % critical values of the Dickey-Fuller t-statistic
    // (MacKinnon 1994); the constant-only row has a coarse extra step at -1.62.
    if (regression == "c") {
        if (adf_stat < -3.43) return 0.01;
        if (adf_stat < -2.86) return 0.05;
        if (adf_stat < -2.57) return 0.10;
        if (adf_stat < -1.62) return 0.45;
        return 0.99;
    }
    if (regression == "ct") {
        if (adf_stat < -3.96) return 0.01;
        if (adf_stat < -3.41) return 0.05;
        if (adf_stat < -3.12) return 0.10;
        return 0.99;
    }
    if (adf_stat < -2.56) return 0.01;
    if (adf_stat < -1.94) return 0.05;
    if (adf_stat < -1.62) return 0.10;
    return 0.99;
}

ScalarResultMap fast_adf(const StridedSeries& y, int max_lag, const std::string& regression,
                         const std::string& /*autolag: the lag count is always chosen by AIC*/) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ScalarResultMap short_result{{"adf_stat", nan}, {"p_value", nan}, {"used_lag", -1.0}};
    const std::ptrdiff_t n = y.size;
    const std::ptrdiff_t K = max_lag;
    // An empty series has no differences at all, whatever max_lag says.
    if (n < K + 2 || n == 0) return short_result;
    const std::ptrdiff_t nobs = (n - 1) - K;
    if (nobs <= 4) return short_result;
    const ScalarResultMap no_regression{
        {"adf_stat", 0.0}, {"p_value", 0.99}, {"used_lag", -1.0}, {"best_aic", 1e9}};
    if (K < 0) return no_regression;

    std::vector<double> d(static_cast<std::size_t>(n - 1));
    for (std::ptrdiff_t t = 0; t + 1 < n; ++t) d[t] = y[t + 1] - y[t];

    const bool has_const = regression == "c" || regression == "ct";
    const bool has_trend = regression == "ct";
    // Regressors: [1] [t+1] y[t] d[t-1] … d[t-K]; idx is the position of the lagged level.
    const std::ptrdiff_t idx = (has_const ? 1 : 0) + (has_trend ? 1 : 0);
    const std::ptrdiff_t P = idx + 1 + K;

    // Every lag count uses the same rows t = K … n-2 and the same regressor order, so the
    // cross products of lag count k are the leading (idx+1+k)-block of those of K: each entry
    // is the same sum over the same rows in the same order. Build them once (upper triangle;
    // G[r][c] and G[c][r] are the same sum of the same products) and solve the leading blocks.
    std::vector<double> G(static_cast<std::size_t>(P * P), 0.0);
    std::vector<double> h(static_cast<std::size_t>(P), 0.0);
    double q = 0.0;
    // Regressor rows of up to four consecutive sample rows. Adding four rows' products to an
    // entry in one expression, oldest first, is the same chain of additions as four separate
    // passes, with a quarter of the loads and stores of G.
    constexpr std::ptrdiff_t BLOCK = 4;
    std::vector<double> xs(static_cast<std::size_t>(BLOCK * P));
    auto fill_row = [&](std::ptrdiff_t t, double* x) {
        std::ptrdiff_t pos = 0;
        if (has_const) x[pos++] = 1.0;
        if (has_trend) x[pos++] = static_cast<double>(t + 1);
        x[pos++] = y[t];
        for (std::ptrdiff_t j = 1; j <= K; ++j) x[pos++] = d[t - j];
    };
    std::ptrdiff_t t = K;
    for (; t + (BLOCK - 1) <= n - 2; t += BLOCK) {
        double* x0 = xs.data();
        double* x1 = x0 + P;
        double* x2 = x1 + P;
        double* x3 = x2 + P;
        fill_row(t, x0);
        fill_row(t + 1, x1);
        fill_row(t + 2, x2);
        fill_row(t + 3, x3);
        const double d0 = d[t], d1 = d[t + 1], d2 = d[t + 2], d3 = d[t + 3];
        for (std::ptrdiff_t r = 0; r < P; ++r) {
            const double r0 = x0[r], r1 = x1[r], r2 = x2[r], r3 = x3[r];
            double* Gr = G.data() + r * P;
            for (std::ptrdiff_t c = r; c < P; ++c)
                Gr[c] = (((Gr[c] + x0[c] * r0) + x1[c] * r1) + x2[c] * r2) + x3[c] * r3;
            h[r] = (((h[r] + d0 * r0) + d1 * r1) + d2 * r2) + d3 * r3;
        }
        q = (((q + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
    }
    for (; t <= n - 2; ++t) {
        double* x = xs.data();
        fill_row(t, x);
        const double dt = d[t];
        for (std::ptrdiff_t r = 0; r < P; ++r) {
            const double xr = x[r];
            double* Gr = G.data() + r * P;
            for (std::ptrdiff_t c = r; c < P; ++c) Gr[c] += x[c] * xr;
            h[r] += dt * xr;
        }
        q += dt * dt;
    }
    for (std::ptrdiff_t r = 0; r < P; ++r)
        for (std::ptrdiff_t c = 0; c < r; ++c) G[r * P + c] = G[c * P + r];

    // Work copies of the leading block, rows addressed through swappable pointers.
    std::vector<double> work(static_cast<std::size_t>(P * P));
    std::vector<double*> rows(static_cast<std::size_t>(P));
    std::vector<double> beta(static_cast<std::size_t>(P));
    std::vector<double> z(static_cast<std::size_t>(P));

    const double nobs_d = static_cast<double>(nobs);
    double best_aic = 1e9;
    std::ptrdiff_t used_lag = -1;
    double adf_stat = 0.0;
    for (std::ptrdiff_t k = K; k >= 0; --k) {
        const std::ptrdiff_t p = idx + 1 + k;
        for (std::ptrdiff_t r = 0; r < p; ++r) {
            rows[r] = work.data() + r * p;
            std::copy(G.data() + r * P, G.data() + r * P + p, rows[r]);
            beta[r] = h[r];
            z[r] = r == idx ? 1.0 : 0.0;
        }
        // G beta = h and G z = e_idx share one elimination: the pivots depend on G alone.
        if (!eliminate_and_solve(rows, p, beta.data(), z.data())) continue;
        double s = 0.0;
        for (std::ptrdiff_t i = 0; i < p; ++i) s = s + h[i] * beta[i];
        double ssr = q - s;
        if (ssr <= 1e-9) ssr = 1e-9;
        const double aic = static_cast<double>(2 * p) + nobs_d * std::log(ssr / nobs_d);
        // The first solvable count is always taken; later ones only on a strictly lower AIC.
        if (!(best_aic > aic || used_lag == -1)) continue;
        const double gamma = beta[idx];
        const double var = ssr / static_cast<double>(nobs - p) * z[idx];
        adf_stat = var > 1e-12 ? gamma / std::sqrt(var) : 0.0;
        used_lag = k;
        best_aic = aic;
    }
    return {{"adf_stat", adf_stat},
            {"p_value", adf_p_value(adf_stat, regression)},
            {"used_lag", static_cast<double>(used_lag)},
            {"best_aic", best_aic}};
}

// ---------------------------------------------------------------------------------------
// KPSS test
// ---------------------------------------------------------------------------------------

double kpss_p_value(double kpss_stat, const std::string& regression) {
    // Upper-tail 1 %, 5 % and 10 % critical values, Kwiatkowski et al. (1992), Table 1.
    if (regression == "c") {
        if (kpss_stat > 0.739) return 0.01;
        if (kpss_stat > 0.463) return 0.05;
        if (kpss_stat > 0.347) return 0.10;
        return 0.20;
    }
    if (regression == "ct") {
        if (kpss_stat > 0.216) return 0.01;
        if (kpss_stat > 0.146) return 0.05;
        if (kpss_stat > 0.119) return 0.10;
        return 0.20;
    }
    return 0.10;
}

namespace {

// Bartlett lag count of Schwert (1989): ceil(12 (n/100)^(1/4)).
int schwert_lag_count(double N) { return static_cast<int>(std::ceil(12.0 * std::pow(N / 100.0, 0.25))); }

// Base-10 integer with the rules of std::stoi (leading white space, optional sign, at least
// one digit, value within int), but reporting failure instead of throwing.
bool parse_int(const std::string& s, int& value) {
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin) return false;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

ScalarResultMap fast_kpss(const StridedSeries& y, const std::string& regression,
                          const std::string& nlags) {
    const std::ptrdiff_t n = y.size;
    const double N = static_cast<double>(n);
    std::vector<double> e(static_cast<std::size_t>(n));

    if (regression == "c") {
        double sum = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) sum += y[i];
        const double m = sum / N;
        for (std::ptrdiff_t i = 0; i < n; ++i) e[i] = y[i] - m;
    } else if (regression == "ct") {
        // Least-squares line on t = 1 … n in closed form.
        double St = 0.0, Sy = 0.0, Sty = 0.0, Stt = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i + 1);
            const double yi = y[i];
            e[i] = yi;
            St += t;
            Sy += yi;
            Sty += yi * t;
            Stt += t * t;
        }
        double den = Stt * N - St * St;
        if (std::fabs(den) < 1e-9) den = 1e-9;
        const double slope = (Sty * N - St * Sy) / den;
        const double intercept = (Sy - St * slope) / N;
        for (std::ptrdiff_t i = 0; i < n; ++i)
            e[i] = e[i] - (static_cast<double>(i + 1) * slope + intercept);
    } else {
        for (std::ptrdiff_t i = 0; i < n; ++i) e[i] = y[i];
    }

    // eta = sum of squared partial sums / n^2; residual sum of squares for the variance.
    double partial = 0.0, sum_s2 = 0.0, sum_e2 = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        partial += e[i];
        sum_s2 += partial * partial;
        sum_e2 += e[i] * e[i];
    }
    const double eta = sum_s2 / static_cast<double>(static_cast<long long>(n) * n);

    int L = 0;
    if (nlags == "auto" || nlags == "legacy" || !parse_int(nlags, L)) L = schwert_lag_count(N);

    // Bartlett-weighted long-run variance. Lags s >= n have no terms (a_s = +0.0, and adding
    // +0.0 leaves lambda unchanged), so the loop stops at min(L, n - 1). Several lags are
    // summed side by side over their common range and then finished alone: each a_s is still
    // one sum over j in increasing order.
    double lambda = sum_e2 / N;
    const std::ptrdiff_t last = std::min<std::ptrdiff_t>(L, n - 1);
    const double L1 = static_cast<double>(L) + 1.0;
    const double* ev = e.data();
    auto add_term = [&](std::ptrdiff_t s, double a) {
        lambda = lambda + (a / N) * ((1 - static_cast<double>(s) / L1) * 2);
    };
    // Eight independent chains keep both floating-point adders busy; the loads of the eight
    // lags are contiguous, so the compiler can pair the lanes into vector registers without
    // changing any lane's order of summation.
    constexpr std::ptrdiff_t LANES = 8;
    std::ptrdiff_t s = 1;
    // A block runs while all eight lags exist in the series (s + 7 <= n - 1); lanes beyond L are
    // computed and dropped, which is cheaper than summing the last few lags one at a time.
    for (; s <= last && s + (LANES - 1) <= n - 1; s += LANES) {
        // Pairs of lanes in two-wide vectors: each lane is still its own sum in j order.
        typedef double pair __attribute__((vector_size(16)));
        pair a01 = {0.0, 0.0}, a23 = a01, a45 = a01, a67 = a01;
        const std::ptrdiff_t common = n - (s + LANES - 1);  // j < common is in range for all lanes
        for (std::ptrdiff_t j = 0; j < common; ++j) {
            const pair ej = {ev[j], ev[j]};
            const double* lagged = ev + s + j;
            pair l01, l23, l45, l67;
            std::memcpy(&l01, lagged, sizeof l01);
            std::memcpy(&l23, lagged + 2, sizeof l23);
            std::memcpy(&l45, lagged + 4, sizeof l45);
            std::memcpy(&l67, lagged + 6, sizeof l67);
            a01 += l01 * ej;
            a23 += l23 * ej;
            a45 += l45 * ej;
            a67 += l67 * ej;
        }
        double a[LANES] = {a01[0], a01[1], a23[0], a23[1], a45[0], a45[1], a67[0], a67[1]};
        for (std::ptrdiff_t k = 0; k < LANES && s + k <= last; ++k) {
            for (std::ptrdiff_t j = common; j < n - s - k; ++j) a[k] += ev[s + k + j] * ev[j];
            add_term(s + k, a[k]);
        }
    }
    for (; s <= last; ++s) {
        double a = 0.0;
        for (std::ptrdiff_t j = 0; j < n - s; ++j) a += ev[s + j] * ev[j];
        add_term(s, a);
    }

    const double kpss_stat = eta / lambda;
    return {{"kpss_stat", kpss_stat},
            {"p_value", kpss_p_value(kpss_stat, regression)},
            {"lags", static_cast<double>(L)}};
}

}  // namespace cpp_core

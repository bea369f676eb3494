// KPSS stationarity test (Kwiatkowski, Phillips, Schmidt & Shin 1992) with the Bartlett
// (Newey & West 1987) long-run variance and the Schwert (1989) rule for the lag count.
//
// Every sum is accumulated from 0.0 in increasing row order and every expression is evaluated
// in the order written, so the results are reproducible to the bit.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "rolling_ols.h"

namespace cpp_core {

double kpss_p_value(double kpss_stat, Deterministic regression) {
    // Upper-tail 1 %, 5 % and 10 % critical values, Kwiatkowski et al. (1992), Table 1.
    if (regression == Deterministic::Constant) {
        if (kpss_stat > 0.739) return 0.01;
        if (kpss_stat > 0.463) return 0.05;
        if (kpss_stat > 0.347) return 0.10;
        return 0.20;
    }
    if (regression == Deterministic::ConstantTrend) {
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

}  // namespace

KpssResult fast_kpss(const StridedSeries& y, Deterministic regression, KpssLags nlags) {
    const std::ptrdiff_t n = y.size;
    const double N = static_cast<double>(n);
    std::vector<double> e(static_cast<std::size_t>(n));

    if (regression == Deterministic::Constant) {
        double sum = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) sum += y[i];
        const double m = sum / N;
        for (std::ptrdiff_t i = 0; i < n; ++i) e[i] = y[i] - m;
    } else if (regression == Deterministic::ConstantTrend) {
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

    const int L = nlags.rule == KpssLags::Rule::Explicit ? nlags.count : schwert_lag_count(N);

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
    return {kpss_stat, static_cast<double>(L), kpss_p_value(kpss_stat, regression)};
}

}  // namespace cpp_core

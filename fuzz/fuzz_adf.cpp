// Augmented Dickey-Fuller test: the whole result checked bit for bit against a plain
// evaluation of the definition (one regression per lag count on the common sample, AIC
// selection, t-statistic, p-value table), for random series with non-finite values, strided
// storage, any regression string and max_lag anywhere in the 32-bit range.
#include <cmath>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"

using namespace cpp_core;
using fuzz::same;

namespace {

const ScalarResultMap SHORT{{"adf_stat", fuzz::NaN}, {"p_value", fuzz::NaN}, {"used_lag", -1.0}};

double table_p_value(double stat, const std::string& regression) {
    if (regression == "c") {
        if (stat < -3.43) return 0.01;
        if (stat < -2.86) return 0.05;
        if (stat < -2.57) return 0.10;
        if (stat < -1.62) return 0.45;
        return 0.99;
    }
    const bool ct = regression == "ct";
    if (stat < (ct ? -3.96 : -2.56)) return 0.01;
    if (stat < (ct ? -3.41 : -1.94)) return 0.05;
    if (stat < (ct ? -3.12 : -1.62)) return 0.10;
    return 0.99;
}

// Only called with n >= 1 and enough rows: n - 1 - max_lag > 4, max_lag >= 0.
ScalarResultMap reference_adf(const std::vector<double>& y, long K, const std::string& regression) {
    const long n = static_cast<long>(y.size());
    const long nobs = (n - 1) - K;
    std::vector<double> d(static_cast<size_t>(n - 1));
    for (long t = 0; t + 1 < n; ++t) d[t] = y[t + 1] - y[t];
    const bool c = regression == "c" || regression == "ct", ct = regression == "ct";
    const long idx = ct ? 2 : (c ? 1 : 0);
    double best_aic = 1e9, adf_stat = 0.0;
    long used_lag = -1;
    for (long k = K; k >= 0; --k) {
        const long p = idx + 1 + k;
        std::vector<std::vector<double>> G(p, std::vector<double>(p, 0.0));
        std::vector<double> h(p, 0.0), x(p);
        double q = 0.0;
        for (long t = K; t <= n - 2; ++t) {
            long pos = 0;
            if (c) x[pos++] = 1.0;
            if (ct) x[pos++] = static_cast<double>(t + 1);
            x[pos++] = y[t];
            for (long j = 1; j <= k; ++j) x[pos++] = d[t - j];
            for (long r = 0; r < p; ++r) {
                for (long col = 0; col < p; ++col) G[r][col] += x[col] * x[r];
                h[r] += d[t] * x[r];
            }
            q += d[t] * d[t];
        }
        auto G1 = G;
        auto beta = h;
        if (!solve_linear_system(G1, beta)) continue;
        double s = 0.0;
        for (long i = 0; i < p; ++i) s = s + h[i] * beta[i];
        double ssr = q - s;
        if (ssr <= 1e-9) ssr = 1e-9;
        const double aic = static_cast<double>(2 * p) + nobs * std::log(ssr / nobs);
        if (!(best_aic > aic || used_lag == -1)) continue;
        auto G2 = G;
        std::vector<double> z(p, 0.0);
        z[idx] = 1.0;
        solve_linear_system(G2, z);
        const double var = ssr / static_cast<double>(nobs - p) * z[idx];
        adf_stat = var > 1e-12 ? beta[idx] / std::sqrt(var) : 0.0;
        used_lag = k;
        best_aic = aic;
    }
    return {{"adf_stat", adf_stat},
            {"best_aic", best_aic},
            {"p_value", table_p_value(adf_stat, regression)},
            {"used_lag", static_cast<double>(used_lag)}};
}

bool same_map(const ScalarResultMap& a, const ScalarResultMap& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
    return true;
}

void print_map(const char* what, const ScalarResultMap& m) {
    std::fprintf(stderr, "%s:", what);
    for (const auto& kv : m) std::fprintf(stderr, " %s=%a", kv.first.c_str(), kv.second);
    std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 64);
    const int max_lag = in.flag() ? static_cast<int>(in.range(-3, 12)) : in.any_int32();
    const std::string regression = fuzz::random_regression(in);
    const std::string autolag = in.flag() ? std::string("AIC") : in.any_string(8);
    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));

    ScalarResultMap got;
    try {
        got = fast_adf(fuzz::view_of(y), max_lag, regression, autolag);
    } catch (const std::length_error& e) {
        // Left open for an empty series with max_lag <= -2 only (no differences to form).
        FUZZ_CHECK(n == 0 && max_lag <= -2, "length_error %s for n=%ld max_lag=%d", e.what(), n,
                   max_lag);
        return 0;
    }

    const long K = max_lag;
    ScalarResultMap want;
    if (n == 0 || n < K + 2 || (n - 1) - K <= 4)
        want = SHORT;
    else if (K < 0)
        want = {{"adf_stat", 0.0}, {"best_aic", 1e9}, {"p_value", 0.99}, {"used_lag", -1.0}};
    else
        want = reference_adf(ys.values, K, regression);
    if (!same_map(got, want)) {
        print_map("fast_adf", got);
        print_map("reference", want);
        FUZZ_CHECK(false, "n=%ld max_lag=%d regression=\"%s\"", n, max_lag, regression.c_str());
    }
    if (!ys.huge && !ys.non_finite && got.size() == 4)
        FUZZ_CHECK(std::isfinite(got["adf_stat"]) && std::isfinite(got["best_aic"]),
                   "non-finite statistic for a finite series (n=%ld max_lag=%d)", n, max_lag);
    return 0;
}

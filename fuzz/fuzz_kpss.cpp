// KPSS test: the result checked bit for bit against a plain evaluation of the definition
// (detrending, partial sums, Bartlett long-run variance, p-value table), with nlags strings of
// every kind (the rule, integers at and beyond the 32-bit range, white space, signs, junk),
// random series with non-finite values and strided storage.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"

using namespace cpp_core;
using fuzz::same;

namespace {

double table_p_value(double stat, const std::string& regression) {
    if (regression == "c") {
        if (stat > 0.739) return 0.01;
        if (stat > 0.463) return 0.05;
        if (stat > 0.347) return 0.10;
        return 0.20;
    }
    if (regression == "ct") {
        if (stat > 0.216) return 0.01;
        if (stat > 0.146) return 0.05;
        if (stat > 0.119) return 0.10;
        return 0.20;
    }
    return 0.10;
}

// The lag count: Schwert's rule for "auto", "legacy" and anything that is not a base-10 int.
int lag_count(const std::string& nlags, double N) {
    const int rule = static_cast<int>(std::ceil(12.0 * std::pow(N / 100.0, 0.25)));
    if (nlags == "auto" || nlags == "legacy") return rule;
    const char* begin = nlags.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return rule;
    return static_cast<int>(v);
}

ScalarResultMap reference_kpss(const std::vector<double>& y, const std::string& regression,
                               const std::string& nlags) {
    const long n = static_cast<long>(y.size());
    const double N = static_cast<double>(n);
    std::vector<double> e(y);
    if (regression == "c") {
        double sum = 0.0;
        for (double v : y) sum += v;
        const double m = sum / N;
        for (long i = 0; i < n; ++i) e[i] = y[i] - m;
    } else if (regression == "ct") {
        double St = 0.0, Sy = 0.0, Sty = 0.0, Stt = 0.0;
        for (long i = 0; i < n; ++i) {
            const double t = static_cast<double>(i + 1);
            St += t;
            Sy += y[i];
            Sty += y[i] * t;
            Stt += t * t;
        }
        double den = Stt * N - St * St;
        if (std::fabs(den) < 1e-9) den = 1e-9;
        const double slope = (Sty * N - St * Sy) / den;
        const double intercept = (Sy - St * slope) / N;
        for (long i = 0; i < n; ++i) e[i] = y[i] - (static_cast<double>(i + 1) * slope + intercept);
    }
    double S = 0.0, num = 0.0, e2 = 0.0;
    for (long i = 0; i < n; ++i) {
        S += e[i];
        num += S * S;
    }
    for (long i = 0; i < n; ++i) e2 += e[i] * e[i];
    const double eta = num / static_cast<double>(static_cast<long long>(n) * n);
    const int L = lag_count(nlags, N);
    double lambda = e2 / N;
    for (long s = 1; s <= L && s < n; ++s) {  // lags s >= n have no terms and add +0.0
        double a = 0.0;
        for (long j = 0; j <= n - 1 - s; ++j) a += e[s + j] * e[j];
        lambda = lambda + (a / N) * ((1 - static_cast<double>(s) / (static_cast<double>(L) + 1)) * 2);
    }
    const double stat = eta / lambda;
    return {{"kpss_stat", stat}, {"lags", static_cast<double>(L)},
            {"p_value", table_p_value(stat, regression)}};
}

std::string random_nlags(fuzz::Input& in) {
    static const char* const words[] = {
        "auto", "legacy", "AUTO", "", "12", " 7", "5abc", "-3", "+4", "0", "-0", "2147483647",
        "-2147483648", "2147483648", "-2147483649", "99999999999", "\t\n\v\f\r 9", "0x1f", "1e3",
        "abc", "--1", "+-1", "  -", "00000000000000000000000000042"};
    const uint8_t t = in.byte() % 4;
    if (t < 2) return words[in.byte() % (sizeof words / sizeof words[0])];
    if (t == 2) return std::to_string(in.any_int32()) + in.any_string(2);
    return in.any_string(12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 300);
    const std::string regression = fuzz::random_regression(in);
    const std::string nlags = random_nlags(in);
    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));

    const ScalarResultMap got = fast_kpss(fuzz::view_of(y), regression, nlags);
    const ScalarResultMap want = reference_kpss(ys.values, regression, nlags);
    FUZZ_CHECK(got.size() == 3 && got.count("kpss_stat") && got.count("lags") && got.count("p_value"),
               "keys");
    for (const auto& kv : want)
        FUZZ_CHECK(same(got.at(kv.first), kv.second),
                   "%s = %a, definition gives %a (n=%ld regression=\"%s\" nlags=\"%s\")",
                   kv.first.c_str(), got.at(kv.first), kv.second, n, regression.c_str(),
                   nlags.c_str());
    return 0;
}

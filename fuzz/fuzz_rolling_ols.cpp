// Rolling three-regressor least squares: every window checked bit for bit against a plain
// per-window evaluation of the normal equations (sums in row order, the closed-form 3x3
// inverse), over random series with non-finite rows, strided storage, and window / min_obs
// anywhere in the 32-bit range.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"

using namespace cpp_core;
using fuzz::same;

namespace {

// A NaN with a payload no computation produces: any element still holding it was never written.
double unwritten() {
    const uint64_t bits = 0x7ff8dead0000beefULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool is_unwritten(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    return bits == 0x7ff8dead0000beefULL;
}

bool usable(double v) { return std::fabs(v) <= 1.7976931348623157e308; }

struct WindowResult {
    double alpha, b1, b2, yhat, r2;
};

// The window of rows [i - window + 1, i], evaluated directly from the definition.
WindowResult reference_window(const std::vector<double>& y, const std::vector<double>& x1,
                              const std::vector<double>& x2, long i, long window, long needed,
                              double ridge) {
    const double nan = fuzz::NaN;
    WindowResult out{nan, nan, nan, nan, nan};
    double c = 0, s1 = 0, s2 = 0, s11 = 0, s12 = 0, s22 = 0, sy = 0, s1y = 0, s2y = 0, syy = 0;
    long k = 0;
    for (long j = i - window + 1; j <= i; ++j) {
        const double a = x1[j], b = x2[j], v = y[j];
        if (!(usable(v) && usable(a) && usable(b))) continue;
        c += 1.0;
        s1 += a;
        s2 += b;
        s11 += a * a;
        s12 += a * b;
        s22 += b * b;
        sy += v;
        s1y += a * v;
        s2y += b * v;
        syy += v * v;
        ++k;
    }
    if (k < needed) return out;
    double M[3][3] = {{c, s1, s2}, {s1, s11, s12}, {s2, s12, s22}};
    if (ridge > 0) {
        M[0][0] += ridge;
        M[1][1] += ridge;
        M[2][2] += ridge;
    }
    double N[3][3];
    if (!invert_3x3_sym(M, N)) return out;
    out.alpha = (N[0][0] * sy + N[0][1] * s1y) + N[0][2] * s2y;
    out.b1 = (N[1][0] * sy + N[1][1] * s1y) + N[1][2] * s2y;
    out.b2 = (N[2][0] * sy + N[2][1] * s1y) + N[2][2] * s2y;
    if (usable(y[i]) && usable(x1[i]) && usable(x2[i])) {
        out.yhat = (x1[i] * out.b1 + out.alpha) + x2[i] * out.b2;
        const double kd = static_cast<double>(k);
        const double mean = sy / kd;
        const double sst = syy - mean * (kd * mean);
        out.r2 = sst > 1e-9 ? 1 - (syy - ((out.alpha * sy + out.b1 * s1y) + out.b2 * s2y)) / sst : 1.0;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const long n = in.range(0, 48);
    const int window = in.flag() ? static_cast<int>(in.range(-2, 20)) : in.any_int32();
    const int min_obs = in.flag() ? static_cast<int>(in.range(-2, 12)) : in.any_int32();
    const double ridge = in.flag() ? 0.0 : in.any_double();
    // Now and then one regressor has another length.
    const uint8_t mismatch = in.byte();
    const long n1 = mismatch == 1 ? n + 1 : (mismatch == 2 && n > 0 ? n - 1 : n);
    const long n2 = mismatch == 3 ? n + 2 : n;

    const fuzz::Series ys = fuzz::random_series(in, n);
    const fuzz::Series x1s = fuzz::random_series(in, n1);
    const fuzz::Series x2s = fuzz::random_series(in, n2);
    const fuzz::StoredSeries y(ys.values, fuzz::random_stride(in));
    const fuzz::StoredSeries x1(x1s.values, fuzz::random_stride(in));
    const fuzz::StoredSeries x2(x2s.values, fuzz::random_stride(in));

    std::vector<double> cols[5];
    for (auto& col : cols) col.assign(static_cast<size_t>(n), unwritten());
    const RollingOlsColumns out{cols[0].data(), cols[1].data(), cols[2].data(), cols[3].data(),
                                cols[4].data()};
    try {
        rolling_ols(fuzz::view_of(y), fuzz::view_of(x1), fuzz::view_of(x2), window, min_obs,
                    ridge, out);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(n1 != n || n2 != n, "unexpected error %s", e.what());
        FUZZ_CHECK(std::string(e.what()) == "Input arrays must have the same length", "message %s",
                   e.what());
        return 0;
    }
    FUZZ_CHECK(n1 == n && n2 == n, "lengths %ld, %ld, %ld accepted", n, n1, n2);

    const long needed = std::max(min_obs, 3);
    const bool bounded = !(ys.huge || x1s.huge || x2s.huge);
    for (long i = 0; i < n; ++i) {
        const double got[5] = {cols[0][i], cols[1][i], cols[2][i], cols[3][i], cols[4][i]};
        for (double g : got) FUZZ_CHECK(!is_unwritten(g), "row %ld of %ld never written", i, n);
        WindowResult ref{fuzz::NaN, fuzz::NaN, fuzz::NaN, fuzz::NaN, fuzz::NaN};
        if (window >= 1 && i >= static_cast<long>(window) - 1)
            ref = reference_window(ys.values, x1s.values, x2s.values, i, window, needed, ridge);
        const double want[5] = {ref.alpha, ref.b1, ref.b2, ref.yhat, ref.r2};
        for (int c = 0; c < 5; ++c)
            FUZZ_CHECK(same(got[c], want[c]),
                       "row %ld column %d: %a, per-window evaluation %a (n=%ld window=%d "
                       "min_obs=%d ridge=%a)",
                       i, c, got[c], want[c], n, window, min_obs, ridge);
        // With finite inputs of moderate size and no penalty overflow, nothing is infinite.
        if (bounded && std::isfinite(ridge) && std::fabs(ridge) < 1e30)
            for (double g : got) FUZZ_CHECK(!std::isinf(g), "row %ld: infinite output", i);
    }
    return 0;
}

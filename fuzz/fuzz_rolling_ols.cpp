// Rolling three-regressor least squares: every window checked bit for bit against a plain
// per-window evaluation of the normal equations (sums in row order, the closed-form 3x3
// inverse; reference::rolling_ols_window), over random series with non-finite rows, strided
// storage, and window / min_obs anywhere in the 32-bit range.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "rolling_ols.h"
#include "series_input.h"
#include "time_series_reference.h"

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

    const bool bounded = !(ys.huge || x1s.huge || x2s.huge);
    for (long i = 0; i < n; ++i) {
        const double got[5] = {cols[0][i], cols[1][i], cols[2][i], cols[3][i], cols[4][i]};
        for (double g : got) FUZZ_CHECK(!is_unwritten(g), "row %ld of %ld never written", i, n);
        const reference::OlsWindow ref = reference::rolling_ols_window(
            ys.values, x1s.values, x2s.values, i, window, min_obs, ridge);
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

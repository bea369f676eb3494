// Native floor for implied_volatility_array: ImpliedBlackVolatility in a plain C++ loop over
// contiguous inputs, and its batch form ImpliedBlackVolatilities over the same arrays, timed
// with std::chrono. No Python, no strides, no broadcasting. For scale, one evaluation of the
// normalised Black function b(x, s) at each quote's own x = -|ln F/K| and s = sigma sqrt(T)
// (independent calls: its throughput), so that the batch's cost reads as a number of Black
// evaluations per inversion on a real chain.
//
//   native_iv_kernel INPUT [REPEATS]
//
// INPUT is a raw file of one little-endian int64 n followed by five blocks of n float64
// (price, F, K, T, theta), as written by bench/bench_arrays.py, so both sides invert the
// very same quotes. Prints one line: "ns_per_element <best of REPEATS> checksum <sum>
// batch_ns_per_element <best> black_ns_per_element <best>".
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "black.h"
#include "black/implied_volatility_batch.h"
#include "lets_be_rational.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT [REPEATS]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::ifstream in(argv[1], std::ios::binary);
    std::int64_t n = 0;
    if (!in.read(reinterpret_cast<char*>(&n), sizeof n) || n <= 0) {
        std::fprintf(stderr, "cannot read the element count from %s\n", argv[1]);
        return 1;
    }
    const std::size_t count = static_cast<std::size_t>(n);
    std::vector<double> data(5 * count);
    if (!in.read(reinterpret_cast<char*>(data.data()),
                 static_cast<std::streamsize>(data.size() * sizeof(double)))) {
        std::fprintf(stderr, "%s holds fewer than 5 x %lld doubles\n", argv[1],
                     static_cast<long long>(n));
        return 1;
    }
    const double* price = data.data();
    const double* F = price + count;
    const double* K = F + count;
    const double* T = K + count;
    const double* theta = T + count;
    std::vector<double> out(count);

    // Best of `repeats` timings of f(), in ns per quote.
    auto best_ns = [&](auto f) {
        double best = std::numeric_limits<double>::infinity();
        for (int r = 0; r < repeats; ++r) {
            const auto start = std::chrono::steady_clock::now();
            f();
            const auto stop = std::chrono::steady_clock::now();
            const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
            if (ns < best) best = ns;
        }
        return best / static_cast<double>(count);
    };
    const double scalar_ns = best_ns([&] {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = cpp_core::ImpliedBlackVolatility(price[i], F[i], K[i], T[i], theta[i]);
        }
    });
    double checksum = 0.0;  // keeps the loops observable
    for (double v : out) checksum += v;
    const cpp_core::BlackQuotesView quotes{price, F, K, T, theta, count};
    const double batch_ns =
        best_ns([&] { cpp_core::ImpliedBlackVolatilities(quotes, out.data()); });
    std::vector<double> x(count), s(count);
    for (std::size_t i = 0; i < count; ++i) {
        x[i] = -std::fabs(std::log(F[i] / K[i]));
        s[i] = out[i] * std::sqrt(T[i]);
    }
    volatile double sink = 0;
    const double black_ns = best_ns([&] {
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += cpp_core::normalised_black(x[i], s[i]);
        sink = sum;
    });
    (void)sink;
    std::printf(
        "ns_per_element %.3f checksum %.17g batch_ns_per_element %.3f black_ns_per_element %.3f\n",
        scalar_ns, checksum, batch_ns, black_ns);
    return 0;
}

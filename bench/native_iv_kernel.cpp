// Native floor for implied_volatility_array: ImpliedBlackVolatility in a plain C++ loop over
// contiguous inputs, timed with std::chrono. No Python, no strides, no broadcasting.
//
//   native_iv_kernel INPUT [REPEATS]
//
// INPUT is a raw file of one little-endian int64 n followed by five blocks of n float64
// (price, F, K, T, theta), as written by bench/bench_arrays.py, so both sides invert the
// very same quotes. Prints one line: "ns_per_element <best of REPEATS> checksum <sum>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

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

    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = cpp_core::ImpliedBlackVolatility(price[i], F[i], K[i], T[i], theta[i]);
        }
        const auto stop = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        if (ns < best) best = ns;
    }
    double checksum = 0.0;  // keeps the loop observable
    for (double v : out) checksum += v;
    std::printf("ns_per_element %.3f checksum %.17g\n", best / static_cast<double>(count),
                checksum);
    return 0;
}

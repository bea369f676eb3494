// Heston calls of arbitrary arguments, grouped into strike slices: the elements are ordered by
// everything but the spot and the strike (T, r and the five model parameters, compared bit for
// bit; within blocks of 65,536 elements), and each group is priced as one strike slice by
// heston_call_prices, so the quadrature rule and the characteristic function at its nodes are
// computed once for all the strikes of the group. Element i equals heston_call_price_cpp for the
// same numbers bit for bit (strikes outside [S/4, 4S] get a rule of their own, as in the scalar
// call), whatever the grouping.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "heston.h"

namespace cpp_core {

namespace {

// Strikes priced between two looks at the stop token (and per rebuilt rule): a group larger than
// this is priced in chunks, each with its own rule, at a cost of well under a percent.
constexpr std::size_t HESTON_STRIKES_PER_CHUNK = 2048;

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Orders elements by the slice key (operands 2..8) bit for bit, so equal slices are adjacent.
bool slice_key_less(const HestonCallArguments& a, const HestonCallArguments& b) {
    for (std::size_t k = 2; k < HESTON_CALL_OPERANDS; ++k) {
        if (bits(a[k]) != bits(b[k])) return bits(a[k]) < bits(b[k]);
    }
    return false;
}

bool same_slice(const HestonCallArguments& a, const HestonCallArguments& b) {
    return !slice_key_less(a, b) && !slice_key_less(b, a);
}

// Elements grouped per block: each block is sorted by slice on its own, so the sort never runs
// long between two looks at the stop token; a slice spread over blocks builds its rule once per
// block (the prices do not depend on the grouping).
constexpr std::size_t HESTON_ELEMENTS_PER_BLOCK = std::size_t{1} << 16;

void price_block(const HestonCallArguments* elems, std::size_t count, double* out,
                 const StopToken& stop) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return slice_key_less(elems[a], elems[b]);
    });
    std::vector<double> S, K, price;
    for (std::size_t begin = 0; begin < order.size();) {
        if (stop.stop_requested()) return;
        const HestonCallArguments& head = elems[order[begin]];
        std::size_t end = begin + 1;
        while (end < order.size() && end - begin < HESTON_STRIKES_PER_CHUNK &&
               same_slice(elems[order[end]], head))
            ++end;
        const std::size_t n = end - begin;
        S.resize(n);
        K.resize(n);
        price.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            S[j] = elems[order[begin + j]][0];
            K[j] = elems[order[begin + j]][1];
        }
        heston_call_prices(S.data(), K.data(), n, head[2], head[3], head[4], head[5], head[6],
                           head[7], head[8], price.data(), stop);
        for (std::size_t j = 0; j < n; ++j) out[order[begin + j]] = price[j];
        begin = end;
    }
}

}  // namespace

void heston_call_prices_by_slice(const HestonCallArguments* elems, std::size_t n, double* out,
                                 const StopToken& stop) {
    for (std::size_t begin = 0; begin < n; begin += HESTON_ELEMENTS_PER_BLOCK) {
        if (stop.stop_requested()) return;
        const std::size_t count = std::min(HESTON_ELEMENTS_PER_BLOCK, n - begin);
        price_block(elems + begin, count, out + begin, stop);
    }
}

}  // namespace cpp_core

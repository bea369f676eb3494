// heston_call_price_array: Heston call prices over NumPy-broadcast arguments.
//
// The elements are grouped by everything but the spot and the strike (T, r and the five model
// parameters, compared bit for bit; within blocks of 65,536 elements), and each group is priced
// as one strike slice: the quadrature rule and the characteristic function at its nodes are
// computed once for all the strikes of the group. The elements are gathered one block at a time,
// so the call needs little memory besides its result. Element i equals heston_call_price for the same
// numbers bit for bit (strikes outside [S/4, 4S] get a rule of their own, as in the scalar call).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "optimization.h"

#include "broadcast.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

constexpr std::size_t HESTON_OPERANDS = 9;  // S K T r V0 kappa theta sigma rho
using Columns = std::array<const double*, HESTON_OPERANDS>;

// Strikes priced per call of the slice pricer (and per rebuilt rule): a group larger than this is
// priced in chunks, each with its own rule, at a cost of well under a percent. (The slice pricer
// itself looks at the stop token inside a chunk.)
constexpr std::size_t HESTON_STRIKES_PER_CHUNK = 2048;

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Orders elements a, b of a block by the slice key (operands 2..8) bit for bit, so equal slices
// are adjacent.
bool slice_key_less(const Columns& c, std::size_t a, std::size_t b) {
    for (std::size_t k = 2; k < HESTON_OPERANDS; ++k) {
        if (bits(c[k][a]) != bits(c[k][b])) return bits(c[k][a]) < bits(c[k][b]);
    }
    return false;
}

bool same_slice(const Columns& c, std::size_t a, std::size_t b) {
    return !slice_key_less(c, a, b) && !slice_key_less(c, b, a);
}

// Elements gathered and grouped per block, in C order: each block is sorted by slice on its own,
// so the sort never runs long between two looks at the stop token, and the working memory (the
// gathered operands, 72 bytes an element, and the order) is that of one block whatever the size
// of the result; a slice spread over blocks builds its rule once per block (the prices do not
// depend on the grouping).
constexpr cpp_core_bindings::Index HESTON_ELEMENTS_PER_BLOCK = cpp_core_bindings::Index{1} << 16;

void price_block(const Columns& c, std::size_t count, double* out, const cpp_core::StopToken& stop) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return slice_key_less(c, a, b); });
    std::vector<double> S, K, price;
    for (std::size_t begin = 0; begin < order.size();) {
        if (stop.stop_requested()) return;
        const std::size_t head = order[begin];
        std::size_t end = begin + 1;
        while (end < order.size() && end - begin < HESTON_STRIKES_PER_CHUNK &&
               same_slice(c, order[end], head))
            ++end;
        const std::size_t n = end - begin;
        S.resize(n);
        K.resize(n);
        price.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            S[j] = c[0][order[begin + j]];
            K[j] = c[1][order[begin + j]];
        }
        cpp_core::heston_call_prices(S.data(), K.data(), n, c[2][head], c[3][head], c[4][head],
                                     c[5][head], c[6][head], c[7][head], c[8][head], price.data(),
                                     stop);
        for (std::size_t j = 0; j < n; ++j) out[order[begin + j]] = price[j];
        begin = end;
    }
}

Result heston_call_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                               Float64Array V0, Float64Array kappa, Float64Array theta,
                               Float64Array sigma, Float64Array rho) {
    return run_unlocked<HESTON_OPERANDS>(
        {S, K, T, r, V0, kappa, theta, sigma, rho},
        {"S", "K", "T", "r", "V0", "kappa", "theta", "sigma", "rho"},
        [](const BroadcastLoop<HESTON_OPERANDS>& plan, double* dst,
           const cpp_core::StopToken& stop) {
            const auto batch = [&stop](const Columns& c, std::size_t n, double* out) {
                price_block(c, n, out, stop);
            };
            run_broadcast_batches<HESTON_OPERANDS, decltype(batch), HESTON_ELEMENTS_PER_BLOCK>(
                plan, dst, batch,
                stop);
        });
}

}  // namespace

void register_heston_array(py::module_& m) {
    m.def("heston_call_price_array", &heston_call_price_array,
          "Heston call prices over broadcast arrays (strikes sharing T, r and the parameters "
          "share the characteristic function)",
          py::arg("S").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("r").none(false), py::arg("V0").none(false), py::arg("kappa").none(false),
          py::arg("theta").none(false), py::arg("sigma").none(false), py::arg("rho").none(false));
}

}  // namespace cpp_core_bindings

// The Black model for Python: the implied volatility (scalar, with a fast path for Python
// loops, and over broadcast arrays), the Black price and vega over broadcast arrays.
//
// The array functions convert their Python arguments first (float64 arrays are used in place
// with their own strides, anything else NumPy can cast is converted once), allocate their
// result, and only then release the interpreter lock for the pure C++ loop. Element i of every
// result is exactly what the scalar function returns for the same numbers: the price and vega
// loops call the same entry point, the implied volatility runs its batch form, which gives the
// scalar function's bits.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>

#include "black.h"
#include "optimization.h"

#include "broadcast.h"
#include "fast_scalar.h"
#include "registration.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

Result implied_volatility_array(Float64Array price, Float64Array F, Float64Array K,
                                Float64Array T, Float64Array theta) {
    // The batch form gives the scalar function's numbers bit for bit, faster over a chain.
    return broadcast_apply_batches<5>(
        {price, F, K, T, theta}, {"price", "F", "K", "T", "theta"},
        [](const std::array<const double*, 5>& c, std::size_t n, double* out) {
            cpp_core::ImpliedBlackVolatilities({c[0], c[1], c[2], c[3], c[4], n}, out);
        });
}

Result black_price_array(Float64Array F, Float64Array K, Float64Array sigma, Float64Array T,
                         Float64Array theta) {
    return elementwise<cpp_core::Black, 5>({F, K, sigma, T, theta}, {"F", "K", "sigma", "T", "theta"});
}

Result black_vega_array(Float64Array F, Float64Array K, Float64Array sigma, Float64Array T) {
    return elementwise<cpp_core::Vega, 4>({F, K, sigma, T}, {"F", "K", "sigma", "T"});
}

}  // namespace

void register_black(py::module_& m) {
    m.def("implied_volatility", &cpp_core::implied_volatility, "Jäckel IV", py::arg("price"),
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("theta"), py::pos_only());
    // Per-call speed matters here, in Python loops over quotes.
    add_fast_path<&cpp_core::implied_volatility, 5>(m, "implied_volatility",
                                                   {"price", "F", "K", "T", "theta"});
    // None would silently become NaN through NumPy's cast; the scalar functions refuse it.
    m.def("implied_volatility_array", &implied_volatility_array, "Jäckel IV over broadcast arrays",
          py::arg("price").none(false), py::arg("F").none(false), py::arg("K").none(false),
          py::arg("T").none(false), py::arg("theta").none(false));
    m.def("black_price_array", &black_price_array,
          "Undiscounted Black price over broadcast arrays", py::arg("F").none(false),
          py::arg("K").none(false), py::arg("sigma").none(false), py::arg("T").none(false),
          py::arg("theta").none(false));
    m.def("black_vega_array", &black_vega_array, "Black vega over broadcast arrays",
          py::arg("F").none(false), py::arg("K").none(false), py::arg("sigma").none(false),
          py::arg("T").none(false));
}

}  // namespace cpp_core_bindings

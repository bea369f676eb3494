// The Bachelier (normal) model for Python: implied normal volatility, scalar and over broadcast
// arrays, and the Bachelier price over broadcast arrays. The array forms run with the
// interpreter lock released and answer Ctrl-C through broadcast_apply.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>

#include "bachelier.h"

#include "broadcast.h"
#include "fast_scalar.h"
#include "registration.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

Result implied_normal_volatility_array(Float64Array price, Float64Array F, Float64Array K,
                                       Float64Array T, Float64Array theta) {
    // The batch kernel gives the scalar function's numbers bit for bit, faster over a chain.
    return broadcast_apply_batches<5>(
        {price, F, K, T, theta}, {"price", "F", "K", "T", "theta"},
        [](const std::array<const double*, 5>& c, std::size_t n, double* out) {
            cpp_core::ImpliedNormalVolatilities({c[0], c[1], c[2], c[3], c[4], n}, out);
        });
}

Result bachelier_price_array(Float64Array F, Float64Array K, Float64Array sigma, Float64Array T,
                             Float64Array theta) {
    return elementwise<cpp_core::BachelierPrice, 5>({F, K, sigma, T, theta},
                                                    {"F", "K", "sigma", "T", "theta"});
}

}  // namespace

void register_bachelier(py::module_& m) {
    m.def("implied_normal_volatility", &cpp_core::ImpliedNormalVolatility,
          "Implied normal (Bachelier) volatility of an undiscounted price (Jäckel 2017)",
          py::arg("price"), py::arg("F"), py::arg("K"), py::arg("T"), py::arg("theta"),
          py::pos_only());
    add_fast_path<&cpp_core::ImpliedNormalVolatility, 5>(m, "implied_normal_volatility",
                                                         {"price", "F", "K", "T", "theta"});
    // None would silently become NaN through NumPy's cast; refuse it as the Black arrays do.
    m.def("implied_normal_volatility_array", &implied_normal_volatility_array,
          "Implied normal (Bachelier) volatility over broadcast arrays", py::arg("price").none(false),
          py::arg("F").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("theta").none(false));
    m.def("bachelier_price_array", &bachelier_price_array,
          "Undiscounted Bachelier price over broadcast arrays", py::arg("F").none(false),
          py::arg("K").none(false), py::arg("sigma").none(false), py::arg("T").none(false),
          py::arg("theta").none(false));
}

}  // namespace cpp_core_bindings

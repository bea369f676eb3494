// The registration of each concept's Python functions into _cpp_core, one binding file each;
// module.cpp calls them in this order.
#pragma once

#include <pybind11/pybind11.h>

namespace cpp_core_bindings {

void register_black(pybind11::module_& m);       // black.cpp
void register_bachelier(pybind11::module_& m);   // bachelier.cpp
void register_heston(pybind11::module_& m);      // heston.cpp
void register_sabr(pybind11::module_& m);        // sabr.cpp
void register_regression(pybind11::module_& m);  // regression.cpp
void register_unitroot(pybind11::module_& m);    // unitroot.cpp
void register_greeks(pybind11::module_& m);      // greeks.cpp
// The unit-root tests in statsmodels' conventions and rolling least squares on any number of
// regressors, registered after the original functions.
void register_unit_root_tests(pybind11::module_& m);     // unit_root_tests.cpp
void register_rolling_regression(pybind11::module_& m);  // rolling_regression.cpp
void register_simd_path(pybind11::module_& m);   // simd_path.cpp: a hidden hook of the tests

}  // namespace cpp_core_bindings

// The Python module _cpp_core: its definition and the registration of every concept's
// functions, each bound in its own file (registration.h), in an order that keeps the six
// original functions in theirs (implied_volatility, heston_call_price, sabr_implied_vol_hagan,
// rolling_ols, fast_adf, fast_kpss). The numerics live in the Python-free
// library; the binding files only convert arguments and results. PYBIND11_MODULE provides the
// 3.12 version check, the multi-phase initialisation through pybind11's per-interpreter module
// cache and the "no multiple sub-interpreters" declaration.
#include <pybind11/pybind11.h>

#include "registration.h"

PYBIND11_MODULE(_cpp_core, m) {
    m.doc() = "Optimization module with Jackel IV and Heston Calibration";
    cpp_core_bindings::register_black(m);
    cpp_core_bindings::register_bachelier(m);
    cpp_core_bindings::register_heston(m);
    cpp_core_bindings::register_sabr(m);
    cpp_core_bindings::register_regression(m);
    cpp_core_bindings::register_unitroot(m);
    cpp_core_bindings::register_greeks(m);
    cpp_core_bindings::register_unit_root_tests(m);
    cpp_core_bindings::register_rolling_regression(m);
    cpp_core_bindings::register_simd_path(m);
}

// The SABR model for Python: Hagan's volatility (scalar, with a fast path for Python loops, and
// over broadcast arrays) and the calibration of one expiry's smile. Arguments are checked and
// copied here (calibration_arguments.h); the fit runs with the interpreter lock released and
// answers Ctrl-C through the signal poller (a Ctrl-C raises KeyboardInterrupt and no result is
// returned).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <string>
#include <vector>

#include "optimization.h"
#include "sabr.h"

#include "broadcast.h"
#include "calibration_arguments.h"
#include "fast_scalar.h"
#include "interrupt.h"
#include "registration.h"

namespace cpp_core_bindings {

namespace {

Result sabr_implied_vol_array(Float64Array F, Float64Array K, Float64Array T, Float64Array alpha,
                              Float64Array beta, Float64Array rho, Float64Array nu) {
    return broadcast_apply<7>({F, K, T, alpha, beta, rho, nu},
                              {"F", "K", "T", "alpha", "beta", "rho", "nu"},
                              [](const std::array<double, 7>& v) {
                                  return cpp_core::sabr_implied_vol_hagan(v[0], v[1], v[2], v[3],
                                                                          v[4], v[5], v[6]);
                              });
}

FitResult sabr_calibrate(double F, ArrayLike K, double T, ArrayLike vols, double beta,
                         OptionalArrayLike x0, OptionalArrayLike weights, int max_iterations) {
    const std::vector<double> k = vector_of(K, "K");
    const std::vector<double> v = vector_of(vols, "vols");
    const std::vector<double> start = optional_vector(x0, "x0");
    const std::vector<double> w = optional_vector(weights, "weights");
    const cpp_core::CalibrationOptions options = options_of(max_iterations);
    const cpp_core::SabrCalibration fit = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::sabr_calibrate(F, k, T, v, beta, start, w, options, stop);
    });
    FitResult out;
    out["alpha"] = fit.alpha;
    out["rho"] = fit.rho;
    out["nu"] = fit.nu;
    out["rmse"] = fit.rmse;
    out["iterations"] = fit.iterations;
    out["status"] = cpp_core::calibration_status_name(fit.status);
    return out;
}

}  // namespace

void register_sabr(py::module_& m) {
    m.def("sabr_implied_vol_hagan", &cpp_core::sabr_implied_vol_hagan,
          "SABR Implied Volatility (Hagan 2002)", py::arg("F"), py::arg("K"), py::arg("T"),
          py::arg("alpha"), py::arg("beta"), py::arg("rho"), py::arg("nu"));
    // Per-call speed matters here, in Python loops over quotes.
    add_fast_path<&cpp_core::sabr_implied_vol_hagan, 7>(m, "sabr_implied_vol_hagan");
    m.def("sabr_implied_vol_array", &sabr_implied_vol_array,
          "SABR implied volatility (Hagan 2002) over broadcast arrays; element by element equal "
          "to sabr_implied_vol_hagan",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("alpha"), py::arg("beta"),
          py::arg("rho"), py::arg("nu"));
    m.def("sabr_calibrate", &sabr_calibrate,
          "Fit SABR alpha, rho, nu (beta given) to one expiry's Black volatilities by "
          "Levenberg-Marquardt with the exact derivatives of Hagan's formula. Returns a dict "
          "with alpha, rho, nu, rmse (weighted RMS volatility error), iterations and status "
          "('converged', 'max_iterations' or 'no_progress').",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("vols"), py::arg("beta"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("max_iterations") = 200);
}

}  // namespace cpp_core_bindings

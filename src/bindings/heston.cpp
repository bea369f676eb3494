// The Heston model for Python: the call price (scalar, and over NumPy-broadcast arguments) and
// the calibration to a surface of call prices.
//
// heston_call_price_array gathers the broadcast elements in the result's order and prices them
// grouped by strike slice (heston_call_prices_by_slice), so that strikes sharing T, r and the
// parameters share the quadrature rule and the characteristic function; element i equals
// heston_call_price for the same numbers bit for bit. The calibration's arguments are checked
// and copied here (calibration_arguments.h); the fit runs with the interpreter lock released
// and answers Ctrl-C through the signal poller.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "heston.h"

#include "broadcast.h"
#include "calibration_arguments.h"
#include "interrupt.h"
#include "registration.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

Result heston_call_price_array(Float64Array S, Float64Array K, Float64Array T, Float64Array r,
                               Float64Array V0, Float64Array kappa, Float64Array theta,
                               Float64Array sigma, Float64Array rho) {
    constexpr std::size_t N = cpp_core::HESTON_CALL_OPERANDS;
    const BroadcastLoop<N> plan = plan_numpy_broadcast<N>(
        {S, K, T, r, V0, kappa, theta, sigma, rho},
        {"S", "K", "T", "r", "V0", "kappa", "theta", "sigma", "rho"});
    Result out(plan.result_shape);
    double* dst = out.mutable_data();
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        // Gather the broadcast elements in C order (the result's order), then price by slice.
        std::vector<cpp_core::HestonCallArguments> elems;
        elems.reserve(static_cast<std::size_t>(plan.size));
        run_broadcast(plan, dst,
                      [&](const cpp_core::HestonCallArguments& v) {
                          elems.push_back(v);
                          return 0.0;
                      },
                      poller.token());
        if (!poller.interrupted())
            cpp_core::heston_call_prices_by_slice(elems.data(), elems.size(), dst, poller.token());
    }
    poller.raise_if_interrupted();
    return out;
}

FitResult heston_calibrate(double S, ArrayLike K, ArrayLike T, double r, ArrayLike prices,
                           OptionalArrayLike x0, OptionalArrayLike weights, OptionalBounds bounds,
                           int max_iterations) {
    const std::vector<double> k = vector_of(K, "K");
    const std::vector<double> t = vector_of(T, "T");
    const std::vector<double> p = vector_of(prices, "prices");
    const std::vector<double> start = optional_vector(x0, "x0");
    const std::vector<double> w = optional_vector(weights, "weights");
    std::vector<double> lower, upper;
    if (!bounds.is_none()) {
        if (!(PyList_Check(bounds.ptr()) || PyTuple_Check(bounds.ptr())) || py::len(bounds) != 2)
            throw py::value_error("bounds must be a pair (lower, upper) of sequences of 5");
        lower = vector_of(bounds[py::int_(0)], "bounds[0]");
        upper = vector_of(bounds[py::int_(1)], "bounds[1]");
    }
    const cpp_core::CalibrationOptions options = options_of(max_iterations);
    const cpp_core::HestonCalibration fit = call_interruptible([&](cpp_core::StopToken stop) {
        return cpp_core::heston_calibrate(S, k, t, r, p, start, w, lower, upper, options, stop);
    });
    FitResult out;
    out["V0"] = fit.V0;
    out["kappa"] = fit.kappa;
    out["theta"] = fit.theta;
    out["sigma"] = fit.sigma;
    out["rho"] = fit.rho;
    out["rmse"] = fit.rmse;
    out["iterations"] = fit.iterations;
    out["status"] = cpp_core::calibration_status_name(fit.status);
    return out;
}

}  // namespace

void register_heston(py::module_& m) {
    m.def("heston_call_price", &cpp_core::heston_call_price_cpp, "Heston Pricing (Trapezoidal)",
          py::arg("S"), py::arg("K"), py::arg("T"), py::arg("r"), py::arg("V0"), py::arg("kappa"),
          py::arg("theta"), py::arg("sigma"), py::arg("rho"), py::pos_only());
    m.def("heston_call_price_array", &heston_call_price_array,
          "Heston call prices over broadcast arrays (strikes sharing T, r and the parameters "
          "share the characteristic function)",
          py::arg("S").none(false), py::arg("K").none(false), py::arg("T").none(false),
          py::arg("r").none(false), py::arg("V0").none(false), py::arg("kappa").none(false),
          py::arg("theta").none(false), py::arg("sigma").none(false), py::arg("rho").none(false));
    m.def("heston_calibrate", &heston_calibrate,
          "Fit Heston V0, kappa, theta, sigma, rho to European call prices (quotes K[i], T[i], "
          "prices[i]; spot S, rate r) by Levenberg-Marquardt with the analytic price gradient. "
          "Returns a dict with V0, kappa, theta, sigma, rho, rmse (weighted RMS price error), "
          "iterations and status ('converged', 'max_iterations' or 'no_progress').",
          py::arg("S"), py::arg("K"), py::arg("T"), py::arg("r"), py::arg("prices"),
          py::arg("x0") = py::none(), py::arg("weights") = py::none(),
          py::arg("bounds") = py::none(), py::arg("max_iterations") = 200);
}

}  // namespace cpp_core_bindings

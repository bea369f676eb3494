// The rolling regression for Python: rolling_ols over one-dimensional series, read in place
// through their strides, with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <string>

#include "interrupt.h"
#include "registration.h"
#include "regression.h"
#include "series_view.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

using ArrayResultMap = std::map<std::string, SeriesArray>;

ArrayResultMap rolling_ols_binding(SeriesArray y, SeriesArray x1, SeriesArray x2, int window,
                                   int min_obs, double ridge_lambda) {
    const auto vy = series_view(y);
    const auto v1 = series_view(x1);
    const auto v2 = series_view(x2);
    const py::ssize_t n = vy.size;
    SeriesArray alpha(n), beta_B(n), beta_Index(n), yhat(n), r2(n);
    const cpp_core::RollingOlsColumns columns{alpha.mutable_data(), beta_B.mutable_data(),
                                              beta_Index.mutable_data(), yhat.mutable_data(),
                                              r2.mutable_data()};
    // Long windows and long series run for seconds: without the lock, answering Ctrl-C.
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        cpp_core::rolling_ols(vy, v1, v2, window, min_obs, ridge_lambda, columns, poller.token());
    }
    poller.raise_if_interrupted();
    ArrayResultMap result;
    result.emplace("alpha", std::move(alpha));
    result.emplace("beta_B", std::move(beta_B));
    result.emplace("beta_Index", std::move(beta_Index));
    result.emplace("yhat", std::move(yhat));
    result.emplace("r2", std::move(r2));
    return result;
}

}  // namespace

void register_regression(py::module_& m) {
    m.def("rolling_ols", &rolling_ols_binding, "Rolling OLS (3 Regressors)", py::arg("y"),
          py::arg("x1"), py::arg("x2"), py::arg("window"), py::arg("min_obs"),
          py::arg("ridge_lambda") = 0.0);
}

}  // namespace cpp_core_bindings

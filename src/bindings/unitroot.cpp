// The unit-root tests for Python: fast_adf and fast_kpss on one series, and their panel forms
// (a 2-D array, one series per row or column) that run every series with the interpreter lock
// released. Every series is read in place through its strides; the string options are decoded
// once per call (time_series_options.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "unitroot.h"

#include "broadcast.h"
#include "registration.h"
#include "series_view.h"
#include "time_series_options.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

using PanelResult = std::map<std::string, Result>;

// autolag is accepted for compatibility: the lag count is always chosen by AIC.
ScalarResultMap fast_adf_binding(SeriesArray y, int max_lag, std::string regression,
                                 std::string /*autolag*/) {
    const cpp_core::StridedSeries view = series_view(y);
    const cpp_core::Deterministic terms = decode_regression(regression);
    return to_dict(call_interruptible(
        [&](cpp_core::StopToken stop) { return cpp_core::fast_adf(view, max_lag, terms, stop); }));
}

ScalarResultMap fast_kpss_binding(SeriesArray y, std::string regression, std::string nlags) {
    const cpp_core::StridedSeries view = series_view(y);
    const cpp_core::Deterministic terms = decode_regression(regression);
    const cpp_core::KpssLags lags = decode_nlags(nlags);
    return to_dict(call_interruptible(
        [&](cpp_core::StopToken stop) { return cpp_core::fast_kpss(view, terms, lags, stop); }));
}

// ---------------------------------------------------------------------------------------
// Panels: a 2-D array holding one series per row (axis=1, time runs along axis 1) or one
// series per column (axis=0, time runs along axis 0), NumPy's reduction-axis convention.
// Every series is handed to the scalar test as a strided view into the panel: no copy.
// ---------------------------------------------------------------------------------------
struct PanelView {
    const char* base;
    py::ssize_t count;          // number of series
    py::ssize_t length;         // points per series
    py::ssize_t series_stride;  // bytes between the starts of consecutive series
    py::ssize_t time_stride;    // bytes between consecutive points of one series

    cpp_core::StridedSeries series(py::ssize_t i) const {
        return cpp_core::StridedSeries(base + i * series_stride, length, time_stride);
    }
};

PanelView panel_view(const Float64Array& Y, int axis) {
    if (Y.ndim() != 2) {
        throw py::value_error("Y must be a 2-D array (one series per row or column), got shape " +
                              shape_text(Y.shape(), Y.ndim()));
    }
    if (axis < -2 || axis > 1) {
        throw py::value_error("axis " + std::to_string(axis) +
                              " is out of bounds for array of dimension 2");
    }
    const int time_axis = axis < 0 ? axis + 2 : axis;
    const int series_axis = 1 - time_axis;
    return PanelView{reinterpret_cast<const char*>(Y.data()), Y.shape(series_axis),
                     Y.shape(time_axis), Y.strides(series_axis), Y.strides(time_axis)};
}

// Runs `test` on every series of the panel with the interpreter lock released (a long series
// polls the same token inside the test); `store(dst, i, r)` writes the result fields of
// series i straight into the K columns.
template <std::size_t K, class Test, class Store>
PanelResult run_panel(const PanelView& panel, const std::array<const char*, K>& keys, Test test,
                      Store store) {
    std::array<Result, K> columns;
    std::array<double*, K> dst{};
    for (std::size_t k = 0; k < K; ++k) {
        columns[k] = Result(panel.count);
        dst[k] = columns[k].mutable_data();
    }
    SignalPoller poller;
    {
        py::gil_scoped_release unlocked;
        const cpp_core::StopToken token = poller.token();
        for (py::ssize_t i = 0; i < panel.count && !poller.interrupted(); ++i)
            store(dst, i, test(panel.series(i), token));
    }
    poller.raise_if_interrupted();
    PanelResult result;
    for (std::size_t k = 0; k < K; ++k) result.emplace(keys[k], std::move(columns[k]));
    return result;
}

PanelResult fast_adf_panel(Float64Array Y, int max_lag, std::string regression,
                           std::string /*autolag: the lag count is always chosen by AIC*/,
                           int axis) {
    const PanelView panel = panel_view(Y, axis);
    const cpp_core::Deterministic terms = decode_regression(regression);
    // Rows whose series is too short get the short result, which has no best_aic: NaN.
    return run_panel<4>(
        panel, {"adf_stat", "best_aic", "p_value", "used_lag"},
        [&](const cpp_core::StridedSeries& y, const cpp_core::StopToken& stop) {
            return cpp_core::fast_adf(y, max_lag, terms, stop);
        },
        [](const std::array<double*, 4>& dst, py::ssize_t i, const cpp_core::AdfResult& r) {
            dst[0][i] = r.adf_stat;
            dst[1][i] = r.has_best_aic ? r.best_aic : std::numeric_limits<double>::quiet_NaN();
            dst[2][i] = r.p_value;
            dst[3][i] = r.used_lag;
        });
}

PanelResult fast_kpss_panel(Float64Array Y, std::string regression, std::string nlags,
                            int axis) {
    const PanelView panel = panel_view(Y, axis);
    const cpp_core::Deterministic terms = decode_regression(regression);
    const cpp_core::KpssLags lags = decode_nlags(nlags);
    return run_panel<3>(
        panel, {"kpss_stat", "lags", "p_value"},
        [&](const cpp_core::StridedSeries& y, const cpp_core::StopToken& stop) {
            return cpp_core::fast_kpss(y, terms, lags, stop);
        },
        [](const std::array<double*, 3>& dst, py::ssize_t i, const cpp_core::KpssResult& r) {
            dst[0][i] = r.kpss_stat;
            dst[1][i] = r.lags;
            dst[2][i] = r.p_value;
        });
}

}  // namespace

void register_unitroot(py::module_& m) {
    m.def("fast_adf", &fast_adf_binding, "Fast Augmented Dickey-Fuller Test", py::arg("y"),
          py::arg("max_lag"), py::arg("regression") = "c", py::arg("autolag") = "AIC");
    m.def("fast_kpss", &fast_kpss_binding, "Fast KPSS Test", py::arg("y"),
          py::arg("regression") = "c", py::arg("nlags") = "auto");
    m.def("fast_adf_panel", &fast_adf_panel,
          "Fast Augmented Dickey-Fuller Test over a panel (axis=1: each row is a series)",
          py::arg("Y"), py::arg("max_lag"), py::arg("regression") = "c",
          py::arg("autolag") = "AIC", py::arg("axis") = 1);
    m.def("fast_kpss_panel", &fast_kpss_panel,
          "Fast KPSS Test over a panel (axis=1: each row is a series)", py::arg("Y"),
          py::arg("regression") = "c", py::arg("nlags") = "auto", py::arg("axis") = 1);
}

}  // namespace cpp_core_bindings

// Array counterparts of the scalar functions (whole option chains, whole panels per call).
//
// Each function converts its Python arguments first (float64 arrays are used in place with
// their own strides, anything else NumPy can cast is converted once), allocates its result,
// and only then releases the interpreter lock for the pure C++ loop. Inside that loop no
// Python object is touched: the inputs are read through raw pointers and byte strides, the
// result is written through a raw pointer. Element i of every result is exactly what the
// scalar function returns for the same numbers, since the loop calls the same entry point.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lets_be_rational.h"
#include "rolling_ols.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

using Float64Array = py::array_t<double, py::array::forcecast>;
using Result = py::array_t<double>;
using PanelResult = std::map<std::string, Result>;

std::string shape_text(const py::ssize_t* shape, py::ssize_t ndim) {
    std::ostringstream out;
    out << '(';
    for (py::ssize_t d = 0; d < ndim; ++d) {
        out << shape[d];
        if (ndim == 1 || d + 1 < ndim) out << ',';
        if (d + 1 < ndim) out << ' ';
    }
    out << ')';
    return out.str();
}

inline double load(const char* p) {
    double v;
    std::memcpy(&v, p, sizeof(double));
    return v;
}

// ---------------------------------------------------------------------------------------
// Broadcasting over N strided operands (NumPy rules: shapes aligned on the right, a
// dimension of 1 stretches with stride 0). The iteration space is simplified before the
// loop: dimensions of length 1 are dropped and neighbouring dimensions are merged whenever
// every operand steps through them as through one, so a contiguous or a column-broadcast
// input becomes a single long inner loop.
// ---------------------------------------------------------------------------------------
template <std::size_t N>
struct BroadcastLoop {
    std::vector<py::ssize_t> result_shape;          // NumPy shape of the result
    std::vector<py::ssize_t> extent;                // simplified loop extents, outer first
    std::vector<std::array<py::ssize_t, N>> step;   // byte strides per loop dimension
    std::array<const char*, N> base{};
    py::ssize_t size = 1;
};

template <std::size_t N>
BroadcastLoop<N> plan_broadcast(const std::array<Float64Array, N>& in,
                                const std::array<const char*, N>& names) {
    BroadcastLoop<N> plan;
    py::ssize_t ndim = 0;
    for (const auto& a : in) ndim = std::max<py::ssize_t>(ndim, a.ndim());
    plan.result_shape.assign(static_cast<std::size_t>(ndim), 1);
    for (py::ssize_t d = 0; d < ndim; ++d) {
        for (std::size_t k = 0; k < N; ++k) {
            const py::ssize_t off = ndim - in[k].ndim();
            if (d < off) continue;
            const py::ssize_t len = in[k].shape(d - off);
            py::ssize_t& out = plan.result_shape[static_cast<std::size_t>(d)];
            if (len == out || len == 1) continue;
            if (out == 1) {
                out = len;
                continue;
            }
            std::ostringstream msg;
            msg << "operands could not be broadcast together with shapes ";
            for (std::size_t j = 0; j < N; ++j) {
                msg << names[j] << ' ' << shape_text(in[j].shape(), in[j].ndim())
                    << (j + 1 < N ? ", " : "");
            }
            throw py::value_error(msg.str());
        }
    }
    for (py::ssize_t len : plan.result_shape) plan.size *= len;
    for (std::size_t k = 0; k < N; ++k) plan.base[k] = reinterpret_cast<const char*>(in[k].data());
    if (plan.size == 0) return plan;

    // Loop dimensions with per-operand strides (0 where an operand is broadcast).
    for (py::ssize_t d = 0; d < ndim; ++d) {
        const py::ssize_t len = plan.result_shape[static_cast<std::size_t>(d)];
        if (len == 1) continue;
        std::array<py::ssize_t, N> s{};
        for (std::size_t k = 0; k < N; ++k) {
            const py::ssize_t off = ndim - in[k].ndim();
            s[k] = (d < off || in[k].shape(d - off) == 1) ? 0 : in[k].strides(d - off);
        }
        if (!plan.extent.empty()) {
            // Merge with the previous (outer) dimension when it is just a continuation.
            auto& outer = plan.step.back();
            bool merge = true;
            for (std::size_t k = 0; k < N; ++k) merge = merge && outer[k] == s[k] * len;
            if (merge) {
                plan.extent.back() *= len;
                outer = s;
                continue;
            }
        }
        plan.extent.push_back(len);
        plan.step.push_back(s);
    }
    if (plan.extent.empty()) {  // a single element
        plan.extent.push_back(1);
        plan.step.push_back(std::array<py::ssize_t, N>{});
    }
    return plan;
}

// Runs f over the broadcast elements in C order, writing the contiguous result. Pure C++:
// called with the interpreter lock released.
template <std::size_t N, class F>
void run_broadcast(const BroadcastLoop<N>& plan, double* out, F f) {
    if (plan.size == 0) return;
    const std::size_t depth = plan.extent.size();
    const py::ssize_t inner = plan.extent.back();
    const std::array<py::ssize_t, N> inner_step = plan.step.back();
    std::vector<py::ssize_t> index(depth, 0);
    std::array<const char*, N> p = plan.base;
    for (py::ssize_t done = 0; done < plan.size; done += inner) {
        std::array<const char*, N> q = p;
        for (py::ssize_t j = 0; j < inner; ++j) {
            std::array<double, N> v;
            for (std::size_t k = 0; k < N; ++k) v[k] = load(q[k]);
            *out++ = f(v);
            for (std::size_t k = 0; k < N; ++k) q[k] += inner_step[k];
        }
        // Advance the outer odometer.
        for (std::size_t d = depth - 1; d-- > 0;) {
            if (++index[d] < plan.extent[d]) {
                for (std::size_t k = 0; k < N; ++k) p[k] += plan.step[d][k];
                break;
            }
            index[d] = 0;
            for (std::size_t k = 0; k < N; ++k) p[k] -= plan.step[d][k] * (plan.extent[d] - 1);
        }
    }
}

template <std::size_t N, class F>
Result broadcast_apply(const std::array<Float64Array, N>& in,
                       const std::array<const char*, N>& names, F f) {
    const BroadcastLoop<N> plan = plan_broadcast(in, names);
    Result out(plan.result_shape);
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        run_broadcast(plan, dst, f);
    }
    return out;
}

Result implied_volatility_array(Float64Array price, Float64Array F, Float64Array K,
                                Float64Array T, Float64Array theta) {
    return broadcast_apply<5>({price, F, K, T, theta}, {"price", "F", "K", "T", "theta"},
                              [](const std::array<double, 5>& v) {
                                  return cpp_core::ImpliedBlackVolatility(v[0], v[1], v[2], v[3],
                                                                          v[4]);
                              });
}

Result black_price_array(Float64Array F, Float64Array K, Float64Array sigma, Float64Array T,
                         Float64Array theta) {
    return broadcast_apply<5>({F, K, sigma, T, theta}, {"F", "K", "sigma", "T", "theta"},
                              [](const std::array<double, 5>& v) {
                                  return cpp_core::Black(v[0], v[1], v[2], v[3], v[4]);
                              });
}

Result black_vega_array(Float64Array F, Float64Array K, Float64Array sigma, Float64Array T) {
    return broadcast_apply<4>({F, K, sigma, T}, {"F", "K", "sigma", "T"},
                              [](const std::array<double, 4>& v) {
                                  return cpp_core::Vega(v[0], v[1], v[2], v[3]);
                              });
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

double value_or_nan(const cpp_core::ScalarResultMap& r, const char* key) {
    const auto it = r.find(key);
    return it == r.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

template <std::size_t K, class Test>
PanelResult run_panel(const PanelView& panel, const std::array<const char*, K>& keys, Test test) {
    std::array<Result, K> columns;
    std::array<double*, K> dst{};
    for (std::size_t k = 0; k < K; ++k) {
        columns[k] = Result(panel.count);
        dst[k] = columns[k].mutable_data();
    }
    {
        py::gil_scoped_release unlocked;
        for (py::ssize_t i = 0; i < panel.count; ++i) {
            const cpp_core::ScalarResultMap r = test(panel.series(i));
            for (std::size_t k = 0; k < K; ++k) dst[k][i] = value_or_nan(r, keys[k]);
        }
    }
    PanelResult result;
    for (std::size_t k = 0; k < K; ++k) result.emplace(keys[k], std::move(columns[k]));
    return result;
}

PanelResult fast_adf_panel(Float64Array Y, int max_lag, std::string regression,
                           std::string autolag, int axis) {
    const PanelView panel = panel_view(Y, axis);
    // Rows whose series is too short get the short result, which has no "best_aic": NaN.
    return run_panel<4>(panel, {"adf_stat", "best_aic", "p_value", "used_lag"},
                        [&](const cpp_core::StridedSeries& y) {
                            return cpp_core::fast_adf(y, max_lag, regression, autolag);
                        });
}

PanelResult fast_kpss_panel(Float64Array Y, std::string regression, std::string nlags,
                            int axis) {
    const PanelView panel = panel_view(Y, axis);
    return run_panel<3>(panel, {"kpss_stat", "lags", "p_value"},
                        [&](const cpp_core::StridedSeries& y) {
                            return cpp_core::fast_kpss(y, regression, nlags);
                        });
}

}  // namespace

void register_array_functions(py::module_& m) {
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
    m.def("fast_adf_panel", &fast_adf_panel,
          "Fast Augmented Dickey-Fuller Test over a panel (axis=1: each row is a series)",
          py::arg("Y"), py::arg("max_lag"), py::arg("regression") = "c",
          py::arg("autolag") = "AIC", py::arg("axis") = 1);
    m.def("fast_kpss_panel", &fast_kpss_panel,
          "Fast KPSS Test over a panel (axis=1: each row is a series)", py::arg("Y"),
          py::arg("regression") = "c", py::arg("nlags") = "auto", py::arg("axis") = 1);
}

}  // namespace cpp_core_bindings

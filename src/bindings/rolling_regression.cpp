// rolling_least_squares: rolling and expanding least squares on any number of regressors, in
// the conventions of statsmodels' RollingOLS (window, min_nobs, expanding, missing rows skipped).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <optional>
#include <string>

#include "regression/rolling_least_squares.h"

#include "interrupt.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

using Float64Array = py::array_t<double, py::array::forcecast>;
using Column = py::array_t<double>;

// The checked arguments of a call: views of y and X, the options, the coefficient count.
struct RollingCall {
    // Both views point into the NumPy buffers and own nothing, so the arrays they were built from
    // must outlive this struct.
    cpp_core::StridedSeries y;
    cpp_core::RegressorMatrix X;
    cpp_core::RollingLeastSquaresOptions options;
    // Row count and coefficient count (regressors plus the intercept, if any); the callers size
    // their outputs from these.
    py::ssize_t n, p;

    // Call with the interpreter lock held: it is released only around the fit. The output pointers
    // must already be taken from their arrays, and those arrays must stay alive until this returns
    // or throws.
    void run(const cpp_core::RollingLeastSquaresOutput& out) const {
        // Declared outside the unlocked scope because the token points back to it and the
        // exception check below reads its flag.
        SignalPoller poller;
        {
            py::gil_scoped_release unlocked;
            cpp_core::rolling_least_squares(y, X, options, out, poller.token());
        }
        // Has to follow the closing brace above, since throwing error_already_set picks up the
        // Python error and needs the lock. The throw unwinds through the caller, which drops its
        // partly filled arrays.
        poller.raise_if_interrupted();
    }
};

// Turns the raw arguments into views and resolved options for both entry points, raising
// ValueError on a bad shape or range before any output is allocated.
RollingCall checked_call(const Float64Array& y, const Float64Array& X, py::ssize_t window,
                         std::optional<py::ssize_t> min_nobs, bool expanding, bool add_constant) {
    // The array type converts the element type but accepts any number of dimensions. Both ranks
    // are tested first because the shape and stride reads below index axes 0 and 1.
    if (y.ndim() != 1)
        throw py::value_error("y must be one-dimensional, got " + std::to_string(y.ndim()) + " dimensions");
    if (X.ndim() != 2)
        throw py::value_error("X must be two-dimensional (rows x regressors), got " +
                              std::to_string(X.ndim()) + " dimensions");
    const py::ssize_t n = y.shape(0), k = X.shape(1);
    if (X.shape(0) != n)
        throw py::value_error("y has " + std::to_string(n) + " rows but X has " + std::to_string(X.shape(0)));
    if (k < 1) throw py::value_error("X must hold at least one regressor");
    const py::ssize_t p = k + (add_constant ? 1 : 0);
    if (window < 1) throw py::value_error("window must be at least 1, got " + std::to_string(window));
    // An omitted min_nobs becomes p and is then checked like a given one. With k = 2 and an
    // intercept, p = 3, so window = 2 is rejected even when the caller never passed min_nobs.
    const py::ssize_t least = min_nobs ? *min_nobs : p;
    if (least < p || least > window)
        throw py::value_error("min_nobs must be at least the number of coefficients (" + std::to_string(p) +
                              ") and at most window (" + std::to_string(window) + "), got " +
                              std::to_string(least));
    // Strides are in bytes, hence the char pointer for X. Passing both lets slices and
    // Fortran-ordered arrays be read without a copy.
    return {cpp_core::StridedSeries(y.data(), n, y.strides(0)),
            cpp_core::RegressorMatrix{reinterpret_cast<const char*>(X.data()), n, k, X.strides(0), X.strides(1)},
            cpp_core::RollingLeastSquaresOptions{window, least, expanding, add_constant}, n, p};
}

// The arrays are taken by value so that these parameters hold the references, including any
// converted temporary, while the views in the call are in use.
std::map<std::string, Column> rolling_least_squares(Float64Array y, Float64Array X, py::ssize_t window,
                                                    std::optional<py::ssize_t> min_nobs, bool expanding,
                                                    bool add_constant) {
    const RollingCall call = checked_call(y, X, window, min_nobs, expanding, add_constant);
    const py::ssize_t n = call.n, p = call.p;
    Column params({n, p}), bse({n, p}), tvalues({n, p}), rsquared(n), fitted(n), nobs(n);
    call.run({params.mutable_data(), bse.mutable_data(), tvalues.mutable_data(), rsquared.mutable_data(),
              fitted.mutable_data(), nobs.mutable_data()});
    // Only array handles move into the map; the numbers stay where the fit wrote them.
    return {{"params", std::move(params)}, {"bse", std::move(bse)},   {"tvalues", std::move(tvalues)},
            {"rsquared", std::move(rsquared)}, {"fitted", std::move(fitted)}, {"nobs", std::move(nobs)}};
}

// The same fit as one column-major n x (3p + 3) array, the columns params, fitted, rsquared, bse,
// tvalues, nobs: the layout of cpp_core.rolling_ols's DataFrame, which takes it as a single block
// without a copy. The outputs are written once (a dict of arrays copied into a block wrote every
// value twice and faulted in the pages of both, more than the fit itself costs for k = 1 or 2).
Column rolling_least_squares_block(Float64Array y, Float64Array X, py::ssize_t window,
                                   std::optional<py::ssize_t> min_nobs, bool expanding, bool add_constant) {
    const RollingCall call = checked_call(y, X, window, min_nobs, expanding, add_constant);
    const py::ssize_t n = call.n, p = call.p;
    const auto size = static_cast<py::ssize_t>(sizeof(double));
    // Strides in bytes: with n = 1000, the next row is 8 bytes on and the next column 8000.
    Column all(std::vector<py::ssize_t>{n, 3 * p + 3}, std::vector<py::ssize_t>{size, size * n});
    double* base = all.mutable_data();
    const auto column = [&](py::ssize_t j) { return base + j * n; };
    // The initialiser follows the struct's order (params, bse, tvalues, rsquared, fitted, nobs),
    // not the column order. For p = 2 the block has 9 columns: params 0-1, fitted 2, rsquared 3,
    // bse 4-5, tvalues 6-7, nobs 8.
    cpp_core::RollingLeastSquaresOutput out{column(0),     column(p + 2), column(2 * p + 2),
                                            column(p + 1), column(p),     column(3 * p + 2)};
    // These steps count doubles, not bytes: coefficient j of row i lies at i + j * n from the
    // start of its group.
    out.row_step = 1;
    out.coefficient_step = n;
    call.run(out);
    return all;
}

}  // namespace

void register_rolling_regression(py::module_& m) {
    // The None default arrives as an empty optional and is replaced by p during the argument
    // check.
    m.def("rolling_least_squares", &rolling_least_squares,
          "Rolling least squares of y on the columns of X (n x k, k >= 1) and, with add_constant, "
          "an intercept (the first coefficient), as statsmodels' RollingOLS: row i fits rows "
          "i - window + 1 .. i (expanding: rows 0 .. i before the first full window), rows with a "
          "non-finite value left out; a row needs min_nobs usable rows (default: the number of "
          "coefficients p). Returns 'params', 'bse', 'tvalues' (n x p), 'rsquared', 'fitted' (the "
          "window's prediction of row i) and 'nobs' (usable rows); NaN where there is no fit.",
          py::arg("y"), py::arg("X"), py::arg("window"), py::arg("min_nobs") = py::none(),
          py::arg("expanding") = false, py::arg("add_constant") = true);
    m.def("_rolling_least_squares_block", &rolling_least_squares_block,
          "rolling_least_squares as one column-major n x (3p + 3) array: params, fitted, "
          "rsquared, bse, tvalues, nobs (the layout of cpp_core.rolling_ols's DataFrame).",
          py::arg("y"), py::arg("X"), py::arg("window"), py::arg("min_nobs") = py::none(),
          py::arg("expanding") = false, py::arg("add_constant") = true);
}

}  // namespace cpp_core_bindings

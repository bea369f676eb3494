// Arguments and results shared by the calibration bindings (SABR in sabr.cpp, Heston in
// heston.cpp): sequences copied into vectors, the iteration limit, the result dict's type, the
// per-quote results as arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <string>
#include <vector>

#include "solvers.h"

#include "broadcast.h"
#include "float_sequence.h"

namespace cpp_core_bindings {

// A one-dimensional float64 copy of a sequence or array (float_sequence.h).
inline std::vector<double> vector_of(py::handle obj, const char* name) {
    return float_vector(obj, name);
}

inline std::vector<double> optional_vector(py::handle a, const char* name) {
    return a.is_none() ? std::vector<double>{} : vector_of(a, name);
}

// Parameter and result types as the signature (and the stub) shows them; the parameters accept
// any object and are converted by vector_of.
using ArrayLike = py::typing::Union<Float64Array>;
using OptionalArrayLike = py::typing::Optional<Float64Array>;
using OptionalBounds = py::typing::Optional<py::typing::Tuple<Float64Array, Float64Array>>;
using FitResult = py::typing::Dict<py::str, py::typing::Union<py::float_, py::int_, py::str>>;

inline cpp_core::CalibrationOptions options_of(int max_iterations) {
    if (max_iterations < 1) throw py::value_error("max_iterations must be at least 1");
    cpp_core::CalibrationOptions options;
    options.max_iterations = max_iterations;
    return options;
}

// A per-quote result (model values, errors) as a new NumPy array.
inline py::array_t<double> array_of(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

}  // namespace cpp_core_bindings

// Arguments and results shared by the calibration bindings (SABR in sabr.cpp, Heston in
// heston.cpp): sequences copied into vectors, the iteration limit, the result dict's type.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <string>
#include <vector>

#include "solvers.h"

#include "broadcast.h"

namespace cpp_core_bindings {

// A one-dimensional float64 copy of a sequence or array. Lists and tuples of numbers are read
// item by item (making a NumPy array of a short list costs more than a whole SABR fit); anything
// else goes through NumPy's conversion to float64.
inline std::vector<double> vector_of(py::handle obj, const char* name) {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
        const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
        std::vector<double> out;
        out.reserve(seq.size());
        for (py::handle item : seq) {
            if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr()))
                throw py::value_error(std::string(name) + " must be one-dimensional");
            const double v = PyFloat_AsDouble(item.ptr());
            if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            out.push_back(v);
        }
        return out;
    }
    const auto a = Float64Array::ensure(obj);
    if (!a) throw py::error_already_set();
    if (a.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " +
                              std::to_string(a.ndim()) + " dimensions");
    auto v = a.unchecked<1>();
    std::vector<double> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) out[static_cast<std::size_t>(i)] = v(i);
    return out;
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

}  // namespace cpp_core_bindings

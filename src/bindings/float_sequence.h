// Conversion of a Python argument to a one-dimensional float64 vector, for the calibrations.
//
// Lists and tuples are read item by item (making a NumPy array of a short list costs more than a
// whole SABR fit), from a tuple snapshot taken first: the snapshot holds a reference to every
// item for the whole conversion, so an item whose __float__ empties or rewrites the list cannot
// free the items still to be read (or itself) under our feet. Anything else goes through NumPy's
// conversion to float64. Errors name the argument (and the item); an exception raised by an
// item's own __float__ or __index__ (KeyboardInterrupt included) propagates unchanged.
#pragma once

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace cpp_core_bindings {

namespace py = pybind11;

// True when CPython's float conversion of o would call code of its type (__float__, __index__):
// whatever that code raises is the caller's own exception, passed on as it is.
inline bool has_number_conversion(PyObject* o) {
    const PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    return nb != nullptr && (nb->nb_float != nullptr || nb->nb_index != nullptr);
}

inline std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// The float value of one item, or an exception naming it (as name[index]).
inline double float_item(PyObject* item, const char* name, Py_ssize_t index) {
    const auto label = [&] { return std::string(name) + "[" + std::to_string(index) + "]"; };
    if (PyList_Check(item) || PyTuple_Check(item))
        throw py::value_error(std::string(name) + " must be one-dimensional (" + label() +
                              " is a sequence)");
    if (PyFloat_Check(item)) return PyFloat_AS_DOUBLE(item);
    if (!has_number_conversion(item))
        throw py::type_error(label() + " must be a real number, not " + type_name(item));
    const double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) {
        if (PyLong_Check(item) && PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_OverflowError,
                            (label() + " is an integer too large for a float").c_str());
        }
        throw py::error_already_set();
    }
    return v;
}

inline std::vector<double> float_vector(py::handle obj, const char* name) {
    PyObject* o = obj.ptr();
    if (PyList_Check(o) || PyTuple_Check(o)) {
        const auto items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(o));
        if (!items) throw py::error_already_set();
        const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
        std::vector<double> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i)
            out.push_back(float_item(PyTuple_GET_ITEM(items.ptr(), i), name, i));
        return out;
    }
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o))
        throw py::type_error(std::string(name) + " must be a sequence or array of numbers, not " +
                             type_name(o));
    using Float64Array = py::array_t<double, py::array::forcecast>;
    Float64Array a;
    try {
        a = Float64Array(py::reinterpret_borrow<py::object>(obj));
    } catch (py::error_already_set& cause) {
        // NumPy's own TypeError or ValueError (a set, a dict, a generator, a string item) is
        // reported against the argument, chained to NumPy's; anything else raised on the way
        // (KeyboardInterrupt in an item's __float__) is the caller's and passes unchanged.
        if (!cause.matches(PyExc_TypeError) && !cause.matches(PyExc_ValueError)) throw;
        py::raise_from(cause, PyExc_TypeError,
                       (std::string(name) + " must be a sequence or array of numbers, not " +
                        type_name(o))
                           .c_str());
        throw py::error_already_set();
    }
    if (a.ndim() != 1)
        throw py::value_error(std::string(name) + " must be one-dimensional, got " +
                              std::to_string(a.ndim()) + " dimensions");
    // One pass over a contiguous array (a copy into a zero-filled vector touched every page
    // twice: a tenth of a second for two arrays of five million quotes, with the lock held).
    if (a.strides(0) == static_cast<py::ssize_t>(sizeof(double)) || a.shape(0) <= 1)
        return std::vector<double>(a.data(), a.data() + a.shape(0));
    auto v = a.unchecked<1>();
    std::vector<double> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) out[static_cast<std::size_t>(i)] = v(i);
    return out;
}

}  // namespace cpp_core_bindings

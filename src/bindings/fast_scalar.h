// A fast path for scalar functions of N floats called from Python loops. pybind11's dispatch
// (argument loaders, overload resolution) costs about 100 ns a call, more than the implied
// volatility itself; a call with exactly N positional Python floats (float subclasses such as
// numpy.float64 included) is read here directly through CPython's vectorcall protocol instead.
// Positional numbers of other types (ints, other NumPy scalars, objects with __float__) are
// converted here too, so that an exception their conversion raises reaches the caller unchanged
// (pybind11's conversion would swallow it into "incompatible function arguments"). Every other
// call (keywords, a wrong count, an argument that is not a number) goes on to the pybind11
// function registered under the same name, which converts or raises exactly as before: the same
// numbers, the same errors, the same docstring.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <tuple>

#include "text_signature.h"

namespace cpp_core_bindings {

namespace py = pybind11;

namespace detail {

// The argument names of the function behind each fast path, for its error messages.
template <auto Fn, std::size_t N>
inline std::array<const char*, N> argument_names{};

// Reads argument k, a number that is not a float: an int, a NumPy scalar or any object with
// __float__ or __index__. Returns false with a Python exception set when that conversion raised:
// the object's own exception (KeyboardInterrupt included) stays as it is, an int too large for a
// float becomes an OverflowError naming the argument. Objects that are not numbers at all are
// left to the pybind11 function (returns false with no exception set).
template <auto Fn, std::size_t N>
bool read_number(PyObject* arg, std::size_t k, double& value) {
    const PyNumberMethods* nb = Py_TYPE(arg)->tp_as_number;
    if (nb == nullptr || (nb->nb_float == nullptr && nb->nb_index == nullptr)) return false;
    if (PySequence_Check(arg)) return false;  // an array is not a number, whatever its size
    value = PyFloat_AsDouble(arg);
    if (!(value == -1.0 && PyErr_Occurred())) return true;
    if (PyLong_Check(arg) && PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "%s is an integer too large for a float",
                     argument_names<Fn, N>[k]);
    }
    return false;
}

// CPython's "name(params)\n--\n\n" prefix, then the function's __doc__.
inline std::string signed_docstring(const char* name, py::handle function) {
    py::object signature = py::getattr(function, "__text_signature__", py::none());
    std::string doc = py::str(function.attr("__doc__"));
    if (signature.is_none()) return doc;
    return std::string(name) + std::string(py::str(signature)) + "\n--\n\n" + doc;
}

// The pybind11 function that converts or raises for every call the fast path does not take; one
// per instantiation, set once at module initialisation and kept for the life of the process.
template <auto Fn, std::size_t N>
PyObject* fallback_function = nullptr;

// METH_FASTCALL | METH_KEYWORDS entry. Its `self` is the module, as for any builtin of a module,
// so that the function pickles by reference (as module.name) like every other function.
template <auto Fn, std::size_t N>
PyObject* fast_scalar_call(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    if (nargs == static_cast<Py_ssize_t>(N) && kwnames == nullptr) {
        std::array<double, N> v;
        std::size_t k = 0;
        for (; k < N; ++k) {
            if (PyFloat_Check(args[k])) {
                v[k] = PyFloat_AS_DOUBLE(args[k]);
            } else if (!read_number<Fn, N>(args[k], k, v[k])) {
                // An exception from the argument's own conversion is the caller's: passed on.
                if (PyErr_Occurred()) return nullptr;
                break;
            }
        }
        if (k == N) {
            try {
                return PyFloat_FromDouble(std::apply(Fn, v));
            } catch (...) {
                // No C++ exception may cross into CPython: pybind11 translates it below.
            }
        }
    }
    return PyObject_Vectorcall(fallback_function<Fn, N>, args, static_cast<std::size_t>(nargs),
                               kwnames);
}

}  // namespace detail

// Replaces m.<name>, a pybind11 function of N floats wrapping Fn, by a builtin with the fast
// path above in front of it. Called once per function at module initialisation.
template <auto Fn, std::size_t N>
void add_fast_path(py::module_& m, const char* name, const std::array<const char*, N>& names) {
    detail::argument_names<Fn, N> = names;
    py::object fallback = m.attr(name);
    // The same docstring and text signature (text_signature.h) as the pybind11 function.
    add_text_signature(fallback);
    detail::fallback_function<Fn, N> = fallback.release().ptr();  // a reference kept for good
    // The method table entry must outlive the function object: one per instantiation.
    static std::string doc =
        detail::signed_docstring(name, py::handle(detail::fallback_function<Fn, N>));
    static PyMethodDef def = {
        name,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::fast_scalar_call<Fn, N>)),
        METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
    PyObject* fast = PyCFunction_NewEx(&def, m.ptr(), m.attr("__name__").ptr());
    if (fast == nullptr) throw py::error_already_set();
    m.attr(name) = py::reinterpret_steal<py::object>(fast);
}

}  // namespace cpp_core_bindings

// Text signatures for the module's functions, so that inspect.signature and help() show their
// parameter names, defaults and positional-only markers.
//
// CPython reads a builtin function's signature from the start of its docstring when that has
// the form "name(params)\n--\n\n" (__text_signature__ is "(params)"; __doc__ is what follows).
// pybind11 writes a docstring that starts with an annotated signature of its own instead
// ("name(y: typing.Annotated[...], window: typing.SupportsInt | ... = 0, /) -> dict[...]"),
// which inspect cannot use. The functions here put the parameter names, defaults and the
// "/" and "*" markers of that first line in front of it, in CPython's form; __doc__ stays
// exactly what pybind11 wrote.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace cpp_core_bindings {

// "(name, name=default, /)" from the first line of a pybind11 docstring of function `name`;
// empty when that line is no single signature (an overloaded function, another layout).
std::string text_signature_of(std::string_view name, std::string_view pybind11_doc);

// Adds the text signature to a pybind11 function object (a no-op if it has one, or if its
// docstring holds no single signature).
void add_text_signature(pybind11::handle function);

// add_text_signature on every pybind11 function in the module's namespace.
void add_text_signatures(pybind11::module_& m);

}  // namespace cpp_core_bindings

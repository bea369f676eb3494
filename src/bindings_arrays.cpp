// Array counterparts of the scalar functions (whole option chains, whole panels per call).
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace cpp_core_bindings {

void register_array_functions(py::module_& /*m*/) {}

}  // namespace cpp_core_bindings

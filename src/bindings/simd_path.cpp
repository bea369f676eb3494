// _simd_path: a hidden hook for the tests, which run the batch implied volatility on each
// instruction set this processor has and compare the bits.
#include <pybind11/pybind11.h>

#include <string>

#include "black/implied_volatility_batch.h"

#include "registration.h"

namespace py = pybind11;

namespace cpp_core_bindings {

namespace {

const char* path_name(cpp_core::SimdPath path) {
    switch (path) {
        case cpp_core::SimdPath::Avx512: return "avx512";
        case cpp_core::SimdPath::Avx2: return "avx2";
        case cpp_core::SimdPath::Sse2:
        default: return "sse2";
    }
}

// Returns the path in use; with a name ("sse2", "avx2", "avx512") selects that path first, or
// raises ValueError naming the path when the name is unknown or the processor lacks it.
std::string simd_path(py::object path) {
    if (!path.is_none()) {
        const std::string name = py::cast<std::string>(path);
        bool done = false;
        for (cpp_core::SimdPath p : {cpp_core::SimdPath::Sse2, cpp_core::SimdPath::Avx2,
                                     cpp_core::SimdPath::Avx512}) {
            if (name == path_name(p)) {
                if (!cpp_core::set_simd_path(p))
                    throw py::value_error("path '" + name + "' is not supported by this processor");
                done = true;
            }
        }
        if (!done)
            throw py::value_error("path must be 'sse2', 'avx2' or 'avx512', got '" + name + "'");
    }
    return path_name(cpp_core::simd_path());
}

}  // namespace

void register_simd_path(py::module_& m) {
    m.def("_simd_path", &simd_path,
          "The instruction set of the batch implied volatility: returns the one in use; "
          "path='sse2', 'avx2' or 'avx512' selects it first (for tests)",
          py::arg("path") = py::none());
}

}  // namespace cpp_core_bindings

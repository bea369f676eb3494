// Text signatures in CPython's docstring form from pybind11's annotated signature line.
#include "text_signature.h"

#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace cpp_core_bindings {

namespace py = pybind11;

namespace {

// The separator after which CPython's __doc__ starts.
constexpr std::string_view SIGNATURE_END = "\n--\n\n";

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits the text between the outer parentheses at the commas that are outside brackets and
// string literals (annotations such as dict[str, float] and defaults such as 'c' hold commas).
// Returns false if the parentheses do not close on the same line.
bool split_parameters(std::string_view line, std::size_t open, std::vector<std::string_view>& out,
                      std::size_t& close) {
    int depth = 0;
    char quote = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == '[' || c == '(' || c == '{') ++depth;
        else if (c == ']' || c == '}' || (c == ')' && depth > 0)) --depth;
        else if (c == ')') {
            if (!trim(line.substr(start, i - start)).empty()) out.push_back(trim(line.substr(start, i - start)));
            close = i;
            return true;
        } else if (c == ',' && depth == 0) {
            out.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    return false;
}

// The position of the first character `c` outside brackets and string literals, or npos.
std::size_t find_top_level(std::string_view s, char c) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char d = s[i];
        if (quote != 0) {
            if (d == '\\') ++i;
            else if (d == quote) quote = 0;
        } else if (d == '\'' || d == '"') {
            quote = d;
        } else if (d == '[' || d == '(' || d == '{') {
            ++depth;
        } else if (d == ']' || d == ')' || d == '}') {
            --depth;
        } else if (d == c && depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// "name" or "name=default" from "name: annotation = default"; pybind11 writes the repr of a
// default, and one that is no Python expression (e.g. "<object at 0x...>") becomes "...".
std::string parameter_text(std::string_view parameter) {
    const std::size_t equals = find_top_level(parameter, '=');
    std::string_view head = parameter.substr(0, equals);
    const std::size_t colon = find_top_level(head, ':');
    std::string text(trim(head.substr(0, colon)));
    if (equals != std::string_view::npos) {
        std::string_view value = trim(parameter.substr(equals + 1));
        text += '=';
        text += (value.empty() || value.front() == '<') ? std::string_view("...") : value;
    }
    return text;
}

}  // namespace

std::string text_signature_of(std::string_view name, std::string_view pybind11_doc) {
    const std::string_view line = pybind11_doc.substr(0, pybind11_doc.find('\n'));
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != '(')
        return {};
    std::vector<std::string_view> parameters;
    std::size_t close = 0;
    if (!split_parameters(line, name.size(), parameters, close)) return {};
    std::string signature = "(";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) signature += ", ";
        signature += parameter_text(parameters[i]);
    }
    return signature + ")";
}

void add_text_signature(py::handle function) {
    if (!PyCFunction_Check(function.ptr())) return;
    auto* object = reinterpret_cast<PyCFunctionObject*>(function.ptr());
    const char* doc = object->m_ml->ml_doc;
    if (doc == nullptr || std::strstr(doc, SIGNATURE_END.data()) != nullptr) return;
    const std::string name = object->m_ml->ml_name;
    const std::string signature = text_signature_of(name, doc);
    if (signature.empty()) return;
    const std::string signed_doc = name + signature + std::string(SIGNATURE_END) + doc;
    // pybind11 owns the docstring as a malloc'ed copy and replaces it the same way (free,
    // then strdup) when it adds an overload.
    char* copy = PYBIND11_COMPAT_STRDUP(signed_doc.c_str());
    std::free(const_cast<char*>(object->m_ml->ml_doc));
    object->m_ml->ml_doc = copy;
}

void add_text_signatures(py::module_& m) {
    for (auto item : m.attr("__dict__").cast<py::dict>()) {
        py::handle value = item.second;
        // pybind11's functions are builtins bound to its function record; the fast paths
        // (fast_scalar.h), builtins bound to the module, own a docstring of their own that
        // already has the signature.
        if (PyCFunction_Check(value.ptr()) && PyCFunction_GET_SELF(value.ptr()) != m.ptr())
            add_text_signature(value);
    }
}

}  // namespace cpp_core_bindings

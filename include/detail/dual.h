// Forward-mode dual numbers: a value with its partial derivatives in three directions, over real
// (the SABR gradient) or complex (the gradient of the Heston characteristic function) values.
// The arithmetic is the chain rule written out, each derivative formed by the same expression as
// the value's, so that a value carried as a dual is the plain computation's to the bit. The
// elementary functions (sqrt, log, exp) are defined beside their users, by the expressions each
// one's plain computation uses.
#pragma once

#include <complex>

namespace cpp_core::detail {

template <class T>
struct Dual {
    T v;           // value
    T d1, d2, d3;  // partial derivatives in the three directions
};

// Products and quotients of the values. For complex numbers they are written out: the operators
// of std::complex go through the C99 Annex G routines (__muldc3, __divdc3) that recover
// infinities from NaN results, at several times the cost. The duals' users keep their values
// finite and far from overflow.
inline double mul(double x, double y) { return x * y; }
inline double quotient(double x, double y) { return x / y; }
inline std::complex<double> mul(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}
inline std::complex<double> inv(std::complex<double> y) {
    const double n = y.real() * y.real() + y.imag() * y.imag();
    return {y.real() / n, -y.imag() / n};
}
inline std::complex<double> quotient(std::complex<double> x, std::complex<double> y) {
    return mul(x, inv(y));
}

template <class T>
inline Dual<T> operator+(const Dual<T>& x, const Dual<T>& y) {
    return {x.v + y.v, x.d1 + y.d1, x.d2 + y.d2, x.d3 + y.d3};
}
template <class T>
inline Dual<T> operator-(const Dual<T>& x, const Dual<T>& y) {
    return {x.v - y.v, x.d1 - y.d1, x.d2 - y.d2, x.d3 - y.d3};
}
template <class T>
inline Dual<T> operator*(const Dual<T>& x, const Dual<T>& y) {
    return {mul(x.v, y.v), mul(x.d1, y.v) + mul(x.v, y.d1), mul(x.d2, y.v) + mul(x.v, y.d2),
            mul(x.d3, y.v) + mul(x.v, y.d3)};
}
// (x/y)' = (x' - (x/y) y') / y.
template <class T>
inline Dual<T> operator/(const Dual<T>& x, const Dual<T>& y) {
    const T q = quotient(x.v, y.v);
    return {q, quotient(x.d1 - mul(q, y.d1), y.v), quotient(x.d2 - mul(q, y.d2), y.v),
            quotient(x.d3 - mul(q, y.d3), y.v)};
}

// With a real constant c.
template <class T>
inline Dual<T> operator+(const Dual<T>& x, double c) {
    return {x.v + c, x.d1, x.d2, x.d3};
}
template <class T>
inline Dual<T> operator-(double c, const Dual<T>& x) {
    return {c - x.v, -x.d1, -x.d2, -x.d3};
}
template <class T>
inline Dual<T> operator*(const Dual<T>& x, double c) {
    return {x.v * c, x.d1 * c, x.d2 * c, x.d3 * c};
}
template <class T>
inline Dual<T> operator*(double c, const Dual<T>& x) {
    return {c * x.v, c * x.d1, c * x.d2, c * x.d3};
}
template <class T>
inline Dual<T> operator/(const Dual<T>& x, double c) {
    return {x.v / c, x.d1 / c, x.d2 / c, x.d3 / c};
}

}  // namespace cpp_core::detail

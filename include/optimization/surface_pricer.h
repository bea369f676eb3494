// Heston call prices of a whole quote surface with their gradients in the five parameters, for
// the calibration: the characteristic function and its gradient are evaluated once per
// quadrature node and maturity and shared by every strike of that maturity.
//
// Price by the single integral of Lewis (2001), with X_T = ln(S_T / S) - r T and
// k = ln(S / K) + r T:
//     C = S - sqrt(S K) e^(-rT/2) / pi * int_0^inf Re[e^(i u k) phi_X(u - i/2)] / (u^2 + 1/4) du,
// and the gradient the same integral of the gradient of phi_X (Cui, del Baño Rollin and Germano
// 2017), with the same nodes, so that the Jacobian is the exact derivative of the prices computed.
//
// Quadrature: composite 16-point Gauss-Legendre on [0, U]. The first panels double in width from
// SURFACE_FIRST_PANEL (the factor 1/(u^2 + 1/4) has poles at +-i/2), then keep the width
// min(SURFACE_MAX_PANEL, 2 pi / max|k|), one oscillation of e^(iuk) at most. U is where the
// bound exp(-C_inf U) / (C_inf U^2) of the tail falls to SURFACE_TAIL, with the asymptotic decay
// exp(-C_inf u) of the characteristic function, C_inf = sqrt(1 - rho^2) (V0 + kappa theta T) /
// sigma (Kahl and Jäckel 2005), and 1/u^2 of the weight; U within
// [SURFACE_MIN_RANGE, SURFACE_MAX_RANGE].
#pragma once

#include <cstddef>
#include <vector>

#include "optimization/cf_gradient.h"
#include "stop_token.h"

namespace cpp_core::detail {

constexpr int GAUSS_LEGENDRE_POINTS = 16;
constexpr double SURFACE_FIRST_PANEL = 0.5;
constexpr double SURFACE_MAX_PANEL = 16.0;
constexpr double SURFACE_TAIL = 1e-14;
constexpr double SURFACE_MIN_RANGE = 16.0;
constexpr double SURFACE_MAX_RANGE = 4000.0;

class HestonSurfacePricer {
public:
    // Quotes i = 0..m-1 at strike K[i] and maturity T[i]; all K > 0, T > 0 (checked by callers).
    HestonSurfacePricer(double S, double r, const std::vector<double>& K,
                        const std::vector<double>& T);

    // price[i] and, when gradient is not null, gradient[5 i + j] = d price[i] / d parameter j
    // (order V0, kappa, theta, sigma, rho). The stop token is asked between maturities; returns
    // false, with the outputs incomplete, when it asked to stop.
    bool price(const HestonParameters& p, double* price, double* gradient,
               const StopToken& stop = {}) const;

    std::size_t size() const { return K_.size(); }

private:
    struct Slice {
        double T;
        double max_abs_k;
        std::vector<std::size_t> quotes;
    };
    double S_, r_;
    std::vector<double> K_, T_;
    std::vector<Slice> slices_;
};

}  // namespace cpp_core::detail

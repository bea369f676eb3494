// Heston prices and gradients of a quote surface (see include/optimization/surface_pricer.h).
#include "optimization/surface_pricer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace cpp_core::detail {

namespace {

// Prices calls on a fixed set of strike and maturity quotes, with optional parameter gradients, by
// one Fourier integral per quote. The constructor groups quotes by maturity, and pricing then
// builds one composite Gauss-Legendre grid per group from the cached rule below. The
// characteristic function and its gradient are evaluated once per node and reused for the group's
// strikes, which differ only in a cosine, a sine and a scale factor. Results go back at the
// quotes' original positions.
struct GaussLegendre {
    std::array<double, GAUSS_LEGENDRE_POINTS> x, w;  // on [-1, 1]
};

// Nodes and weights by Newton's method on the Legendre polynomial, from the Chebyshev-like
// initial guesses; converged to rounding.
const GaussLegendre& gauss_legendre() {
    // Built on the first call and then shared; initialisation of a function-local static is
    // thread-safe.
    static const GaussLegendre rule = [] {
        GaussLegendre g{};
        const int n = GAUSS_LEGENDRE_POINTS;
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < n; ++i) {
            double x = std::cos(pi * (i + 0.75) / (n + 0.5));
            double dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = x;
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                // Here p1 is P_n and p0 is P_(n-1), which give the derivative without a second
                // recurrence. The division needs x strictly inside (-1, 1).
                dp = n * (x * p1 - p0) / (x * x - 1);
                const double dx = p1 / dp;
                x -= dx;
                if (std::fabs(dx) < 1e-16) break;
            }
            // The last Newton step moved x after dp was computed, so the recurrence runs again to
            // take the weight's derivative at the final node.
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1);
            g.x[i] = x;
            g.w[i] = 2.0 / ((1 - x * x) * dp * dp);
        }
        return g;
    }();
    return rule;
}

}  // namespace

HestonSurfacePricer::HestonSurfacePricer(double S, double r, const std::vector<double>& K,
                                         const std::vector<double>& T)
    : S_(S), r_(r), K_(K), T_(T) {
    std::map<double, std::size_t> index;  // maturities in increasing order
    for (std::size_t i = 0; i < T.size(); ++i) {
        // Only exactly equal maturities share a slice. Slices keep the order of first appearance,
        // as the map serves for lookup alone.
        auto it = index.find(T[i]);
        if (it == index.end()) {
            it = index.emplace(T[i], slices_.size()).first;
            slices_.push_back({T[i], 0.0, {}});
        }
        Slice& s = slices_[it->second];
        s.quotes.push_back(i);
        s.max_abs_k = std::max(s.max_abs_k, std::fabs(std::log(S / K[i]) + r * T[i]));
    }
}

// Returns false if stopped between maturities, leaving the outputs of the remaining slices
// unwritten. A null gradient skips the derivative sums.
bool HestonSurfacePricer::price(const HestonParameters& p, double* price, double* gradient,
                                const StopToken& stop) const {
    const GaussLegendre& gl = gauss_legendre();
    const double inv_pi = 0.31830988618379067154;
    // The floor keeps the factor at 1e-6 or more, so rho = ±1 does not make the decay rate zero.
    const double rho_factor = std::sqrt(std::max(1 - p.rho * p.rho, 1e-12));
    std::vector<double> nodes, weights;
    std::vector<CfWithGradient> cf;
    for (const Slice& s : slices_) {
        if (stop.stop_requested()) return false;
        // The quadrature of this maturity.
        const double decay = rho_factor * (p.V0 + p.kappa * p.theta * s.T) / p.sigma;
        // The tail beyond U is below e^(-decay U) / (decay U^2): solve for decay U = X in
        // X + 2 ln X = ln(decay / SURFACE_TAIL) by a few fixed-point steps.
        const double target = std::log(decay / SURFACE_TAIL);
        double X = std::max(target, 1.0);
        // With target = 20, X runs 20, 14.01, 14.72, 14.62, 14.63. The floor of 1 keeps the
        // logarithm from going negative.
        for (int it = 0; it < 4; ++it) X = std::max(target - 2 * std::log(std::max(X, 1.0)), 1.0);
        const double U = std::clamp(X / decay, SURFACE_MIN_RANGE, SURFACE_MAX_RANGE);
        // A panel spans at most one period of cos(uk) for the slice's largest |k|; 1e-300 avoids
        // dividing by zero when all k are 0.
        const double width = std::min(SURFACE_MAX_PANEL, 2 * 3.14159265358979323846 /
                                                             std::max(s.max_abs_k, 1e-300));
        nodes.clear();
        weights.clear();
        double a = 0.0, h = SURFACE_FIRST_PANEL;
        while (a < U) {
            const double b = std::min(a + h, U);
            const double c = 0.5 * (a + b), hw = 0.5 * (b - a);
            for (int j = 0; j < GAUSS_LEGENDRE_POINTS; ++j) {
                const double u = c + hw * gl.x[j];
                nodes.push_back(u);
                // The weight absorbs the panel's half-width and the 1/(u^2 + 1/4) of the
                // integrand, so the quote loop needs neither.
                weights.push_back(hw * gl.w[j] / (u * u + 0.25));
            }
            a = b;
            // Panels start short near the origin and double up to the width: a first panel of 0.5
            // and a width of 3 give 0.5, 1, 2, 3, 3.
            h = std::min(2 * h, width);
            h = std::max(h, std::min(SURFACE_FIRST_PANEL, width));
        }
        cf.resize(nodes.size());
        for (std::size_t j = 0; j < nodes.size(); ++j)
            cf[j] = heston_log_return_cf_gradient(complex(nodes[j], -0.5), s.T, p);

        for (std::size_t q : s.quotes) {
            const double K = K_[q];
            const double k = std::log(S_ / K) + r_ * s.T;
            double sum = 0.0;
            double gsum[HESTON_PARAMETERS] = {0, 0, 0, 0, 0};
            for (std::size_t j = 0; j < nodes.size(); ++j) {
                // Re[e^(i u k) z] = cos(uk) Re z - sin(uk) Im z, weighted.
                const double uk = nodes[j] * k;
                const double wc = weights[j] * std::cos(uk), ws = weights[j] * std::sin(uk);
                sum += wc * cf[j].value.real() - ws * cf[j].value.imag();
                if (gradient)
                    for (int g = 0; g < HESTON_PARAMETERS; ++g)
                        gsum[g] += wc * cf[j].gradient[g].real() - ws * cf[j].gradient[g].imag();
            }
            const double factor = std::sqrt(S_ * K) * std::exp(-0.5 * r_ * s.T) * inv_pi;
            // S_ does not depend on the model parameters, so the gradient below is just the scaled
            // sum, stored as one row per quote.
            price[q] = S_ - factor * sum;
            if (gradient)
                for (int g = 0; g < HESTON_PARAMETERS; ++g)
                    gradient[HESTON_PARAMETERS * q + g] = -factor * gsum[g];
        }
    }
    return true;
}

}  // namespace cpp_core::detail

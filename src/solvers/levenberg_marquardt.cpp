// Box-constrained Levenberg-Marquardt (see include/solvers/detail/levenberg_marquardt.h for the
// damping rules of Moré 1978 and Madsen, Nielsen and Tingleff 2004).
#include "solvers/detail/levenberg_marquardt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace cpp_core::detail {

namespace {

// Damping beyond this means no step of any length decreases the cost.
constexpr double LM_DAMPING_LIMIT = 1e300;
// Fraction of the way to a bound that a step crossing it is shortened to, and the distance
// (relative to |bound| plus the parameter's size at the start) within which a parameter is put on
// its bound.
constexpr double LM_STEP_BACK = 0.9;
// Largest decrease of the damping after an accepted step.
constexpr double LM_DAMPING_DECREASE_FLOOR = 0.1;
constexpr double LM_BOUND_SNAP = 1e-10;
// A step below the step tolerance ends the fit only where the gradient test nearly holds too
// (the cosine of MINPACK's gtol at most this): a step made tiny by a damping grown over rejected
// steps, with the residual still far from orthogonal to the Jacobian, is no sign of a minimum
// (a SABR fit started at alpha = 1e-12, where Hagan's formula is steep in alpha, stopped there);
// the damping then keeps growing until a step is accepted or no step decreases the cost. Where the
// residuals are down to the model's rounding (options.rounding_cost) their direction is noise,
// and a small step is convergence whatever the cosine.
constexpr double LM_STEP_STOP_COSINE = 1e-6;

using Square = std::array<std::array<double, LM_MAX_PARAMETERS>, LM_MAX_PARAMETERS>;

// Solves M h = b for the symmetric positive definite M (n x n, only the entries of the free
// parameters are used) by Cholesky. Returns false when M is not numerically positive definite.
bool cholesky_solve(Square M, const std::array<int, LM_MAX_PARAMETERS>& idx, int n,
                    const double* b, double* h) {
    for (int j = 0; j < n; ++j) {
        double d = M[idx[j]][idx[j]];
        for (int k = 0; k < j; ++k) d -= M[idx[j]][idx[k]] * M[idx[j]][idx[k]];
        if (!(d > 0)) return false;
        d = std::sqrt(d);
        M[idx[j]][idx[j]] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = M[idx[i]][idx[j]];
            for (int k = 0; k < j; ++k) s -= M[idx[i]][idx[k]] * M[idx[j]][idx[k]];
            M[idx[i]][idx[j]] = s / d;
        }
    }
    std::array<double, LM_MAX_PARAMETERS> y{};
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= M[idx[i]][idx[k]] * y[k];
        y[i] = s / M[idx[i]][idx[i]];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < n; ++k) s -= M[idx[k]][idx[i]] * h[k];
        h[i] = s / M[idx[i]][idx[i]];
    }
    return true;
}

struct NormalEquations {
    Square A{};                                // J'J
    std::array<double, LM_MAX_PARAMETERS> g{};  // J'r
    double cost = 0.0;
};

// A buffer of residuals or Jacobian entries, left uninitialised: the residual function writes
// every element before the solver reads any (it returns false otherwise, and then nothing is
// read). Zero-filling the four buffers (2 m (n + 1) doubles, 320 MB for a SABR fit of five million
// quotes) took a fifth of a second before the first evaluation, deaf to a stop request; left
// untouched, their pages are first written inside the residual loop, which answers it.
class Buffer {
public:
    explicit Buffer(std::size_t size) : data_(new double[size]), size_(size) {}
    double* data() { return data_.get(); }
    const double* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void swap(Buffer& other) noexcept {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
    }

private:
    std::unique_ptr<double[]> data_;
    std::size_t size_;
};

bool all_finite(const Buffer& v) {
    const double* d = v.data();
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(d[i])) return false;
    return true;
}

// Finite residuals and Jacobian can still overflow in their squares and products.
bool finite_equations(const NormalEquations& ne, int n) {
    if (!std::isfinite(ne.cost)) return false;
    for (int a = 0; a < n; ++a) {
        if (!std::isfinite(ne.g[a])) return false;
        for (int b = 0; b < n; ++b)
            if (!std::isfinite(ne.A[a][b])) return false;
    }
    return true;
}

NormalEquations normal_equations(const Buffer& r_buffer, const Buffer& J_buffer, std::size_t m,
                                 int n) {
    const double* r = r_buffer.data();
    const double* J = J_buffer.data();
    NormalEquations ne;
    double rr = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double* row = &J[i * n];
        rr += r[i] * r[i];
        for (int a = 0; a < n; ++a) {
            ne.g[a] += row[a] * r[i];
            for (int b = 0; b <= a; ++b) ne.A[a][b] += row[a] * row[b];
        }
    }
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < a; ++b) ne.A[b][a] = ne.A[a][b];
    ne.cost = 0.5 * rr;
    return ne;
}


}  // namespace

LevenbergMarquardtResult levenberg_marquardt(const ResidualFunction& f, std::size_t m,
                                             std::vector<double> x0,
                                             const std::vector<double>& lo,
                                             const std::vector<double>& hi,
                                             const LevenbergMarquardtOptions& options,
                                             const StopToken& stop) {
    const int n = static_cast<int>(x0.size());
    if (n < 1 || n > LM_MAX_PARAMETERS || lo.size() != x0.size() || hi.size() != x0.size())
        throw std::invalid_argument("levenberg_marquardt: bad parameter dimensions");
    LevenbergMarquardtResult res;
    std::vector<double> x(n), xt(n);
    for (int j = 0; j < n; ++j) x[j] = std::clamp(x0[j], lo[j], hi[j]);
    // Each parameter's own size, from the start: what "near its bound" is measured against (a
    // parameter of order 1e-12 is not on a bound at 0 when it is 1e-11 away).
    std::vector<double> size(n);
    for (int j = 0; j < n; ++j) size[j] = std::fabs(x[j]);

    Buffer r(m), J(m * n), rt(m), Jt(m * n);
    ++res.evaluations;
    NormalEquations ne;
    if (!f(x.data(), r.data(), J.data()) || !all_finite(r) || !all_finite(J) ||
        !finite_equations(ne = normal_equations(r, J, m, n), n)) {
        res.x = x;
        res.cost = NAN;
        res.status = LevenbergMarquardtStatus::NotFinite;
        return res;
    }
    std::array<double, LM_MAX_PARAMETERS> D{};  // Moré's scaling: running maximum of diag(J'J)
    double max_diag = 0.0;
    for (int j = 0; j < n; ++j) {
        D[j] = ne.A[j][j];
        max_diag = std::max(max_diag, D[j]);
    }
    double mu = options.initial_damping;  // the damping term mu D is in the units of J'J already
    double nu = 2.0;

    res.status = LevenbergMarquardtStatus::MaxIterations;
    for (int it = 0; it < options.max_iterations; ++it) {
        if (stop.stop_requested()) {
            res.status = LevenbergMarquardtStatus::Interrupted;
            break;
        }
        if (ne.cost <= options.residual_tolerance) {
            res.status = LevenbergMarquardtStatus::Converged;
            break;
        }
        // The free parameters: those not held on a bound by a gradient pointing outwards.
        std::array<int, LM_MAX_PARAMETERS> idx{};
        int nf = 0;
        double gradient_cosine = 0.0;  // MINPACK's scale-free gradient test over free columns
        bool flat = false;             // a free parameter the residuals do not depend on
        const double rnorm = std::sqrt(2.0 * ne.cost);
        for (int j = 0; j < n; ++j) {
            const bool held = (x[j] <= lo[j] && ne.g[j] > 0) || (x[j] >= hi[j] && ne.g[j] < 0);
            if (held) continue;
            idx[nf++] = j;
            if (ne.A[j][j] > 0)
                gradient_cosine =
                    std::max(gradient_cosine, std::fabs(ne.g[j]) / (std::sqrt(ne.A[j][j]) * rnorm));
            else
                flat = true;
        }
        if (nf == 0 || gradient_cosine <= options.gradient_tolerance) {
            // A zero column leaves its parameter out of the gradient test: where the residual
            // does not vanish that is a plateau of the model (a volatility floor, a parameter
            // without effect at a bound of another), not evidence of a minimum.
            res.status = flat && nf > 0 ? LevenbergMarquardtStatus::Flat
                                        : LevenbergMarquardtStatus::Converged;
            break;
        }
        ++res.iterations;

        Square M = ne.A;
        std::array<double, LM_MAX_PARAMETERS> b{}, hf{};
        for (int a = 0; a < nf; ++a) {
            M[idx[a]][idx[a]] += mu * (D[idx[a]] > 0 ? D[idx[a]] : 1.0);
            b[a] = -ne.g[idx[a]];
        }
        bool accepted = false;
        if (cholesky_solve(M, idx, nf, b.data(), hf.data())) {
            // A step that would carry an interior parameter across its bound is shortened to
            // LM_STEP_BACK of the way to that bound, the whole step with it: projecting only the
            // offending component while the others take their full step lands the fit on the
            // bound with the others tuned to a point it never reached, a false minimum on the
            // face of the box (a SABR fit started at rho = 0 otherwise ends at |rho| = 0.9999
            // for several smiles in a hundred). A parameter already on a bound and pushed
            // outwards is projected. A parameter left within LM_BOUND_SNAP of its bound is put
            // on it, so that a minimum on the bound is reached in a finite number of steps.
            double t_max = 1.0;
            for (int a = 0; a < nf; ++a) {
                const int j = idx[a];
                if (hf[a] > 0 && x[j] < hi[j]) t_max = std::min(t_max, (hi[j] - x[j]) / hf[a]);
                if (hf[a] < 0 && x[j] > lo[j]) t_max = std::min(t_max, (lo[j] - x[j]) / hf[a]);
            }
            const double t = t_max < 1.0 ? LM_STEP_BACK * t_max : 1.0;
            xt = x;
            for (int a = 0; a < nf; ++a) {
                const int j = idx[a];
                double v = std::clamp(x[j] + t * hf[a], lo[j], hi[j]);
                if (std::isfinite(lo[j]) && v - lo[j] <= LM_BOUND_SNAP * (size[j] + std::fabs(lo[j])))
                    v = lo[j];
                if (std::isfinite(hi[j]) && hi[j] - v <= LM_BOUND_SNAP * (size[j] + std::fabs(hi[j])))
                    v = hi[j];
                xt[j] = v;
            }
            // The step taken and the decrease the linear model predicts for it. The step test
            // is per parameter, each against its own size: against the norm of the whole vector
            // a parameter of order 1 would declare converged one of order 1e-12 still moving by
            // its own size.
            std::array<double, LM_MAX_PARAMETERS> h{};
            bool small_step = true;
            for (int j = 0; j < n; ++j) {
                h[j] = xt[j] - x[j];
                small_step = small_step && std::fabs(h[j]) <= options.step_tolerance *
                                                                  (std::fabs(x[j]) + options.step_tolerance);
            }
            if (small_step &&
                (gradient_cosine <= LM_STEP_STOP_COSINE || ne.cost <= options.rounding_cost)) {
                res.status = flat ? LevenbergMarquardtStatus::Flat : LevenbergMarquardtStatus::Converged;
                break;
            }
            double predicted = 0.0;
            for (int a = 0; a < n; ++a) {
                double Ah = 0.0;
                for (int c = 0; c < n; ++c) Ah += ne.A[a][c] * h[c];
                predicted -= h[a] * ne.g[a] + 0.5 * h[a] * Ah;
            }
            ++res.evaluations;
            if (predicted > 0 && f(xt.data(), rt.data(), Jt.data()) && all_finite(rt) &&
                all_finite(Jt)) {
                const NormalEquations trial = normal_equations(rt, Jt, m, n);
                const double gain = (ne.cost - trial.cost) / predicted;
                if (gain > 0 && finite_equations(trial, n)) {
                    accepted = true;
                    x.swap(xt);
                    r.swap(rt);
                    J.swap(Jt);
                    ne = trial;
                    for (int j = 0; j < n; ++j) D[j] = std::max(D[j], ne.A[j][j]);
                    const double t = 2 * gain - 1;
                    mu *= std::max(LM_DAMPING_DECREASE_FLOOR, 1 - t * t * t);
                    nu = 2.0;
                }
            }
        }
        if (!accepted) {
            mu *= nu;
            nu *= 2;
            if (!(mu < LM_DAMPING_LIMIT) || !(nu < LM_DAMPING_LIMIT)) {
                res.status = LevenbergMarquardtStatus::NoProgress;
                break;
            }
        }
    }
    res.x = x;
    res.cost = ne.cost;
    return res;
}

}  // namespace cpp_core::detail

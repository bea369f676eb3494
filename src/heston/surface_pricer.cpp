// Heston prices and gradients of a quote surface (see include/heston/detail/surface_pricer.h).
#include "heston/detail/surface_pricer.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "heston/detail/fourier_rule.h"

namespace cpp_core::detail {

HestonSurfacePricer::HestonSurfacePricer(double S, double r, const std::vector<double>& K,
                                         const std::vector<double>& T)
    : S_(S), r_(r), K_(K) {
    std::map<double, std::size_t> index;  // maturities in increasing order
    for (std::size_t i = 0; i < T.size(); ++i) {
        auto it = index.find(T[i]);
        if (it == index.end()) {
            it = index.emplace(T[i], slices_.size()).first;
            // As heston_call_prices does: the default range, widened by strikes beyond it.
            slices_.push_back({T[i], heston_default_max_log_moneyness(T[i], r), {}});
        }
        Slice& s = slices_[it->second];
        s.quotes.push_back(i);
        s.max_abs_k = std::max(s.max_abs_k, std::fabs(std::log(S / K[i]) + r * T[i]));
    }
}

bool HestonSurfacePricer::price(const HestonParameters& p, double* price, double* gradient,
                                const StopToken& stop) const {
    std::vector<CfWithGradient> cf;
    for (const Slice& s : slices_) {
        if (stop.stop_requested()) return false;
        const HestonFourierRule rule = heston_fourier_rule(s.T, p, s.max_abs_k);
        // A rule cut off at its node limit no longer meets the pricer's accuracy, and the
        // surface would cost seconds per evaluation: such a point is outside the domain.
        if (!rule.finite || rule.u.size() >= static_cast<std::size_t>(HESTON_MAX_NODES) - 1)
            return false;
        const std::size_t n = rule.u.size();
        if (gradient) {
            cf.resize(n);
            for (std::size_t j = 0; j < n; ++j)
                cf[j] = heston_log_return_cf_gradient(complex(rule.u[j], -0.5), s.T, p);
        }
        for (std::size_t q : s.quotes) {
            const double K = K_[q];
            if (!gradient) {
                price[q] = heston_price_on_rule(rule, S_, K, s.T, r_);
                continue;
            }
            // One pass over the nodes, one cosine and sine per node, for the sum of the price
            // (as heston_price_on_rule forms it) and the rule applied to the five derivatives
            // (heston_fourier_sum five times over).
            const double k = std::log(S_ / K) + r_ * s.T;
            double price_sum = 0.0;
            double sum[HESTON_PARAMETERS] = {0, 0, 0, 0, 0};
            for (std::size_t j = 0; j < n; ++j) {
                const double phase = rule.u[j] * k;
                const double c = std::cos(phase), sn = std::sin(phase);
                const complex v = rule.heston_cf[j] - rule.control_cf[j];
                price_sum += rule.weight[j] * (v.real() * c - v.imag() * sn);
                const double wc = rule.weight[j] * c;
                const double ws = rule.weight[j] * sn;
                for (int g = 0; g < HESTON_PARAMETERS; ++g)
                    sum[g] += wc * cf[j].gradient[g].real() - ws * cf[j].gradient[g].imag();
            }
            price[q] = heston_price_from_sum(rule, S_, K, s.T, r_, k, price_sum);
            const double factor = heston_lewis_factor(S_, K, s.T, r_);
            for (int g = 0; g < HESTON_PARAMETERS; ++g)
                gradient[HESTON_PARAMETERS * q + g] = -factor * sum[g];
        }
    }
    return true;
}

}  // namespace cpp_core::detail

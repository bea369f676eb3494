// Heston prices and gradients of a quote surface (see include/heston/detail/surface_pricer.h).
#include "heston/detail/surface_pricer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "heston/detail/fourier_rule.h"

namespace cpp_core::detail {

namespace {

std::vector<HestonSurfacePricer::Quote> calls_without_dividend(double r, const std::vector<double>& K,
                                                               const std::vector<double>& T) {
    std::vector<HestonSurfacePricer::Quote> quotes(K.size());
    for (std::size_t i = 0; i < K.size(); ++i) quotes[i] = {K[i], T[i], r, 0.0, HestonPayoff::Call};
    return quotes;
}

}  // namespace

HestonSurfacePricer::HestonSurfacePricer(double S, double r, const std::vector<double>& K,
                                         const std::vector<double>& T)
    : HestonSurfacePricer(S, calls_without_dividend(r, K, T)) {}

HestonSurfacePricer::HestonSurfacePricer(double S, const std::vector<Quote>& quotes) {
    // Slices by (T, r, q) in increasing order; the rule depends on T only, but sharing the
    // spot and rate keeps each price the very number of heston_prices.
    std::map<std::tuple<double, double, double>, std::size_t> index;
    K_.reserve(quotes.size());
    payoff_.reserve(quotes.size());
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Quote& quote = quotes[i];
        K_.push_back(quote.K);
        payoff_.push_back(quote.payoff);
        auto it = index.find({quote.T, quote.r, quote.q});
        if (it == index.end()) {
            it = index.emplace(std::make_tuple(quote.T, quote.r, quote.q), slices_.size()).first;
            // As heston_prices does: the default range, widened by strikes beyond it.
            const double spot = quote.q == 0.0 ? S : S * std::exp(-quote.q * quote.T);
            slices_.push_back({quote.T, quote.r, spot,
                               heston_default_max_log_moneyness(quote.T, quote.r - quote.q), {}});
        }
        Slice& s = slices_[it->second];
        s.quotes.push_back(i);
        s.max_abs_k = std::max(s.max_abs_k, std::fabs(std::log(s.spot / quote.K) + quote.r * quote.T));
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
            const bool put = payoff_[q] == HestonPayoff::Put;
            const double S = s.spot, r = s.r;
            if (!gradient && !put) {
                price[q] = heston_price_on_rule(rule, S, K, s.T, r);
                continue;
            }
            // One pass over the nodes, one cosine and sine per node, for the sum of the price
            // (as heston_price_on_rule forms it) and the rule applied to the five derivatives
            // (heston_fourier_sum five times over).
            const double k = std::log(S / K) + r * s.T;
            double price_sum = 0.0;
            double sum[HESTON_PARAMETERS] = {0, 0, 0, 0, 0};
            for (std::size_t j = 0; j < n; ++j) {
                const double phase = rule.u[j] * k;
                const double c = std::cos(phase), sn = std::sin(phase);
                const complex v = rule.heston_cf[j] - rule.control_cf[j];
                price_sum += rule.weight[j] * (v.real() * c - v.imag() * sn);
                if (!gradient) continue;
                const double wc = rule.weight[j] * c;
                const double ws = rule.weight[j] * sn;
                for (int g = 0; g < HESTON_PARAMETERS; ++g)
                    sum[g] += wc * cf[j].gradient[g].real() - ws * cf[j].gradient[g].imag();
            }
            price[q] = put ? heston_put_price_from_sum(rule, S, K, s.T, r, k, price_sum)
                           : heston_price_from_sum(rule, S, K, s.T, r, k, price_sum);
            if (!gradient) continue;
            const double factor = heston_lewis_factor(S, K, s.T, r);
            for (int g = 0; g < HESTON_PARAMETERS; ++g)
                gradient[HESTON_PARAMETERS * q + g] = -factor * sum[g];
        }
    }
    return true;
}

}  // namespace cpp_core::detail

// Cost of one implied-volatility inversion in each of the four branches of "Let's be rational",
// as a multiple of one evaluation of the normalised Black function at the same points.
//
// Jäckel (2015/2017) budgets an inversion at about two Black evaluations (one per Householder
// step) plus the initial guess, which needs no Black evaluation at all: the branch points come
// from rational approximations in s_mid = sqrt(-2x). This harness measures that multiple.
//
//   iv_branches [--repeats R] [--rounds N] [--detail]
//
// For several log-moneyness values x the total volatilities s are placed clearly inside each
// branch, using the tangent construction at the inflexion point s_mid:
//   branch 1: s = 0.3 s_low and 0.6 s_low          (p well below p_low)
//   branch 2: s between s_low and s_mid, at 30% and 70%
//   branch 3: s between s_mid and s_high, at 30% and 70%
//   branch 4: s = s_high + 0.25 (s_high - s_mid) and s_high + 0.75 (s_high - s_mid)
// Every point is checked against b(x, s_low), b(x, s_mid) and b(x, s_high), and the inversion
// must return s to 1e-12 relative, so a timing is never taken on a wrong or degenerate case.
//
// Timing: plain std::chrono over passes through each branch's point set, N rounds per pass. The
// kinds of calls are timed in alternation, R passes each, and the median pass is reported, in
// two ways: latency (each call waits for the previous result, as the evaluations inside the
// Householder iteration do) and throughput (independent calls that the processor may overlap).
// The batch form, ImpliedBlackVolatilities over the same points as a chain of market quotes,
// is timed per quote (throughput by construction). The output is a Markdown table.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "black/implied_volatility_batch.h"
#include "erf_cody.h"
#include "lets_be_rational.h"

namespace {

struct Point {
    double x, s, p;
};

constexpr double SQRT_HALF_PI = 1.2533141373155003;
const double XS[] = {-0.02, -0.2, -1.0, -4.0, -16.0, -64.0};

// s_low, s_mid and s_high of the tangent construction (the branch points of the inversion).
void tangent_points(double x, double& s_low, double& s_mid, double& s_high) {
    const double w = std::sqrt(-x);
    s_mid = std::sqrt(2.0) * w;
    const double e_mid = 1.0 - cpp_core::erfcx_cody(w);
    s_low = s_mid - e_mid * SQRT_HALF_PI;
    s_high = (2.0 - e_mid) * SQRT_HALF_PI + s_mid;
}

std::vector<Point> branch_points(int branch, const double* xs, std::size_t nx) {
    std::vector<Point> pts;
    for (std::size_t i = 0; i < nx; ++i) {
        const double x = xs[i];
        double s_low, s_mid, s_high;
        tangent_points(x, s_low, s_mid, s_high);
        const double b_low = cpp_core::normalised_black(x, s_low);
        const double b_mid = cpp_core::normalised_black(x, s_mid);
        const double b_high = cpp_core::normalised_black(x, s_high);
        for (double f : {0.3, 0.6, 0.7}) {
            double s = 0;
            if (branch == 1 && f != 0.7) s = f * s_low;
            if (branch == 2 && f != 0.6) s = s_low + f * (s_mid - s_low);
            if (branch == 3 && f != 0.6) s = s_mid + f * (s_high - s_mid);
            if (branch == 4 && f != 0.6) s = s_high + (f == 0.3 ? 0.25 : 0.75) * (s_high - s_mid);
            if (s == 0) continue;
            const double p = cpp_core::normalised_black(x, s);
            const bool inside = (branch == 1 && p < 0.999 * b_low) ||
                                (branch == 2 && p > 1.001 * b_low && p < 0.999 * b_mid) ||
                                (branch == 3 && p > 1.001 * b_mid && p < 0.999 * b_high) ||
                                (branch == 4 && p > b_high && p < std::exp(0.5 * x));
            const double back = cpp_core::lets_be_rational(p, x, cpp_core::HOUSEHOLDER_ITERATIONS);
            if (!inside || !(p > 0) || !(std::fabs(back - s) <= 1e-12 * s)) {
                std::fprintf(stderr, "point x=%g s=%g (p=%g) is not a clean branch-%d case\n", x, s,
                             p, branch);
                std::exit(1);
            }
            pts.push_back({x, s, p});
        }
    }
    return pts;
}

volatile double g_sink;

// Throughput: independent calls, which the processor may overlap.
template <class F>
double throughput_ns(const std::vector<Point>& pts, int rounds, F f) {
    double acc = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const Point& pt : pts) acc += f(pt, 0.0);
    const auto stop = std::chrono::steady_clock::now();
    g_sink = acc;
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           (static_cast<double>(rounds) * static_cast<double>(pts.size()));
}

// Latency: each call's argument depends on the previous result through an added 0 * previous,
// so the calls run one after another, as the evaluations inside a Householder iteration do.
template <class F>
double latency_ns(const std::vector<Point>& pts, int rounds, F f) {
    double prev = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const Point& pt : pts) prev = f(pt, 0.0 * prev);
    const auto stop = std::chrono::steady_clock::now();
    g_sink = prev;
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           (static_cast<double>(rounds) * static_cast<double>(pts.size()));
}

struct Timing {
    double iv_latency, black_latency, iv_throughput, black_throughput, batch;
};

// The batch form (ImpliedBlackVolatilities) per quote, the points as market quotes F = 1,
// K = e^{-x}, T = 1 (out-of-the-money calls), repeated to fill a chain of `rounds` passes.
double batch_ns(const std::vector<Point>& pts, int rounds) {
    std::vector<double> price, F, K, T, theta;
    for (int r = 0; r < rounds; ++r) {
        for (const Point& pt : pts) {
            F.push_back(1.0);
            K.push_back(std::exp(-pt.x));
            T.push_back(1.0);
            theta.push_back(1.0);
            price.push_back(pt.p * std::sqrt(K.back()));
        }
    }
    std::vector<double> out(price.size());
    const auto start = std::chrono::steady_clock::now();
    cpp_core::ImpliedBlackVolatilities({price.data(), F.data(), K.data(), T.data(), theta.data(),
                                        price.size()}, out.data());
    const auto stop = std::chrono::steady_clock::now();
    g_sink = out[0];
    return std::chrono::duration<double, std::nano>(stop - start).count() /
           static_cast<double>(price.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

Timing measure(const std::vector<Point>& pts, int repeats, int rounds) {
    auto iv = [](const Point& pt, double zero) {
        return cpp_core::lets_be_rational(pt.p + zero, pt.x, cpp_core::HOUSEHOLDER_ITERATIONS);
    };
    auto black = [](const Point& pt, double zero) { return cpp_core::normalised_black(pt.x, pt.s + zero); };
    // The chain itself (one multiplication and one addition) without any call, subtracted from
    // both latencies.
    auto chain = [](const Point& pt, double zero) { return pt.s + zero; };
    std::vector<double> chain_ns, iv_lat, black_lat, iv_thr, black_thr, batch;
    for (int r = 0; r < repeats; ++r) {
        chain_ns.push_back(latency_ns(pts, rounds, chain));
        iv_lat.push_back(latency_ns(pts, rounds, iv));
        black_lat.push_back(latency_ns(pts, rounds, black));
        iv_thr.push_back(throughput_ns(pts, rounds, iv));
        black_thr.push_back(throughput_ns(pts, rounds, black));
        batch.push_back(batch_ns(pts, rounds));
    }
    const double chain_median = median(chain_ns);
    return {median(iv_lat) - chain_median, median(black_lat) - chain_median, median(iv_thr),
            median(black_thr), median(batch)};
}

void print_row(const char* label, std::size_t points, const Timing& t) {
    std::printf("| %s | %zu | %.1f ns | %.1f ns | %.2fx | %.1f ns | %.1f ns | %.2fx | %.1f ns | %.2fx |\n",
                label, points, t.iv_latency, t.black_latency, t.iv_latency / t.black_latency,
                t.iv_throughput, t.black_throughput, t.iv_throughput / t.black_throughput, t.batch,
                t.batch / t.black_throughput);
}

const char* HEADER =
    "| branch | points | inversion, latency | normalised_black, latency | multiple | inversion, "
    "throughput | normalised_black, throughput | multiple | batch, per quote | multiple |\n"
    "|---|---|---|---|---|---|---|---|---|---|\n";

const char* BRANCH_NAMES[] = {"", "1 (lower wing, p < p_low)", "2 (p_low <= p < p_mid)",
                              "3 (p_mid <= p <= p_high)", "4 (upper wing, p > p_high)"};

}  // namespace

int main(int argc, char** argv) {
    int repeats = 21;
    int rounds = 1000;
    bool detail = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc) {
            repeats = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--detail")) {
            detail = true;
        } else {
            std::fprintf(stderr, "usage: %s [--repeats R] [--rounds N] [--detail]\n", argv[0]);
            return 2;
        }
    }
    repeats = std::max(repeats, 1);
    rounds = std::max(rounds, 1);
    const std::size_t nx = sizeof XS / sizeof XS[0];

    std::printf("%s", HEADER);
    std::vector<Point> all;
    for (int branch = 1; branch <= 4; ++branch) {
        const std::vector<Point> pts = branch_points(branch, XS, nx);
        all.insert(all.end(), pts.begin(), pts.end());
        print_row(BRANCH_NAMES[branch], pts.size(), measure(pts, repeats, rounds));
    }
    print_row("all four", all.size(), measure(all, repeats, rounds / 4 + 1));

    if (detail) {
        std::printf("\nPer log-moneyness x:\n\n%s", HEADER);
        char label[64];
        for (int branch = 1; branch <= 4; ++branch) {
            for (std::size_t i = 0; i < nx; ++i) {
                const std::vector<Point> pts = branch_points(branch, XS + i, 1);
                std::snprintf(label, sizeof label, "%d, x = %g", branch, XS[i]);
                print_row(label, pts.size(), measure(pts, repeats, rounds));
            }
        }
    }
    return 0;
}

"""Black and Bachelier Greeks over a book of options against a loop over QuantLib's
``BlackCalculator`` and ``BachelierCalculator``, the way a QuantLib user gets all of them.

    python bench/bench_greeks.py [--quick]

Same work both sides: for every option the premium and the eleven Greeks (delta and gamma in
spot and forward, vega, theta, rho, dividend rho, vanna, volga), from spot, forward, strike,
volatility, time and discount factor. Ours is one call of ``black_greeks_array`` (resp.
``bachelier_greeks_array``) over the whole book; QuantLib's is a Python loop that builds one
calculator per option and calls its eleven methods. Times are per option. The accuracy column
is the largest difference between the two, relative to the value or to 1e-3 of the book's
largest value of that Greek (QuantLib loses about 1e-12 relative on out-of-the-money values of
1e-4 F, which it forms as differences of terms of order F). QuantLib's volga is per unit of
sigma sqrt(T) and its Bachelier vanna undiscounted: both are converted before comparing.
Importable: ``rows(cc, quick, row, median_seconds)`` gives bench/run.py its table rows.
"""
from __future__ import annotations

import argparse
import math

import numpy as np
import QuantLib as ql

from timing import median_seconds as _median_seconds
from timing import one_blas_thread

NAMES = ("price", "delta", "delta_forward", "gamma", "gamma_forward", "vega", "theta", "rho",
         "dividend_rho", "vanna", "volga")


def book(n, normal, seed=11):
    rng = np.random.default_rng(seed)
    T = rng.uniform(0.02, 3.0, n)
    r, q = rng.uniform(0.0, 0.05, n), rng.uniform(0.0, 0.03, n)
    S = rng.uniform(50.0, 150.0, n)
    F, D = S * np.exp((r - q) * T), np.exp(-r * T)
    sigma = rng.uniform(5.0, 40.0, n) if normal else rng.uniform(0.1, 0.6, n)
    z = rng.uniform(-2.0, 2.0, n) * sigma * np.sqrt(T)
    K = F - z if normal else F * np.exp(-z)
    theta = rng.choice([1.0, -1.0], n)
    return S, F, K, sigma, T, D, theta


def quantlib_loop(normal, S, F, K, sigma, T, D, theta):
    calculator = ql.BachelierCalculator if normal else ql.BlackCalculator
    call, put = ql.Option.Call, ql.Option.Put
    out = np.empty((len(S), len(NAMES)))
    for i in range(len(S)):
        s, t = S[i], T[i]
        sqrt_t = math.sqrt(t)
        c = calculator(ql.PlainVanillaPayoff(call if theta[i] > 0 else put, K[i]), F[i],
                       sigma[i] * sqrt_t, D[i])
        vanna = c.vanna(t) * D[i] * F[i] / s if normal else c.vanna(s, t)
        out[i] = (c.value(), c.delta(s), c.deltaForward(), c.gamma(s), c.gammaForward(),
                  c.vega(t), c.theta(s, t), c.rho(t), c.dividendRho(t), vanna,
                  c.volga(t) * sqrt_t)
    return out


def rows(cc, quick, row, median_seconds):
    n = 2_000 if quick else 20_000
    repeats = 3 if quick else 5
    result = []
    for normal in (False, True):
        args = book(n, normal)
        fn = cc.bachelier_greeks_array if normal else cc.black_greeks_array
        ours = median_seconds(lambda: fn(*args), repeats) / n
        theirs = median_seconds(lambda: quantlib_loop(normal, *args), repeats) / n
        mine = fn(*args)
        ref = quantlib_loop(normal, *args)
        # QuantLib's Bachelier theta with a carry is not the premium's derivative: left out.
        compared = [k for k, name in enumerate(NAMES) if not (normal and name == "theta")]
        worst = 0.0
        for k in compared:
            values = ref[:, k]
            floor = 1e-3 * np.abs(values).max()
            diff = np.abs(mine[NAMES[k]] - values) / np.maximum(np.abs(values), floor)
            worst = max(worst, float(diff.max()))
        model = "bachelier" if normal else "black"
        peer = "QuantLib BachelierCalculator loop" if normal else "QuantLib BlackCalculator loop"
        result.append(row(f"{model}_greeks_array", peer, f"{n:,} options, premium + 11 Greeks",
                          ours, theirs, None,
                          f"max rel. difference {worst:.1e}" + (" (theta aside)" if normal
                                                                else "")))
    return result


def main():
    one_blas_thread()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    import _cpp_core

    def row(function, peer, case, ours, theirs, target=None, accuracy=""):
        return f"| {function} | {peer} | {case} | {ours * 1e9:.0f} ns | {theirs * 1e9:.0f} ns " \
               f"| {theirs / ours:.0f}x | {accuracy} |"

    print("| function | peer | case | ours | peer | peer / ours | accuracy |")
    print("|---|---|---|---|---|---|---|")
    for line in rows(_cpp_core, args.quick, row, _median_seconds):
        print(line)


if __name__ == "__main__":
    main()

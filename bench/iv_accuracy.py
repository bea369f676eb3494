"""Worst error of implied_volatility and implied_normal_volatility over random quotes, in units
of the attainable accuracy eps max(1, P/(s dP/ds)) (s = sigma sqrt(T), P the double price),
against the exact volatility of the double price from mpmath at 60 digits (F, K and T exact,
the exact intrinsic value taken off an in-the-money price). The quotes are drawn as a chain has
them: Black with |ln F/K| up to 3 and total volatilities from 0.01 to 3, F from 1e-3 to 1e3;
Bachelier with F, K from -0.02 to 0.05 and |F - K| up to 8 s. Every quote strictly between the
exact intrinsic value and the maximum is inverted; a sentinel there counts as a failure.

    python bench/iv_accuracy.py [--quotes N] [--seed S]
"""
from __future__ import annotations

import argparse
import math
import sys

import mpmath as mp
import numpy as np

import _cpp_core

mp.mp.dps = 60
EPS = sys.float_info.epsilon


def black_mp(F, K, sigma, T, theta):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    w = -1 if theta < 0 else 1
    return w * (F * mp.ncdf(w * d1) - K * mp.ncdf(w * (d1 - s)))


def bachelier_mp(F, K, sigma, T, theta):
    F, K, sigma, T = map(mp.mpf, (F, K, sigma, T))
    s = sigma * mp.sqrt(T)
    d = (F - K) / s
    w = -1 if theta < 0 else 1
    return w * (F - K) * mp.ncdf(w * d) + s * mp.npdf(d)


def exact_vol(model, price, F, K, T, theta, guess):
    w = 1 if theta >= 0 else -1
    intrinsic = max(w * (mp.mpf(F) - mp.mpf(K)), 0)
    ln_otm = mp.log(mp.mpf(price) - intrinsic)
    otm = -w if intrinsic > 0 else w
    f = lambda v: mp.log(model(F, K, v, T, otm)) - ln_otm  # noqa: E731
    return mp.findroot(f, (mp.mpf(guess), mp.mpf(guess) * (1 + mp.mpf("1e-6"))),
                       tol=mp.mpf(10) ** -70, verify=False)


def black_quote(rng):
    F = float(10 ** rng.uniform(-3, 3))
    K = F * math.exp(rng.uniform(-3, 3))
    T = float(10 ** rng.uniform(-2.5, 1))
    s = float(10 ** rng.uniform(-2, math.log10(3)))
    return F, K, T, float(rng.choice([-1.0, 1.0])), s / math.sqrt(T)


def normal_quote(rng):
    F = float(rng.uniform(-0.02, 0.05))
    T = float(10 ** rng.uniform(-2.5, 1))
    s = float(10 ** rng.uniform(-4, -1))
    K = F + s * float(rng.uniform(-8, 8))
    return F, K, T, float(rng.choice([-1.0, 1.0])), s / math.sqrt(T)


def measure(model, solve, draw, n, rng):
    ratios, failures = [], 0
    for _ in range(n):
        F, K, T, theta, sigma = draw(rng)
        price = float(model(F, K, sigma, T, theta))
        intrinsic = max((mp.mpf(F) - mp.mpf(K)) * (1 if theta > 0 else -1), 0)
        top = (F if theta > 0 else K) if model is black_mp else math.inf
        if not intrinsic < price < top:
            continue
        v = solve(price, F, K, T, theta)
        if not 0 < v < sys.float_info.max:
            failures += 1
            continue
        exact = exact_vol(model, price, F, K, T, theta, v)
        s = mp.mpf(exact) * mp.sqrt(T)
        if model is black_mp:
            vega = mp.mpf(F) * mp.npdf(mp.log(mp.mpf(F) / K) / s + s / 2) * mp.sqrt(T)
            dPds = vega / mp.sqrt(T)
        else:
            dPds = mp.npdf((mp.mpf(F) - K) / s)
        precision = max(math.ulp(price) / price, EPS)
        attainable = precision * max(1.0, float(mp.mpf(price) / (s * dPds)))
        ratios.append(abs(v - float(exact)) / float(exact) / attainable)
    return np.array(ratios), failures


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quotes", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=None, help="random when left out")
    args = parser.parse_args(argv)
    rng = np.random.default_rng(args.seed)
    for name, model, solve, draw in (
            ("implied_volatility", black_mp, _cpp_core.implied_volatility, black_quote),
            ("implied_normal_volatility", bachelier_mp, _cpp_core.implied_normal_volatility,
             normal_quote)):
        ratios, failures = measure(model, solve, draw, args.quotes, rng)
        print(f"{name}: {ratios.size} quotes inverted, {failures} sentinels above the intrinsic "
              f"value; worst {ratios.max():.2f}, 99th percentile {np.percentile(ratios, 99):.2f}, "
              f"share above 2.4: {np.mean(ratios > 2.4):.2%} (x attainable)")


if __name__ == "__main__":
    main()

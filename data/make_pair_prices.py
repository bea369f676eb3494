"""Generates pair_prices.csv: about four years of synthetic daily closes of two stocks A and B
that form a cointegrated pair, and of the market index that drives both.

    index_t  geometric random walk (drift 6 %/yr, volatility 16 %/yr)
    B_t      geometric random walk with market beta 0.6 and idiosyncratic volatility 35 %/yr
    A_t      = 12 + h_t * B_t + 0.15 * index_t + s_t

The hedge ratio h_t drifts slowly from 0.80 to 1.05 and s_t is a mean-reverting
Ornstein-Uhlenbeck spread (half-life about 10 days), so A is I(1) like B and the index while
A - h B - 0.15 index - 12 is stationary. Seeded: rerunning reproduces the file bit for bit.

    python data/make_pair_prices.py            # writes data/pair_prices.csv
"""
import datetime
import pathlib

import numpy as np

SEED = 20240517
DAYS = 1000
OUT = pathlib.Path(__file__).resolve().parent / "pair_prices.csv"


def business_days(start, count):
    days, d = [], start
    while len(days) < count:
        if d.weekday() < 5:
            days.append(d)
        d += datetime.timedelta(days=1)
    return days


def main():
    rng = np.random.default_rng(SEED)
    dt = 1 / 252
    market = 0.06 * dt + 0.16 * np.sqrt(dt) * rng.standard_normal(DAYS)
    index = 4000 * np.exp(np.cumsum(market))
    b_ret = 0.6 * market + 0.35 * np.sqrt(dt) * rng.standard_normal(DAYS)
    stock_b = 50 * np.exp(np.cumsum(b_ret))
    hedge = 0.80 + 0.25 * np.linspace(0.0, 1.0, DAYS) ** 1.5
    spread = np.zeros(DAYS)
    phi = 0.5 ** (1 / 10)  # half-life of 10 days
    for t in range(1, DAYS):
        spread[t] = phi * spread[t - 1] + 0.4 * rng.standard_normal()
    stock_a = 12 + hedge * stock_b + 0.15 * index + spread
    dates = business_days(datetime.date(2021, 1, 4), DAYS)
    with OUT.open("w") as f:
        f.write("date,A,B,Index,true_hedge_ratio\n")
        for row in zip(dates, stock_a, stock_b, index, hedge):
            f.write(f"{row[0].isoformat()},{row[1]:.4f},{row[2]:.4f},{row[3]:.2f},{row[4]:.6f}\n")
    print(f"wrote {OUT.name}: {DAYS} days")


if __name__ == "__main__":
    main()

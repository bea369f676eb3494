"""Generates universe_prices.csv: three years of synthetic daily closes of 16 stocks in four
sectors and of the market index, for the pair screen of the demo.

    index_t      geometric random walk (drift 6 %/yr, volatility 16 %/yr)
    sector s     a random walk of its own in the log prices (volatility 12 %/yr)
    stock i      market beta in [0.7, 1.3], its sector, and an idiosyncratic walk (25 %/yr)

In every sector one stock is a partner of another: its price is a hedge ratio (0.6 to 1.6)
times the partner's price plus a constant and a mean-reverting Ornstein-Uhlenbeck spread
(half-life 3 to 10 days), so exactly four ordered pairs and their reverses are cointegrated
(columns "pairs" of the header comment below list them). Seeded: rerunning reproduces the file
bit for bit.

    python data/make_universe.py            # writes data/universe_prices.csv
"""
import datetime
import pathlib

import numpy as np

from make_pair_prices import business_days

SEED = 20261217
DAYS = 750
SECTORS = ("tech", "bank", "energy", "retail")
PER_SECTOR = 4
OUT = pathlib.Path(__file__).resolve().parent / "universe_prices.csv"


def main():
    rng = np.random.default_rng(SEED)
    dt = 1 / 252
    market = np.cumsum(0.06 * dt + 0.16 * np.sqrt(dt) * rng.standard_normal(DAYS))
    index = 4000 * np.exp(market)
    names, prices, partners = [], [], []
    for s, sector in enumerate(SECTORS):
        factor = np.cumsum(0.12 * np.sqrt(dt) * rng.standard_normal(DAYS))
        block = []
        for i in range(PER_SECTOR):
            beta = rng.uniform(0.7, 1.3)
            idio = np.cumsum(0.25 * np.sqrt(dt) * rng.standard_normal(DAYS))
            block.append(rng.uniform(20, 200) * np.exp(beta * market + factor + idio))
        # The last stock of the sector follows the first: hedge * partner + constant + OU spread.
        hedge = rng.uniform(0.6, 1.6)
        phi = 0.5 ** (1 / rng.uniform(3, 10))
        spread = np.zeros(DAYS)
        scale = 0.004 * block[0].mean()
        for t in range(1, DAYS):
            spread[t] = phi * spread[t - 1] + scale * rng.standard_normal()
        block[-1] = 5.0 + hedge * block[0] + spread
        names += [f"{sector.upper()[:3]}{i + 1}" for i in range(PER_SECTOR)]
        partners.append((names[-1], names[-PER_SECTOR], hedge))
        prices += block
    dates = business_days(datetime.date(2023, 1, 2), DAYS)
    with OUT.open("w") as f:
        f.write("# cointegrated: " + "; ".join(f"{a} = 5 + {h:.3f} {b} + spread"
                                             for a, b, h in partners) + "\n")
        f.write("date," + ",".join(names) + ",Index\n")
        for t, day in enumerate(dates):
            f.write(day.isoformat() + "," + ",".join(f"{p[t]:.4f}" for p in prices)
                    + f",{index[t]:.2f}\n")
    print(f"wrote {OUT.name}: {DAYS} days, {len(names)} stocks")


if __name__ == "__main__":
    main()

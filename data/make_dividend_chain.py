#!/usr/bin/env python3
"""Write data/dividend_chain.csv: a small dividend-paying index option chain for the demo.

Spot 100, a continuous dividend yield of 1.5% and a rising zero curve (one rate per expiry);
calls and puts at strikes 70 ... 130 on five expiries. Each premium (discounted, as quoted) is the
Heston price at the parameters below, rounded to cents like a market quote; quotes that round to
less than one cent are left out (no bid). Deterministic; needs the cpp_core package.
"""
import csv
import os

import numpy as np

import cpp_core

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "dividend_chain.csv")

SPOT, DIVIDEND_YIELD = 100.0, 0.015
# expiry (years) -> continuously compounded zero rate
RATES = {0.1: 0.030, 0.25: 0.032, 0.5: 0.034, 1.0: 0.036, 2.0: 0.038}
STRIKES = np.arange(70.0, 131.0, 5.0)
HESTON = {"V0": 0.035, "kappa": 2.2, "theta": 0.045, "sigma": 0.65, "rho": -0.72}


def main():
    rows = []
    for T, r in RATES.items():
        for flag in ("call", "put"):
            premium = cpp_core.heston_price(SPOT, STRIKES, T, r, **HESTON, q=DIVIDEND_YIELD,
                                            flag=flag)
            for K, p in zip(STRIKES, np.round(premium, 2)):
                if p >= 0.01:
                    rows.append((T, r, DIVIDEND_YIELD, K, flag[0].upper(), p))
    with open(OUTPUT, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["expiry", "rate", "dividend_yield", "strike", "type", "premium"])
        for T, r, q, K, kind, p in rows:
            writer.writerow([f"{T:g}", f"{r:g}", f"{q:g}", f"{K:g}", kind, f"{p:.2f}"])
    print(f"wrote {len(rows)} quotes to {OUTPUT}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Write data/option_chain.csv: a small synthetic equity-index option chain for the demo.

Forwards F(T) = 100 exp(0.03 T) for four expiries; calls and puts at strikes 70 ... 130. Each
quote is the undiscounted Black price under a skewed smile,

    sigma(K, T) = a(T) + b(T) m + c(T) m^2,   m = ln(K / F) / sqrt(T),

rounded to cents like a market quote. Quotes that round to less than one cent are left out
(no bid). Deterministic; needs only the standard library.
"""
import csv
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "option_chain.csv")

SPOT, CARRY = 100.0, 0.03
EXPIRIES = [0.25, 0.5, 1.0, 2.0]
STRIKES = range(70, 135, 5)


def smile(K, F, T):
    m = math.log(K / F) / math.sqrt(T)
    atm = 0.17 + 0.03 * math.exp(-T)  # inverted term structure of the at-the-money level
    return atm - 0.05 * m + 0.03 * m * m


def norm_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def black(F, K, sigma, T, call):
    s = sigma * math.sqrt(T)
    d1 = math.log(F / K) / s + 0.5 * s
    d2 = d1 - s
    if call:
        return F * norm_cdf(d1) - K * norm_cdf(d2)
    return K * norm_cdf(-d2) - F * norm_cdf(-d1)


def main():
    rows = []
    for T in EXPIRIES:
        F = round(SPOT * math.exp(CARRY * T), 4)
        for K in STRIKES:
            sigma = smile(K, F, T)
            for kind in ("C", "P"):
                price = round(black(F, float(K), sigma, T, kind == "C"), 2)
                if price >= 0.01:
                    rows.append({"expiry": T, "forward": F, "strike": K, "type": kind, "price": f"{price:.2f}"})
    with open(OUTPUT, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=["expiry", "forward", "strike", "type", "price"])
        w.writeheader()
        w.writerows(rows)


if __name__ == "__main__":
    main()

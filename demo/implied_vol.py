"""Implied volatilities of a bundled option chain, by Jäckel's "Let's be rational" method."""
import csv
import math
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import _cpp_core  # noqa: E402

DBL_MAX = 1.7976931348623157e308


def describe(v):
    if v == DBL_MAX:
        return "above max"
    if v == -DBL_MAX or v == -math.inf:
        return "below intr."
    if v == 0:
        return "intrinsic"
    return f"{v:10.4%}"


def run(data_dir, out_dir):
    with open(data_dir / "option_chain.csv", newline="") as f:
        quotes = list(csv.DictReader(f))

    # expiry -> strike -> {"C": (price, vol), "P": (price, vol)}
    table = defaultdict(lambda: defaultdict(dict))
    forwards = {}
    for q in quotes:
        T, F, K, price = float(q["expiry"]), float(q["forward"]), float(q["strike"]), float(q["price"])
        theta = 1.0 if q["type"] == "C" else -1.0
        vol = _cpp_core.implied_volatility(price, F, K, T, theta)
        table[T][K][q["type"]] = (price, vol)
        forwards[T] = F

    print(f"\n== Implied Black volatility of {len(quotes)} option quotes "
          "(undiscounted prices rounded to cents)")
    print(f"   {'T':>5} {'F':>9} {'K':>6} {'call':>8} {'call vol':>11} {'put':>8} {'put vol':>11}")
    for T in sorted(table):
        for K in sorted(table[T]):
            row = table[T][K]
            call = row.get("C")
            put = row.get("P")
            print(f"   {T:5.2f} {forwards[T]:9.4f} {K:6.1f} "
                  f"{f'{call[0]:.2f}' if call else '':>8} {describe(call[1]) if call else '':>11} "
                  f"{f'{put[0]:.2f}' if put else '':>8} {describe(put[1]) if put else '':>11}")
    print("   Quotes are rounded to cents, so the deep in-the-money side, whose time value is a few")
    print("   cents, pins the volatility down poorly; the out-of-the-money side carries the smile.")

    fig, ax = plt.subplots(figsize=(7, 4.5))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for colour, T in zip(colours, sorted(table)):
        F = forwards[T]
        # Out-of-the-money quotes: puts below the forward, calls above.
        otm = [(K, row["P" if K < F else "C"][1]) for K, row in sorted(table[T].items())
               if ("P" if K < F else "C") in row]
        otm = [(K, v) for K, v in otm if 0 < v < DBL_MAX]
        itm = [(K, row["C" if K < F else "P"][1]) for K, row in sorted(table[T].items())
               if ("C" if K < F else "P") in row]
        itm = [(K, v) for K, v in itm if 0 < v < DBL_MAX]
        ax.plot([k for k, _ in otm], [v for _, v in otm], "o-", color=colour, label=f"T = {T:g}")
        ax.plot([k for k, _ in itm], [v for _, v in itm], "x", color=colour, alpha=0.6)
    ax.set_xlabel("strike")
    ax.set_ylabel("implied Black volatility")
    ax.set_title("Smile per expiry (o out of the money, x in the money)")
    ax.yaxis.set_major_formatter(matplotlib.ticker.PercentFormatter(1.0))
    ax.legend()
    fig.tight_layout()
    fig.savefig(out_dir / "implied_vol_smile.png", dpi=110)
    plt.close(fig)

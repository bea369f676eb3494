"""Calibration to the bundled option chains: Heston to the whole surface, SABR per expiry, and
Heston to a dividend-paying chain of calls and puts with a rate per expiry.

The chain (data/option_chain.csv, made by data/make_option_chain.py) quotes undiscounted Black
prices on forwards F(T) = 100 e^(0.03 T): spot 100, rate 0.03, no dividends. The fits use the
out-of-the-money side, which carries the smile (puts below the forward, calls above); a put
enters the Heston fit as its call by parity, which changes no price error.
"""
import csv
import math
import time
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import _cpp_core  # noqa: E402
import cpp_core  # noqa: E402

SPOT, RATE = 100.0, 0.03
SABR_BETA = 1.0  # lognormal backbone, as usual for equity smiles


def out_of_the_money_quotes(data_dir):
    """expiry -> (forward, strikes, undiscounted call prices, Black vols) of the OTM side."""
    with open(data_dir / "option_chain.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    by_expiry = defaultdict(dict)
    forwards = {}
    for q in rows:
        T, F, K = float(q["expiry"]), float(q["forward"]), float(q["strike"])
        forwards[T] = F
        if (q["type"] == "P") == (K < F):
            by_expiry[T][K] = (float(q["price"]), 1.0 if q["type"] == "C" else -1.0)
    chain = {}
    for T, quotes in sorted(by_expiry.items()):
        F = forwards[T]
        K = np.array(sorted(quotes))
        price = np.array([quotes[k][0] for k in K])
        theta = np.array([quotes[k][1] for k in K])
        vols = _cpp_core.implied_volatility_array(price, F, K, T, theta)
        call = price + np.where(theta < 0, F - K, 0.0)  # parity: C = P + F - K, undiscounted
        chain[T] = (F, K, call, vols)
    return chain


def model_vols(prices, F, K, T):
    vols = _cpp_core.implied_volatility_array(prices * math.exp(RATE * T), F, K, T, 1.0)
    return np.where((vols > 0) & (vols < 10), vols, np.nan)


def heston_prices(K, T, p):
    return _cpp_core.heston_call_price_array(SPOT, K, T, RATE, p["V0"], p["kappa"], p["theta"],
                                             p["sigma"], p["rho"])


def run(data_dir, out_dir):
    chain = out_of_the_money_quotes(data_dir)
    K = np.concatenate([c[1] for c in chain.values()])
    T = np.concatenate([np.full(len(c[1]), t) for t, c in chain.items()])
    prices = np.concatenate([c[2] * math.exp(-RATE * t) for t, c in chain.items()])
    # Vega weights turn price errors into volatility errors to first order, so the fit is not
    # dominated by the long-dated, high-priced quotes.
    F = SPOT * np.exp(RATE * T)
    vols = np.concatenate([c[3] for c in chain.values()])
    vega = _cpp_core.black_vega_array(F, K, vols, T) * np.exp(-RATE * T)
    weights = 1.0 / vega**2

    start = time.perf_counter()
    fit = _cpp_core.heston_calibrate(SPOT, K, T, RATE, prices, weights=weights)
    seconds = time.perf_counter() - start
    print(f"\n== Heston calibrated to {len(K)} out-of-the-money quotes on {len(chain)} expiries "
          f"in {seconds * 1e3:.0f} ms ({fit['iterations']} iterations, {fit['status']})")
    print("   " + "  ".join(f"{n}={fit[n]:.4f}" for n in ("V0", "kappa", "theta", "sigma", "rho")))
    feller = 2 * fit["kappa"] * fit["theta"] - fit["sigma"] ** 2
    print(f"   Feller 2 kappa theta - sigma^2 = {feller:+.4f}; "
          f"vega-weighted RMS price error {fit['rmse']:.2e} (about that in volatility)")

    print(f"\n== SABR per expiry (beta = {SABR_BETA:g}), fitted to the same quotes' volatilities")
    print(f"   {'T':>5} {'alpha':>8} {'rho':>8} {'nu':>8} {'RMS vol err':>12} {'iter':>5} status")
    sabr = {}
    for t, (F_t, K_t, _, vols_t) in chain.items():
        s = _cpp_core.sabr_calibrate(F_t, K_t, t, vols_t, SABR_BETA)
        sabr[t] = s
        print(f"   {t:5.2f} {s['alpha']:8.4f} {s['rho']:8.4f} {s['nu']:8.4f} {s['rmse']:12.2e} "
              f"{s['iterations']:5d} {s['status']}")

    print(f"\n   {'T':>5} {'K':>6} {'market':>8} {'Heston':>8} {'SABR':>8}")
    expiries = list(chain)
    fig, axes = plt.subplots(1, len(expiries), figsize=(4 * len(expiries), 3.8), sharey=True)
    for ax, t in zip(np.atleast_1d(axes), expiries):
        F_t, K_t, _, vols_t = chain[t]
        grid = np.linspace(K_t.min(), K_t.max(), 60)
        heston_vol = model_vols(heston_prices(grid, t, fit), F_t, grid, t)
        heston_at_quotes = model_vols(heston_prices(K_t, t, fit), F_t, K_t, t)
        s = sabr[t]
        sabr_vol = _cpp_core.sabr_implied_vol_array(F_t, grid, t, s["alpha"], SABR_BETA, s["rho"],
                                                    s["nu"])
        sabr_at_quotes = _cpp_core.sabr_implied_vol_array(F_t, K_t, t, s["alpha"], SABR_BETA,
                                                          s["rho"], s["nu"])
        for k, m, h, sv in list(zip(K_t, vols_t, heston_at_quotes, sabr_at_quotes))[::3]:
            print(f"   {t:5.2f} {k:6.1f} {m:8.4f} {h:8.4f} {sv:8.4f}")
        ax.plot(K_t, vols_t, "o", color="black", label="market")
        ax.plot(grid, heston_vol, "-", label="Heston (whole surface)")
        ax.plot(grid, sabr_vol, "--", label="SABR (this expiry)")
        ax.axvline(F_t, color="grey", lw=0.8, ls=":")
        ax.set_title(f"T = {t:g}")
        ax.set_xlabel("strike")
        ax.yaxis.set_major_formatter(matplotlib.ticker.PercentFormatter(1.0))
    np.atleast_1d(axes)[0].set_ylabel("implied Black volatility")
    np.atleast_1d(axes)[0].legend(fontsize=8)
    fig.suptitle("Market smile against the calibrated Heston and SABR smiles")
    fig.tight_layout()
    fig.savefig(out_dir / "calibrated_smiles.png", dpi=110)
    plt.close(fig)
    run_dividend_chain(data_dir)


def run_dividend_chain(data_dir):
    """Heston fitted to data/dividend_chain.csv (made by data/make_dividend_chain.py from known
    parameters): out-of-the-money calls and puts as quoted, each with its expiry's rate and the
    index's dividend yield, by price errors and by implied-volatility errors."""
    with open(data_dir / "dividend_chain.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    T = np.array([float(q["expiry"]) for q in rows])
    r = np.array([float(q["rate"]) for q in rows])
    q = np.array([float(q["dividend_yield"]) for q in rows])
    K = np.array([float(x["strike"]) for x in rows])
    kind = np.array(["put" if x["type"] == "P" else "call" for x in rows])
    premium = np.array([float(x["premium"]) for x in rows])
    forward = SPOT * np.exp((r - q) * T)
    otm = (kind == "put") == (K < forward)
    T, r, q, K, kind, premium = T[otm], r[otm], q[otm], K[otm], kind[otm], premium[otm]
    print(f"\n== Heston on a dividend-paying chain: {otm.sum()} out-of-the-money quotes "
          f"({(kind == 'put').sum()} puts, {(kind == 'call').sum()} calls) on "
          f"{len(set(T))} expiries, q = {q[0]:.3f}, rates {r.min():.3f} to {r.max():.3f}")
    truth = {"V0": 0.035, "kappa": 2.2, "theta": 0.045, "sigma": 0.65, "rho": -0.72}
    print("   " + " " * 12 + "  ".join(f"{n:>7}" for n in truth) + "   RMS vol err  iter  status")
    print("   " + f"{'generated':<12}" + "  ".join(f"{v:7.4f}" for v in truth.values()))
    for objective in ("price", "implied_vol"):
        start = time.perf_counter()
        fit = cpp_core.heston_calibrate(SPOT, K, T, r, premium, q=q, flag=kind,
                                        objective=objective)
        ms = (time.perf_counter() - start) * 1e3
        print("   " + f"{objective:<12}" + "  ".join(f"{v:7.4f}" for v in fit.params.values())
              + f"   {fit.iv_rmse:11.2e} {fit.iterations:5d}  {fit.status} ({ms:.0f} ms)")
    worst = np.argsort(-np.abs(fit.iv_errors))[:3]
    print("   largest volatility errors (quotes rounded to cents):")
    for i in worst:
        print(f"     T={T[i]:4.2f} K={K[i]:5.1f} {kind[i]:4s} premium {premium[i]:6.2f} "
              f"model {fit.model_values[i]:8.4f}  vol error {fit.iv_errors[i]:+.2e}")
    fixed = cpp_core.heston_calibrate(SPOT, K, T, r, premium, q=q, flag=kind,
                                      objective="implied_vol", fixed={"kappa": 1.0})
    print(f"   with kappa held at 1: RMS vol error {fixed.iv_rmse:.2e}, status {fixed.status}")
    ignored = cpp_core.heston_calibrate(SPOT, K, T, r, premium, flag=kind)
    print(f"   the same quotes with the dividend forgotten: RMS vol error {ignored.iv_rmse:.2e}, "
          f"status {ignored.status}")

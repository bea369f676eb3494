"""SABR smile and Heston prices from the bundled model parameters."""
import json

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import _cpp_core  # noqa: E402


def run(data_dir, out_dir):
    params = json.loads((data_dir / "models.json").read_text())

    sabr = params["sabr"]
    print(f"== SABR (Hagan 2002): {sabr['description']}")
    print(f"   F={sabr['F']} T={sabr['T']} alpha={sabr['alpha']} beta={sabr['beta']} "
          f"rho={sabr['rho']} nu={sabr['nu']}")
    print(f"   {'strike':>8} {'Black vol':>10}")
    vols = []
    for K in sabr["strikes"]:
        v = _cpp_core.sabr_implied_vol_hagan(F=sabr["F"], K=K, T=sabr["T"], alpha=sabr["alpha"],
                                             beta=sabr["beta"], rho=sabr["rho"], nu=sabr["nu"])
        vols.append(v)
        print(f"   {K:8.4f} {v:10.6f}")

    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot(sabr["strikes"], vols, "o-", label="SABR (Hagan 2002)")
    ax.axvline(sabr["F"], color="grey", lw=0.8, ls="--", label="forward")
    ax.set_xlabel("strike")
    ax.set_ylabel("Black implied volatility")
    ax.set_title("SABR smile")
    ax.legend()
    fig.tight_layout()
    fig.savefig(out_dir / "sabr_smile.png", dpi=110)
    plt.close(fig)

    h = params["heston"]
    print(f"\n== Heston call prices: {h['description']}")
    print(f"   S={h['S']} r={h['r']} V0={h['V0']} kappa={h['kappa']} theta={h['theta']} "
          f"sigma={h['sigma']} rho={h['rho']}")
    print("   " + f"{'T \\ K':>6}" + "".join(f"{K:>10.1f}" for K in h["strikes"]))
    # The whole grid in one call: strikes along a row, maturities down a column.
    grid = _cpp_core.heston_call_price_array(
        h["S"], np.asarray(h["strikes"], dtype=float), np.asarray(h["maturities"], dtype=float)[:, None],
        h["r"], h["V0"], h["kappa"], h["theta"], h["sigma"], h["rho"])
    for T, row in zip(h["maturities"], grid):
        print("   " + f"{T:>6.2f}" + "".join(f"{p:>10.4f}" for p in row))

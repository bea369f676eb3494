#!/usr/bin/env python3
"""Benchmarks of _cpp_core against what users would pick instead.

    python bench/run.py [--quick] [--write-readme] [--no-native] [--build-dir DIR]
                        [--module-path DIR]

Run after the set-up of the README (``bash scripts/test.sh`` installs ``_cpp_core`` and the
peers into ``.venv``), e.g. ``.venv/bin/python bench/run.py``. Every function is timed in one
process against its peer on identical inputs; the table gives the median time per call, the
ratio peer time / our time, the target ratio and whether it is met, and the accuracy each side
reaches (or the difference between the two results):

* ``implied_volatility`` over a chain of calls and puts on many underlyings, several expiries, in
  and out of the money, priced from known volatilities: against SciPy ``brentq`` on the Black
  formula (written with ``math.erfc``, the fastest pure-Python form, and with
  ``scipy.stats.norm.cdf``, the textbook form) and against QuantLib's
  ``blackFormulaImpliedStdDev`` (default and tight accuracy); per call from Python;
* ``implied_volatility_array`` over the same chain against the Newton solvers a user would write
  for a whole chain: numba-compiled and NumPy active-set (``bench/bench_iv_newton.py``);
* ``sabr_implied_vol_hagan`` against QuantLib ``sabrVolatility``;
* ``black_greeks_array`` and ``bachelier_greeks_array`` against a loop over QuantLib's
  ``BlackCalculator`` and ``BachelierCalculator`` (``bench/bench_greeks.py``);
* ``heston_call_price`` and ``heston_call_price_array`` against QuantLib's
  ``AnalyticHestonEngine`` and a NumPy slice pricer (time per price; ``bench/bench_heston.py``);
* ``fast_adf``, ``fast_kpss`` and ``rolling_ols`` against statsmodels ``adfuller(autolag="AIC")``,
  ``kpss`` and ``RollingOLS``, for growing series lengths, lag bounds and windows.

It also builds (CMake option ``CPP_CORE_BUILD_BENCH``) and runs the native harness
``bench/native/iv_branches.cpp``: the cost of one implied-volatility inversion in each branch of
Jäckel's method as a multiple of one normalised Black evaluation, scalar and batch; and, when
``bench/bench_arrays.py`` is present, folds in its table of the array functions.

``--quick`` is a tiny configuration for CI (a few seconds, no native build unless the binaries
are already built); ``--write-readme`` regenerates the section of README.md between the
``<!-- bench:start -->`` and ``<!-- bench:end -->`` markers. Timings are medians of repeated
runs; nothing here asserts anything about them.
"""
from __future__ import annotations

import argparse
import datetime
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
import warnings
from pathlib import Path

from timing import median_seconds, one_blas_thread, row

REPO = Path(__file__).resolve().parent.parent
# One BLAS thread for the peers, set before NumPy is first imported.
one_blas_thread()

README_START = "<!-- bench:start -->"
README_END = "<!-- bench:end -->"
COLUMNS = ("function", "peer", "case", "ours", "peer time", "peer / ours", "target", "met",
           "accuracy")


# ------------------------------------------------------------------------------------------
# Timing and formatting
# ------------------------------------------------------------------------------------------

def markdown(rows, columns):
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    lines += ["| " + " | ".join(str(r.get(c, "")) for c in columns) + " |" for r in rows]
    return "\n".join(lines)


def machine_header():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    import numpy
    import scipy
    import statsmodels
    import QuantLib as ql
    today = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    return (f"{today}; {cpu}, {os.cpu_count()} cores; {platform.system()} "
            f"{platform.release()}; Python {platform.python_version()}, NumPy {numpy.__version__}; "
            f"peers: SciPy {scipy.__version__}, QuantLib {ql.__version__}, "
            f"statsmodels {statsmodels.__version__} "
            f"(BLAS threads: {os.environ.get('OPENBLAS_NUM_THREADS', 'default')})")


# ------------------------------------------------------------------------------------------
# Implied volatility
# ------------------------------------------------------------------------------------------

SQRT1_2 = math.sqrt(0.5)


def option_chain(n_quotes, seed=7):
    """Calls and puts on every strike of a smile per expiry, on as many underlyings as it takes
    to reach n_quotes; forward prices (undiscounted Black) from the known volatilities."""
    import numpy as np
    from scipy.special import ndtr

    rng = np.random.default_rng(seed)
    expiries = np.array([7, 14, 30, 61, 91, 182, 365, 730, 1825]) / 365.0
    z = np.linspace(-2.5, 2.5, 12)  # strikes in standard deviations around the forward
    per_underlying = expiries.size * z.size * 2
    rows = []
    for _ in range(-(-n_quotes // per_underlying)):
        F = rng.uniform(20.0, 500.0)
        atm = rng.uniform(0.12, 0.6)
        skew = rng.uniform(-0.12, 0.0)
        smile = rng.uniform(0.01, 0.06)
        for T in expiries:
            atm_T = atm * (1.0 + 0.15 / (1.0 + 4.0 * T))
            sigma = np.clip(atm_T * (1.0 + skew * z + smile * z * z), 0.05, 2.0)
            K = F * np.exp(z * atm_T * math.sqrt(T))
            sd = sigma * math.sqrt(T)
            d1 = np.log(F / K) / sd + 0.5 * sd
            d2 = d1 - sd
            call = F * ndtr(d1) - K * ndtr(d2)
            put = K * ndtr(-d2) - F * ndtr(-d1)
            for j in range(z.size):
                rows.append((float(call[j]), F, float(K[j]), float(T), 1.0, float(sigma[j])))
                rows.append((float(put[j]), F, float(K[j]), float(T), -1.0, float(sigma[j])))
    return rows[:n_quotes]


def black_erfc(F, K, T, sigma, theta):
    sd = sigma * math.sqrt(T)
    d1 = math.log(F / K) / sd + 0.5 * sd
    d2 = d1 - sd
    if theta > 0:
        return F * 0.5 * math.erfc(-d1 * SQRT1_2) - K * 0.5 * math.erfc(-d2 * SQRT1_2)
    return K * 0.5 * math.erfc(d2 * SQRT1_2) - F * 0.5 * math.erfc(d1 * SQRT1_2)


def black_norm_cdf(F, K, T, sigma, theta):
    from scipy.stats import norm
    sd = sigma * math.sqrt(T)
    d1 = math.log(F / K) / sd + 0.5 * sd
    d2 = d1 - sd
    if theta > 0:
        return F * norm.cdf(d1) - K * norm.cdf(d2)
    return K * norm.cdf(-d2) - F * norm.cdf(-d1)


def brentq_solver(black):
    from scipy.optimize import brentq

    def solve(p, F, K, T, theta):
        return brentq(lambda s: black(F, K, T, s, theta) - p, 1e-6, 10.0)
    return solve


def quantlib_solver(accuracy=None):
    """blackFormulaImpliedStdDev as a solver of the common signature, for the accuracy pass, and
    a timing loop that calls it inline (no Python wrapper between the loop and QuantLib), with
    the option types and sqrt(T) prepared beforehand: the cheapest way to call it per quote."""
    import QuantLib as ql
    call, put = ql.Option.Call, ql.Option.Put
    implied = ql.blackFormulaImpliedStdDev
    extra = () if accuracy is None else (1.0, 0.0, ql.nullDouble(), accuracy, 100)

    def solve(p, F, K, T, theta):
        return implied(call if theta > 0 else put, K, F, p, *extra) / math.sqrt(T)

    def timing_loop(quotes):
        args = [(call if q[4] > 0 else put, q[2], q[1], q[0], math.sqrt(q[3])) for q in quotes]
        if accuracy is None:
            def loop():
                for kind, K, F, p, sqrt_T in args:
                    implied(kind, K, F, p) / sqrt_T
        else:
            null = ql.nullDouble()

            def loop():
                for kind, K, F, p, sqrt_T in args:
                    implied(kind, K, F, p, 1.0, 0.0, null, accuracy, 100) / sqrt_T
        return loop, len(args)
    solve.timing_loop = timing_loop
    return solve


def solve_all(solve, quotes):
    """Implied vols of the quotes (None where the solver raises)."""
    out = []
    for p, F, K, T, theta, _ in quotes:
        try:
            out.append(solve(p, F, K, T, theta))
        except Exception:  # noqa: BLE001 - a failed solve is counted, whatever its type
            out.append(None)
    return out


def exact_implied_vol(p, F, K, T, theta, guess):
    """The implied volatility of the double price p itself, to 40 digits (mpmath)."""
    import mpmath as mp
    with mp.workdps(40):
        F, K, T, p = mp.mpf(F), mp.mpf(K), mp.mpf(T), mp.mpf(p)

        def black(s):
            sd = s * mp.sqrt(T)
            d1 = mp.log(F / K) / sd + sd / 2
            d2 = d1 - sd
            if theta > 0:
                return F * mp.ncdf(d1) - K * mp.ncdf(d2)
            return K * mp.ncdf(-d2) - F * mp.ncdf(-d1)
        return float(mp.findroot(lambda s: black(s) - p, mp.mpf(guess)))


def max_relative_error(vols, truth):
    errors = [abs(v - t) / t for v, t in zip(vols, truth)
              if v is not None and math.isfinite(v) and 0 < v < 1e300]
    return (max(errors) if errors else None), len(truth) - len(errors)


def accuracy_text(quotes, vols, sample, sample_vols, sample_exact):
    """Largest relative error against the volatility each quote was priced with, and against
    the exact implied volatility of the rounded price on the sample (which removes the
    conditioning of the quotes themselves: an in-the-money price loses digits to its intrinsic
    value before any solver sees it)."""
    known, failed = max_relative_error(vols, [q[5] for q in quotes])
    exact, _ = max_relative_error(sample_vols, sample_exact)
    if known is None:
        return "no result"
    text = f"{known:.1e} / {exact:.1e}" if exact is not None else f"{known:.1e}"
    return text + (f" ({failed} of {len(quotes)} failed)" if failed else "")


def per_call_seconds(solve, quotes, repeats):
    loop, calls = timing_loop(solve, quotes)
    return median_seconds(loop, repeats) / calls


def timing_loop(solve, quotes):
    """(loop, calls): the cheapest loop that calls solve over the quotes."""
    if hasattr(solve, "timing_loop"):
        return solve.timing_loop(quotes)
    args = [q[:5] for q in quotes]

    def loop():
        for p, F, K, T, theta in args:
            solve(p, F, K, T, theta)
    return loop, len(args)


def paired_per_call_seconds(ours, peer, quotes, rounds):
    """Per-call median times of ours and the peer over the same quotes, timed in alternate
    rounds, and the median over the rounds of the ratio peer/ours."""
    ours_loop, ours_calls = timing_loop(ours, quotes)
    peer_loop, peer_calls = timing_loop(peer, quotes)
    ours_loop(), peer_loop()  # warm-up
    ours_times, peer_times = [], []
    for _ in range(rounds):
        ours_times.append(median_seconds(ours_loop, 1, warm_up=False) / ours_calls)
        peer_times.append(median_seconds(peer_loop, 1, warm_up=False) / peer_calls)
    ratio = statistics.median(p / o for p, o in zip(peer_times, ours_times))
    return statistics.median(ours_times), statistics.median(peer_times), ratio


def bench_implied_volatility(cc, quick):
    n = 2_000 if quick else 100_000
    chain = option_chain(n)
    ours_solve = cc.implied_volatility
    ours = per_call_seconds(ours_solve, chain, 3 if quick else 7)
    ours_vols = solve_all(ours_solve, chain)
    # Accuracy sample: the quotes with the largest errors of ours against the known volatility,
    # and as many chosen at random.
    import numpy as np
    k = 10 if quick else 50
    worst = sorted(range(len(chain)), key=lambda j: -abs(ours_vols[j] - chain[j][5]))[:k]
    picked = sorted(set(worst) | set(np.random.default_rng(5).choice(len(chain), k,
                                                                       replace=False).tolist()))
    sample = [chain[j] for j in picked]
    sample_exact = [exact_implied_vol(*q[:5], q[5]) for q in sample]
    ours_acc = accuracy_text(chain, ours_vols, sample, [ours_vols[j] for j in picked],
                             sample_exact)
    case = f"chain of {len(chain):,} quotes"
    rows = []
    peers = [
        ("QuantLib blackFormulaImpliedStdDev (default accuracy)", quantlib_solver(), chain, 5.0),
        ("QuantLib blackFormulaImpliedStdDev (accuracy 1e-12)", quantlib_solver(1e-12), chain, 5.0),
        ("SciPy brentq, Black with math.erfc", brentq_solver(black_erfc),
         chain[:: (4 if quick else 10)], 200.0),
        ("SciPy brentq, Black with scipy.stats.norm.cdf", brentq_solver(black_norm_cdf),
         chain[:: (40 if quick else 200)], 200.0),
    ]
    for name, solve, quotes, target in peers:
        vols = solve_all(solve, quotes)
        good = [q for q, v in zip(quotes, vols) if v is not None]
        ratio = None
        if len(good) == len(chain):
            # The same chain on both sides: timed in alternate rounds, the ratio the median of
            # the rounds' ratios (a change of the machine's load weighs on both alike).
            ours_here, theirs, ratio = paired_per_call_seconds(ours_solve, solve, chain,
                                                               3 if quick else 7)
        else:
            ours_here = ours
            theirs = per_call_seconds(solve, good, 3)
        sub = "" if len(quotes) == len(chain) else f" (peer on every {len(chain) // len(quotes)}th)"
        peer_acc = accuracy_text(quotes, vols, sample, solve_all(solve, sample), sample_exact)
        rows.append(row("implied_volatility", name, case + sub, ours_here, theirs, target,
                        f"ours: {ours_acc}; peer: {peer_acc}", ratio=ratio))
    return rows


# ------------------------------------------------------------------------------------------
# SABR and Heston
# ------------------------------------------------------------------------------------------

def bench_sabr(cc, quick):
    import numpy as np
    import QuantLib as ql

    rng = np.random.default_rng(11)
    cases = []
    for F, alpha in ((0.03, 0.03), (100.0, 2.0)):
        for T in (0.5, 2.0, 10.0):
            for K in F * np.exp(np.linspace(-0.5, 0.5, 11)):
                for _ in range(2 if quick else 20):
                    cases.append((F, float(K), T, alpha * rng.uniform(0.5, 1.5), 0.5,
                                  rng.uniform(-0.6, 0.2), rng.uniform(0.2, 0.8)))
    sabr = cc.sabr_implied_vol_hagan
    qls = ql.sabrVolatility

    def ours_loop():
        for F, K, T, a, b, r, v in cases:
            sabr(F, K, T, a, b, r, v)

    def peer_loop():
        for F, K, T, a, b, r, v in cases:
            qls(K, F, T, a, b, v, r)
    ours = median_seconds(ours_loop, 5) / len(cases)
    theirs = median_seconds(peer_loop, 5) / len(cases)
    diff = max(abs(sabr(F, K, T, a, b, r, v) - qls(K, F, T, a, b, v, r))
               for F, K, T, a, b, r, v in cases)
    return [row("sabr_implied_vol_hagan", "QuantLib sabrVolatility", f"{len(cases):,} smile points",
                ours, theirs, None, f"max abs. difference {diff:.1e}")]


def bench_heston(cc, quick):
    """The Heston rows: bench/bench_heston.py (scalar, array and a NumPy peer vs QuantLib)."""
    import bench_heston
    return bench_heston.rows(cc, quick, row, median_seconds)


def bench_greeks(cc, quick):
    """The Greeks rows: bench/bench_greeks.py (whole books vs a loop over QuantLib)."""
    import bench_greeks
    return bench_greeks.rows(cc, quick, row, median_seconds)


# ------------------------------------------------------------------------------------------
# Time series
# ------------------------------------------------------------------------------------------

def random_walk(n, seed):
    import numpy as np
    return np.cumsum(np.random.default_rng(seed).normal(size=n))


def time_peer(peer_fn, quick):
    """Median seconds of a statsmodels call. statsmodels is slow for long series, so the number
    of runs shrinks with the time of the first one (5 runs below 50 ms, 3 below 0.8 s, else 1).
    The peers are warmed up beforehand on a short series (see warm_up_statsmodels)."""
    start = time.perf_counter()
    peer_fn()
    samples = [time.perf_counter() - start]
    runs = 5 if samples[0] < 0.05 else (3 if samples[0] < 0.8 else 1)
    if quick:
        runs = min(runs, 3)
    for _ in range(runs - 1):
        start = time.perf_counter()
        peer_fn()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def time_ours(fn, quick):
    return median_seconds(fn, 3 if quick else 9)


def time_pair(ours_fn, peer_fn, quick):
    """Median seconds of both: ours, then the peer's (time_peer)."""
    return time_ours(ours_fn, quick), time_peer(peer_fn, quick)


def warm_up_statsmodels():
    """First calls into statsmodels pay for lazy imports and caches; keep that out of timings."""
    import numpy as np
    from statsmodels.regression.rolling import RollingOLS
    from statsmodels.tsa.stattools import kpss
    y = random_walk(300, seed=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        adfuller(y, maxlag=4, regression="c", autolag="AIC")
        kpss(y, regression="c", nlags="auto")
        RollingOLS(y, np.column_stack([np.ones(300), y]), window=30).fit()
        RollingOLS(y, np.column_stack([np.ones(300), y]), window=30).fit(params_only=True)


def adfuller(*args, **kwargs):
    """statsmodels' adfuller returning its classic tuple, without the deprecation warning that
    newer releases attach to that form."""
    from statsmodels.tsa.stattools import adfuller as statsmodels_adfuller
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        return statsmodels_adfuller(*args, **kwargs)


def bench_adf(cc, quick):
    cases = [(1_000, 12)] if quick else [(1_000, 4), (1_000, 12), (1_000, 24), (10_000, 12),
                                           (10_000, 24), (100_000, 12)]
    rows = []
    for n, max_lag in cases:
        y = random_walk(n, seed=n + max_lag)
        ours, theirs = time_pair(lambda: cc.fast_adf(y, max_lag),
                                 lambda: adfuller(y, maxlag=max_lag, regression="c", autolag="AIC"),
                                 quick)
        mine = cc.fast_adf(y, max_lag)
        stat, _, lag = adfuller(y, maxlag=max_lag, regression="c", autolag="AIC")[:3]
        rows.append(row("fast_adf", 'statsmodels adfuller(autolag="AIC")',
                        f"n = {n:,}, max_lag = {max_lag}", ours, theirs,
                        100.0 if (n, max_lag) == (1_000, 12) else None,
                        f"statistic {mine['adf_stat']:.4f} vs {stat:.4f}, "
                        f"lag {mine['used_lag']:.0f} vs {lag}"))
    return rows


def bench_kpss(cc, quick):
    from statsmodels.tsa.stattools import kpss
    rows = []
    for n in ([1_000] if quick else [1_000, 10_000, 100_000]):
        y = random_walk(n, seed=3 * n)
        mine = cc.fast_kpss(y)
        lags = int(mine["lags"])  # the same lag count on both sides
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # statsmodels warns when the p-value is at a bound
            ours, theirs = time_pair(lambda: cc.fast_kpss(y),
                                     lambda: kpss(y, regression="c", nlags=lags), quick)
            stat = kpss(y, regression="c", nlags=lags)[0]
        rows.append(row("fast_kpss", "statsmodels kpss(nlags=same count)", f"n = {n:,}, {lags} lags",
                        ours, theirs, 2.0 if n >= 100_000 else None,
                        f"statistic {mine['kpss_stat']:.10g} vs {stat:.10g}"))
    return rows


def bench_rolling_ols(cc, quick):
    import numpy as np
    from statsmodels.regression.rolling import RollingOLS
    cases = [(10_000, 60)] if quick else [(1_000, 60), (10_000, 20), (10_000, 60), (10_000, 250),
                                            (100_000, 60)]
    rows = []
    for n, window in cases:
        rng = np.random.default_rng(n + window)
        x1, x2 = rng.normal(size=n), rng.normal(size=n)
        y = 0.5 + 1.5 * x1 - 0.7 * x2 + rng.normal(size=n)
        X = np.column_stack([np.ones(n), x1, x2])
        ours = time_ours(lambda: cc.rolling_ols(y, x1, x2, window, window), quick)
        mine = cc.rolling_ols(y, x1, x2, window, window)
        params = RollingOLS(y, X, window=window).fit(params_only=True).params
        diff = max(np.nanmax(np.abs(mine[k] - params[:, j]))
                   for j, k in enumerate(("alpha", "beta_B", "beta_Index")))
        for label, params_only in (("RollingOLS(...).fit()", False),
                                   ("RollingOLS(...).fit(params_only=True)", True)):
            if quick and not params_only:
                continue
            theirs = time_peer(lambda: RollingOLS(y, X, window=window).fit(
                params_only=params_only), quick)
            rows.append(row("rolling_ols", f"statsmodels {label}", f"n = {n:,}, window = {window}",
                            ours, theirs, 20.0 if (n, window) == (10_000, 60) else None,
                            f"max abs. coefficient difference {diff:.1e}"))
    return rows


# ------------------------------------------------------------------------------------------
# Native harness and array functions
# ------------------------------------------------------------------------------------------

def native_binaries(build_dir, quick, allow_build):
    """Paths of iv_branches and native_iv_kernel, building them with CMake when allowed."""
    exe = ".exe" if os.name == "nt" else ""
    paths = {name: build_dir / f"{name}{exe}" for name in ("iv_branches", "native_iv_kernel")}
    if quick or not allow_build:
        existing = {k: p for k, p in paths.items() if p.exists()}
        return existing, None if existing else (
            "native harness not built: run without --quick and --no-native, or build the "
            "CPP_CORE_BUILD_BENCH targets into --build-dir")
    bindir = Path(sys.executable).parent
    cmake = shutil.which("cmake", path=str(bindir)) or shutil.which("cmake")
    if cmake is None:
        return {}, "cmake not found: native benchmark skipped"
    configure = [cmake, "-S", str(REPO), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DCPP_CORE_BUILD_BENCH=ON", "-DCPP_CORE_BUILD_MODULE=OFF",
                 "-DCPP_CORE_BUILD_TESTS=OFF"]
    ninja = shutil.which("ninja", path=str(bindir)) or shutil.which("ninja")
    if ninja and not (build_dir / "CMakeCache.txt").exists():
        configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    jobs = str(min(os.cpu_count() or 1, 4))
    try:
        subprocess.run(configure, check=True, capture_output=True, text=True)
        subprocess.run([cmake, "--build", str(build_dir), "--parallel", jobs, "--target",
                        "iv_branches", "native_iv_kernel"], check=True, capture_output=True,
                       text=True)
    except subprocess.CalledProcessError as e:
        tail = (e.stderr or e.stdout or "").strip().splitlines()[-3:]
        return {}, "native build failed: " + " / ".join(tail)
    return paths, None


def native_table(binary, quick):
    args = [str(binary)] + (["--repeats", "5", "--rounds", "200"] if quick else [])
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()


def array_rows(quick, native_kernel):
    """Rows of bench/bench_arrays.py (the array functions)."""
    import bench_arrays
    kernel = str(native_kernel) if native_kernel and Path(native_kernel).exists() else None
    return bench_arrays.markdown(bench_arrays.run(quick, kernel))


# ------------------------------------------------------------------------------------------
# Report
# ------------------------------------------------------------------------------------------

def report(args):
    if args.module_path:
        sys.path.insert(0, os.path.abspath(args.module_path))
    import _cpp_core as cc

    header = machine_header()
    print(f"# _cpp_core benchmarks{' (quick)' if args.quick else ''}\n\n{header}\n", flush=True)
    warm_up_statsmodels()
    # The sibling benchmarks are imported here, after --module-path has taken effect.
    import bench_calibration
    import bench_public
    import bench_rolling_regression
    import bench_coint
    import bench_time_series
    from bench_iv_newton import bench_newton_peers
    from bench_normal_iv import bench_normal_volatility
    rows = []
    for bench in (bench_implied_volatility, bench_newton_peers, bench_sabr, bench_heston, bench_greeks,
                  bench_adf, bench_kpss, bench_rolling_ols, bench_normal_volatility,
                  bench_calibration.rows):
        rows += bench(cc, args.quick)
    main = markdown(rows, COLUMNS)
    print(main + "\n", flush=True)

    paths, note = native_binaries(Path(args.build_dir), args.quick, not args.no_native)
    native = None
    if "iv_branches" in paths:
        native = native_table(paths["iv_branches"], args.quick)
        print("Implied-volatility inversion per branch, in normalised Black evaluations:\n")
        print(native + "\n")
    elif note:
        print(f"({note})\n")
    arrays = array_rows(args.quick, paths.get("native_iv_kernel"))
    print("Array functions (bench/bench_arrays.py):\n")
    print(arrays + "\n")
    series = bench_time_series.report(args.quick)
    print("Time series against their strongest peers (bench/bench_time_series.py):\n")
    print(series + "\n")
    arrays += ("\n\nTime series against their strongest peers "
               "(`bench/bench_time_series.py`):\n\n" + series)
    coint = bench_coint.report(args.quick)
    print("Engle-Granger screen against a loop over statsmodels' coint (bench/bench_coint.py):\n")
    print(coint + "\n")
    arrays += ("\n\nEngle-Granger screen against a loop over statsmodels' coint "
               "(`bench/bench_coint.py`):\n\n" + coint)
    rolling = bench_rolling_regression.markdown(bench_rolling_regression.run(args.quick),
                                                bench_rolling_regression.kernel_rows(args.quick))
    print("Rolling least squares against statsmodels' RollingOLS "
          "(bench/bench_rolling_regression.py):\n")
    print(rolling + "\n", flush=True)
    arrays += ("\n\nRolling least squares against statsmodels' RollingOLS "
               "(`bench/bench_rolling_regression.py`):\n\n" + rolling)
    # The public package's cost over the raw core on the same work (bench/bench_public.py).
    public = bench_public.markdown(bench_public.run(args.quick))
    print("cpp_core over _cpp_core (bench/bench_public.py):\n")
    print(public + "\n", flush=True)
    arrays += "\n\nThe public `cpp_core` over the core `_cpp_core` (`bench/bench_public.py`):\n\n" + public
    return header, main, native, arrays, note


def readme_section(quick, header, main, native, arrays, note):
    command = "python bench/run.py" + (" --quick" if quick else "")
    parts = [
        f"Generated by `{command} --write-readme` on {header}. Times are medians per call "
        "from Python (per price for Heston), with the peers called the cheapest way their API "
        "allows; `peer / ours` is the peer's time over ours, so larger is faster for "
        "`_cpp_core`. Implied-volatility accuracy: the largest relative error against the "
        "volatility each quote was priced with, then against the exact implied volatility of "
        "the rounded price (mpmath, 40 digits, on a sample of the quotes), which removes the "
        "digits an in-the-money price loses to its intrinsic value before any solver sees it. "
        "The statistics differ from statsmodels by design where their lag rules or samples "
        "differ (ADF: the chosen regression is not refitted on the longer sample); KPSS is "
        "timed with the same lag count on both sides.",
        "",
        main,
        "",
    ]
    if native:
        parts += [
            "Cost of one implied-volatility inversion (`lets_be_rational`, two Householder steps) "
            "in each branch of Jäckel's method, as a multiple of one evaluation of "
            "`normalised_black` at the same points (native, `bench/native/iv_branches.cpp`). "
            "Latency: each call waits for the previous result, as inside the iteration; "
            "throughput: independent calls.",
            "",
            native,
            "",
        ]
    elif note:
        parts += [f"({note})", ""]
    if arrays:
        parts += ["Array functions (`bench/bench_arrays.py`):", "", arrays, ""]
    return "\n".join(parts)


def write_readme(section):
    path = REPO / "README.md"
    text = path.read_text(encoding="utf-8")
    block = f"{README_START}\n{section}\n{README_END}"
    if README_START in text and README_END in text:
        before = text[: text.index(README_START)]
        after = text[text.index(README_END) + len(README_END):]
        text = before + block + after
    else:
        text = text.rstrip("\n") + "\n\n## Benchmarks\n\n" + block + "\n"
    path.write_text(text, encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="tiny configuration for CI (seconds)")
    parser.add_argument("--write-readme", action="store_true",
                        help="regenerate the benchmark section of README.md")
    parser.add_argument("--no-native", action="store_true",
                        help="do not build the native harness (use it only if already built)")
    parser.add_argument("--build-dir", default=str(REPO / "build" / "bench"),
                        help="CMake build directory of the native harness (default build/bench)")
    parser.add_argument("--module-path", default=None,
                        help="directory searched first for _cpp_core (e.g. a CMake build dir)")
    args = parser.parse_args(argv)
    header, main_table, native, arrays, note = report(args)
    if args.write_readme:
        write_readme(readme_section(args.quick, header, main_table, native, arrays, note))
        print("README.md benchmark section updated.")


if __name__ == "__main__":
    main()

"""Benchmarks of the array functions: per-element cost, panel throughput, thread scaling.

Importable: each ``bench_*`` function returns a list of rows (dicts with the keys of
``COLUMNS``); ``run`` collects them and ``markdown`` renders them. Runnable:

    python bench/bench_arrays.py [--quick] [--native PATH/TO/native_iv_kernel]

The floor for ``implied_volatility_array`` is the native kernel: ``ImpliedBlackVolatility`` in a
plain C++ loop over contiguous inputs (``bench/native_iv_kernel.cpp``, built by configuring with
``-DCPP_CORE_BUILD_BENCH=ON``), timed with std::chrono on the very same quotes, written to a
scratch file; the same binary times the batch form (``ImpliedBlackVolatilities``) natively and
states it in evaluations of the normalised Black function at the chain's own points. Without
that binary these rows are left out and the array function on
contiguous input is the reference: it then measures the kernel plus the binding's fixed cost
and its strided loop, which is what the ratio bounds anyway.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import _cpp_core
from timing import best_time, markdown_table

COLUMNS = ("benchmark", "variant", "size", "time", "per element", "ratio")


def option_chain(n, seed=1):
    """A chain of out-of-the-money calls and puts across strikes, expiries and volatilities,
    priced with ``black_price_array``; about one in ten quotes is in the money."""
    rng = np.random.default_rng(seed)
    F = rng.uniform(20.0, 200.0, n)
    K = F * np.exp(rng.normal(0.0, 0.3, n))
    T = rng.uniform(1.0 / 52.0, 5.0, n)
    sigma = rng.uniform(0.05, 1.0, n)
    theta = np.where(K > F, 1.0, -1.0)
    theta[rng.random(n) < 0.1] *= -1.0
    price = _cpp_core.black_price_array(F, K, sigma, T, theta)
    return price, F, K, T, theta


def _row(benchmark, variant, size, seconds, per, ratio=""):
    return {"benchmark": benchmark, "variant": variant, "size": size,
            "time": f"{seconds * 1e3:.1f} ms", "per element": per, "ratio": ratio}


def native_kernel_ns(binary, chain, repeats=5):
    """ns per element of the C++ loop over the same quotes, of the batch form over them and of
    one normalised Black evaluation at each quote's (x, s), or None without the binary."""
    if not binary or not os.path.exists(binary):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "quotes.bin")
        with open(path, "wb") as f:
            f.write(np.int64(chain[0].size).tobytes())
            for a in chain:
                f.write(np.ascontiguousarray(a, dtype="<f8").tobytes())
        out = subprocess.run([binary, path, str(repeats)], capture_output=True, text=True,
                             check=True).stdout.split()
    return {key: float(out[out.index(key) + 1])
            for key in ("ns_per_element", "batch_ns_per_element", "black_ns_per_element")}


def bench_iv(n=1_000_000, scalar_n=100_000, native=None, repeats=5):
    """implied_volatility_array per element against the native kernel and a scalar loop."""
    chain = option_chain(n)
    array_s = best_time(lambda: _cpp_core.implied_volatility_array(*chain), repeats)
    array_ns = array_s / n * 1e9
    strided = [np.repeat(a, 2)[::2] for a in chain]  # every second element of a 2n buffer
    strided_s = best_time(lambda: _cpp_core.implied_volatility_array(*strided), repeats)

    iv = _cpp_core.implied_volatility
    lists = [a[:scalar_n].tolist() for a in chain]
    p, f, k, t, th = (a[:scalar_n] for a in chain)

    def loop_over_lists():  # the cheapest Python loop: floats already unboxed into lists
        for q in zip(*lists):
            iv(*q)

    def loop_over_arrays():  # the usual one: indexing the NumPy arrays of the chain
        for i in range(scalar_n):
            iv(p[i], f[i], k[i], t[i], th[i])

    loops = [(name, best_time(fn, max(1, repeats // 2))) for name, fn in (
        ("implied_volatility in a Python loop over lists", loop_over_lists),
        ("implied_volatility in a Python loop indexing arrays", loop_over_arrays))]

    rows = []
    native_ns = native_kernel_ns(native, chain, repeats)
    kernel_ns = native_ns["ns_per_element"] if native_ns is not None else None
    if kernel_ns is not None:
        rows.append(_row("implied volatility", "native C++ loop (kernel)", n,
                         kernel_ns * n * 1e-9, f"{kernel_ns:.1f} ns", "1.00x kernel"))
        batch_ns, black_ns = native_ns["batch_ns_per_element"], native_ns["black_ns_per_element"]
        rows.append(_row("implied volatility", "native batch form (ImpliedBlackVolatilities)", n,
                         batch_ns * n * 1e-9, f"{batch_ns:.1f} ns",
                         f"{batch_ns / kernel_ns:.2f}x kernel; {batch_ns / black_ns:.2f} "
                         f"normalised_black evaluations ({black_ns:.1f} ns each)"))
    base = kernel_ns if kernel_ns is not None else array_ns
    label = "kernel" if kernel_ns is not None else "array"
    rows.append(_row("implied volatility", "implied_volatility_array, contiguous", n, array_s,
                     f"{array_ns:.1f} ns", f"{array_ns / base:.2f}x {label}"))
    rows.append(_row("implied volatility", "implied_volatility_array, stride 2", n, strided_s,
                     f"{strided_s / n * 1e9:.1f} ns", f"{strided_s / n * 1e9 / base:.2f}x {label}"))
    for name, seconds in loops:
        ns = seconds / scalar_n * 1e9
        rows.append(_row("implied volatility", name, scalar_n, seconds, f"{ns:.1f} ns",
                         f"{ns / array_ns:.1f}x slower than array"))
    return rows


def random_panel(series, length, seed=2):
    rng = np.random.default_rng(seed)
    Y = np.cumsum(rng.normal(size=(series, length)), axis=1)
    Y[::2] = rng.normal(size=(Y[::2].shape))  # half of them stationary
    return Y


def bench_panel(shapes=((2_000, 500, 8), (20_000, 60, 1)), repeats=3):
    """fast_adf_panel / fast_kpss_panel against a Python loop of the scalar tests, for long
    series (the test itself dominates) and for short ones (the per-call cost shows)."""
    rows = []
    for series, length, max_lag in shapes:
        Y = random_panel(series, length)
        for name, panel_fn, scalar_fn in (
                (f"ADF panel, max_lag {max_lag}", lambda: _cpp_core.fast_adf_panel(Y, max_lag),
                 lambda: [_cpp_core.fast_adf(y, max_lag) for y in Y]),
                ("KPSS panel", lambda: _cpp_core.fast_kpss_panel(Y),
                 lambda: [_cpp_core.fast_kpss(y) for y in Y])):
            panel_s = best_time(panel_fn, repeats)
            loop_s = best_time(scalar_fn, repeats)
            size = f"{series}x{length}"
            rows.append(_row(name, "panel function", size, panel_s,
                             f"{panel_s / series * 1e6:.2f} us/series"))
            rows.append(_row(name, "scalar function in a Python loop", size, loop_s,
                             f"{loop_s / series * 1e6:.2f} us/series",
                             f"{loop_s / panel_s:.2f}x slower than panel"))
    return rows


def split_call(fn, arrays, threads):
    """Calls fn on `threads` contiguous slices of the arrays from a thread pool."""
    parts = [np.array_split(a, threads) for a in arrays]
    with ThreadPoolExecutor(threads) as pool:
        return np.concatenate(list(pool.map(lambda i: fn(*[p[i] for p in parts]),
                                            range(threads))))


def timed_with_cpu(fn, repeats):
    """Best wall time, and the process CPU time over wall time of that run: near the thread
    count when the threads really ran at once, whatever else loads the machine."""
    best = (float("inf"), 0.0)
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.process_time()
        fn()
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        best = min(best, (wall, cpu / wall))
    return best


def bench_threads(n=1_000_000, series=2_000, length=500, repeats=3, max_threads=2):
    """The same work on 1 and on 2 threads: the array functions release the interpreter lock."""
    chain = option_chain(n)
    Y = random_panel(series, length)
    jobs = {
        "implied_volatility_array": (_cpp_core.implied_volatility_array, chain, n),
        "fast_adf_panel": (lambda y: _cpp_core.fast_adf_panel(y, 8)["adf_stat"], (Y,),
                           f"{series}x{length}"),
    }
    rows = []
    for name, (fn, arrays, size) in jobs.items():
        one = None
        for threads in range(1, max_threads + 1):
            s, busy = timed_with_cpu(lambda: split_call(fn, arrays, threads), repeats)
            one = one or s
            rows.append(_row("thread scaling", f"{name}, {threads} thread(s)", size, s,
                             f"cpu/wall {busy:.2f}", f"{one / s:.2f}x speed-up"))
    return rows


def run(quick=False, native=None):
    if quick:
        return (bench_iv(100_000, 20_000, native, 3)
                + bench_panel(((200, 300, 4), (2_000, 60, 1)), 2)
                + bench_threads(100_000, 200, 300, 2))
    return bench_iv(native=native) + bench_panel() + bench_threads()


def markdown(rows):
    return markdown_table(rows, COLUMNS)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes (seconds)")
    parser.add_argument("--native", default=os.environ.get("CPP_CORE_NATIVE_IV_KERNEL"),
                        help="path of the native_iv_kernel binary (CPP_CORE_BUILD_BENCH=ON)")
    args = parser.parse_args(argv)
    print(f"{os.cpu_count()} cores, NumPy {np.__version__}, Python {sys.version.split()[0]}")
    print(markdown(run(args.quick, args.native)))


if __name__ == "__main__":
    main()

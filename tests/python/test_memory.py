"""Long runs of calls leave memory flat, and no call keeps or drops a reference to what it was
given or to what it returns, on the success paths and on every error path alike."""
import gc
import os
import sys
import weakref

import numpy as np
import pytest

import _cpp_core as cc

rng = np.random.default_rng(5)
N = 4000
Y = 20.0 + np.cumsum(rng.standard_normal(N))
X1 = rng.standard_normal(N)
X2 = rng.standard_normal(N)
Y_LIST = Y.tolist()                     # converted into a new array at every call
Y_INT = (Y * 100).astype(np.int64)      # likewise
Y_2D = Y.reshape(-1, 2)

# Every function, on success and on each kind of failure. The array inputs are large enough
# that keeping one converted input or one result array per call would be seen in the RSS.
CALLS = [
    lambda: cc.implied_volatility(4.292, 100.0, 110.0, 1.0, 1.0),
    lambda: cc.heston_call_price(100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    lambda: cc.sabr_implied_vol_hagan(F=100.0, K=90.0, T=1.0, alpha=0.2, beta=0.5, rho=-0.3,
                                      nu=0.4),
    lambda: cc.rolling_ols(Y, X1, X2, 5, 3),
    lambda: cc.rolling_ols(Y_LIST, Y_INT, X2[::-1], 5, 3, ridge_lambda=0.1),
    lambda: cc.rolling_ols(Y_LIST, X1, X2[:-1], 5, 3),      # RuntimeError after conversion
    lambda: cc.rolling_ols(Y_LIST, Y_2D, X2, 5, 3),         # ValueError after conversion
    lambda: cc.rolling_ols(Y_LIST, X1, X2, 5, 2.5),         # TypeError after conversion
    lambda: cc.fast_adf(Y, 3),
    lambda: cc.fast_adf(Y_LIST, 2, regression="ct", autolag="x" * 1000),
    lambda: cc.fast_adf(Y_INT, 2**31),                      # TypeError after conversion
    lambda: cc.fast_adf(Y_2D, 3),                           # ValueError
    lambda: cc.fast_kpss(Y_LIST, nlags="9"),
    lambda: cc.fast_kpss(Y, regression="ct", nlags="2147483647"),
    lambda: cc.fast_kpss(Y_INT, regression=None),           # TypeError after conversion
    lambda: cc.implied_volatility(None, 1.0, 1.0, 1.0, 1.0),
]


def call_all(times):
    for _ in range(times):
        for call in CALLS:
            try:
                call()
            except (TypeError, ValueError, RuntimeError):
                pass


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux /proc")
@pytest.mark.skipif(os.environ.get("CPP_CORE_UNDER_SANITIZER") == "1",
                    reason="AddressSanitizer's quarantine holds freed memory on purpose")
def test_memory_stays_flat_over_a_long_run():
    call_all(30)  # warm-up: NumPy's lookups, allocator pools, caches of the interpreter
    gc.collect()
    start = rss_bytes()
    call_all(400)  # 6400 calls; 32 KB kept per array call would be over 100 MB
    gc.collect()
    growth = rss_bytes() - start
    assert growth < 16 * 2**20, f"RSS grew by {growth / 2**20:.1f} MiB"


def test_many_small_calls_keep_memory_flat():
    # Small results: a leaked dict, map node or exception object would show over 100k calls.
    y = np.linspace(0.0, 1.0, 16) ** 2
    small = [lambda: cc.fast_kpss(y), lambda: cc.fast_adf(y, 1),
             lambda: cc.rolling_ols(y, y[::-1], y * y, 4, 3),
             lambda: cc.sabr_implied_vol_hagan(100.0, 90.0, 1.0, 0.2, 0.5, -0.3, 0.4)]
    bad = [lambda: cc.fast_kpss(y, nlags=None), lambda: cc.rolling_ols(y, y, y[:3], 4, 3)]

    def run(times):
        for _ in range(times):
            for call in small:
                call()
            for call in bad:
                try:
                    call()
                except (TypeError, RuntimeError):
                    pass

    if not os.path.exists("/proc/self/statm") or os.environ.get("CPP_CORE_UNDER_SANITIZER"):
        run(1000)  # still exercises the paths under the sanitizers
        return
    run(2000)
    gc.collect()
    start = rss_bytes()
    run(30000)  # the smallest heap block (32 bytes) kept by any one of the calls: 0.9 MiB
    gc.collect()
    growth = rss_bytes() - start
    assert growth < 0.75 * 2**20, f"RSS grew by {growth / 2**20:.2f} MiB"


def test_reference_counts_of_inputs_are_unchanged():
    objects = [Y, X1, X2, Y_LIST, Y_INT, Y_2D, Y[::2]]
    before = [sys.getrefcount(o) for o in objects]
    call_all(20)
    gc.collect()
    after = [sys.getrefcount(o) for o in objects]
    assert after == before


def test_reference_counts_of_scalar_and_string_arguments_are_unchanged():
    price, forward = float("4.292"), float("1e2") * 1.0
    reg, nl = "".join(["c", "t"]), "".join(["1", "2"])
    regb = bytes(b"ct")
    objects = [price, forward, reg, nl, regb]
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(200):
        cc.implied_volatility(price, forward, 110.0, 1.0, 1.0)
        cc.fast_kpss(Y, regression=reg, nlags=nl)
        cc.fast_adf(Y[:200], 2, regression=regb)
        try:
            cc.fast_kpss(Y_2D, reg, nl)
        except ValueError:
            pass
    assert [sys.getrefcount(o) for o in objects] == before


def test_results_are_owned_by_the_caller_alone():
    res = cc.rolling_ols(Y, X1, X2, 10, 5)
    arrays = list(res.values())
    control = {k: np.array(v) for k, v in res.items()}  # held the same way: dict and list
    control_list = list(control.values())
    assert ([sys.getrefcount(a) for a in arrays]
            == [sys.getrefcount(a) for a in control_list])
    assert all(a.base is None for a in arrays)  # each owns its buffer: nothing else to keep
    del control, control_list
    refs = [weakref.ref(a) for a in arrays]
    del res, arrays
    gc.collect()
    assert all(r() is None for r in refs), "a result array outlived its dict"
    adf = cc.fast_adf(Y, 2)
    kpss = cc.fast_kpss(Y)
    assert sys.getrefcount(adf) == sys.getrefcount(kpss) == 2  # the name and the argument


@pytest.mark.skipif(sys.platform != "linux", reason="peak RSS from getrusage in kilobytes")
@pytest.mark.skipif(os.environ.get("CPP_CORE_UNDER_SANITIZER") == "1",
                    reason="AddressSanitizer's shadow memory and quarantine inflate the peak")
def test_heston_array_needs_little_memory_besides_its_result():
    # Four million elements from stride-0 and small inputs (no memory of their own): the call
    # used to gather 72 bytes an element before pricing, a peak of 9.9 times the result.
    script = """
import resource, numpy as np, _cpp_core as cc
n = 4_000_000
K = np.broadcast_to(np.float64(100.0), (n,))
T = np.broadcast_to(np.float64(0.0), (n,))  # the payoff: the machinery, not the integration
cc.heston_call_price_array(100.0, K[:10], T[:10], 0.0, 0.04, 1.0, 0.04, 0.5, -0.5)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = cc.heston_call_price_array(100.0, K, T, 0.0, 0.04, 1.0, 0.04, 0.5, -0.5)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((after - before) * 1024 / out.nbytes)
"""
    import subprocess
    ratio = float(subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                 check=True).stdout)
    assert ratio < 1.5, f"peak {ratio:.2f} times the result"

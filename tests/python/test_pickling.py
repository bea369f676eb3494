"""Every function of _cpp_core and cpp_core pickles by reference, so multiprocessing can send
it to worker processes."""
import multiprocessing
import pickle

import pytest

import _cpp_core
import cpp_core


def functions(module):
    return [getattr(module, name) for name in dir(module)
            if not name.startswith("_") and callable(getattr(module, name))]


@pytest.mark.parametrize("fn", functions(_cpp_core) + functions(cpp_core),
                         ids=lambda f: f"{f.__module__}.{f.__name__}")
def test_pickles_by_reference(fn):
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_a_pool_maps_the_scalar_functions():
    # The three with a fast scalar path used to pickle as attributes of their fallback, which
    # workers cannot load: a Pool respawned its dying workers for ever.
    jobs = [
        (_cpp_core.implied_volatility, (5.0, 100.0, 105.0, 0.5, 1.0)),
        (_cpp_core.implied_normal_volatility, (5.0, 100.0, 105.0, 0.5, 1.0)),
        (_cpp_core.sabr_implied_vol_hagan, (0.03, 0.025, 2.0, 0.03, 0.5, -0.2, 0.5)),
        (cpp_core.implied_volatility, (5.0, 100.0, 105.0, 0.5, "c")),
        (cpp_core.black_price, (100.0, 105.0, 0.2, 0.5, "p")),
    ]
    context = multiprocessing.get_context("spawn")
    with context.Pool(2) as pool:
        results = [pool.apply_async(fn, args) for fn, args in jobs]
        got = [r.get(timeout=60) for r in results]
    assert got == [fn(*args) for fn, args in jobs]

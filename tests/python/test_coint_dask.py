"""coint_screen on a dask.distributed cluster of worker processes: the tiles of the pair matrix
run as tasks that each receive their two blocks of series, and the rows equal the
single-process screen bit for bit."""
import numpy as np
import pandas as pd
import pytest

import cpp_core

distributed = pytest.importorskip("dask.distributed")


def test_cluster_screen_equals_one_process_bit_for_bit():
    rng = np.random.default_rng(42)
    common = rng.normal(size=(250, 1)).cumsum(axis=0)
    prices = pd.DataFrame(50.0 + common * rng.uniform(0.5, 1.5, size=11)
                          + rng.normal(size=(250, 11)).cumsum(axis=0) * np.r_[np.zeros(5), np.ones(6)]
                          + 0.3 * rng.normal(size=(250, 11)),
                          columns=[f"t{i}" for i in range(11)])
    index = pd.DataFrame({"index": 100.0 + common[:, 0]})
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        remote = cpp_core.coint_screen(prices, regressors=index, max_lag=4, block_size=4,
                                       client=client)
    local = cpp_core.coint_screen(prices, regressors=index, max_lag=4, block_size=4)
    pd.testing.assert_frame_equal(remote, local, check_exact=True)
    for col in ("stat", "pvalue", "beta", "index", "half_life"):
        assert np.array_equal(remote[col].to_numpy().view(np.uint64),
                              local[col].to_numpy().view(np.uint64))
    assert (local.pvalue[(local.y < "t5") & (local.x < "t5")] < 0.05).mean() > 0.9

"""ADF and KPSS over a large synthetic panel, in chunks on a Dask cluster, checked against one process.

The panel (by default 10,000 series of 2,500 points) mixes random walks, stationary AR(1)
series and trend-stationary series. Each Dask task builds its chunk of rows from its own seed
and screens it with ``fast_adf_panel`` and ``fast_kpss_panel``, so no panel data travels to the
workers; the chunk results are gathered in order. The same panel is then built in this process
and screened in one call per test, and every number of the distributed run must equal it bit
for bit (NaN where NaN).

    python examples/panel_dask.py                                  # 10,000 x 2,500
    python examples/panel_dask.py --series 40 --length 300 --chunk 16   # a quick check

Needs ``dask[distributed]``. The cluster is local (worker processes on this machine).
"""
import argparse
import time

import numpy as np

import _cpp_core


def make_chunk(seed, index, rows, length):
    """Rows of chunk `index`: random walks, AR(1) with phi in [0.2, 0.95], and linear trends
    plus noise, in turn. Depends only on (seed, index), so any process builds the same chunk."""
    rng = np.random.default_rng([seed, index])
    shocks = rng.normal(size=(rows, length))
    Y = np.empty((rows, length))
    kind = np.arange(rows) % 3
    Y[kind == 0] = np.cumsum(shocks[kind == 0], axis=1)
    ar = kind == 1
    phi = rng.uniform(0.2, 0.95, size=(int(ar.sum()), 1))
    level = np.zeros((int(ar.sum()),))
    out = np.empty((int(ar.sum()), length))
    for t in range(length):
        level = phi[:, 0] * level + shocks[ar, t]
        out[:, t] = level
    Y[ar] = out
    tr = kind == 2
    slope = rng.uniform(-0.05, 0.05, size=(int(tr.sum()), 1))
    Y[tr] = slope * np.arange(length) + shocks[tr]
    return Y


def screen(Y, max_lag):
    """Both tests on every row of Y: a dict of 1-D arrays, keys prefixed by the test."""
    result = {f"adf.{k}": v for k, v in _cpp_core.fast_adf_panel(Y, max_lag).items()}
    result.update({f"kpss.{k}": v for k, v in _cpp_core.fast_kpss_panel(Y).items()})
    return result


def screen_chunk(index, seed, rows, length, max_lag):
    return screen(make_chunk(seed, index, rows, length), max_lag)


def chunk_sizes(series, chunk):
    return [min(chunk, series - start) for start in range(0, series, chunk)]


def run_distributed(args, sizes):
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=args.workers, threads_per_worker=args.threads_per_worker,
                      processes=True, host="127.0.0.1", dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(args.workers)
        start = time.perf_counter()
        futures = [client.submit(screen_chunk, i, args.seed, rows, args.length, args.max_lag,
                                 pure=False) for i, rows in enumerate(sizes)]
        parts = client.gather(futures)
        elapsed = time.perf_counter() - start
    return {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}, elapsed


def run_single(args, sizes):
    Y = np.concatenate([make_chunk(args.seed, i, rows, args.length)
                        for i, rows in enumerate(sizes)])
    start = time.perf_counter()
    result = screen(Y, args.max_lag)
    return result, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=10_000)
    parser.add_argument("--length", type=int, default=2_500)
    parser.add_argument("--chunk", type=int, default=500, help="series per Dask task")
    parser.add_argument("--max-lag", type=int, default=12)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--threads-per-worker", type=int, default=1)
    parser.add_argument("--seed", type=int, default=2015)
    args = parser.parse_args()
    sizes = chunk_sizes(args.series, args.chunk)

    print(f"panel {args.series} x {args.length}, max_lag {args.max_lag}, {len(sizes)} chunks "
          f"on {args.workers} worker(s) x {args.threads_per_worker} thread(s)")
    distributed, t_dist = run_distributed(args, sizes)
    print(f"  Dask (chunks built and screened on the workers): {t_dist:8.2f} s")
    single, t_single = run_single(args, sizes)
    print(f"  one process, one call per test (screening only): {t_single:8.2f} s")

    mismatched = [k for k in single
                  if distributed[k].shape != single[k].shape
                  or not np.array_equal(distributed[k].view(np.uint64), single[k].view(np.uint64))]
    kinds = np.concatenate([np.arange(rows) % 3 for rows in sizes])
    for kind, name in enumerate(("random walks", "AR(1)", "trend + noise")):
        rows = kinds == kind
        print(f"  {name:14s} ADF rejects a unit root (p <= 0.05): "
              f"{np.mean(single['adf.p_value'][rows] <= 0.05):6.1%}   "
              f"KPSS rejects level stationarity (p <= 0.05): "
              f"{np.mean(single['kpss.p_value'][rows] <= 0.05):6.1%}")
    if mismatched:
        print(f"MISMATCH between the Dask and the single-process run in: {', '.join(mismatched)}")
        raise SystemExit(1)
    print(f"  all {len(single)} result columns equal bit for bit")


if __name__ == "__main__":
    main()

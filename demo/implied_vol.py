"""Implied volatilities of a bundled option chain (added with the implied-volatility work)."""


def run(data_dir, out_dir):
    pass

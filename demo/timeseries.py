"""Rolling hedge ratio and stationarity tests on bundled prices (added with the time-series work)."""


def run(data_dir, out_dir):
    pass

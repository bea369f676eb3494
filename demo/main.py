"""Demo of _cpp_core and cpp_core on the bundled data: prints what each function computes and
writes PNG pictures where a plot says more than a table."""
import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import models  # noqa: E402
import calibration  # noqa: E402
import implied_vol  # noqa: E402
import timeseries  # noqa: E402

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", default="demo_output", help="folder for the pictures")
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for section in (models, implied_vol, calibration, timeseries):
        section.run(DATA, out)
    print(f"\nPictures written to {out}/")


if __name__ == "__main__":
    main()

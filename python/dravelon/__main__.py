"""python3 -m dravelon locate|sweep: the parts of the command that gain from
Python, circles found for a whole recording and sweeps on a dask cluster.
Checking one frame, its overlay and its windows is the C++ command's job
(`dravelon check`)."""

from __future__ import annotations

import argparse
import csv
import os
import sys
import tempfile
from typing import List, Optional

from . import _dravelon, _sweep, locate_pupils

EXIT_SOME_EYE_IN_FOCUS, EXIT_NO_EYE_IN_FOCUS, EXIT_BAD_INPUT, EXIT_OUTPUT_FAILED = 0, 1, 2, 3


def _write_atomically(path: str, write) -> None:
    """Writes under a temporary name in the same folder, then renames."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".dravelon-")
    try:
        with os.fdopen(handle, "w", newline="") as file:
            write(file)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _locate(arguments: argparse.Namespace) -> int:
    """One row of the circle CSV a frame where the locator finds a pupil."""
    rows = []
    failed = False
    # The locator takes frames of any size, so each is read as it is.
    series = _dravelon._FrameSeries(arguments.source, None, placed=False)
    while (item := series.next()) is not None:
        _, _, name, image, problem = item
        if problem:
            print(problem, file=sys.stderr)
            failed = True
            continue
        circles = [pupil.circle for pupil in locate_pupils(image)]
        if circles:
            rows.append([name] + [value for circle in circles for value in circle])

    def write(file):
        out = csv.writer(file, lineterminator="\n")
        out.writerow(["file", "x1", "y1", "r1", "x2", "y2", "r2"])
        out.writerows(rows)
    if arguments.circles:
        _write_atomically(arguments.circles, write)
    else:
        write(sys.stdout)
    return EXIT_BAD_INPUT if failed else EXIT_SOME_EYE_IN_FOCUS


def _sweep_command(arguments: argparse.Namespace) -> int:
    client = None
    if arguments.scheduler:
        from distributed import Client
        client = Client(arguments.scheduler)
    try:
        table = _sweep.sweep(arguments.source, arguments.circles, fit=arguments.fit, quality=arguments.quality,
                             client=client,
                             chunk=arguments.chunk)
    finally:
        if client is not None:
            client.close()
    if arguments.results:
        _write_atomically(arguments.results, lambda file: table.to_csv(file, index=False))
    else:
        table.to_csv(sys.stdout, index=False)
    for error in table.error.dropna():
        print(error, file=sys.stderr)
    for path, reason in table.attrs["skipped"]:
        print(f"{path}: {reason}, skipped", file=sys.stderr)
    if table.error.notna().any():
        return EXIT_BAD_INPUT
    return EXIT_SOME_EYE_IN_FOCUS if table.in_focus.any() else EXIT_NO_EYE_IN_FOCUS


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m dravelon", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    locate = commands.add_parser("locate", help="write a circle CSV for the frames of a source")
    locate.add_argument("source", help="a frame file, folder, list file, pattern or video")
    locate.add_argument("--circles", help="the CSV to write (file,x1,y1,r1[,x2,y2,r2]); stdout by default")
    locate.set_defaults(run=_locate)
    sweep = commands.add_parser("sweep", help="judge every frame of a source into a CSV table")
    sweep.add_argument("source", nargs="?", help="a folder, list file, pattern or video; none for the CSV's rows")
    sweep.add_argument("--circles", help="circle CSV (file,x1,y1,r1[,x2,y2,r2]); without it the pupils are located")
    sweep.add_argument("--fit", choices=["pad", "scale"], help="place frames smaller than 1280 x 960")
    sweep.add_argument("--no-quality", dest="quality", action="store_false",
                       help="leave out the iris boundary and quality components (their columns stay empty)")
    sweep.add_argument("--scheduler", help="a dask scheduler's address (tcp://host:8786); local threads without")
    sweep.add_argument("--chunk", type=int, default=64, help="frames a task (default 64)")
    sweep.add_argument("--results", help="the CSV to write; stdout by default")
    sweep.set_defaults(run=_sweep_command)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    try:
        return arguments.run(arguments)
    except (ValueError, TypeError, FileNotFoundError, IsADirectoryError) as error:
        print(error, file=sys.stderr)
        return EXIT_BAD_INPUT
    except OSError as error:
        print(error, file=sys.stderr)
        return EXIT_OUTPUT_FAILED


if __name__ == "__main__":
    sys.exit(main())

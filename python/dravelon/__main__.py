"""python3 -m dravelon locate|sweep: the parts of the command that gain from
Python, circles found for a whole recording and sweeps on a dask cluster.
Checking one frame, its overlay and its windows is the C++ command's job
(`dravelon check`)."""

from __future__ import annotations

import argparse
import os
import signal
import sys
import warnings
from typing import List, Optional

from . import _dravelon, _sweep, locate_pupils
from ._source import LossyVideoWarning

EXIT_SOME_EYE_IN_FOCUS, EXIT_NO_EYE_IN_FOCUS, EXIT_BAD_INPUT, EXIT_OUTPUT_FAILED = 0, 1, 2, 3


EXIT_STOPPED_BY_SIGINT = 130


def _locate(arguments: argparse.Namespace) -> int:
    """One row of the circle CSV a frame where the locator finds a pupil."""
    rows = []
    failed = False
    # The locator takes frames of any size, so each is read as it is.
    series = _dravelon._FrameSeries(arguments.source, None, placed=False)
    if arguments.csv:
        _dravelon._refuse_output("--csv", arguments.csv, series.input_files)
    while (item := series.next()) is not None:
        _, _, name, image, problem = item
        if problem:
            print(problem, file=sys.stderr)
            failed = True
            continue
        circles = [pupil.circle for pupil in locate_pupils(image)]
        if circles:
            rows.append((name, circles))

    text = _dravelon._circle_csv(rows, arguments.csv or os.path.join(os.getcwd(), "-"))
    if arguments.csv:
        _dravelon._write_file(arguments.csv, text)
    else:
        sys.stdout.write(text)
    return EXIT_BAD_INPUT if failed else EXIT_SOME_EYE_IN_FOCUS


def _sweep_command(arguments: argparse.Namespace) -> int:
    if arguments.results and not _dravelon._results_format_known(arguments.results):
        raise ValueError(f"--results {arguments.results}: the name must end in .csv, .jsonl or .json")
    client = None
    if arguments.scheduler:
        from distributed import Client
        client = Client(arguments.scheduler)
    # The first SIGINT stops taking frames and keeps those done; a second
    # stops at once.
    stopped = []

    def on_signal(number, frame):
        if stopped:
            raise KeyboardInterrupt
        stopped.append(number)
    previous = signal.signal(signal.SIGINT, on_signal)
    results = None
    try:
        # The command's warning, shown as the command shows it.
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always", LossyVideoWarning)
            swept = _sweep.sweep_rows(arguments.source, arguments.circles, fit=arguments.fit,
                                      quality=arguments.quality, client=client, chunk=arguments.chunk,
                                      stop=lambda: bool(stopped), tracking=not arguments.no_tracking)
        for warning in warned:
            if issubclass(warning.category, LossyVideoWarning):
                print(f"warning: {warning.message}", file=sys.stderr)
            else:
                warnings.showwarning(warning.message, warning.category, warning.filename, warning.lineno)
        if arguments.results:
            _dravelon._refuse_output("--results", arguments.results, swept.inputs)
        sys.stdout.flush()
        results = _dravelon._ResultsFile(arguments.results or None)
        errors, in_focus = [], False
        error_column, focus_column = (_sweep.COLUMNS.index(name) for name in ("error", "in_focus"))
        for batch in swept.batches:
            results.add(batch)
            for row in batch:
                if row[error_column] is not None:
                    errors.append(row[error_column])
                in_focus = in_focus or bool(row[focus_column])
        results.finish(swept.listing, arguments.fit, "SIGINT" if stopped else "")
        results = None
    except KeyboardInterrupt:
        print("stopped by SIGINT", file=sys.stderr)
        return EXIT_STOPPED_BY_SIGINT
    finally:
        if results is not None:
            results.discard()
        signal.signal(signal.SIGINT, previous)
        if client is not None:
            client.close()
    for error in errors:
        print(error, file=sys.stderr)
    for path, reason in swept.attrs["skipped"]:
        print(f"{path}: {reason}, skipped", file=sys.stderr)
    if stopped:
        print("stopped by SIGINT", file=sys.stderr)
        return EXIT_STOPPED_BY_SIGINT
    if errors:
        return EXIT_BAD_INPUT
    return EXIT_SOME_EYE_IN_FOCUS if in_focus else EXIT_NO_EYE_IN_FOCUS


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m dravelon", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    locate = commands.add_parser("locate", help="write a circle CSV for the frames of a source")
    locate.add_argument("source", help="a frame file, folder, list file, pattern or video")
    locate.add_argument("--csv", help="the circle CSV to write (file,x1,y1,r1,x2,y2,r2, each file a path from the "
                                      "CSV's folder), which sweep --circles reads; stdout by default")
    locate.set_defaults(run=_locate)
    sweep = commands.add_parser("sweep", help="judge every frame of a source into a CSV table")
    sweep.add_argument("source", nargs="?", help="a folder, list file, pattern or video; none for the CSV's rows")
    sweep.add_argument("--circles", help="read the circles from a CSV (file,x1,y1,r1[,x2,y2,r2], as the command's "
                                         "sweep --circles reads it: decimals rounded, named columns); without it "
                                         "the pupils are located")
    sweep.add_argument("--no-tracking", action="store_true",
                       help="locate the pupils of every frame of a video or pattern on its own; by default they "
                            "are tracked from frame to frame, afresh every 64 frames, as the command does")
    sweep.add_argument("--fit", choices=["pad", "scale"], help="place frames smaller than 1280 x 960")
    sweep.add_argument("--no-quality", dest="quality", action="store_false",
                       help="leave out the iris boundary and quality components (their columns stay empty)")
    sweep.add_argument("--scheduler", help="a dask scheduler's address (tcp://host:8786); local threads without")
    sweep.add_argument("--chunk", type=int, default=64, help="frames a task (default 64)")
    sweep.add_argument("--results", help="the results to write, by the name: CSV (.csv, a row an eye), JSON Lines "
                       "(.jsonl, the same rows, one a line) or a JSON document (.json); CSV on stdout by default. "
                       "CSV and JSON Lines grow as frames finish, so SIGINT (exit 130) keeps the frames done")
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

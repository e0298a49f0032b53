"""Shared pieces of the Python suite: the library called straight through
ctypes, the command's sweep, and frames with the project's synthetic eyes."""

import ctypes
import faulthandler
import json
import mmap
import os
import signal
import subprocess

import numpy as np
import pandas as pd
import pytest
from hypothesis import settings

import dravelon_synthetic

# Quick and repeatable on a 2-core CI machine; no example database in the tree.
settings.register_profile("suite", max_examples=60, deadline=None, database=None, derandomize=True)
settings.load_profile("suite")

TWO_EYES = [(400, 480, 40), (880, 470, 38)]


def eye_frame(eyes=TWO_EYES, blur_sigma=0.0, glint=False, seed=1):
    return dravelon_synthetic.make_eye_frame(eyes, blur_sigma=blur_sigma, glint=glint, seed=seed)


class CallOutcome:
    """What one call of Dravelon did: its count, or that it raised."""

    def __init__(self, count, windows):
        self.count = count  # None when the call raised
        self.windows = windows

    @property
    def raised(self):
        return self.count is None


class DirectLibrary:
    """libdravelon.so through ctypes. A call that raises a C++ exception
    cannot come back through ctypes, so each call runs in a forked child
    whose frame and windows live in memory shared with this process: a
    count in the exit status, a raised exception as the abort that ends an
    uncaught one."""

    BYTES = 960 * 1280
    WINDOW = 480 * 640

    def __init__(self, path):
        self._library = ctypes.CDLL(path)
        self._library.Dravelon.restype = ctypes.c_int
        self._library.Dravelon.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32),
            ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p)]
        self._shared = mmap.mmap(-1, self.BYTES + 2 * self.WINDOW)
        self._view = np.frombuffer(self._shared, dtype=np.uint8)

    def call(self, frame, circles):
        """Dravelon on `frame` with circles x1, y1, r1, x2, y2, r2."""
        self._view[:self.BYTES] = np.ascontiguousarray(frame).reshape(-1)
        self._view[self.BYTES:] = 0
        pid = os.fork()
        if pid == 0:
            try:
                # Neither terminate()'s message about the exception nor
                # pytest's dump of the aborting process.
                faulthandler.disable()
                null = os.open(os.devnull, os.O_WRONLY)
                os.dup2(null, 2)
                base = ctypes.addressof(ctypes.c_char.from_buffer(self._shared))
                array = (ctypes.c_int32 * 6)(*circles)
                first = ctypes.c_void_p(base + self.BYTES)
                second = ctypes.c_void_p(base + self.BYTES + self.WINDOW)
                count = self._library.Dravelon(ctypes.c_void_p(base), array,
                                               ctypes.byref(first), ctypes.byref(second))
                os._exit(count)
            finally:
                os._exit(99)
        _, status = os.waitpid(pid, 0)
        if os.WIFSIGNALED(status):
            assert os.WTERMSIG(status) == signal.SIGABRT
            return CallOutcome(None, [])
        count = os.WEXITSTATUS(status)
        assert count in (0, 1, 2)
        windows = [self._view[self.BYTES + k * self.WINDOW:self.BYTES + (k + 1) * self.WINDOW]
                   .reshape(480, 640).copy() for k in range(count)]
        return CallOutcome(count, windows)


@pytest.fixture(scope="session")
def library():
    return DirectLibrary(os.environ["DRAVELON_LIBRARY"])


def write_pgm(path, image):
    """An 8-bit binary PGM, which OpenCV decodes."""
    rows, cols = image.shape
    with open(path, "wb") as file:
        file.write(b"P5\n%d %d\n255\n" % (cols, rows) + np.ascontiguousarray(image).tobytes())
    return str(path)


def command_sweep(tmp_path, *arguments):
    """The command's `dravelon sweep ARGUMENTS`: its CSV rows as a DataFrame,
    and its JSON report."""
    results = tmp_path / "command-results.csv"
    run = [os.environ["DRAVELON_COMMAND"], "sweep", *map(str, arguments), "--results", str(results), "--json"]
    # File names that are no UTF-8 come back as Python's os functions give them.
    swept = subprocess.run(run, capture_output=True, text=True, errors="surrogateescape", timeout=60)
    assert swept.returncode in (0, 1, 2), swept.stderr
    rows = pd.read_csv(results, float_precision="round_trip", keep_default_na=False, na_values=[""],
                       encoding_errors="surrogateescape")
    return rows, json.loads(swept.stdout)


def _values(column, flag=False):
    """A column's values with NaN and NA as None, or for a flag as False."""
    missing = False if flag else None
    return [missing if pd.isna(value) else (bool(value) if flag else value) for value in column]


def assert_same_rows(table, command_rows):
    """dravelon.sweep's rows are the command's CSV rows: the same frames in
    order, with the same circles, verdicts and numbers, then the same rows of
    circles that name no frame."""
    assert list(table.columns) == list(command_rows.columns) and len(table) == len(command_rows)
    for column in command_rows.columns:
        flag = table[column].dtype == bool
        assert _values(table[column], flag) == _values(command_rows[column], flag), column


@pytest.fixture(scope="session")
def cluster_client():
    """A LocalCluster of worker processes, one for the whole suite."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster:
        with distributed.Client(cluster) as client:
            yield client

"""python3 -m dravelon locate|sweep: the command's exit codes and outputs."""

import subprocess
import sys

import pandas as pd

import dravelon
from conftest import eye_frame


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "dravelon", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60)


def test_locate_writes_circles_that_sweep_judges(tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    for number in range(2):
        (frames / f"f_{number}.raw").write_bytes(eye_frame(seed=number + 1).tobytes())
    circles, results = tmp_path / "circles.csv", tmp_path / "results.csv"
    located = run("locate", frames, "--circles", circles)
    assert located.returncode == 0, located.stderr
    assert circles.read_text().splitlines()[0] == "file,x1,y1,r1,x2,y2,r2"
    swept = run("sweep", frames, "--circles", circles, "--results", results)
    assert swept.returncode == 0, swept.stderr
    table = pd.read_csv(results)
    expected = dravelon.sweep(frames, circles)
    assert list(table.frame) == list(expected.frame) and list(table.in_focus) == list(expected.in_focus)
    assert list(table.eye) == [1, 2, 1, 2] and table.in_focus.all()


def test_bad_input_exits_2_with_the_message(tmp_path):
    missing = run("sweep", tmp_path / "missing")
    assert missing.returncode == 2 and "missing: no such file or directory" in missing.stderr
    (tmp_path / "f.raw").write_bytes(b"123")
    (tmp_path / "c.csv").write_text("f.raw,400,480,40\n")
    failed = run("sweep", "--circles", tmp_path / "c.csv")
    assert failed.returncode == 2 and "a raw frame has exactly 1228800 bytes" in failed.stderr

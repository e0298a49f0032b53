"""python3 -m dravelon locate|sweep: the command's exit codes and outputs."""

import os
import subprocess
import sys

import pandas as pd
import pytest

import dravelon
import dravelon_synthetic
from conftest import TWO_EYES, assert_same_rows, command_sweep, eye_frame


def run(*arguments):
    return subprocess.run([sys.executable, "-m", "dravelon", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60)


def test_locate_writes_circles_that_sweep_judges_from_any_folder(tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    for number in range(2):
        (frames / f"f_{number}.raw").write_bytes(eye_frame(seed=number + 1).tobytes())
    # Written from one folder into another, read from a third: its paths
    # are from its own folder.
    (tmp_path / "out").mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    circles, results = tmp_path / "out" / "loc.csv", tmp_path / "results.csv"
    located = subprocess.run([sys.executable, "-m", "dravelon", "locate", "../frames", "--csv", "../out/loc.csv"],
                             capture_output=True, text=True, timeout=60, cwd=elsewhere)
    assert located.returncode == 0, located.stderr
    lines = circles.read_text().splitlines()
    assert lines[0] == "file,x1,y1,r1,x2,y2,r2" and lines[1].startswith("../frames/f_0.raw,")
    command = subprocess.run([os.environ["DRAVELON_COMMAND"], "locate", frames, "--csv", tmp_path / "c.csv"],
                             capture_output=True, text=True, timeout=60, cwd=elsewhere)
    assert command.returncode == 0, command.stderr
    assert (tmp_path / "c.csv").read_text().splitlines()[1:] == [line.replace("../", "", 1) for line in lines[1:]]
    swept = subprocess.run([sys.executable, "-m", "dravelon", "sweep", frames, "--circles", circles,
                            "--results", results], capture_output=True, text=True, timeout=60, cwd=elsewhere)
    assert swept.returncode == 0, swept.stderr
    table = pd.read_csv(results)
    expected = dravelon.sweep(frames, circles)
    assert list(table.frame) == list(expected.frame) and list(table.in_focus) == list(expected.in_focus)
    assert list(table.eye) == [1, 2, 1, 2] and table.in_focus.all()
    assert_same_rows(expected, command_sweep(tmp_path, frames, "--circles", circles)[0])


def _numbered_with_a_gap(folder):
    """f_0007, f_0009 and f_0010 of a numbered series, 8 missing; the left
    eye closed in f_0009."""
    folder.mkdir()
    for number in (7, 9, 10):
        eyes = TWO_EYES[1:] if number == 9 else TWO_EYES
        (folder / f"f_{number:04d}.raw").write_bytes(eye_frame(eyes=eyes, seed=number).tobytes())
    return folder / "f_%04d.raw"


def _hand_checked(folder):
    """A hand-checked file as evaluate takes it: a header naming x, y, r and
    a note, decimals."""
    folder.mkdir()
    for number in range(3):
        (folder / f"e_{number}.raw").write_bytes(eye_frame(blur_sigma=2.0 * number, seed=number + 1).tobytes())
    x, y, r = TWO_EYES[0]
    rows = "".join(f"e_{n}.raw,{x + 0.4},{y - 0.5},{r + 0.2},\"seen, by hand\"\n" for n in range(3))
    (folder / "hand.csv").write_text("file,x,y,r,note\n" + rows)
    return folder, folder / "hand.csv"


def _tracked_video(folder):
    """An MJPG video past one run of tracked frames, its focus turned and
    the left eye closed for a few frames across the run's end."""
    folder.mkdir()
    frames = []
    for number in range(dravelon._dravelon.TRACKED_RUN_FRAMES + 8):
        closed = 62 <= number < 66
        frames.append(eye_frame(eyes=TWO_EYES[1:] if closed else TWO_EYES, blur_sigma=abs(number - 30) / 15,
                                seed=number % 5 + 1))
    dravelon_synthetic.write_video(str(folder / "clip.avi"), frames, 25.0)
    return folder / "clip.avi"


# Sources that the command's sweep and dravelon.sweep must give identical
# rows for: (name, make(tmp_path) -> source and circles).
SOURCES = [
    ("pattern with a gap, one eye closed", lambda tmp: (_numbered_with_a_gap(tmp / "series"), None)),
    ("hand-checked circles with a note and decimals", lambda tmp: _hand_checked(tmp / "hand")),
    ("video, tracked, an eye closed across a run's end", lambda tmp: (_tracked_video(tmp / "video"), None)),
]


@pytest.mark.parametrize("make", [make for _, make in SOURCES], ids=[name for name, _ in SOURCES])
def test_the_command_and_python_give_the_same_rows(tmp_path, make):
    source, circles = make(tmp_path)
    arguments = [source] + (["--circles", circles] if circles else [])
    command_rows, report = command_sweep(tmp_path, *arguments)
    table = dravelon.sweep(source, circles)
    assert_same_rows(table, command_rows)
    assert report["totals"]["failed"] == 0 and table.error.isna().all()
    # The eye alone in a frame is named as the eye it is.
    alone = table.groupby("index").filter(lambda frame: len(frame) == 1)
    assert list(alone.eye) == [2 if x > 640 else 1 for x in alone.x]


def test_a_pattern_keeps_the_numbers_of_its_files_and_each_eye_its_identity(tmp_path):
    pattern = _numbered_with_a_gap(tmp_path / "series")
    table = dravelon.sweep(pattern)
    assert list(table["index"].unique()) == [7, 9, 10]
    # f_0009 shows the right eye alone: eye 2, the first eye of its frame.
    alone = table[table["index"] == 9]
    assert list(alone.eye) == [2] and list(alone.eye_in_frame) == [1]
    report = command_sweep(tmp_path, pattern)[1]
    assert report["totals"]["missingNumbers"] == ["8"] and table.attrs["missing_numbers"] == ["8"]


def test_bad_input_exits_2_with_the_message(tmp_path):
    missing = run("sweep", tmp_path / "missing")
    assert missing.returncode == 2 and "missing: no such file or directory" in missing.stderr
    (tmp_path / "f.raw").write_bytes(b"123")
    (tmp_path / "c.csv").write_text("f.raw,400,480,40\n")
    failed = run("sweep", "--circles", tmp_path / "c.csv")
    assert failed.returncode == 2 and "a raw frame has exactly 1228800 bytes" in failed.stderr

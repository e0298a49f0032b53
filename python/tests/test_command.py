"""python3 -m dravelon locate|sweep: the command's exit codes and outputs."""

import json
import os
import resource
import signal
import stat
import subprocess
import sys
import time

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


def _frames(folder, count):
    """`count` frames of two eyes, hard links of one file, and their circle CSV."""
    folder.mkdir()
    first = folder / "f_0000.raw"
    first.write_bytes(eye_frame(seed=1).tobytes())
    for number in range(1, count):
        os.link(first, folder / f"f_{number:04d}.raw")
    circles = folder / "c.csv"
    circles.write_text("".join(f"f_{number:04d}.raw,400,480,40,880,470,38\n" for number in range(count)))
    return circles


def test_results_are_the_commands_own_bytes_in_every_format(tmp_path):
    circles = _frames(tmp_path / "frames", 3)
    (tmp_path / "frames" / "notes.txt").write_text("no frame")
    with circles.open("a") as file:
        file.write("gone.raw,400,480,40\n")
    for name in ("r.csv", "r.jsonl", "r.json"):
        ours, theirs = tmp_path / f"python-{name}", tmp_path / f"command-{name}"
        swept = run("sweep", tmp_path / "frames", "--circles", circles, "--results", ours)
        assert swept.returncode == 2, swept.stderr
        subprocess.run([os.environ["DRAVELON_COMMAND"], "sweep", tmp_path / "frames", "--circles", circles,
                        "--results", theirs], capture_output=True, timeout=60)
        if name == "r.json":
            document, command = json.loads(ours.read_text()), json.loads(theirs.read_text())
            assert document["rows"] == command["rows"] and document["skipped"] == command["skipped"]
        else:
            assert ours.read_bytes() == theirs.read_bytes(), name
    lines = [json.loads(line) for line in (tmp_path / "python-r.jsonl").read_text().splitlines()]
    assert [list(line) for line in lines] == [list(dravelon.COLUMNS)] * 7
    assert lines[-1]["index"] is None and lines[-1]["frame"] == "gone.raw" and lines[-1]["error"]


def test_outputs_refuse_devices_fifos_and_inputs_and_write_through_links(tmp_path):
    circles = _frames(tmp_path / "frames", 2)
    os.symlink("/dev/full", tmp_path / "full.csv")
    os.mkfifo(tmp_path / "fifo.jsonl")
    for output, problem in ((tmp_path / "full.csv", "it is a character device (the target of its link, /dev/full)"),
                            (tmp_path / "fifo.jsonl", "it is a FIFO")):
        refused = run("sweep", "--circles", circles, "--results", output)
        assert refused.returncode == 3 and f"{output}: cannot write: {problem}" in refused.stderr, refused.stderr
    assert stat.S_ISCHR(os.stat("/dev/full").st_mode) and os.path.islink(tmp_path / "full.csv")
    assert stat.S_ISFIFO(os.lstat(tmp_path / "fifo.jsonl").st_mode)

    # An output that is an input, by any name, is refused and left as it was.
    before = circles.read_bytes()
    os.symlink(circles, tmp_path / "link.csv")
    for output in (circles, tmp_path / "link.csv"):
        refused = run("sweep", tmp_path / "frames", "--circles", circles, "--results", output)
        assert refused.returncode == 2 and "an output never replaces an input" in refused.stderr, refused.stderr
    frame = tmp_path / "frames" / "f_0001.raw"
    refused = run("locate", frame, "--circles", frame)
    assert refused.returncode == 2 and "an output never replaces an input" in refused.stderr, refused.stderr
    assert circles.read_bytes() == before and frame.stat().st_size == 1228800

    # A link is written through and the file keeps its mode; a new file has the umask's.
    target = tmp_path / "kept.csv"
    target.write_text("old")
    target.chmod(0o640)
    os.symlink(target, tmp_path / "through.csv")
    written = subprocess.run([sys.executable, "-m", "dravelon", "sweep", "--circles", str(circles), "--results",
                              str(tmp_path / "through.csv")], capture_output=True, text=True, timeout=60,
                             preexec_fn=lambda: os.umask(0o022))
    assert written.returncode == 0, written.stderr
    assert os.path.islink(tmp_path / "through.csv") and target.read_text().startswith("index,frame,")
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    for name in ("new.json", "new.csv"):
        made = subprocess.run([sys.executable, "-m", "dravelon", "sweep", "--circles", str(circles), "--results",
                               str(tmp_path / name)], capture_output=True, timeout=60,
                              preexec_fn=lambda: os.umask(0o022))
        assert made.returncode == 0 and stat.S_IMODE((tmp_path / name).stat().st_mode) == 0o644, name
    assert not [name for name in os.listdir(tmp_path) if ".tmp-" in name or name.startswith(".dravelon")]


def test_a_failed_write_names_the_file_given(tmp_path):
    circles = _frames(tmp_path / "frames", 2)

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (600, 600))
    for name in ("r.json", "r.csv"):
        failed = subprocess.run([sys.executable, "-m", "dravelon", "sweep", "--circles", str(circles), "--results",
                                 str(tmp_path / name)], capture_output=True, text=True, timeout=60,
                                preexec_fn=small_files)
        assert failed.returncode == 3, failed.stderr
        assert f"{tmp_path / name}: cannot write: File too large" in failed.stderr, failed.stderr
        assert ".tmp" not in failed.stderr and ".dravelon" not in failed.stderr
    assert not (tmp_path / "r.json").exists()
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".")]


def test_sigint_keeps_the_frames_done_and_exits_130(tmp_path):
    circles = _frames(tmp_path / "frames", 600)
    results = tmp_path / "r.csv"
    sweep = subprocess.Popen([sys.executable, "-m", "dravelon", "sweep", "--circles", str(circles), "--chunk", "1",
                              "--results", str(results)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while (not results.exists() or results.read_text().count("\n") < 5) and time.monotonic() < deadline:
        time.sleep(0.01)
    sweep.send_signal(signal.SIGINT)
    _, stderr = sweep.communicate(timeout=60)
    assert sweep.returncode == 130, stderr
    assert "stopped by SIGINT" in stderr and "Traceback" not in stderr
    table = pd.read_csv(results)
    frames = table["index"]
    assert 2 <= frames.nunique() < 600
    # Whole frames in order from the first: two eyes each.
    assert list(frames) == [number for number in range(frames.nunique()) for _ in range(2)]

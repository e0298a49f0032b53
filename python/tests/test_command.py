"""python3 -m dravelon locate|sweep: the command's exit codes and outputs."""

import json
import os
import resource
import signal
import stat
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import dravelon
import dravelon_synthetic
from conftest import TWO_EYES, assert_same_rows, command_sweep, eye_frame, write_pgm


def run(*arguments, **options):
    return subprocess.run([sys.executable, "-m", "dravelon", *map(str, arguments)],
                          capture_output=True, text=True, timeout=60, **options)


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
    located = run("locate", "../frames", "--csv", "../out/loc.csv", cwd=elsewhere)
    assert located.returncode == 0, located.stderr
    lines = circles.read_text().splitlines()
    assert lines[0] == "file,x1,y1,r1,x2,y2,r2" and lines[1].startswith("../frames/f_0.raw,")
    command = subprocess.run([os.environ["DRAVELON_COMMAND"], "locate", frames, "--csv", tmp_path / "c.csv"],
                             capture_output=True, text=True, timeout=60, cwd=elsewhere)
    assert command.returncode == 0, command.stderr
    assert (tmp_path / "c.csv").read_text().splitlines()[1:] == [line.replace("../", "", 1) for line in lines[1:]]
    swept = run("sweep", frames, "--circles", circles, "--results", results, cwd=elsewhere)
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
    assert report["totals"]["missing_numbers"] == ["8"] and table.attrs["missing_numbers"] == ["8"]


def test_bad_input_exits_2_with_the_message(tmp_path):
    missing = run("sweep", tmp_path / "missing")
    assert missing.returncode == 2 and "missing: no such file or directory" in missing.stderr
    (tmp_path / "f.raw").write_bytes(b"123")
    (tmp_path / "c.csv").write_text("f.raw,400,480,40\n")
    failed = run("sweep", "--circles", tmp_path / "c.csv")
    assert failed.returncode == 2 and "a raw frame has exactly 1228800 bytes" in failed.stderr


def _sources(tmp_path):
    """Sources the command and dravelon.sweep must sweep alike: name ->
    (source, circle CSV or None)."""
    good = eye_frame().tobytes()
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "f_0.raw").write_bytes(good)
    (broken / "f_1.png").write_bytes(bytes(500_000))
    (broken / "f_2.jpg").write_bytes(np.random.default_rng(3).integers(0, 256, 200_000, np.uint8).tobytes())
    (broken / "f_3.raw").write_bytes(good)
    png = dravelon_synthetic.encode_image(eye_frame(), ".png")
    jpeg = dravelon_synthetic.encode_image(eye_frame(), ".jpg")
    (broken / "f_4.png").write_bytes(png[:len(png) // 2])
    flipped = bytearray(png)
    flipped[len(png) // 2] ^= 0x10
    (broken / "f_5.png").write_bytes(bytes(flipped))
    (broken / "f_6.jpg").write_bytes(jpeg[:len(jpeg) // 2])
    (broken / "f_7.jpg").write_bytes(jpeg)

    listed = tmp_path / "listed"
    listed.mkdir()
    write_pgm(listed / "small.pgm", eye_frame()[:10, :10])
    (listed / "notes").write_text("first line\nsecond line\n")
    (listed / "f.raw").write_bytes(good)
    (listed / "frames.lst").write_text("f.raw\nsmall.pgm\nnotes\nf.raw\n")

    clip = tmp_path / "clip.avi"
    dravelon_synthetic.write_video(str(clip), [eye_frame(blur_sigma=b) for b in (0, 1, 0, 2, 0, 3)], 10.0)
    cut = tmp_path / "cut.avi"
    cut.write_bytes(clip.read_bytes()[:clip.stat().st_size // 2])
    rows = tmp_path / "rows.csv"
    rows.write_text("file,x1,y1,r1,x2,y2,r2\nclip.avi,400,480,40,880,470,38\nclip.avi#2,400,480,0\n"
                    "clip.avi#100,400,480,40\n")

    small = tmp_path / "small.avi"
    dravelon_synthetic.write_video(str(small), [eye_frame()[:480, :640]], 10.0)
    (tmp_path / "parts.txt").write_text("file 'clip.avi'\nfile 'small.avi'\nfile 'clip.avi'\n")
    sizes = tmp_path / "sizes.mkv"
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", "parts.txt",
                    "-c", "copy", sizes.name], cwd=tmp_path, check=True)

    named = tmp_path / "named"
    named.mkdir()
    (named / "f_0.raw").write_bytes(good)
    (named / os.fsdecode(b"caf\xe9.raw")).write_bytes(good)
    return {
        "undecodable and damaged files between good ones": (broken, None),
        "a text file after a small image": (listed / "frames.lst", None),
        "a video cut short": (cut, None),
        "a video with a radius 0 and a frame it does not have": (clip, rows),
        "a file name that is no UTF-8": (named, None),
        "a video with a frame of another size": (sizes, None),
    }


SOURCES = ["undecodable and damaged files between good ones", "a text file after a small image",
           "a video cut short", "a video with a radius 0 and a frame it does not have",
           "a file name that is no UTF-8", "a video with a frame of another size"]


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    return _sources(tmp_path_factory.mktemp("sources"))


@pytest.mark.parametrize("case", SOURCES)
def test_the_command_and_dravelon_sweep_give_the_same_rows(sources, case, cluster_client, tmp_path):
    """The same rows, failed frames and rows naming no frame, locally and on
    a LocalCluster, chunk after chunk."""
    source, circles = sources[case]
    arguments = [source] + (["--circles", circles] if circles else [])
    command_rows, report = command_sweep(tmp_path, *arguments)
    local = dravelon.sweep(source, circles, chunk=2)
    assert_same_rows(local, command_rows)
    unmatched = local[local["index"].isna()]
    assert list(unmatched.error) == [row["error"] for row in report["unmatched_rows"]]
    pd.testing.assert_frame_equal(dravelon.sweep(source, circles, chunk=2, client=cluster_client), local)
    failed = local[local.error.notna()]
    assert len(failed) == report["totals"]["failed"] + len(report["unmatched_rows"]), report["totals"]



def _broken_files_fail_alone(errors, source, circles):
    expected = ["", "", "is not an image OpenCV can decode (corrupt or truncated?)",
                "is not an image OpenCV can decode (corrupt or truncated?)", "", "",
                "is a truncated PNG: its IDAT chunk at byte", "is a corrupt PNG: the checksum of its IDAT chunk",
                "is a truncated or corrupt JPEG: Premature end of JPEG file", "", ""]
    assert len(errors) == len(expected)
    for error, start in zip(errors, expected):
        assert error.split(": ", 1)[-1].startswith(start) if start else error == "", error


def _text_file_fails_as_text(errors, source, circles):
    assert list(errors[:2]) == ["", ""] and list(errors[-2:]) == ["", ""]
    assert "small.pgm: is 10 x 10 pixels" in errors[2]
    assert "notes: is neither an image OpenCV can decode nor a raw frame" in errors[3]


def _cut_video_stops(errors, source, circles):
    """The frame the cut runs through fails as damaged, the next one stops."""
    assert (errors.iloc[:-2] == "").all()
    damaged, stop = errors.iloc[-2], errors.iloc[-1]
    assert stop.startswith(f"{source}: stopped at frame ") and stop.split(": ")[1].endswith(" of 6"), stop
    stopped_at = int(stop.split(": ")[1].split()[3])
    assert damaged == f"{source}#{stopped_at - 1}: the decoder reports the frame damaged (cut short or corrupt)"


def _radius_0_and_frame_100_fail(errors, source, circles):
    assert "eye 1 (x=400, y=480, r=0): the radius must be at least 10" in errors[4]
    assert errors.iloc[-1] == f"{circles} line 4: clip.avi#100 names no frame of {source} (it has 6 frames)"
    assert (errors[errors.index != 4][:-1] == "").all()


def _names_are_kept(errors, source, circles):
    assert list(errors) == [""] * 4


def _small_frame_fails_alone(errors, source, circles):
    assert errors[errors.index != 12].eq("").all()
    assert errors[12] == (f"{source}#6: is 640 x 480 where the video's first frame is 1280 x 960; "
                          "every frame of a video must have the first one's size")


@pytest.mark.parametrize("case,check", zip(SOURCES, [_broken_files_fail_alone, _text_file_fails_as_text,
                                                     _cut_video_stops, _radius_0_and_frame_100_fail,
                                                     _names_are_kept, _small_frame_fails_alone]))
def test_what_the_sources_fail(sources, case, check):
    """Where the rows the command and dravelon.sweep agree on fail, and why."""
    source, circles = sources[case]
    check(dravelon.sweep(source, circles).error.fillna(""), source, circles)


@pytest.mark.parametrize("numbered", [False, True], ids=["folder", "pattern-from-5"])
def test_a_first_frame_of_another_size_refuses_the_sweep_as_the_command_does(tmp_path, cluster_client, numbered):
    # The first listed frame sets the size, also where its number is not 0.
    first, second = (5, 6) if numbered else (0, 1)
    write_pgm(tmp_path / f"f_{first:04d}.pgm", eye_frame()[:480, :640])
    write_pgm(tmp_path / f"f_{second:04d}.pgm", eye_frame())
    source = str(tmp_path / "f_%04d.pgm") if numbered else str(tmp_path)
    results = tmp_path / "out" / "r.csv"
    swept = subprocess.run([os.environ["DRAVELON_COMMAND"], "sweep", source, "--results", str(results)],
                           capture_output=True, text=True, timeout=60)
    assert swept.returncode == 2 and not results.exists()
    message = swept.stderr.removeprefix("dravelon: ").strip()
    assert message.startswith(f"{tmp_path / f'f_{first:04d}.pgm'}: is 640 x 480 pixels"), message
    for client in (None, cluster_client):
        with pytest.raises(ValueError) as raised:
            dravelon.sweep(source, client=client)
        assert str(raised.value) == message
    assert dravelon.sweep(source, fit="pad").frame.str.endswith(f"f_{second:04d}.pgm").any()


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
    # A pattern with a number missing, its pupils located and tracked, and a
    # list file leaving out rows of the CSV: each part of the document's
    # totals has something to count.
    (tmp_path / "series").mkdir()
    for number, blur in ((0, 0.0), (2, 4.0)):
        (tmp_path / "series" / f"f_{number}.raw").write_bytes(eye_frame(blur_sigma=blur).tobytes())
    (tmp_path / "list.txt").write_text("frames/f_0000.raw\n")
    sweeps = {"folder": ([tmp_path / "frames", "--circles", circles], 2),
              "pattern": ([tmp_path / "series" / "f_%d.raw"], 0),
              "list": ([tmp_path / "list.txt", "--circles", circles], 0)}
    for case, (arguments, code) in sweeps.items():
        for name in ("r.csv", "r.jsonl", "r.json"):
            ours, theirs = tmp_path / f"python-{case}-{name}", tmp_path / f"command-{case}-{name}"
            swept = run("sweep", *arguments, "--results", ours)
            assert swept.returncode == code, (case, swept.stderr)
            subprocess.run([os.environ["DRAVELON_COMMAND"], "sweep", *arguments, "--results", theirs],
                           capture_output=True, timeout=60)
            assert ours.read_bytes() == theirs.read_bytes(), (case, name)
    document = json.loads((tmp_path / "python-folder-r.json").read_text())
    assert document["totals"]["unmatched_rows"] == 1 and document["totals"]["skipped"] == 2
    assert [frame["index"] for frame in document["sharpest"]["eye1"]] == [0, 1, 2]
    assert json.loads((tmp_path / "python-pattern-r.json").read_text())["totals"]["missing_numbers"] == ["1"]
    assert json.loads((tmp_path / "python-list-r.json").read_text())["totals"]["rows_outside_list"] == 3
    lines = [json.loads(line) for line in (tmp_path / "python-folder-r.jsonl").read_text().splitlines()]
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
    # Also the inputs not named: a folder's frame, a list file's, through links.
    frame = tmp_path / "frames" / "f_0001.raw"
    (tmp_path / "list.txt").write_text("frames/f_0001.raw\n")
    os.symlink(frame, tmp_path / "to_frame.csv")
    os.symlink(tmp_path / "list.txt", tmp_path / "to_list.csv")
    for command, source, option, output in (("locate", frame, "--csv", frame),
                                            ("locate", tmp_path / "frames", "--csv", tmp_path / "to_frame.csv"),
                                            ("locate", tmp_path / "list.txt", "--csv", tmp_path / "to_frame.csv"),
                                            ("locate", tmp_path / "list.txt", "--csv", tmp_path / "to_list.csv"),
                                            ("sweep", tmp_path / "list.txt", "--results", tmp_path / "to_frame.csv")):
        refused = run(command, source, option, output)
        assert refused.returncode == 2, (command, output, refused.stderr)
        assert refused.stderr.startswith(f"{option} {output}: it is an input of this run, "), refused.stderr
        assert "an output never replaces an input" in refused.stderr, refused.stderr
    assert circles.read_bytes() == before and frame.stat().st_size == 1228800
    assert (tmp_path / "list.txt").read_text() == "frames/f_0001.raw\n"

    # A link is written through and the file keeps its mode; a new file has the umask's.
    target = tmp_path / "kept.csv"
    target.write_text("old")
    target.chmod(0o640)
    os.symlink(target, tmp_path / "through.csv")
    written = run("sweep", "--circles", circles, "--results", tmp_path / "through.csv",
                  preexec_fn=lambda: os.umask(0o022))
    assert written.returncode == 0, written.stderr
    assert os.path.islink(tmp_path / "through.csv") and target.read_text().startswith("index,frame,")
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    for name in ("new.json", "new.csv"):
        made = run("sweep", "--circles", circles, "--results", tmp_path / name, preexec_fn=lambda: os.umask(0o022))
        assert made.returncode == 0 and stat.S_IMODE((tmp_path / name).stat().st_mode) == 0o644, name
    assert not [name for name in os.listdir(tmp_path) if ".tmp-" in name or name.startswith(".dravelon")]


def test_a_failed_write_names_the_file_given(tmp_path):
    circles = _frames(tmp_path / "frames", 2)

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (600, 600))
    for name in ("r.json", "r.csv"):
        failed = run("sweep", "--circles", circles, "--results", tmp_path / name, preexec_fn=small_files)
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


@pytest.mark.parametrize("codec", ["MJPG", "FFV1"])
def test_a_lossy_video_is_warned_of_with_the_commands_text(tmp_path, codec):
    video = str(tmp_path / f"{codec}.avi")
    dravelon_synthetic.write_video(video, [eye_frame(seed=n) for n in range(2)], 25.0, codec)
    command = subprocess.run([os.environ["DRAVELON_COMMAND"], "sweep", video], capture_output=True, text=True,
                             timeout=60)
    assert command.returncode in (0, 1), command.stderr
    texts = [line.removeprefix("dravelon: warning: ") for line in command.stderr.splitlines()
             if line.startswith("dravelon: warning: ")]
    assert len(texts) == (codec == "MJPG"), command.stderr
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        dravelon.sweep(video)
        list(dravelon.frames(video))
    lossy = [warning for warning in warned if issubclass(warning.category, dravelon.LossyVideoWarning)]
    assert [str(warning.message) for warning in lossy] == texts * 2
    assert all(issubclass(warning.category, UserWarning) and warning.filename == __file__ for warning in lossy)
    swept = run("sweep", video)
    assert swept.returncode in (0, 1), swept.stderr
    assert [line for line in swept.stderr.splitlines() if "lossy" in line] == [f"warning: {t}" for t in texts]

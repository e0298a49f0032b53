"""python3 -m dravelon locate|sweep: the command's exit codes and outputs."""

import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import dravelon
import dravelon_synthetic
from conftest import assert_same_rows, command_sweep, eye_frame, write_pgm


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
    }


SOURCES = ["undecodable and damaged files between good ones", "a text file after a small image",
           "a video cut short", "a video with a radius 0 and a frame it does not have",
           "a file name that is no UTF-8"]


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
    assert list(unmatched.error) == [row["error"] for row in report["unmatchedRows"]]
    pd.testing.assert_frame_equal(dravelon.sweep(source, circles, chunk=2, client=cluster_client), local)
    failed = local[local.error.notna()]
    assert len(failed) == report["totals"]["failed"] + len(report["unmatchedRows"]), report["totals"]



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
    assert (errors.iloc[:-1] == "").all()
    stop = errors.iloc[-1]
    assert stop.startswith(f"{source}: stopped at frame ") and stop.split(": ")[1].endswith(" of 6"), stop


def _radius_0_and_frame_100_fail(errors, source, circles):
    assert "eye 1 (x=400, y=480, r=0): the radius must be at least 10" in errors[4]
    assert errors.iloc[-1] == f"{circles} line 4: clip.avi#100 names no frame of {source} (it has 6 frames)"
    assert (errors[errors.index != 4][:-1] == "").all()


def _names_are_kept(errors, source, circles):
    assert list(errors) == [""] * 4


@pytest.mark.parametrize("case,check", zip(SOURCES, [_broken_files_fail_alone, _text_file_fails_as_text,
                                                     _cut_video_stops, _radius_0_and_frame_100_fail,
                                                     _names_are_kept]))
def test_what_the_sources_fail(sources, case, check):
    """Where the rows the command and dravelon.sweep agree on fail, and why."""
    source, circles = sources[case]
    check(dravelon.sweep(source, circles).error.fillna(""), source, circles)


def test_a_first_frame_of_another_size_refuses_the_sweep_as_the_command_does(tmp_path, cluster_client):
    write_pgm(tmp_path / "f_0.pgm", eye_frame()[:480, :640])
    (tmp_path / "f_1.raw").write_bytes(eye_frame().tobytes())
    results = tmp_path / "out" / "r.csv"
    swept = subprocess.run([os.environ["DRAVELON_COMMAND"], "sweep", str(tmp_path), "--results", str(results)],
                           capture_output=True, text=True, timeout=60)
    assert swept.returncode == 2 and not results.exists()
    message = swept.stderr.removeprefix("dravelon: ").strip()
    assert message.startswith(f"{tmp_path / 'f_0.pgm'}: is 640 x 480 pixels"), message
    for client in (None, cluster_client):
        with pytest.raises(ValueError) as raised:
            dravelon.sweep(tmp_path, client=client)
        assert str(raised.value) == message
    assert dravelon.sweep(tmp_path, fit="pad").frame.str.endswith("f_1.raw").any()

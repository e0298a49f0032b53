"""dravelon.watch: live frames judged as the command's watch and sweep judge
them, a folder's new images picked up, the capture stopped with the loop, and
the command's refusals of a source."""

import _thread
import os
import subprocess
import threading

import pandas as pd
import pytest

import dravelon
import dravelon_synthetic
from conftest import TWO_EYES, eye_frame, write_pgm


def threads():
    """The process's threads, C++ ones included."""
    return len(os.listdir("/proc/self/task"))


@pytest.fixture(scope="module")
def focus_sweep(tmp_path_factory):
    """The lens turned from soft through sharp to soft, with a blink of the
    second eye and a frame with no eye at all."""
    frames = [eye_frame(blur_sigma=sigma) for sigma in (4.0, 2.5, 1.2, 0.0, 1.2, 2.5)]
    frames.insert(3, eye_frame(eyes=TWO_EYES[:1], blur_sigma=0.6))
    frames.append(dravelon_synthetic.make_eye_frame([], seed=3))
    path = tmp_path_factory.mktemp("watch") / "sweep.avi"
    dravelon_synthetic.write_video(str(path), frames, 25.0)
    return path


def test_every_frame_gives_the_sweeps_rows_frame_for_frame(focus_sweep):
    live = list(dravelon.watch(focus_sweep, every_frame=True))
    swept = dravelon.sweep(focus_sweep)
    assert [frame.index for frame in live] == list(range(8))
    pd.testing.assert_frame_equal(pd.concat([frame.dataframe() for frame in live], ignore_index=True), swept)
    assert all(row["index"] == frame.index for frame in live for row in frame.rows)
    # Each eye judged, the blink's lone eye, the empty frame's row without one.
    assert [len(frame.rows) for frame in live] == [2, 2, 2, 1, 2, 2, 2, 1]
    assert live[-1].rows[0]["eye"] is None and live[-1].rows[0]["in_focus"] is None
    assert any(row["in_focus"] for row in live[4].rows)
    captured = [frame.captured_unix_seconds for frame in live]
    assert captured == sorted(captured) and all(frame.latency_seconds >= 0 for frame in live)


def test_a_folder_source_judges_an_image_written_after_the_start(tmp_path):
    folder = tmp_path / "camera"
    folder.mkdir()
    write_pgm(folder / "before.pgm", eye_frame())
    with dravelon.watch(folder) as frames:
        assert frames.source == f"folder {folder}"
        # Written elsewhere and moved in whole, as a camera's software does.
        shot = write_pgm(tmp_path / "shot.pgm", eye_frame(blur_sigma=1.0))
        os.rename(shot, folder / "shot.pgm")
        frame = next(frames)
    assert frames.closed
    assert frame.index == 0
    pd.testing.assert_frame_equal(frame.dataframe(), dravelon.sweep(folder / "shot.pgm"))


def test_leaving_the_loop_stops_the_capture_and_its_thread(focus_sweep, tmp_path):
    before = threads()
    # Played as if live: the capture would go on for the rest of the clip.
    for frame in dravelon.watch(focus_sweep):
        assert threads() == before + 1
        break
    assert threads() == before

    frames = dravelon.watch(focus_sweep)
    next(frames)
    frames.close()
    assert threads() == before and frames.closed
    with pytest.raises(StopIteration):
        next(frames)

    # Ctrl-C while a folder that gets no image is awaited.
    (tmp_path / "empty").mkdir()
    frames = dravelon.watch(tmp_path / "empty")
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        next(frames)
    timer.join()
    assert frames.closed and threads() == before


@pytest.mark.parametrize("source, kind", [
    ("missing.avi", FileNotFoundError),
    ("http://127.0.0.1:1/none", ValueError),
    ("/dev/video99", FileNotFoundError),
])
def test_a_bad_source_raises_the_commands_message(source, kind, tmp_path):
    run = subprocess.run([os.environ["DRAVELON_COMMAND"], "watch", source], capture_output=True, text=True,
                         cwd=tmp_path, timeout=60)
    assert run.returncode == 2
    # The last line: FFmpeg may say more before it.
    message = run.stderr.strip().splitlines()[-1].removeprefix("dravelon: ")
    before = threads()
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with pytest.raises(kind) as raised:
            dravelon.watch(source)
    finally:
        os.chdir(cwd)
    assert str(raised.value) == message
    assert threads() == before


def test_bad_options_are_refused():
    with pytest.raises(ValueError, match="raw is for frames on standard input"):
        dravelon.watch("clip.avi", raw=(640, 480))
    with pytest.raises(ValueError, match="camera_size"):
        dravelon.watch(0, camera_size=(0, 480))
    with pytest.raises(ValueError, match="fit must be"):
        dravelon.watch("-", fit="stretch")

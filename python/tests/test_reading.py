"""read_frame, frames and locate_pupils: the command's rules for files,
sources and fit modes, and the locator on drawn eyes."""

import os

import numpy as np
import pytest

import dravelon
import dravelon_synthetic
from conftest import TWO_EYES, eye_frame, write_pgm


@pytest.fixture
def small_image():
    """A 640 x 480 image: half the frame's size in each direction."""
    return eye_frame()[::2, ::2].copy()


def test_raw_and_image_files_read_the_same_frame(tmp_path):
    frame = eye_frame()
    (tmp_path / "f.raw").write_bytes(frame.tobytes())
    write_pgm(tmp_path / "f.pgm", frame)
    for name in ("f.raw", "f.pgm"):
        read = dravelon.read_frame(tmp_path / name)
        assert read.flags.c_contiguous and read.flags.writeable
        np.testing.assert_array_equal(read, frame)


def test_fit_places_a_smaller_frame(tmp_path, small_image):
    path = write_pgm(tmp_path / "small.pgm", small_image)
    padded = dravelon.read_frame(path, fit="pad")
    np.testing.assert_array_equal(padded[240:720, 320:960], small_image)
    assert (padded[:240] == padded[0, 0]).all()
    scaled = dravelon.read_frame(path, fit="scale")
    assert scaled.shape == dravelon.FRAME_SHAPE
    assert abs(int(scaled[480, 400]) - int(small_image[240, 200])) <= 1


@pytest.mark.parametrize("name,fit,error,message", [
    ("missing.png", None, FileNotFoundError, "missing.png: no such file or directory"),
    ("folder", None, IsADirectoryError, "folder"),
    ("small.pgm", None, ValueError, "small.pgm: is 640 x 480 pixels; frames must be 1280 x 960 (the fit modes pad and scale place a smaller one)"),
    ("short.raw", None, ValueError, "short.raw: a raw frame has exactly 1228800 bytes (1280 x 960), this file has 3"),
    ("broken.png", None, ValueError, "broken.png"),
    ("small.pgm", "crop", ValueError, "fit must be None, 'pad' or 'scale', got 'crop'"),
])
def test_read_frame_refuses_with_the_commands_message(tmp_path, small_image, name, fit, error, message):
    (tmp_path / "folder").mkdir()
    write_pgm(tmp_path / "small.pgm", small_image)
    (tmp_path / "short.raw").write_bytes(b"123")
    (tmp_path / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
    with pytest.raises(error) as raised:
        dravelon.read_frame(tmp_path / name, fit=fit)
    assert message in str(raised.value)
    if error is ValueError:
        assert not isinstance(raised.value, OSError)


def test_frames_of_a_folder_come_in_natural_order_and_go_on_past_a_bad_file(tmp_path, small_image):
    for number in (10, 2, 1):
        (tmp_path / f"f_{number}.raw").write_bytes(eye_frame(seed=number).tobytes())
    write_pgm(tmp_path / "f_3.pgm", small_image)
    items = list(dravelon.frames(tmp_path))
    assert [os.path.basename(item.name) for item in items] == ["f_1.raw", "f_2.raw", "f_3.pgm", "f_10.raw"]
    assert [item.index for item in items] == [0, 1, 2, 3] and all(item.time is None for item in items)
    np.testing.assert_array_equal(items[1].frame, eye_frame(seed=2))
    assert items[2].frame is None and "is 640 x 480 pixels" in items[2].error
    assert [item.error for item in items if item.index != 2] == [None] * 3
    fitted = list(dravelon.frames(tmp_path, fit="pad"))
    assert fitted[2].error is None and fitted[2].frame.shape == dravelon.FRAME_SHAPE


def test_frames_of_a_list_a_pattern_and_a_video(tmp_path):
    images = [eye_frame(blur_sigma=blur) for blur in (0.0, 2.0, 4.0)]
    for number, image in enumerate(images):
        (tmp_path / f"f_{number:02d}.raw").write_bytes(image.tobytes())
    (tmp_path / "list.txt").write_text("# newest first\nf_02.raw\n\nf_00.raw\n")
    listed = [item.frame for item in dravelon.frames(tmp_path / "list.txt")]
    np.testing.assert_array_equal(np.stack(listed), np.stack([images[2], images[0]]))
    patterned = [item.name for item in dravelon.frames(str(tmp_path / "f_%02d.raw"))]
    assert patterned == [str(tmp_path / f"f_{n:02d}.raw") for n in range(3)]
    video = str(tmp_path / "clip.avi")
    dravelon_synthetic.write_video(video, images, 25.0)
    items = list(dravelon.frames(video))
    assert [item.name for item in items] == [f"{video}#{n}" for n in range(3)]
    assert [item.time for item in items] == pytest.approx([0.0, 0.04, 0.08])
    # MJPG is lossy, but keeps the frame.
    assert np.abs(items[0].frame.astype(int) - images[0]).mean() < 3


@pytest.mark.parametrize("source,error", [("missing", FileNotFoundError), ("f_%03d.png", FileNotFoundError),
                                          ("empty", ValueError)])
def test_frames_refuses_a_source_it_cannot_read(tmp_path, source, error):
    (tmp_path / "empty").mkdir()
    with pytest.raises(error):
        next(dravelon.frames(str(tmp_path / source)))


def test_the_locator_finds_drawn_pupils_in_frames_of_any_size():
    pupils = dravelon.locate_pupils(eye_frame())
    assert len(pupils) == 2
    for pupil, (x, y, r) in zip(pupils, TWO_EYES):
        px, py, pr = pupil.circle
        assert abs(px - x) <= 2 and abs(py - y) <= 2 and abs(pr - r) <= 2
        assert dravelon.MIN_PUPIL_CONFIDENCE <= pupil.confidence <= 1
    assert dravelon.locate_pupils(np.full((300, 200), 128, np.uint8)) == []
    assert dravelon.locate_pupils(np.zeros((0, 0), np.uint8)) == []
    assert len(dravelon.locate_pupils(np.asfortranarray(eye_frame()))) == 2
    with pytest.raises(TypeError):
        dravelon.locate_pupils(eye_frame().astype(np.uint16))

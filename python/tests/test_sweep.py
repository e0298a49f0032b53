"""dravelon.sweep: rows as assess and the command give them, failures and
the command's totals as rows and attributes, videos read in chunks, and the
same DataFrame from local threads and from a LocalCluster of worker
processes."""

import os
import struct
import sys

import numpy as np
import pandas as pd
import pytest

import dravelon
import dravelon_synthetic
from dravelon import _sweep
from conftest import TWO_EYES, assert_same_rows, command_sweep, eye_frame, write_pgm

SMALL_EYE = (200, 240, 20)  # on the half-size image, in its own pixels


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """A folder of frames sharp to blurred, a half-size one, a short file,
    and a circle CSV naming them, a missing file and a circle leaving."""
    folder = tmp_path_factory.mktemp("recording")
    for number, blur in enumerate((0.0, 1.0, 2.0, 4.0)):
        (folder / f"f_{number}.raw").write_bytes(eye_frame(blur_sigma=blur, seed=number).tobytes())
    write_pgm(folder / "f_4.pgm", eye_frame([(400, 480, 40)])[::2, ::2])
    (folder / "f_5.raw").write_bytes(b"123")
    rows = ["file,x1,y1,r1,x2,y2,r2"]
    rows += [f"f_{n}.raw,400,480,40,880,470,38" for n in range(4)]
    rows += ["f_4.pgm,%d,%d,%d" % SMALL_EYE, "f_5.raw,400,480,40", "gone.raw,400,480,40",
             "f_0.raw,400,480,40,1270,470,5", "f_1.raw,400,480"]
    (folder / "circles.csv").write_text("\n".join(rows) + "\n")
    return folder


def test_rows_are_those_of_assess_and_failures_are_rows(recording, tmp_path):
    table = dravelon.sweep(None, recording / "circles.csv")
    command_rows, _ = command_sweep(tmp_path, "--circles", recording / "circles.csv")
    assert list(table.columns) == list(command_rows.columns)
    assert {"edge_sharpness", "seconds", "width", "height", "darkest_x", "flat_rays"} <= set(table.columns)
    judged = table[table.error.isna()]
    assert list(judged.index) == list(range(8)) and list(judged.eye) == [1, 2] * 4
    for name, rows in judged.groupby("frame", sort=False):
        result = dravelon.assess(dravelon.read_frame(recording / name), TWO_EYES)
        assert list(rows.in_focus) == [eye.in_focus for eye in result.eyes]
        assert list(rows.rule) == [eye.rule for eye in result.eyes]
        assert list(rows.edge_sharpness) == [eye.edge_sharpness for eye in result.eyes]
        assert list(rows.texture_energy) == [eye.texture_energy for eye in result.eyes]
        assert list(rows.second_opinion) == [eye.second_opinion for eye in result.eyes]
        assert list(rows.dark_level) == [result.dark_level] * 2
        assert list(rows.dark_level_outside_pupils) == [not result.darkest_in_pupil_box] * 2
    assert list(judged.in_focus[:2]) == [True, True] and not judged.in_focus[-2:].any()
    failed = table[table.error.notna()]
    assert list(failed["index"]) == [4, 5, 6, 7, 8] and failed.eye.isna().all()
    errors = list(failed.error)
    assert "f_4.pgm: is 640 x 480 pixels; frames must be 1280 x 960" in errors[0]
    assert "f_5.raw: a raw frame has exactly 1228800 bytes" in errors[1]
    assert errors[2].endswith("gone.raw: no such file or directory")
    assert errors[3] == ("f_0.raw: eye 2 (x=1270, y=470, r=5): its rays across the lower pupil edge "
                         "reach outside the 1280 x 960 frame")
    assert "circles.csv line 10: has 3 fields" in errors[4]
    assert table.seconds.isna().all() and not table.located.any() and table.confidence.isna().all()


def test_fit_judges_a_smaller_frame_with_circles_in_its_own_pixels(recording):
    table = dravelon.sweep(None, recording / "circles.csv", fit="scale")
    row = table[table.frame == "f_4.pgm"].iloc[0]
    assert row.error is None and (row.x, row.y, row.r) == SMALL_EYE
    scaled = dravelon.read_frame(recording / "f_4.pgm", fit="scale")
    eye = dravelon.assess(scaled, [(400, 480, 40)]).eyes[0]
    assert (row.edge_sharpness, row.in_focus) == (eye.edge_sharpness, eye.in_focus)


def test_circles_from_a_mapping_or_the_locator(recording):
    mapping = {"f_0.raw": [TWO_EYES[0]], str(recording / "f_2.raw"): TWO_EYES,
               "f_3.raw": TWO_EYES, str(recording / "f_3.raw"): TWO_EYES[:1], "f_9.raw": TWO_EYES}
    table = dravelon.sweep(recording, mapping, fit="pad")
    assert list(table.frame.map(os.path.basename)) == ["f_0.raw", "f_1.raw", "f_2.raw", "f_2.raw",
                                                       "f_3.raw", "f_4.pgm", "f_5.raw", "f_9.raw"]
    assert table.error[1].endswith("f_1.raw: the circles name no such frame")
    assert table.error[4].endswith("f_3.raw: the circles give it twice, under "
                                   f"'f_3.raw' and {str(recording / 'f_3.raw')!r}, differently")
    assert table.error[7] == f"circles['f_9.raw'] names no frame of {recording}"
    assert pd.isna(table["index"][7]) and list(table["index"][:7]) == [0, 1, 2, 2, 3, 4, 5]
    located = dravelon.sweep(recording, fit="pad")
    assert located.located[located.error.isna()].all()
    sharp = located[located.frame.str.endswith("f_0.raw")]
    assert len(sharp) == 2 and sharp.in_focus.all()
    assert np.allclose(sharp[["x", "y", "r"]].to_numpy(dtype=float), TWO_EYES, atol=2)
    with pytest.raises(TypeError):
        dravelon.sweep(recording, [TWO_EYES])
    with pytest.raises(TypeError):
        dravelon.sweep(recording, {"f_0.raw": [(400.5, 480, 40)]})


def test_a_videos_frame_is_keyed_by_its_index_and_a_malformed_key_names_no_frame(tmp_path):
    video = tmp_path / "clip.avi"
    dravelon_synthetic.write_video(str(video), [eye_frame(blur_sigma=b) for b in (0.0, 1.0, 2.0, 4.0)], 10.0)
    keys = ["clip.avi", "clip.avi#x", "clip.avi#", "clip.avi#2"]
    table = dravelon.sweep(video, {key: TWO_EYES[:1] if key == "clip.avi#2" else TWO_EYES for key in keys})
    unmatched = table[table["index"].isna()]
    assert list(unmatched.frame) == ["clip.avi#x", "clip.avi#"]
    assert list(unmatched.error) == [f"circles['{key}'] names no frame of {video}" for key in unmatched.frame]
    # Frame 2 has its own key, the others the video's.
    assert list(table.groupby("index").size()) == [2, 2, 1, 2]


def test_a_mappings_circles_are_refused_as_the_commands_csv_rows_are(recording, tmp_path):
    """A mapping is matched and checked by the command's own code: a negative
    radius gets the command's message, not a region leaving the frame."""
    table = dravelon.sweep(recording / "f_0.raw", {"f_0.raw": [(400, 480, -5)]})
    assert table.error[0] == "circles['f_0.raw']: eye 1 (x=400, y=480, r=-5): the radius must not be negative"
    (tmp_path / "c.csv").write_text(f"file,x1,y1,r1\n{recording / 'f_0.raw'},400,480,-5\n")
    command_rows, _ = command_sweep(tmp_path, recording / "f_0.raw", "--circles", tmp_path / "c.csv")
    assert command_rows.error[0].endswith(": eye 1 (x=400, y=480, r=-5): the radius must not be negative")


@pytest.mark.parametrize("listed", [False, True], ids=["folder", "list"])
def test_the_commands_totals_are_rows_and_attributes(recording, tmp_path, listed):
    source = recording
    if listed:
        source = tmp_path / "chosen.txt"
        source.write_text(f"{recording / 'f_2.raw'}\n{recording / 'f_0.raw'}\n")
    table = dravelon.sweep(source, recording / "circles.csv")
    rows, report = command_sweep(tmp_path, source, "--circles", recording / "circles.csv")
    assert_same_rows(table, rows)
    unmatched = table[table["index"].isna()]
    assert list(unmatched.error) == [row["error"] for row in report["unmatched_rows"]]
    assert list(unmatched.frame) == [row["file"] for row in report["unmatched_rows"]]
    assert table.attrs == {"skipped": [(entry["path"], entry["reason"]) for entry in report["skipped"]],
                           "rows_outside_list": report["totals"]["rows_outside_list"],
                           "missing_numbers": report["totals"]["missing_numbers"]}
    # Either way the CSV gives f_0.raw two sets of circles; the folder has
    # one CSV row too many (gone.raw) and skips the CSV itself, the list
    # leaves out the 6 rows naming neither f_0.raw nor f_2.raw.
    first = table[table.frame.str.endswith("f_0.raw")]
    assert list(first.error.str.endswith("circles.csv lines 2 and 9 give it different circles")) == [True]
    assert (len(unmatched), len(table.attrs["skipped"]), table.attrs["rows_outside_list"]) == \
        ((0, 0, 6) if listed else (1, 1, 0))


def test_regions_that_would_read_padding_are_refused_as_the_command_refuses_them(tmp_path):
    # Eyes at (100, 240, 20) and (440, 440, 20) of a 640 x 480 image: the
    # first one's window takes in padding, the second one's iris patch would
    # read it.
    write_pgm(tmp_path / "small.pgm", eye_frame([(200, 480, 40), (880, 880, 40)])[::2, ::2])
    located = dravelon.sweep(tmp_path, fit="pad")
    assert_same_rows(located, command_sweep(tmp_path, tmp_path, "--fit", "pad")[0])
    unjudged, judged = located.itertuples()
    assert (unjudged.x, unjudged.y, unjudged.r, pd.isna(unjudged.eye)) == (440, 440, 20, True)
    assert unjudged.not_judged == "its iris patch below the pupil leaves the 640 x 480 image"
    assert (judged.eye, judged.in_focus, judged.window_holds_padding) == (1, True, True)
    given = dravelon.sweep(tmp_path, {"small.pgm": [(100, 240, 20), (440, 440, 20)]}, fit="pad")
    assert list(given.error) == [f"{tmp_path / 'small.pgm'}: eye 2 (x=440, y=440, r=20): its iris patch "
                                 "below the pupil leaves the 640 x 480 image"]


@pytest.mark.parametrize("arguments,error", [
    (("missing-folder", None), FileNotFoundError),
    ((None, "missing.csv"), FileNotFoundError),
    ((None, None), ValueError),
])
def test_a_source_or_csv_that_cannot_be_read_fails_the_sweep(arguments, error):
    with pytest.raises(error):
        dravelon.sweep(*arguments)


@pytest.mark.parametrize("options", [{"chunk": 0}, {"chunk": 2.5}, {"fit": "crop"}])
def test_bad_options_are_refused(recording, options):
    with pytest.raises(ValueError):
        dravelon.sweep(None, recording / "circles.csv", **options)


@pytest.mark.parametrize("circles,fit", [("circles.csv", None), ("circles.csv", "pad"), (None, "scale")])
def test_a_cluster_sweep_equals_the_local_one_row_for_row(recording, cluster_client, monkeypatch,
                                                          circles, fit):
    source = None if circles else recording
    circles = recording / circles if circles else None
    local = dravelon.sweep(source, circles, fit=fit)
    assert local.error.notna().any() and local.error.isna().any()

    def no_frames_here(*_):
        raise AssertionError("a frame was read in the client's process")

    monkeypatch.setattr(dravelon._dravelon, "_judge_chunk", no_frames_here)
    on_cluster = dravelon.sweep(source, circles, fit=fit, client=cluster_client, chunk=2)
    pd.testing.assert_frame_equal(on_cluster, local)
    assert on_cluster.attrs == local.attrs


def _judge_or_die(chunk, fit=None, quality=True):
    """judge_chunk, but the worker process dies on a chunk holding f_1.raw."""
    if any(os.path.basename(task[2]) == "f_1.raw" for task in chunk.tasks):
        os._exit(1)
    return _sweep.judge_chunk(chunk, fit, quality)


def test_a_chunk_whose_workers_die_is_error_rows_and_the_others_are_kept(recording, monkeypatch):
    distributed = pytest.importorskip("distributed")
    import cloudpickle
    import dask
    # The workers unpickle the function by value: they cannot import this file.
    local = dravelon.sweep(recording, recording / "circles.csv")
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    monkeypatch.setattr(_sweep, "judge_chunk", _judge_or_die)
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=50) as cluster:
            with distributed.Client(cluster) as client:
                table = dravelon.sweep(recording, recording / "circles.csv", client=client, chunk=1)
    cloudpickle.unregister_pickle_by_value(sys.modules[__name__])
    # f_1.raw's chunk is lost, and with it those the dying workers held;
    # every other frame's rows are the local sweep's.
    lost = table.error.str.contains("the dask workers judging its chunk kept dying", na=False)
    assert "f_1.raw" in " ".join(table.frame[lost])
    assert (table[lost].groupby("index").size() == 1).all() and table[lost].rule.isna().all()
    kept = table[~lost].reset_index(drop=True)
    assert kept["index"].notna().any()
    expected = local[~local["index"].isin(table["index"][lost]) | local["index"].isna()].reset_index(drop=True)
    pd.testing.assert_frame_equal(kept, expected)


def video_with_count(path, frames, count):
    """An MJPG video whose container counts `count` frames, as recordings cut
    short or damaged may have it: FFmpeg takes the count from the stream
    header; it decodes one frame past a count that falls short, and every
    frame there is under one that is too high, where the video stops short."""
    dravelon_synthetic.write_video(str(path), frames, 10.0)
    data = bytearray(path.read_bytes())
    length = data.find(b"strh") + 8 + 32  # the stream header's dwLength
    struct.pack_into("<I", data, length, count)
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("with_csv,count", [(False, 3), (True, 3), (False, 9)],
                         ids=["located, counted short", "csv, counted short", "located, counted over"])
def test_a_video_is_swept_in_chunks_to_its_end_as_the_command_sweeps_it(tmp_path, cluster_client, with_csv,
                                                                          count):
    frames = [eye_frame(blur_sigma=b) for b in (0.0, 4.0, 1.0, 0.0)]
    video = video_with_count(tmp_path / "clip.avi", frames, count)
    assert dravelon._dravelon._SweepPlan(video, None).video_frames == count
    arguments = []
    if with_csv:
        # The video's row holds for every frame but the last, which has its own.
        (tmp_path / "circles.csv").write_text("clip.avi,%d,%d,%d,%d,%d,%d\nclip.avi#3,%d,%d,%d\n"
                                              % (*TWO_EYES[0], *TWO_EYES[1], *TWO_EYES[0]))
        arguments = ["--circles", tmp_path / "circles.csv"]
    circles = arguments[-1] if arguments else None
    local = dravelon.sweep(video, circles, chunk=2)
    if count > len(frames):
        stop = local.iloc[-1]
        assert (stop.frame, stop.error) == (f"{video}#4", f"{video}: stopped at frame 4 of 9: the frames from "
                                                          "there on cannot be decoded (cut short or damaged?)")
        assert pd.isna(stop.seconds) and pd.isna(stop.eye)
        pd.testing.assert_frame_equal(dravelon.sweep(video, circles, chunk=2, client=cluster_client), local)
        assert_same_rows(local, command_sweep(tmp_path, video, *arguments)[0])
        local = local[:-1]
    assert list(local.frame.unique()) == [f"{video}#{n}" for n in range(4)]
    assert list(local.seconds.unique()) == pytest.approx([0.0, 0.1, 0.2, 0.3])
    assert list(local.eye) == [1, 2] * 3 + ([1] if with_csv else [1, 2])
    assert local.in_focus.any() and not local.in_focus.all()
    assert list(local.located) == [not with_csv] * len(local)
    if count <= len(frames):
        pd.testing.assert_frame_equal(dravelon.sweep(video, circles, chunk=2, client=cluster_client), local)
        assert_same_rows(local, command_sweep(tmp_path, video, *arguments)[0])

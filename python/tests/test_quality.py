"""The iris quality components beside the verdict: one drawn frame shows the
same values through the command's check --json, its sweep CSV, and
dravelon.assess and dravelon.sweep; an eye with no iris around its pupil
shows "not measured" for what needs the boundary, and values for the rest,
in each of them."""

import json
import os
import subprocess

import numpy as np

import dravelon
from conftest import TWO_EYES, command_sweep, eye_frame, write_pgm

# Read from the pupil or the image alone: measured without an iris boundary.
WITHOUT_BOUNDARY = {"pupil_circularity", "sharpness", "window_sharpness"}


def check_json(path, eyes):
    run = [os.environ["DRAVELON_COMMAND"], "check", str(path), "--json"]
    for x, y, r in eyes:
        run += ["--eye", f"{x},{y},{r}"]
    checked = subprocess.run(run, capture_output=True, text=True, timeout=60)
    assert checked.returncode in (0, 1), checked.stderr
    return json.loads(checked.stdout)


def every_front_end(tmp_path, frame, eyes):
    """Per eye, {component: value or None} from check --json, the sweep's
    CSV, dravelon.sweep and dravelon.assess, and check's reasons."""
    path = write_pgm(tmp_path / "f.pgm", frame)
    circles = tmp_path / "circles.csv"
    circles.write_text("file,x1,y1,r1,x2,y2,r2\nf.pgm," + ",".join(str(v) for eye in eyes for v in eye) + "\n")
    document = check_json(path, eyes)
    rows, _ = command_sweep(tmp_path, "--circles", circles)
    table = dravelon.sweep(None, circles, progress=False)
    assessed = dravelon.assess(frame, eyes)
    names = [name for name in dravelon.COLUMNS if name in assessed.eyes[0].quality]
    assert len(names) == 13
    missing = lambda value: None if value is None or np.isnan(value) else float(value)
    shown = []
    for eye in range(len(eyes)):
        components = document["eyes"][eye]["quality"]["components"]
        shown.append({
            "check": {name: components[name]["value"] for name in names},
            "csv": {name: missing(rows[name][eye]) for name in names},
            "sweep": {name: missing(table[name][eye]) for name in names},
            "assess": {name: assessed.eyes[eye].quality[name]["value"] for name in names},
            "reasons": {name: components[name].get("not_measured") for name in names},
            "python reasons": {name: assessed.eyes[eye].quality[name]["not_measured"] for name in names},
            "found": (document["eyes"][eye]["quality"]["iris_boundary_found"], bool(rows["iris_boundary_found"][eye]),
                      assessed.eyes[eye].iris_boundary is not None),
        })
    return shown


def test_the_command_the_sweeps_and_python_show_the_same_values(tmp_path):
    for eye in every_front_end(tmp_path, eye_frame(), TWO_EYES):
        assert eye["found"] == (True, True, True)
        assert all(value is not None for value in eye["check"].values()), eye["reasons"]
        # Exactly equal: every front end shows the one computed number.
        assert eye["csv"] == eye["check"] and eye["sweep"] == eye["check"] and eye["assess"] == eye["check"]


def test_without_an_iris_the_dependent_components_are_not_measured(tmp_path):
    # A dark disc on a textured flat gray: a pupil the verdict can read, no
    # iris around it.
    rng = np.random.default_rng(1)
    frame = (190 + rng.integers(-6, 7, dravelon.FRAME_SHAPE)).astype(np.uint8)
    rows, cols = np.mgrid[:960, :1280]
    frame[(rows - 480) ** 2 + (cols - 400) ** 2 <= 40 ** 2] = 25
    [eye] = every_front_end(tmp_path, frame, [(400, 480, 40)])
    assert eye["found"] == (False, False, False)
    for name, value in eye["check"].items():
        if name in WITHOUT_BOUNDARY:
            assert value is not None and eye["reasons"][name] is None, name
        else:
            assert value is None and eye["reasons"][name] == "the iris boundary was not found", name
        assert eye["csv"][name] == eye["sweep"][name] == eye["assess"][name] == value, name
    assert eye["python reasons"] == eye["reasons"]


def test_a_sweep_without_quality_leaves_only_its_columns_empty(tmp_path):
    write_pgm(tmp_path / "f.pgm", eye_frame())
    circles = tmp_path / "circles.csv"
    circles.write_text("f.pgm," + ",".join(str(v) for eye in TWO_EYES for v in eye) + "\n")
    full = dravelon.sweep(None, circles, progress=False)
    bare = dravelon.sweep(None, circles, quality=False, progress=False)
    rows, _ = command_sweep(tmp_path, "--circles", circles, "--no-quality")
    names = [name for name in dravelon.COLUMNS if name in dravelon.assess(eye_frame(), TWO_EYES).eyes[0].quality]
    assert full[names].notna().all().all()
    assert bare[names].isna().all().all() and rows[names].isna().all().all()
    assert not bare.iris_boundary_found.any()
    others = [name for name in dravelon.COLUMNS if name not in names and name != "iris_boundary_found"]
    assert bare[others].equals(full[others])


def test_the_image_sharpness_is_filtered_for_once_a_frame():
    """Both eyes take the one value of the whole image's sharpness: the second
    eye read does not filter the frame again, as a change to the frame made
    between the two readings, far from both eyes, shows."""
    frame = np.ascontiguousarray(eye_frame())
    fresh = dravelon.assess(frame.copy(), TWO_EYES)
    assessed = dravelon.assess(frame, TWO_EYES)  # over the caller's array
    first = assessed.eyes[0].quality
    frame[:120, :160] = np.random.default_rng(3).integers(0, 256, (120, 160), dtype=np.uint8)
    second = assessed.eyes[1].quality
    assert second["sharpness"] == first["sharpness"] == fresh.eyes[1].quality["sharpness"]
    assert second == fresh.eyes[1].quality

"""dravelon.assess: results, packing, records, frames of any strides and
every error a caller can meet."""

import gc

import numpy as np
import pytest

import dravelon
from conftest import TWO_EYES, eye_frame


def c_circles(circles):
    """The library's circle array for 0 to 2 circles."""
    if not circles:
        return [0, 0, 0, -1, 0, 0]
    flat = [v for circle in circles for v in circle]
    return flat + [0] * (6 - len(flat))


def test_sharp_two_eyes_fill_both_windows_in_order(library):
    frame = eye_frame()
    result = dravelon.assess(frame, TWO_EYES)
    assert result.in_focus == 2
    assert [eye.circle for eye in result.eyes] == TWO_EYES
    assert all(eye.in_focus and eye.rule == "strong-edge" for eye in result.eyes)
    direct = library.call(frame, c_circles(TWO_EYES))
    assert direct.count == 2
    for window, expected, eye in zip(result.windows, direct.windows, result.eyes):
        assert window.shape == dravelon.WINDOW_SHAPE and window.dtype == np.uint8
        np.testing.assert_array_equal(window, expected)
        np.testing.assert_array_equal(eye.window, window)


def test_a_result_of_one_packs_the_second_eyes_window_first(library):
    first, second = TWO_EYES
    frame = eye_frame()
    # The first eye blurred away: only the second is in focus.
    frame[:, :640] = eye_frame([first], blur_sigma=6.0)[:, :640]
    result = dravelon.assess(frame, TWO_EYES)
    assert result.in_focus == 1
    assert [eye.in_focus for eye in result.eyes] == [False, True]
    assert result.eyes[0].window is None and result.eyes[0].rule != "strong-edge"
    np.testing.assert_array_equal(result.windows[0], result.eyes[1].window)
    np.testing.assert_array_equal(result.windows[0], library.call(frame, c_circles(TWO_EYES)).windows[0])


def test_blurred_eyes_are_out_of_focus_with_their_measures():
    result = dravelon.assess(eye_frame(blur_sigma=8.0), TWO_EYES)
    assert result.in_focus == 0 and result.windows == ()
    for eye in result.eyes:
        assert not eye.in_focus and eye.window is None
        assert eye.edge_sharpness < dravelon.STRONG_EDGE_THRESHOLD
        assert eye.rule in ("edge-too-weak", "weak-edge-too-little-texture", "edge-not-a-number")


def test_record_of_an_eye():
    result = dravelon.assess(eye_frame(glint=True), TWO_EYES)
    eye = result.eyes[0]
    x, y, r = eye.circle
    assert eye.ray_kurtosis.shape == (20,) and eye.ray_kurtosis.dtype == np.float64
    assert eye.edge_sharpness == pytest.approx(np.nanmean(eye.ray_kurtosis), rel=1e-12)
    assert eye.ray_samples.shape == (20, 21) and eye.ray_samples.dtype == np.uint8
    pixels = eye.sample_pixels
    assert pixels.shape == (20, 21, 2) and pixels.dtype == np.int32
    # The rays cross the lower pupil edge: every sample lies below the centre's
    # row, within the radius and 10 pixels.
    assert (pixels[..., 1] >= y).all() and (np.hypot(pixels[..., 0] - x, pixels[..., 1] - y) <= r + 11).all()
    bx, by, bw, bh = eye.pupil_box
    # The circle with a margin of 2 pixels.
    assert (bx, by) == (x - r - 2, y - r - 2) and bx + bw >= x + r + 2 and by + bh >= y + r + 2
    assert eye.window_region == (x - 160, y - 120, 320, 240)
    assert eye.iris_patch[1] > y
    assert eye.flat_rays == () and eye.rays_without_kurtosis == ()
    assert np.isfinite(eye.second_opinion) and eye.second_opinion > 0
    assert 0 <= result.dark_level < 70
    low, high = result.occupied_levels
    assert 0 <= low <= high < 255
    with pytest.raises(ValueError):
        eye.ray_samples[0, 0] = 1  # the record is read-only


def test_darkest_pixels_are_found_in_the_pupil_or_elsewhere():
    frame = eye_frame(seed=3)
    result = dravelon.assess(frame, TWO_EYES)
    level = result.occupied_levels[0]
    x, y = result.darkest_pixel
    assert frame[y, x] == level and result.darkest_count == np.count_nonzero(frame == level)
    frame[5, 7] = 0  # a dead pixel far from both eyes, now the darkest
    frame[frame == 0] = 1
    frame[5, 7] = 0
    result = dravelon.assess(frame, TWO_EYES)
    assert result.darkest_pixel == (7, 5) and result.darkest_count == 1
    assert not result.darkest_in_pupil_box
    # Of two, the one 500 rows above the pupil centre is nearer than the one
    # 550 columns beside it.
    flat = np.full((960, 1280), 100, np.uint8)
    flat[300, 200] = flat[800, 750] = 3
    result = dravelon.assess(flat, [(200, 800, 30)])
    assert (result.darkest_pixel, result.darkest_count, result.darkest_in_pupil_box) == ((200, 300), 2, False)


def test_no_circles_judges_nothing():
    result = dravelon.assess(eye_frame(), [])
    assert (result.in_focus, result.eyes, result.windows) == (0, (), ())
    assert result.dark_level is None and result.occupied_levels is None and result.darkest_pixel is None


def test_one_eye_is_the_call_with_x2_zero(library):
    frame = eye_frame()
    result = dravelon.assess(frame, TWO_EYES[:1])
    direct = library.call(frame, c_circles(TWO_EYES[:1]))
    assert result.in_focus == direct.count == 1 and len(result.eyes) == 1
    np.testing.assert_array_equal(result.windows[0], direct.windows[0])


def strided_frames(frame):
    yield "Fortran order", np.asfortranarray(frame)
    big = np.zeros((2 * 960, 3 * 1280), np.uint8)
    big[::2, ::3] = frame
    yield "every other row and third column", big[::2, ::3]
    yield "rows upside down", np.flipud(frame[::-1])
    readonly = frame.copy()
    readonly.flags.writeable = False
    yield "read-only", readonly


@pytest.mark.parametrize("name,view", list(strided_frames(eye_frame())), ids=lambda v: v if isinstance(v, str) else "")
def test_frames_of_any_strides_give_the_same_result(name, view):
    expected = dravelon.assess(eye_frame(), TWO_EYES)
    before = view.copy()
    result = dravelon.assess(view, TWO_EYES)
    assert result.in_focus == expected.in_focus
    for window, other in zip(result.windows, expected.windows):
        np.testing.assert_array_equal(window, other)
    assert [(e.edge_sharpness, e.second_opinion) for e in result.eyes] == \
        [(e.edge_sharpness, e.second_opinion) for e in expected.eyes]
    assert (result.darkest_pixel, result.darkest_count) == (expected.darkest_pixel, expected.darkest_count)
    np.testing.assert_array_equal(view, before)


def test_the_result_outlives_the_frame_and_the_result_object():
    expected = dravelon.assess(eye_frame(), TWO_EYES)
    # The second opinions and the darkest pixels are worked out when first
    # read, from the frame the result keeps.
    result = dravelon.assess(eye_frame(), TWO_EYES)
    windows, eye = result.windows, result.eyes[1]
    window = windows[1].copy()
    del result
    gc.collect()
    np.testing.assert_array_equal(windows[1], window)
    np.testing.assert_array_equal(eye.window, window)
    assert eye.second_opinion == expected.eyes[1].second_opinion
    result = dravelon.assess(eye_frame(), TWO_EYES)
    gc.collect()
    assert (result.darkest_pixel, result.darkest_count, result.darkest_in_pupil_box) == \
        (expected.darkest_pixel, expected.darkest_count, expected.darkest_in_pupil_box)


@pytest.mark.parametrize("circle,region,where", [
    ((400, 480, -3), "pupil-box", "its pupil box leaves the 1280 x 960 frame"),
    ((1270, 480, 5), "rays", "its rays across the lower pupil edge reach outside the 1280 x 960 frame"),
    ((15, 480, 3), "iris-patch", "its iris patch below the pupil leaves the 1280 x 960 frame"),
    ((60, 480, 30), "window", "it is in focus, but its window region leaves the 1280 x 960 frame"),
])
def test_a_region_leaving_the_frame_raises_region_error(circle, region, where):
    frame = eye_frame([(60, 480, 30), (880, 470, 38)])
    for number, circles in ((1, [circle]), (2, [(880, 470, 38), circle])):
        with pytest.raises(dravelon.RegionError) as raised:
            dravelon.assess(frame, circles)
        x, y, r = circle
        assert str(raised.value) == f"eye {number} (x={x}, y={y}, r={r}): {where}"
        assert isinstance(raised.value, ValueError)
        assert (raised.value.eye, raised.value.circle, raised.value.region) == (number, circle, region)


FRAME = np.zeros((960, 1280), np.uint8)


@pytest.mark.parametrize("frame,circles,error,message", [
    (None, [], TypeError, "frame must be a numpy.ndarray of dtype uint8 and shape (960, 1280), got NoneType"),
    (FRAME.tolist(), [], TypeError, "got list"),
    (FRAME.astype(np.float64), [], TypeError, "got dtype float64"),
    (FRAME.astype(np.int8), [], TypeError, "got dtype int8"),
    (FRAME.T, [], ValueError, "got shape (1280, 960)"),
    (FRAME[None], [], ValueError, "got shape (1, 960, 1280)"),
    (FRAME.reshape(-1), [], ValueError, "got shape (1228800,)"),
    (FRAME, None, TypeError, "circles must be a sequence of 0 to 2 circles (x, y, r), got NoneType"),
    (FRAME, "400,480,40", TypeError, "got str"),
    (FRAME, 5, TypeError, "got int"),
    (FRAME, [(1, 2, 3)] * 3, ValueError, "got 3 circles"),
    (FRAME, [400, 480], TypeError, "circle 1 must be a sequence (x, y, r), got int"),
    (FRAME, [(400, 480)], ValueError, "circle 1 must be (x, y, r), got 2 values"),
    (FRAME, [(400, 480, 40, 1)], ValueError, "got 4 values"),
    (FRAME, [(400, 480, 40.0)], TypeError, "circle 1: r must be an int, got float"),
    (FRAME, [(400, 480, 40), (880, None, 38)], TypeError, "circle 2: y must be an int, got NoneType"),
    (FRAME, [(400, 2**31, 40)], ValueError, "circle 1: y = 2147483648 does not fit a 32-bit int"),
    (FRAME, [(-2**31 - 1, 480, 40)], ValueError, "does not fit a 32-bit int"),
    (FRAME, [(400, 480, 40), (0, 470, 38)], ValueError, "eye 2 (x=0, y=470, r=38): a second eye needs x > 0"),
])
def test_bad_arguments_say_what_was_expected(frame, circles, error, message):
    with pytest.raises(error) as raised:
        dravelon.assess(frame, circles)
    assert message in str(raised.value)
    assert not isinstance(raised.value, dravelon.RegionError)


def test_numpy_integers_and_arrays_are_circles_too():
    frame = eye_frame()
    expected = dravelon.assess(frame, TWO_EYES)
    for circles in (np.array(TWO_EYES), [tuple(np.int16(v) for v in c) for c in TWO_EYES], (list(TWO_EYES[0]), TWO_EYES[1])):
        assert [e.edge_sharpness for e in dravelon.assess(frame, circles).eyes] == \
            [e.edge_sharpness for e in expected.eyes]

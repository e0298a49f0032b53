"""dravelon.assess against Dravelon in libdravelon.so on random frames and
circles: the same count, the same window bytes, raising exactly when the
library's call raises."""

import numpy as np
from hypothesis import event, given, strategies as st

import dravelon
from conftest import eye_frame
from test_assess import c_circles

INT32 = st.integers(-2**31, 2**31 - 1)
# Around the frame and past its edges, where regions start to leave it.
NEAR_FRAME = st.tuples(st.integers(-30, 1310), st.integers(-30, 990), st.integers(-3, 150))
EXTREME = st.tuples(INT32, INT32, INT32)


@st.composite
def drawn_eyes(draw):
    """1 or 2 eyes drawn inside the frame, left to right."""
    first = (draw(st.integers(120, 560)), draw(st.integers(130, 830)), draw(st.integers(12, 60)))
    second = (draw(st.integers(720, 1160)), draw(st.integers(130, 830)), draw(st.integers(12, 60)))
    return [first, second][:draw(st.integers(1, 2))]


@st.composite
def frames_and_circles(draw):
    kind = draw(st.sampled_from(["eyes", "eyes", "noise", "flat"]))
    seed = draw(st.integers(0, 2**32 - 1))
    if kind == "eyes":
        eyes = draw(drawn_eyes())
        frame = eye_frame(eyes, blur_sigma=draw(st.sampled_from([0.0, 0.8, 1.5, 2.5, 4.0])),
                          glint=draw(st.booleans()), seed=seed)
        # The drawn circles a few pixels off, as a pupil locator gives them.
        jitter = st.integers(-4, 4)
        circles = [(x + draw(jitter), y + draw(jitter), max(0, r + draw(jitter))) for x, y, r in eyes]
    else:
        rng = np.random.default_rng(seed)
        low = draw(st.integers(0, 255))
        high = draw(st.integers(low, 255)) if kind == "noise" else low
        frame = rng.integers(low, high + 1, size=dravelon.FRAME_SHAPE, dtype=np.uint8)
        circles = []
    count = draw(st.integers(0, 2))
    while len(circles) < count:
        circles.append(draw(st.one_of(NEAR_FRAME, NEAR_FRAME, NEAR_FRAME, EXTREME)))
    circles = circles[:draw(st.integers(0, len(circles)))] if kind != "eyes" else circles
    if len(circles) == 2 and circles[1][0] <= 0:
        circles[1] = (1 - circles[1][0] if circles[1][0] > -2**31 else 1,) + tuple(circles[1][1:])
    return frame, circles


@given(frames_and_circles())
def test_assess_agrees_with_the_library(library, case):
    frame, circles = case
    direct = library.call(frame, c_circles(circles))
    # --hypothesis-show-statistics shows how often each outcome was met.
    event("raised" if direct.raised else f"{direct.count} in focus")
    try:
        result = dravelon.assess(frame, circles)
    except dravelon.RegionError:
        assert direct.raised, f"only the binding raised for {circles}"
        return
    assert not direct.raised, f"only the library raised for {circles}"
    assert result.in_focus == direct.count
    assert len(result.windows) == direct.count
    for window, expected in zip(result.windows, direct.windows):
        np.testing.assert_array_equal(window, expected)

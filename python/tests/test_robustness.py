"""Nothing a caller passes crashes the interpreter: a result, or TypeError or
ValueError."""

import numpy as np
import pytest
from hypothesis import given, strategies as st

import dravelon
from conftest import TWO_EYES, eye_frame

FRAME = eye_frame()
DTYPES = [np.uint8, np.int8, np.uint16, np.int32, np.float32, np.float64, np.bool_, np.complex64]

scalars = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(allow_nan=True), st.text(max_size=3),
    st.binary(max_size=3), st.sampled_from([np.int64(5), np.float32(1.5), np.uint8(200), object()]))
circle_likes = st.recursive(scalars, lambda inner: st.one_of(
    st.lists(inner, max_size=4), st.tuples(inner, inner, inner),
    st.lists(inner, max_size=4).map(lambda items: np.array(items, dtype=object))), max_leaves=12)
wide_circles = st.lists(st.tuples(st.integers(-2**31, 2**31 - 1), st.integers(-2**31, 2**31 - 1),
                                  st.integers(-2**31, 2**31 - 1)), max_size=2)


@st.composite
def frame_likes(draw):
    kind = draw(st.sampled_from(["view", "dtype", "shape", "other"]))
    if kind == "view":
        # The right shape and dtype through any strides, reversed axes included.
        rows = draw(st.sampled_from([1, -1]))
        cols = draw(st.sampled_from([1, -1]))
        view = FRAME[::rows, ::cols]
        return np.asfortranarray(view) if draw(st.booleans()) else view
    if kind == "dtype":
        return FRAME.astype(draw(st.sampled_from(DTYPES)))
    if kind == "shape":
        shape = draw(st.lists(st.integers(0, 1300), min_size=0, max_size=3))
        if np.prod(shape, dtype=np.int64) > 4_000_000:
            shape = shape[:1]
        return np.zeros(shape, np.uint8)
    return draw(st.one_of(scalars, st.lists(scalars, max_size=3)))


@given(frame_likes(), st.one_of(circle_likes, wide_circles))
def test_any_arguments_give_a_result_or_a_type_or_value_error(frame, circles):
    try:
        result = dravelon.assess(frame, circles)
    except (TypeError, ValueError):
        return
    assert result.in_focus in (0, 1, 2)


@given(wide_circles.filter(lambda c: len(c) < 2 or c[1][0] > 0))
def test_any_int_circles_on_a_frame_are_judged_or_leave_the_frame(circles):
    try:
        result = dravelon.assess(FRAME, circles)
    except dravelon.RegionError as error:
        assert 1 <= error.eye <= len(circles) and error.circle == circles[error.eye - 1]
        return
    assert len(result.eyes) == len(circles)


@pytest.mark.parametrize("path,error", [(None, TypeError), (5, TypeError), (b"a\0b", ValueError), ("", FileNotFoundError)])
def test_read_frame_refuses_what_is_no_path(path, error):
    with pytest.raises(error):
        dravelon.read_frame(path)

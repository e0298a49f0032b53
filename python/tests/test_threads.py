"""Many threads at once give what one after another gives, also reading
the parts of one result worked out when first asked for."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import dravelon
from conftest import eye_frame

CASES = [
    (eye_frame(blur_sigma=blur, glint=glint, seed=seed), circles)
    for seed, blur, glint in ((1, 0.0, False), (2, 1.5, True), (3, 3.0, False), (4, 0.0, True))
    for circles in ([(400, 480, 40), (880, 470, 38)], [(400, 480, 40)], [(880, 470, 38), (1270, 480, 5)])
]


def outcome(case):
    frame, circles = case
    try:
        result = dravelon.assess(frame, circles)
    except dravelon.RegionError as error:
        return str(error)
    return (result.in_focus, [w.tobytes() for w in result.windows],
            [(e.rule, e.edge_sharpness, e.texture_energy, e.second_opinion) for e in result.eyes],
            result.dark_level, result.darkest_pixel)


def test_threads_at_once_give_the_sequential_results():
    expected = [outcome(case) for case in CASES]
    assert any(isinstance(e, str) for e in expected) and any(e[0] == 2 for e in expected if not isinstance(e, str))
    work = CASES * 4
    with ThreadPoolExecutor(max_workers=16) as pool:
        results = list(pool.map(outcome, work))
    assert results == expected * 4


def test_a_frame_shared_by_threads_is_only_read():
    frame, circles = CASES[0]
    before = frame.copy()
    with ThreadPoolExecutor(max_workers=8) as pool:
        counts = list(pool.map(lambda _: dravelon.assess(frame, circles).in_focus, range(32)))
    assert counts == [counts[0]] * 32
    np.testing.assert_array_equal(frame, before)


def test_threads_reading_one_result_at_once_see_the_same_figures():
    expected = outcome(CASES[0])
    frame, circles = CASES[0]
    for _ in range(8):
        result = dravelon.assess(frame, circles)
        with ThreadPoolExecutor(max_workers=8) as pool:
            seen = list(pool.map(lambda _: ([e.second_opinion for e in result.eyes], result.darkest_pixel),
                                 range(16)))
        assert seen == [([e[3] for e in expected[2]], expected[4])] * 16

"""Sweeps: many frames judged into one DataFrame, on local threads or on the
workers of a dask.distributed cluster. Only paths and circles travel to the
workers; each reads and judges its frames where it runs."""

from __future__ import annotations

import os
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import pandas as pd

from . import _dravelon

COLUMNS = (
    "frame", "index", "time", "eye", "x", "y", "r", "located", "in_focus", "rule",
    "edge", "texture", "second_opinion", "dark_level", "error",
)
_DTYPES = {
    "frame": object, "index": "int64", "time": "float64", "eye": "Int64", "x": "Int64",
    "y": "Int64", "r": "Int64", "located": bool, "in_focus": bool, "rule": object,
    "edge": "float64", "texture": "float64", "second_opinion": "float64",
    "dark_level": "Int64", "error": object,
}

# index, name, path, index in the video (None for a file), circles in the
# file's pixels (None to locate them) and why the frame cannot be judged:
# all a worker needs to judge a frame.
Task = Tuple[int, str, str, Optional[int], Optional[List[Tuple[int, int, int]]], str]
Row = Tuple[Any, ...]
_NAN = float("nan")


def _failure(task: Task, seconds: Optional[float], message: str) -> Row:
    index, name = task[0], task[1]
    # The command names the frame in front of a message about one of its eyes.
    if message.startswith("eye "):
        message = f"{name}: {message}"
    time = _NAN if seconds is None else seconds
    located = task[4] is None and not task[5]
    return (name, index, time, None, None, None, None, located, False, None,
            _NAN, _NAN, _NAN, None, message)


def _judge(task: Task, fit: Optional[str]) -> List[Row]:
    index, name, path, video_index, circles, problem = task
    seconds = None
    try:
        if problem:
            raise ValueError(problem)
        _, seconds, image = _dravelon._read_item(path, video_index)
        located = circles is None
        if located:
            circles = [pupil.circle for pupil in _dravelon.locate_pupils(image)]
        result = _dravelon._judge_image(image, fit, name, circles)
    except (ValueError, OSError) as error:
        return [_failure(task, seconds, str(error))]
    time = _NAN if seconds is None else seconds
    if not circles:
        return [(name, index, time, None, None, None, None, located, False, None,
                 _NAN, _NAN, _NAN, None, None)]
    return [
        (name, index, time, number, x, y, r, located, eye.in_focus, eye.rule,
         eye.edge_sharpness, eye.texture_energy, eye.second_opinion, result.dark_level, None)
        for number, ((x, y, r), eye) in enumerate(zip(circles, result.eyes), start=1)
    ]


def judge_chunk(tasks: Sequence[Task], fit: Optional[str] = None) -> List[Row]:
    """The rows of a chunk of frames, judged one after the other where this
    runs (a dask worker, or a local thread)."""
    return [row for task in tasks for row in _judge(task, fit)]


def _circles_for(name: str, circles: Mapping[str, Any]) -> Tuple[Optional[list], str]:
    for key in (name, os.path.basename(name)):
        if key in circles:
            return _dravelon._circles(circles[key]), ""
    return None, f"{name}: the circles name no such frame"


def _tasks(source: Any, circles: Any) -> List[Task]:
    if isinstance(circles, (str, bytes, os.PathLike)):
        listed = _dravelon._list_frames(source, circles)
        # Workers may run elsewhere, in another folder: they get absolute paths.
        return [(i, name, os.path.abspath(path), None, eyes, problem)
                for i, (name, path, eyes, problem) in enumerate(listed)]
    if circles is not None and not isinstance(circles, Mapping):
        raise TypeError("circles must be a circle CSV, a mapping from frame names to circles or None, "
                        f"got {type(circles).__name__}")
    if source is None:
        raise ValueError("a sweep needs a source of frames unless its circles are a circle CSV")
    series = _dravelon._FrameSeries(source, None)
    if series.is_video():
        video = os.path.abspath(os.fspath(source))
        items = [(i, f"{os.fspath(source)}#{i}", video, i) for i in range(series.count())]
    else:
        items = [(i, name, os.path.abspath(path), None) for i, name, path in series.files()]
    tasks = []
    for index, name, path, video_index in items:
        eyes, problem = (None, "") if circles is None else _circles_for(name, circles)
        tasks.append((index, name, path, video_index, eyes, problem))
    return tasks


def _chunks(tasks: Sequence[Task], size: int) -> List[Sequence[Task]]:
    return [tasks[start:start + size] for start in range(0, len(tasks), size)]


def _run_locally(chunks: List[Sequence[Task]], fit: Optional[str], frames: int,
                 progress: bool) -> List[List[Row]]:
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=frames, unit="frame", file=sys.stderr)
    try:
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            results = []
            for chunk, rows in zip(chunks, pool.map(judge_chunk, chunks, [fit] * len(chunks))):
                results.append(rows)
                if bar is not None:
                    bar.update(len(chunk))
            return results
    finally:
        if bar is not None:
            bar.close()


def _run_on_cluster(client: Any, chunks: List[Sequence[Task]], fit: Optional[str],
                    progress: bool) -> List[List[Row]]:
    futures = client.map(judge_chunk, chunks, fit=fit, pure=False)
    if progress:
        from distributed import progress as show_progress
        show_progress(futures)
    return client.gather(futures)


def sweep(
    source: Union[str, os.PathLike, None],
    circles: Union[str, os.PathLike, Mapping[str, Sequence[Sequence[int]]], None] = None,
    *,
    fit: Optional[str] = None,
    client: Any = None,
    chunk: int = 64,
    progress: Optional[bool] = None,
) -> pd.DataFrame:
    """Judge every frame of a recording into a DataFrame.

    Parameters
    ----------
    source : str, os.PathLike or None
        A folder of frames (in natural order), a list file (one path a line),
        or None for the frames the circle CSV names.
    circles : str, os.PathLike, mapping or None
        A circle CSV in the command's format ``file,x1,y1,r1[,x2,y2,r2]``
        (rows matched to frames as the command matches them).
    fit : {None, 'pad', 'scale'}
        How frames of another size than 1280 x 960 are placed on the frame.
    client : dask.distributed.Client, optional
        Run on the cluster's workers: each chunk of frames is read and judged
        on a worker, which must see the same paths. Without a client the
        frames are judged on local threads, one a core.
    chunk : int
        Frames a task.
    progress : bool, optional
        Show a progress bar: dask's with a client, else tqdm's on stderr.
        By default only when stderr is a terminal.

    Returns
    -------
    pandas.DataFrame
        One row a frame and eye, in frame order, with the columns frame,
        index, time, eye, x, y, r, located, in_focus, rule, edge, texture,
        second_opinion, dark_level and error. A frame that fails (no file, not
        a frame, a circle whose region leaves the frame, a bad CSV row) is
        one row with its error and no eye; the sweep goes on.

    Raises
    ------
    FileNotFoundError
        The source or the circle CSV does not exist.
    ValueError
        The source or the CSV cannot be read at all, or a bad ``chunk``.

    Examples
    --------
    >>> table = dravelon.sweep("frames", "circles.csv")
    >>> table[table.in_focus].groupby("eye").edge.idxmax()
    >>> from dask.distributed import Client
    >>> table = dravelon.sweep("/data/frames", "/data/circles.csv", client=Client("scheduler:8786"))
    """
    if isinstance(chunk, bool) or not isinstance(chunk, int) or chunk < 1:
        raise ValueError(f"chunk must be a positive int, got {chunk!r}")
    _dravelon._check_fit(fit)
    if progress is None:
        progress = sys.stderr.isatty()
    tasks = _tasks(source, circles)
    chunks = _chunks(tasks, chunk)
    if client is None:
        results = _run_locally(chunks, fit, len(tasks), progress)
    else:
        results = _run_on_cluster(client, chunks, fit, progress)
    table = pd.DataFrame([row for rows in results for row in rows], columns=list(COLUMNS))
    return table.astype(_DTYPES)

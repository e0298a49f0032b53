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

# index, name, path, circles, problem: what a worker needs to judge a frame.
Task = Tuple[int, str, str, List[Tuple[int, int, int]], str]
Row = Tuple[Any, ...]


def _failure(index: int, name: str, message: str) -> Row:
    # The command names the frame in front of a message about one of its eyes.
    if message.startswith("eye "):
        message = f"{name}: {message}"
    return (name, index, float("nan"), None, None, None, None, False, False, None,
            float("nan"), float("nan"), float("nan"), None, message)


def _judge(task: Task) -> List[Row]:
    index, name, path, circles, problem = task
    try:
        if problem:
            raise ValueError(problem)
        result = _dravelon.assess(_dravelon.read_frame(path), circles)
    except (ValueError, OSError) as error:
        return [_failure(index, name, str(error))]
    return [
        (name, index, float("nan"), number, eye.circle[0], eye.circle[1], eye.circle[2], False,
         eye.in_focus, eye.rule, eye.edge_sharpness, eye.texture_energy, eye.second_opinion,
         result.dark_level, None)
        for number, eye in enumerate(result.eyes, start=1)
    ]


def judge_chunk(tasks: Sequence[Task]) -> List[Row]:
    """The rows of a chunk of frames, judged one after the other where this
    runs (a dask worker, or a local thread)."""
    return [row for task in tasks for row in _judge(task)]


def _tasks(source: Any, circles: Any) -> List[Task]:
    if circles is None or isinstance(circles, Mapping):
        raise NotImplementedError("circles from a mapping or the locator")
    listed = _dravelon._list_frames(source, circles)
    # Workers may run elsewhere, in another folder: they get absolute paths.
    return [(i, name, os.path.abspath(path) if path else path, eyes, problem)
            for i, (name, path, eyes, problem) in enumerate(listed)]


def _chunks(tasks: Sequence[Task], size: int) -> List[Sequence[Task]]:
    return [tasks[start:start + size] for start in range(0, len(tasks), size)]


def _run_locally(chunks: List[Sequence[Task]], frames: int, progress: bool) -> List[List[Row]]:
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=frames, unit="frame", file=sys.stderr)
    try:
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            results = []
            for chunk, rows in zip(chunks, pool.map(judge_chunk, chunks)):
                results.append(rows)
                if bar is not None:
                    bar.update(len(chunk))
            return results
    finally:
        if bar is not None:
            bar.close()


def _run_on_cluster(client: Any, chunks: List[Sequence[Task]], progress: bool) -> List[List[Row]]:
    futures = client.map(judge_chunk, chunks, pure=False)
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
    if progress is None:
        progress = sys.stderr.isatty()
    tasks = _tasks(source, circles)
    chunks = _chunks(tasks, chunk)
    if client is None:
        results = _run_locally(chunks, len(tasks), progress)
    else:
        results = _run_on_cluster(client, chunks, progress)
    table = pd.DataFrame([row for rows in results for row in rows], columns=list(COLUMNS))
    return table.astype(_DTYPES)

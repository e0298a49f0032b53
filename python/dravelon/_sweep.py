"""Sweeps: many frames judged into one DataFrame, on local threads or on the
workers of a dask.distributed cluster. Only paths and circles travel to the
workers; each reads and judges its chunk of frames where it runs, through
the command's own code."""

from __future__ import annotations

import os
import sys
from collections import deque
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import pandas as pd

from . import _dravelon
from ._source import warn_of_lossy_video

# The command's CSV columns, from the one table both are built from.
COLUMNS = tuple(name for name, _ in _dravelon.SWEEP_COLUMNS)
_DTYPES = {name: {"integer": "Int64", "number": "float64", "flag": bool, "text": object}[kind]
           for name, kind in _dravelon.SWEEP_COLUMNS}


def rows_table(rows: Sequence[Sequence[Any]]) -> pd.DataFrame:
    """Rows of the compiled module's (a value a column of COLUMNS) as the
    sweep's DataFrame types them."""
    return pd.DataFrame(list(rows), columns=list(COLUMNS)).astype(_DTYPES)


Circle = Tuple[int, int, int]
# index, name, path, circles in the file's pixels (None to locate them) and
# why the frame cannot be judged: all a worker needs to judge a frame.
Task = Tuple[int, str, str, Optional[List[Circle]], str]
Row = Tuple[Any, ...]


class _FramesBeyond:
    """The tasks of a video's frames past those the container counts, which
    the last chunk reads on to the video's end: worked out where it runs."""

    def __init__(self, name: str, video: str, circles: Any):
        self.name, self.video, self.circles = name, video, circles
        self._plan = None

    def __getstate__(self):
        return {**self.__dict__, "_plan": None}

    def __call__(self, index: int) -> Task:
        name = f"{self.name}#{index}"
        if self.circles is None:
            return index, name, self.video, None, ""
        if self._plan is None:
            self._plan = _dravelon._SweepPlan(self.video, self.circles)
        _, _, path, circles, problem = self._plan.video_task(index)
        return index, name, path, circles, problem


class _Chunk(NamedTuple):
    """Frames judged one after the other where the chunk runs."""

    video: Optional[str]  # the video's absolute path; None for files
    first: int  # the video's frame the chunk starts at
    tasks: List[Task]
    beyond: Optional[_FramesBeyond]  # reads on past the tasks to the video's end
    tracked: bool = False  # the pupils are followed from frame to frame
    sets_size: bool = False  # the sweep's first chunk: its first frame sets the size


def judge_chunk(chunk: _Chunk, fit: Optional[str] = None, quality: bool = True) -> Tuple[List[Row], int, bool]:
    """The rows of a chunk, how many frames it read (all its tasks', for a
    video fewer where the video ends, more where the last chunk reads on)
    and whether the video ended within it."""
    return _dravelon._judge_chunk(chunk.video, chunk.first, chunk.tasks, chunk.beyond, fit, quality, chunk.tracked,
                                  chunk.sets_size)


class _Plan(NamedTuple):
    chunks: List[_Chunk]
    listing: Any  # the frames layer's plan
    attrs: dict

    def unmatched(self, frames: Optional[int]) -> List[Row]:
        """The rows of the CSV rows that name no frame, once `frames` frames
        have been read (None where the sweep stopped early): for a video read
        to its end, also those naming frames past its last."""
        if self.listing.is_video and frames is not None:
            return self.listing.unmatched_row_values_after(frames)
        return self.listing.unmatched_row_values


def _plan(source: Any, circles: Any, size: int, tracking: bool = True) -> _Plan:
    csv = circles if isinstance(circles, (str, bytes, os.PathLike)) else None
    if circles is not None and csv is None and not isinstance(circles, Mapping):
        raise TypeError("circles must be a circle CSV, a mapping from frame names to circles or None, "
                        f"got {type(circles).__name__}")
    if source is None and csv is None:
        raise ValueError("a sweep needs a source of frames unless its circles are a circle CSV")
    # A mapping's keys are matched to frames as a CSV's rows are, a row a key.
    table = csv if csv is not None or circles is None else [
        (os.fsdecode(key) if isinstance(key, (bytes, os.PathLike)) else str(key), _dravelon._circles(value))
        for key, value in circles.items()]
    plan = _dravelon._SweepPlan(source, table)
    tracked = tracking and plan.tracked
    if tracked:
        # The tracker starts afresh every TRACKED_RUN_FRAMES frames, as the
        # command's does: a chunk is whole runs of them.
        runs = _dravelon.TRACKED_RUN_FRAMES
        size = -(-size // runs) * runs
    attrs = {"skipped": plan.skipped, "rows_outside_list": plan.rows_outside_list,
             "missing_numbers": plan.missing_numbers}
    if plan.is_video:
        name = os.fspath(source)
        # Workers may run elsewhere, in another folder: they get absolute paths.
        video = os.path.abspath(name)
        tasks = [plan.video_task(index) for index in range(plan.video_frames)]
        starts = range(0, max(len(tasks), 1), size)
        beyond = _FramesBeyond(name, video, os.path.abspath(csv) if csv is not None else table)
        chunks = [_Chunk(video, start, tasks[start:start + size], beyond if start == starts[-1] else None, tracked,
                         start == 0) for start in starts]
        return _Plan(chunks, plan, attrs)
    tasks = [(index, name, os.path.abspath(path), eyes, problem) for index, name, path, eyes, problem in plan.tasks]
    chunks = [_Chunk(None, 0, tasks[start:start + size], None, tracked, start == 0)
              for start in range(0, len(tasks), size)]
    return _Plan(chunks, plan, attrs)


def _run_locally(chunks: List[_Chunk], fit: Optional[str], quality: bool, frames: int, progress: bool,
                 stop: Callable[[], bool]) -> Iterator[Tuple[List[Row], int, bool]]:
    """The chunks' results in order as they finish; after `stop` holds, no
    chunk is started and those running are finished."""
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=frames, unit="frame", file=sys.stderr)
    workers = os.cpu_count() or 1
    pool = ThreadPoolExecutor(max_workers=workers)
    try:
        pending = iter(chunks)
        running: "deque" = deque()
        while True:
            while not stop() and len(running) < 2 * workers and (chunk := next(pending, None)) is not None:
                running.append(pool.submit(judge_chunk, chunk, fit, quality))
            if not running:
                return
            rows, read, ended = running.popleft().result()
            if bar is not None:
                bar.update(read)
            yield rows, read, ended
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        if bar is not None:
            bar.close()


def _lost_rows(chunk: _Chunk, error: BaseException) -> Tuple[List[Row], int, bool]:
    """A chunk whose workers kept dying: an error row for each of its frames."""
    rows = []
    for index, name, *_ in chunk.tasks:
        message = f"{name}: not judged: the dask workers judging its chunk kept dying ({error})"
        rows.append(tuple(index if column == "index" else name if column == "frame" else
                          message if column == "error" else None for column in COLUMNS))
    return rows, len(chunk.tasks), False


def _run_on_cluster(client: Any, chunks: List[_Chunk], fit: Optional[str], quality: bool, progress: bool,
                    stop: Callable[[], bool]) -> Iterator[Tuple[List[Row], int, bool]]:
    from distributed import KilledWorker
    futures = client.map(judge_chunk, chunks, fit=fit, quality=quality, pure=False)
    if progress:
        from distributed import progress as show_progress
        show_progress(futures)
    try:
        for chunk, future in zip(chunks, futures):
            if stop():
                return
            # A chunk lost with its workers costs its own frames, not the others'.
            try:
                result = future.result()
            except KilledWorker as error:
                result = _lost_rows(chunk, error)
            yield result
    finally:
        client.cancel([future for future in futures if not future.done()])


def _rows(results: Iterator[Tuple[List[Row], int, bool]]) -> Iterator[List[Row]]:
    """The chunks' rows in order, up to where a video ends: at the first
    frame it cannot decode, as the command reads it (with that frame's
    failure where the video stops short of its container's count); each eye
    named by its identity in the series, as the command names it."""
    identities = _dravelon._EyeIdentities()
    for chunk_rows, _, ended in results:
        yield identities.identify(chunk_rows)
        if ended:
            break


class RowBatches(NamedTuple):
    """A sweep's rows as they come, a chunk at a time: the frames', then
    those of the circles that name no frame."""

    batches: Iterator[List[Row]]
    attrs: dict
    inputs: List[str]  # the files the sweep reads
    listing: Any  # the frames layer's plan, which a results document closes with


def sweep_rows(source: Any, circles: Any = None, *, fit: Optional[str] = None, quality: bool = True,
               client: Any = None,
               chunk: int = 64, progress: Optional[bool] = None,
               stop: Callable[[], bool] = lambda: False, tracking: bool = True, stacklevel: int = 2) -> RowBatches:
    """The rows of `sweep` in frame order as chunks finish; once `stop`
    holds no chunk is started, those running are finished and the rows of
    unmatched circles still come. A video of a lossy codec warns
    (LossyVideoWarning) as the sweep is planned, `stacklevel` up."""
    if isinstance(chunk, bool) or not isinstance(chunk, int) or chunk < 1:
        raise ValueError(f"chunk must be a positive int, got {chunk!r}")
    _dravelon._check_fit(fit)
    if progress is None:
        progress = sys.stderr.isatty()
    plan = _plan(source, circles, chunk, tracking)
    warn_of_lossy_video(plan.listing.lossy_video_warning, stacklevel)

    def batches() -> Iterator[List[Row]]:
        if client is None:
            results = _run_locally(plan.chunks, fit, quality, sum(len(c.tasks) for c in plan.chunks), progress, stop)
        else:
            results = _run_on_cluster(client, plan.chunks, fit, quality, progress, stop)
        index = COLUMNS.index("index")
        frames = 0
        for batch in _rows(results):
            frames = max([frames] + [row[index] + 1 for row in batch])
            yield batch
        yield list(plan.unmatched(None if stop() else frames))
    return RowBatches(batches(), plan.attrs, plan.listing.inputs, plan.listing)


def sweep(
    source: Union[str, os.PathLike, None],
    circles: Union[str, os.PathLike, Mapping[str, Sequence[Sequence[int]]], None] = None,
    *,
    fit: Optional[str] = None,
    quality: bool = True,
    client: Any = None,
    chunk: int = 64,
    progress: Optional[bool] = None,
    tracking: bool = True,
) -> pd.DataFrame:
    """Judge every frame of a recording into a DataFrame, as the command's
    sweep judges them.

    Parameters
    ----------
    source : str, os.PathLike or None
        A folder of frames (in natural order), a list file (one path a line),
        a numbered pattern such as ``frames/f_%04d.png``, a video, a single
        frame file, or None for the frames the circle CSV names.
    circles : str, os.PathLike, mapping or None
        A circle CSV in the command's format ``file,x1,y1,r1[,x2,y2,r2]``
        (rows matched to frames as the command matches them: a video's frame
        is ``clip.avi#17``, and a row naming the video holds for all its
        frames), a mapping from frame names (or file names, or a video's
        name) to circles, or None to locate the pupils of every frame.
        Circles are in the file's pixels, also with ``fit``.
    fit : {None, 'pad', 'scale'}
        How frames smaller than 1280 x 960 are placed on the library's frame.
    quality : bool
        Whether to find the iris boundary and the quality components of
        every eye (their columns stay NaN without); they make a frame about
        1.75 times as costly as the verdict alone.
    client : dask.distributed.Client, optional
        Run on the cluster's workers: each chunk of frames is read and judged
        on a worker, which must see the same paths (absolute ones are sent).
        A chunk whose workers keep dying (dask's ``KilledWorker``) gives an
        error row for each of its frames, and the other chunks' rows are
        kept.
        Without a client the chunks are judged on local threads, one a core.
    chunk : int
        Frames a task. A video's chunk is its consecutive frames, read from
        one seek on; the last chunk reads on to the video's end. Where the
        pupils are tracked, a chunk is rounded up to whole runs of
        ``TRACKED_RUN_FRAMES`` (64) frames.
    progress : bool, optional
        Show a progress bar: dask's with a client, else tqdm's on stderr.
        By default only when stderr is a terminal.
    tracking : bool
        Where the pupils of a video or numbered pattern are located, follow
        them from frame to frame, as the command's sweep does (each frame is
        searched near the pupils of the one before, and whole when one is
        lost; the tracker starts afresh every 64 frames). False locates each
        frame on its own, as ``--no-tracking`` does.

    Returns
    -------
    pandas.DataFrame
        In frame order, rows as the command's CSV has them: one a judged eye,
        one a located pupil not judged (``not_judged`` says why), one for a
        frame where no pupil was found, and one with its ``error`` for a frame
        that fails (no file, not a frame, a size that does not fit, a circle
        whose regions leave the frame or would read padding, a bad CSV row,
        circles given twice that differ); the sweep goes on. After the
        frames, one row with an ``error`` and no ``index`` for each CSV row
        (or mapping key) that names no frame of the source. The columns are
        those of the command's ``--results`` CSV, under the same names
        (``dravelon.COLUMNS``): index, frame, seconds, width, height,
        located, eye, eye_in_frame, x, y, r, confidence (the locator's), in_focus, rule,
        edge_sharpness, texture_energy, second_opinion, dark_level, the
        darkest level with its count and the pixel nearest a pupil
        (darkest_level, darkest_count, darkest_x, darkest_y),
        dark_level_outside_pupils (the frame's darkest level lies in no
        pupil box), window_holds_padding, flat_rays, iris_boundary_found,
        the iris quality components (usable_iris_area, iris_sclera_contrast,
        iris_pupil_contrast, pupil_circularity, grey_scale_utilisation,
        iris_radius, iris_diameter, iris_diameter_enrolment, pupil_dilation,
        iris_pupil_concentricity, margin_adequacy, sharpness,
        window_sharpness; NaN where not measured, as ``EyeAssessment.quality``
        says why), not_judged and error.
        ``DataFrame.attrs`` holds the rest of the command's totals:
        ``skipped``, a list of (path, reason) for the entries of a folder
        that are no frames, ``rows_outside_list``, how many CSV rows name
        frames a list file leaves out, and ``missing_numbers``, a pattern's
        numbers missing between its first file and its last (``["8",
        "11-20"]``). A pattern's frames are indexed by their files' numbers
        (``f_0009.png`` is index 9). ``eye`` is the eye's identity in the
        series (1 the eye further left in the picture where both show, a lone
        eye the one nearer where each was last seen, or before both were
        seen, 1 left of the frame's middle, else 2); ``eye_in_frame`` is its
        place among the circles of its frame.

    Warns
    -----
    LossyVideoWarning
        The video's codec is lossy (MJPG, H.264, ...): the verdicts move with
        the compression, as the command warns.

    Raises
    ------
    FileNotFoundError
        The source or the circle CSV does not exist.
    ValueError
        The source or the CSV cannot be read at all, a bad ``chunk``, or the
        first frame is of a size ``fit`` does not allow: it sets the size,
        as in the command, which refuses such a sweep with the same message.

    Examples
    --------
    >>> table = dravelon.sweep("frames", "circles.csv")
    >>> table[table.in_focus].groupby("eye").edge_sharpness.idxmax()
    >>> table.attrs["skipped"]
    [('frames/notes.txt', 'has no image or raw file extension')]
    >>> from dask.distributed import Client
    >>> table = dravelon.sweep("/data/clip.avi", client=Client("scheduler:8786"))
    """
    swept = sweep_rows(source, circles, fit=fit, quality=quality, client=client, chunk=chunk, progress=progress,
                       tracking=tracking, stacklevel=3)
    rows = [row for batch in swept.batches for row in batch]
    table = rows_table(rows)
    table.attrs.update(swept.attrs)
    return table

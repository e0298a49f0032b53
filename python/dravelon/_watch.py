"""Live frames: a camera, stream, video, folder or raw frames on standard
input judged as they come, as the command's watch judges them."""

from __future__ import annotations

import os
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _dravelon
import pandas as pd

from ._sweep import COLUMNS, rows_table


class LiveFrame(NamedTuple):
    """One judged frame of ``dravelon.watch``: the fields of a line of the
    command's ``watch --results live.jsonl``."""

    index: int
    """The frame's place in the source's order, from 0."""
    captured_unix_seconds: float
    """When the frame was taken from the source, in seconds since 1970."""
    latency_seconds: float
    """From the capture to the figures being ready."""
    rows: List[Dict[str, Any]]
    """The frame's rows as ``dravelon.sweep`` has them, a dict a row from
    column name (``dravelon.COLUMNS``) to value (None where the row has none)."""

    def dataframe(self) -> pd.DataFrame:
        """The rows as ``dravelon.sweep``'s DataFrame has them, with its types."""
        return rows_table([tuple(row.values()) for row in self.rows])


class Watch:
    """The iterator ``dravelon.watch`` returns; see there."""

    def __init__(self, frames: _dravelon._LiveFrames):
        self._frames = frames

    @property
    def source(self) -> str:
        """What is watched: ``"camera /dev/video0"``, ``"video clip.avi"``, ..."""
        return self._frames.source

    @property
    def closed(self) -> bool:
        """Whether the capture has stopped: closed, or the source has ended."""
        return self._frames.closed

    def __iter__(self) -> Watch:
        return self

    def __next__(self) -> LiveFrame:
        index, captured, latency, rows = self._frames.next()
        return LiveFrame(index, captured, latency, [dict(zip(COLUMNS, row)) for row in rows])

    def close(self) -> None:
        """Stops the capture and waits for its thread; later iteration ends at once."""
        self._frames.close()

    def __enter__(self) -> Watch:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def watch(
    source: Union[str, os.PathLike, int],
    *,
    fit: Optional[str] = None,
    every_frame: bool = False,
    camera_size: Optional[Tuple[int, int]] = None,
    fps: Optional[float] = None,
    raw: Optional[Tuple[int, int]] = None,
) -> Watch:
    """Judge frames as a camera, stream, video or folder delivers them, one
    result a frame, as the command's ``dravelon watch`` judges them.

    Parameters
    ----------
    source : str, os.PathLike or int
        What ``dravelon watch SOURCE`` takes: a camera (an index such as ``0``
        or ``/dev/video0``, through OpenCV's V4L2 backend); a stream OpenCV's
        FFmpeg backend reads (``http://`` MJPEG, ``rtsp://``); a video file;
        a folder that a camera's software fills (each image a frame once it
        is written and closed, or moved in, in arrival order; the files there
        before the start are not frames); or ``"-"`` for raw 8-bit frames on
        standard input.
    fit : {None, 'pad', 'scale'}
        How frames smaller than 1280 x 960 are placed on the library's frame.
    every_frame : bool
        A video file: judge every frame as fast as judging goes. By default
        it is played at its own frame rate as if live.
    camera_size : (width, height), optional
        The frame size asked of a camera.
    fps : float, optional
        The frame rate asked of a camera.
    raw : (width, height), optional
        The size of raw frames on standard input; 1280 x 960 by default.

    Returns
    -------
    Watch
        An iterator of ``LiveFrame`` (``index``, ``captured_unix_seconds``,
        ``latency_seconds``, ``rows``): the fields of the command's
        ``--results`` lines. ``rows`` are the frame's rows as
        ``dravelon.sweep`` has them (one a judged eye, one a located pupil
        not judged, one for a frame without a pupil, one with the ``error``
        of a frame that could not be read), each a dict under the names of
        ``dravelon.COLUMNS``; ``frame.dataframe()`` makes them a DataFrame
        with the columns and types of ``dravelon.sweep``'s. A file, stream or standard input ends the iteration at
        its end; a camera that is lost is reopened, waiting longer each time
        it fails, and the iteration waits meanwhile.

        A source that delivers at its own pace (a camera, a stream, a video
        played as if live) keeps only the latest frame while the loop is
        busy: frames the loop does not come back for in time are dropped,
        as the command drops frames judging cannot keep up with. A folder,
        standard input and a video with ``every_frame`` wait for the loop
        instead, so that every frame is judged.

        Frames are taken on a thread of the session's own; each is judged
        when the loop asks for it, with the GIL released while it is awaited
        and judged. Leaving a ``for`` loop over ``watch(...)`` itself (break,
        an exception, Ctrl-C's KeyboardInterrupt) stops the capture and its
        thread, as do ``close()`` and the end of a ``with`` block; an
        iterator kept in a variable goes on capturing until it is closed or
        dropped.

    Raises
    ------
    FileNotFoundError
        A video file or folder that does not exist.
    ValueError
        A source that cannot be opened (the message is the command's), and
        a bad ``fit``, ``camera_size``, ``fps`` or ``raw``.

    Examples
    --------
    >>> for frame in dravelon.watch("/dev/video0"):  # doctest: +SKIP
    ...     eyes = [row for row in frame.rows if row["eye"] is not None]
    ...     print(frame.index, [(e["in_focus"], e["second_opinion"]) for e in eyes])
    """
    return Watch(_dravelon._LiveFrames(source, fit, every_frame, camera_size, fps, raw))

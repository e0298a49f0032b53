"""Frames of a recording one after the other, as the command reads them."""

from __future__ import annotations

import os
import warnings
from typing import Iterator, NamedTuple, Optional, Union

import numpy as np

from . import _dravelon


class LossyVideoWarning(UserWarning):
    """The frames come from a video of a lossy codec (MJPG, H.264, ...): the
    verdicts move with the compression. The command's warning, under a class
    of its own so that it can be filtered."""


def warn_of_lossy_video(text: str, stacklevel: int) -> None:
    """The command's warning, where it has one (`text` not empty)."""
    if text:
        warnings.warn(text, LossyVideoWarning, stacklevel=stacklevel + 1)


class SourceFrame(NamedTuple):
    """One item of a source: its frame, or why it could not be read."""

    index: int
    """0-based, in the source's order."""
    time: Optional[float]
    """A video frame's time in seconds; None for an image or raw file."""
    name: str
    """The file's path, or "clip.avi#17" for frame 17 of clip.avi."""
    frame: Optional[np.ndarray]
    """The (960, 1280) uint8 frame, or None when it could not be read."""
    error: Optional[str]
    """Why it could not be read (the command's message), else None."""


def frames(source: Union[str, os.PathLike], fit: Optional[str] = None) -> Iterator[SourceFrame]:
    """Read the frames of a recording one after the other.

    Parameters
    ----------
    source : str or os.PathLike
        A folder of frames (its image and raw files in natural order: frame_2
        before frame_10), a list file (one path a line, relative to the list's
        folder; blank lines and # comments skipped), a numbered pattern such
        as ``frames/frame_%04d.png``, a video (.avi, .mp4, .mkv, ...) or a
        single image or raw file.
    fit : {None, 'pad', 'scale'}
        How a frame smaller than 1280 x 960 is placed on the library's frame:
        refused (None), centred on its own median gray level ('pad'), or
        first enlarged by the largest whole factor that fits ('scale').
        Larger frames are refused in every mode.

    Yields
    ------
    SourceFrame
        ``(index, time, name, frame, error)``. A file that cannot be read, or
        does not fit, comes with ``frame`` None and its ``error``; the source
        goes on. A video ends at its first frame that cannot be decoded.

    Warns
    -----
    LossyVideoWarning
        The video's codec is lossy (MJPG, H.264, ...), as the command warns.

    Raises
    ------
    FileNotFoundError
        No such source (and no file matches the pattern).
    ValueError
        The source cannot be read at all: a folder without frames, a list
        that is not text, a video FFmpeg cannot open, a bad ``fit``.

    Examples
    --------
    >>> for item in dravelon.frames("clip.avi"):
    ...     if item.frame is not None:
    ...         print(item.time, dravelon.assess(item.frame, circles).in_focus)
    """
    series = _dravelon._FrameSeries(source, fit)
    warn_of_lossy_video(series.lossy_video_warning, 2)
    while True:
        item = series.next()
        if item is None:
            return
        index, time, name, frame, problem = item
        yield SourceFrame(index, time, name, frame, problem or None)

"""Focus check and eye windows for iris cameras, over numpy.

A frame is a (960, 1280) uint8 array of a near-infrared gray image; an eye is
given by its pupil circle (x, y, r) in frame pixels. ``assess`` judges one
frame through the library's own call, ``locate_pupils`` finds the circles
where a recording has none, ``read_frame`` and ``frames`` read frames as the
command does, ``sweep`` judges a whole recording into
a pandas DataFrame, locally or on a dask.distributed cluster, and ``watch``
judges a camera, stream, video or folder live, frame by frame.
"""

from ._dravelon import (
    FRAME_SHAPE,
    MIN_PUPIL_CONFIDENCE,
    STRONG_EDGE_THRESHOLD,
    TEXTURE_THRESHOLD,
    WEAK_EDGE_THRESHOLD,
    WINDOW_SHAPE,
    Assessment,
    EyeAssessment,
    Pupil,
    RegionError,
    assess,
    locate_pupils,
    read_frame,
)
from ._source import LossyVideoWarning, SourceFrame, frames
from ._sweep import COLUMNS, sweep
from ._watch import LiveFrame, Watch, watch

__all__ = [
    "COLUMNS",
    "FRAME_SHAPE",
    "MIN_PUPIL_CONFIDENCE",
    "STRONG_EDGE_THRESHOLD",
    "TEXTURE_THRESHOLD",
    "WEAK_EDGE_THRESHOLD",
    "WINDOW_SHAPE",
    "Assessment",
    "EyeAssessment",
    "LiveFrame",
    "LossyVideoWarning",
    "Pupil",
    "RegionError",
    "SourceFrame",
    "Watch",
    "assess",
    "frames",
    "locate_pupils",
    "read_frame",
    "sweep",
    "watch",
]

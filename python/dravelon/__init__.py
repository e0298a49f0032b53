"""Focus check and eye windows for iris cameras, over numpy.

A frame is a (960, 1280) uint8 array of a near-infrared gray image; an eye is
given by its pupil circle (x, y, r) in frame pixels. ``assess`` judges one
frame through the library's own call, ``sweep`` judges a whole recording into
a pandas DataFrame, locally or on a dask.distributed cluster.
"""

from ._dravelon import (
    FRAME_SHAPE,
    STRONG_EDGE_THRESHOLD,
    TEXTURE_THRESHOLD,
    WEAK_EDGE_THRESHOLD,
    WINDOW_SHAPE,
    Assessment,
    EyeAssessment,
    RegionError,
    assess,
    read_frame,
)
from ._sweep import sweep

__all__ = [
    "FRAME_SHAPE",
    "STRONG_EDGE_THRESHOLD",
    "TEXTURE_THRESHOLD",
    "WEAK_EDGE_THRESHOLD",
    "WINDOW_SHAPE",
    "Assessment",
    "EyeAssessment",
    "RegionError",
    "assess",
    "read_frame",
    "sweep",
]

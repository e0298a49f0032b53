// Follows the pupils of a series of frames (a video, a camera, a numbered
// series): each frame is searched near the pupils of the one before, and the
// whole frame only when that cannot be trusted to give what a search of the
// whole frame would. Not part of the shared library.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "locator/pupil_locator.h"

namespace dravelon {

// The pupils near those of `hints` (pupils of an earlier frame, as
// LocatePupils gives them), each looked for from its hinted circle and, where
// it is not there, in the region a few radii around it; pupils elsewhere are
// not looked for. 0, 1 or 2 pupils, left to right, as from LocatePupils; an
// empty frame has none and a frame of another type raises cv::Exception.
std::vector<LocatedPupil> LocatePupilsNear(const cv::Mat& frame, const std::vector<LocatedPupil>& hints);

// While fewer than two pupils are followed, the whole frame is searched
// every so many frames for an eye that has come into the field.
constexpr int kTrackerSearchInterval = 6;
// A pupil lost (a blink, a glance away) is still looked for where it was
// for so many frames.
constexpr int kTrackerMemoryFrames = 15;

struct TrackedPupils {
  std::vector<LocatedPupil> pupils;  // as LocatePupils gives them
  bool fullSearch = false;           // the whole frame was searched: they are LocatePupils(frame)
};

// One tracker per series of frames, fed its frames in order. The whole frame
// is searched on the first frame, when a pupil of the last frame is not found
// again near where it was (it closed, left, or was not what it seemed), and,
// while fewer than two are followed, every kTrackerSearchInterval frames;
// otherwise the pupils are those found near the last frame's pupils and near
// the ones lost in the last kTrackerMemoryFrames frames, so a blink's end
// finds the pupil on the first frame it shows again. Keeps no state but its
// own: trackers on different threads are independent; one tracker is not
// for two threads at once.
class PupilTracker {
 public:
  TrackedPupils Track(const cv::Mat& frame);
  // Forgets everything: the next frame is searched whole.
  void Reset();

 private:
  struct Missing {
    LocatedPupil pupil;
    int frames;  // since it was lost
  };
  bool started_ = false;
  std::vector<LocatedPupil> last_;
  std::vector<Missing> missing_;
  int framesSinceSearch_ = 0;
};

}  // namespace dravelon

// The one place where a live session judges its frames: locating the
// pupils, the library's verdict, the second opinion and the darkest pixels,
// through the sweep's JudgeFrame, so that a live frame is judged exactly as
// a sweep and a check judge the same pixels.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "frames/frame_fit.h"
#include "frames/frame_source.h"
#include "frames/sweep_plan.h"

namespace dravelon::frames {

// Judges a session's frames one after the other. Each frame's pupils are
// located and it is judged as a sweep without circles judges it. What one
// frame leaves for the next (a pupil tracker's hint) and what is worked out
// of each judged eye beside the verdict belong in this object: Judge() is
// the whole per-frame path.
// The pupils are tracked and the eyes named as a sweep tracks and names
// them, so a session of every frame of a video has the sweep's rows.
class LiveJudge {
 public:
  explicit LiveJudge(FitMode fit) : fit_(fit), tracker_(true) {}
  // `image`: 8-bit gray, any size.
  SweepEntry Judge(const cv::Mat& image, const SourceItem& item);
  FitMode fit() const { return fit_; }

 private:
  FitMode fit_;
  SweepTracker tracker_;
  EyeIdentities identities_;
};

// The windows of an entry's in-focus eyes, judged again from the same image
// and circles (the per-frame path keeps none); one a judged eye, empty for
// an eye out of focus.
std::vector<cv::Mat> EyeWindows(const cv::Mat& image, const SweepEntry& entry, FitMode fit);

// The judged eyes of an entry: their circles, second opinions and verdicts.
struct LiveEye {
  EyeCircle circle;
  bool inFocus = false;
  double edgeSharpness = 0;
  double textureEnergy = 0;
  double secondOpinion = 0;
};
std::vector<LiveEye> LiveEyes(const SweepEntry& entry);

}  // namespace dravelon::frames

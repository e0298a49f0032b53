// A frame assessed the way the library does it, keeping what the library
// throws away: the measures, the deciding rule and the rays.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "dravelon/circles.h"
#include "eye/eye.h"

namespace dravelon::tool {

struct EyeReport {
  EyeCircle circle{};
  EyeMeasures measures{};
  FocusRule rule = FocusRule::kEdgeTooWeak;
  bool inFocus = false;
  std::vector<int> flatRays;         // rays whose 21 samples are all equal
  // Rays that are not flat but whose kurtosis is not a number either: steps
  // all of one size have no spread.
  std::vector<int> raysWithoutKurtosis;
  std::vector<double> rayKurtosis;   // one a ray; the edge sharpness is their mean
  cv::Mat window;                    // the 640 x 480 eye window, in-focus eyes only
};

struct FrameReport {
  int darkLevel = 0;
  std::vector<EyeReport> eyes;
  int InFocusCount() const;
};

// The eyes in order on one working frame, so that a second eye sees the
// first one's filled pupil, as in Dravelon with x2 = 0 for one eye and
// x2 > 0 for two. Throws InputError naming the eye and the region of it that
// leaves the frame.
FrameReport AssessInDetail(const cv::Mat& frame, const std::vector<EyeCircle>& eyes);

// "strong edge", "weak edge with texture", ...
const char* RuleText(FocusRule rule);
// "strong-edge", "weak-edge-with-texture", ... for JSON and CSV.
const char* RuleKey(FocusRule rule);

}  // namespace dravelon::tool

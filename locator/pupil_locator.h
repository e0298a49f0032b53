// Finds the pupils in a near-infrared gray frame of any size, for recordings
// that come without circles. Not part of the shared library: the command, the
// tests, the benchmark and the Python binding link it.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "eye/eye_circle.h"

namespace dravelon {

struct LocatedPupil {
  EyeCircle circle;   // in the frame's pixels
  double confidence;  // in [0, 1]: round, dark, sharply bounded, fully seen
  // The fitted circle that `circle` rounds.
  cv::Point2d centre;
  double radius = 0.0;
};

// Candidates below this confidence are not reported.
constexpr double kMinPupilConfidence = 0.45;

// 0, 1 or 2 pupils of an 8-bit one-channel frame, left to right; an empty
// frame has none and a frame of another type raises cv::Exception. Runs on
// the calling thread and keeps no state, so any number of threads may call
// it at once.
std::vector<LocatedPupil> LocatePupils(const cv::Mat& frame);

}  // namespace dravelon

// The frame with what was measured drawn on it.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "dravelon/assessment.h"

namespace dravelon::tool {

// A colour picture of the frame with, for every eye, the pupil box, the 20
// rays and their samples (flat rays in red), the iris patch, the window
// region and the verdict with its figures.
cv::Mat DrawOverlay(const cv::Mat& frame, const FrameReport& report, const std::string& title);

}  // namespace dravelon::tool

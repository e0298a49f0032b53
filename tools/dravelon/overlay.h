// The frame with what was measured drawn on it.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "dravelon/errors.h"
#include "frames/judgement.h"

namespace dravelon::tool {

// A colour picture of the file's own image (`image`, the pixels the
// judgement placed) with, for every eye, the pupil box, the 20 rays and
// their samples (flat rays in red), the iris patch, the window region, the
// darkest pixel and the verdict with its figures and the second opinion.
// A small image is shown enlarged by a whole factor, each pixel a square.
cv::Mat DrawOverlay(const cv::Mat& image, const Judgement& judgement, const std::string& title);

}  // namespace dravelon::tool

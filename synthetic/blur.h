// The blurs of a synthetic scene, done by hand on the calling thread: OpenCV's
// filters may hand a frame of this size to its worker pool.
#pragma once

#include <opencv2/core.hpp>

#include "synthetic/eye_frame.h"

namespace dravelon::synthetic {

// The scene (CV_32FC1) convolved with the normalised kernel of `blur`, the
// border replicated.
cv::Mat BlurScene(const cv::Mat& scene, const Blur& blur);

}  // namespace dravelon::synthetic

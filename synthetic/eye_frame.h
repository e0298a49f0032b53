// Synthetic near-infrared eye frames: skin, textured iris, dark pupil, an
// optional glint at 255, a few dead pixels and an optional Gaussian defocus.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "eye/eye.h"

namespace dravelon {

struct SyntheticFrameOptions {
  std::vector<EyeCircle> eyes;
  double blurSigma = 0.0;  // 0: sharp
  bool glint = false;      // a small 255 spot in each pupil
  int deadPixels = 4;      // pixels at 0 far from the eyes
  uint64_t seed = 1;
};

// 960 x 1280, CV_8UC1. Runs on the calling thread (no OpenCV worker pool).
cv::Mat MakeEyeFrame(const SyntheticFrameOptions& options);

}  // namespace dravelon

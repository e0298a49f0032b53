// A circle in pixels of an image: 0-based, x to the right, y down.
#pragma once

#include <opencv2/core.hpp>

namespace dravelon {

struct Circle {
  cv::Point2d centre;
  double radius;
};

}  // namespace dravelon

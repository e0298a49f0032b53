// Reading levels of the camera's own pixels: the part of an image a
// rectangle marks out, without the padding around it.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace dravelon {

// std::floor for a value within int's range, without a call into the
// maths library where the target has no rounding instruction.
inline int FloorToInt(double v) {
  const int truncated = static_cast<int>(v);
  return truncated > v ? truncated - 1 : truncated;
}

// The bilinear level of an 8-bit image at a point inside `area`; NaN outside it.
inline double LevelInArea(const cv::Mat& image, const cv::Rect& area, const cv::Point2d& p) {
  if (!(p.x >= area.x && p.y >= area.y && p.x <= area.x + area.width - 1 && p.y <= area.y + area.height - 1)) {
    return std::nan("");
  }
  const int x0 = std::min(static_cast<int>(p.x), std::max(area.x, area.x + area.width - 2));
  const int y0 = std::min(static_cast<int>(p.y), std::max(area.y, area.y + area.height - 2));
  const int x1 = std::min(x0 + 1, area.x + area.width - 1), y1 = std::min(y0 + 1, area.y + area.height - 1);
  const double fx = p.x - x0, fy = p.y - y0;
  const uchar* a = image.ptr<uchar>(y0);
  const uchar* b = image.ptr<uchar>(y1);
  return (1 - fy) * ((1 - fx) * a[x0] + fx * a[x1]) + fy * ((1 - fx) * b[x0] + fx * b[x1]);
}

// The upper median of values, which it reorders; 0 for none.
inline double MedianOf(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace dravelon

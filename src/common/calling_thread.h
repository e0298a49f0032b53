// OpenCV hands large images to its worker pool; the library must stay on the
// caller's thread, so per-pixel operations are run over row bands that OpenCV
// treats as a single stripe.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>

namespace dravelon {

// cv::parallel_for_ cuts a job into round(pixels / 2^16) stripes and runs a
// job of one stripe directly; cv::LUT runs serially below 2^18 pixels.
constexpr int kMaxSerialPixels = 1 << 16;

// Calls visit(rows) for consecutive row ranges of an image `cols` wide, each
// of at most kMaxSerialPixels pixels (at least one row).
template <typename Visit>
void ForEachSerialBand(int rows, int cols, Visit&& visit) {
  const int bandRows = std::max(1, kMaxSerialPixels / std::max(1, cols));
  for (int top = 0; top < rows; top += bandRows) {
    visit(cv::Range(top, std::min(rows, top + bandRows)));
  }
}

}  // namespace dravelon

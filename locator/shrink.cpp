/*
 * Picks a whole factor that brings a frame's longer side toward 320 pixels, and shrinks a gray
 * frame by it, each output pixel being the mean of one square block.
 */
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "locator/locator_steps.h"

namespace dravelon {

int ShrinkFactor(cv::Size frameSize) {
  const int longer = std::max(frameSize.width, frameSize.height);
  // A longer side of 640 gives 2 and one of 479 gives 1; small or empty frames stay at 1.
  return std::max(1, static_cast<int>(std::lround(longer / 320.0)));
}

// A loop of our own: cv::resize hands frames of this size to OpenCV's pool.
cv::Mat ShrinkByAveraging(const cv::Mat& frame, int factor) {
  CV_Assert(frame.type() == CV_8UC1 && factor >= 1);
  // Leftover rows at the bottom and columns at the right, fewer than factor, are dropped.
  const int rows = frame.rows / factor;
  const int cols = frame.cols / factor;
  cv::Mat shrunk(std::max(rows, 0), std::max(cols, 0), CV_8UC1);
  const int width = cols * factor;
  std::vector<int> columnSums(static_cast<size_t>(std::max(width, 0)));
  int* __restrict sums = columnSums.data();
  const int area = factor * factor;
  for (int row = 0; row < rows; ++row) {
    std::fill(columnSums.begin(), columnSums.end(), 0);
    for (int k = 0; k < factor; ++k) {
      const uchar* __restrict in = frame.ptr<uchar>(row * factor + k);
      for (int col = 0; col < width; ++col) sums[col] += in[col];
    }
    uchar* __restrict out = shrunk.ptr<uchar>(row);
    for (int col = 0; col < cols; ++col) {
      int sum = 0;
      for (int k = 0; k < factor; ++k) sum += sums[col * factor + k];
      // Adding half the area rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      out[col] = static_cast<uchar>((sum + area / 2) / area);
    }
  }
  return shrunk;
}

}  // namespace dravelon

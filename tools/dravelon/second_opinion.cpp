/*
 * Relates the edge strength of an 8-bit grey region to its contrast: the mean squared Sobel
 * gradient over the variance of the levels. A first pass sums the levels and their squares, a
 * second sums gradient energy over the pixels that have eight neighbours. Doubling the contrast
 * multiplies both by four, so the ratio stays the same.
 */
#include "dravelon/second_opinion.h"

#include <cstdint>
#include <limits>

namespace dravelon::tool {

// Three rows of 0, 0, 10 give gx = 40 and energy 1600 over one inner pixel; spread is 300 * 9 - 30
// * 30 = 1800, the variance 1800 / 81, and the result 72.
double GradientEnergyOverVariance(const cv::Mat& region) {
  CV_Assert(region.type() == CV_8UC1);
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  if (region.rows < 3 || region.cols < 3) return notANumber;
  int64_t levelSum = 0;
  int64_t levelSquares = 0;
  for (int row = 0; row < region.rows; ++row) {
    const uchar* p = region.ptr<uchar>(row);
    for (int col = 0; col < region.cols; ++col) {
      levelSum += p[col];
      levelSquares += int64_t{p[col]} * p[col];
    }
  }
  int64_t energy = 0;
  for (int row = 1; row + 1 < region.rows; ++row) {
    const uchar* above = region.ptr<uchar>(row - 1);
    const uchar* here = region.ptr<uchar>(row);
    const uchar* below = region.ptr<uchar>(row + 1);
    for (int col = 1; col + 1 < region.cols; ++col) {
      const int gx = (above[col + 1] + 2 * here[col + 1] + below[col + 1]) -
                     (above[col - 1] + 2 * here[col - 1] + below[col - 1]);
      const int gy = (below[col - 1] + 2 * below[col] + below[col + 1]) -
                     (above[col - 1] + 2 * above[col] + above[col + 1]);
      energy += int64_t{gx} * gx + int64_t{gy} * gy;
    }
  }
  const double pixels = static_cast<double>(region.total());
  const double inner = static_cast<double>(region.rows - 2) * (region.cols - 2);
  // n^2 times the variance, in whole numbers.
  const int64_t spread = levelSquares * static_cast<int64_t>(region.total()) - levelSum * levelSum;
  // Whole-number sums make a flat region give exactly zero here, which must not become the
  // divisor.
  if (spread == 0) return notANumber;
  return (static_cast<double>(energy) / inner) / (static_cast<double>(spread) / (pixels * pixels));
}

}  // namespace dravelon::tool

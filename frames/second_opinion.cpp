#include "frames/second_opinion.h"

#include <cstdint>
#include <limits>

#include "common/cpu_variants.h"

namespace dravelon::frames {

namespace {

// The sum of a row's levels and of their squares; apart, so that the loops
// run in vector registers.
DRAVELON_WITH_CPU_VARIANTS
void AddLevels(const uchar* __restrict row, int count, int64_t* sum, int64_t* squares) {
  int rowSum = 0;
  int rowSquares = 0;  // at most 1000 x 255^2
  for (int col = 0; col < count; ++col) {
    rowSum += row[col];
    rowSquares += row[col] * row[col];
  }
  *sum += rowSum;
  *squares += rowSquares;
}

// The squared Sobel gradients of one row's inner pixels, from its vertical
// sums above + 2 here + below and its differences below - above: gx is the
// difference of the sums either side, gy the differences smoothed 1, 2, 1.
DRAVELON_WITH_CPU_VARIANTS
int64_t RowGradientEnergy(const uchar* __restrict above, const uchar* __restrict here,
                          const uchar* __restrict below, int count, int16_t* __restrict sums,
                          int16_t* __restrict differences) {
  for (int col = 0; col < count; ++col) {
    sums[col] = static_cast<int16_t>(above[col] + 2 * here[col] + below[col]);
    differences[col] = static_cast<int16_t>(below[col] - above[col]);
  }
  int energy = 0;  // at most 1000 x 2 x 1020^2
  for (int col = 1; col + 1 < count; ++col) {
    const int16_t gx = static_cast<int16_t>(sums[col + 1] - sums[col - 1]);
    const int16_t gy =
        static_cast<int16_t>(differences[col - 1] + 2 * differences[col] + differences[col + 1]);
    energy += gx * gx + gy * gy;
  }
  return energy;
}

}  // namespace

double GradientEnergyOverVariance(const cv::Mat& region) {
  // Rows of up to 1000 pixels keep every row's sums inside an int.
  CV_Assert(region.type() == CV_8UC1 && region.cols <= 1000);
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  if (region.rows < 3 || region.cols < 3) return notANumber;
  int64_t levelSum = 0;
  int64_t levelSquares = 0;
  for (int row = 0; row < region.rows; ++row) {
    AddLevels(region.ptr<uchar>(row), region.cols, &levelSum, &levelSquares);
  }
  // Vertical sums and differences fit 16 bits, and so do both gradients.
  cv::AutoBuffer<int16_t, 2 * 320> columns(2 * static_cast<size_t>(region.cols));
  int64_t energy = 0;
  for (int row = 1; row + 1 < region.rows; ++row) {
    energy += RowGradientEnergy(region.ptr<uchar>(row - 1), region.ptr<uchar>(row),
                                region.ptr<uchar>(row + 1), region.cols, columns.data(),
                                columns.data() + region.cols);
  }
  const double pixels = static_cast<double>(region.total());
  const double inner = static_cast<double>(region.rows - 2) * (region.cols - 2);
  // n^2 times the variance, in whole numbers.
  const int64_t spread = levelSquares * static_cast<int64_t>(region.total()) - levelSum * levelSum;
  if (spread == 0) return notANumber;
  return (static_cast<double>(energy) / inner) / (static_cast<double>(spread) / (pixels * pixels));
}

}  // namespace dravelon::frames

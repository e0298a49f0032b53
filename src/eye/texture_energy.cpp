#include "eye/eye.h"

#include "common/cpu_variants.h"

namespace dravelon {

cv::Rect IrisPatch(cv::Size frame, const EyeCircle& circle) {
  return RegionInside(frame, static_cast<int64_t>(circle.x) - 20,
                      static_cast<int64_t>(circle.y) + circle.r + 5, 40, 20);
}

namespace {

// The sums and the sums of squares of three rows, column by column; apart,
// so that the loops run in vector registers.
DRAVELON_WITH_CPU_VARIANTS
void AddColumns(const uchar* __restrict above, const uchar* __restrict here,
                const uchar* __restrict below, int count, int* __restrict sums,
                int* __restrict squares) {
  for (int j = 0; j < count; ++j) {
    const int a = above[j];
    const int b = here[j];
    const int c = below[j];
    sums[j] = a + b + c;
    squares[j] = a * a + b * b + c * c;
  }
}

// Each inner pixel c of the row against its eight neighbours: the sum of
// (c - n)^2 is 9c^2 - 2cS + Q, with S and Q the sum and the sum of squares of
// its 3 x 3 block; at most 8 x 255^2 a pixel.
DRAVELON_WITH_CPU_VARIANTS
int RowEnergy(const uchar* __restrict here, const int* __restrict sums,
              const int* __restrict squares, int count) {
  int energy = 0;
  for (int j = 1; j + 1 < count; ++j) {
    const int centre = here[j];
    const int sum = sums[j - 1] + sums[j] + sums[j + 1];
    const int square = squares[j - 1] + squares[j] + squares[j + 1];
    energy += 9 * centre * centre - 2 * centre * sum + square;
  }
  return energy;
}

}  // namespace

double MeasureTextureEnergy(const cv::Mat& irisPatch) {
  CV_Assert(irisPatch.type() == CV_8UC1 && irisPatch.rows >= 3 && irisPatch.cols >= 3);
  // Every term is a whole number well inside a double's exact range, so
  // summing them as integers and dividing once gives the figure of any order
  // of addition.
  const int cols = irisPatch.cols;
  cv::AutoBuffer<int, 2 * 64> columns(2 * static_cast<size_t>(cols));
  int* sums = columns.data();
  int* squares = sums + cols;
  int64_t total = 0;
  for (int i = 1; i + 1 < irisPatch.rows; ++i) {
    AddColumns(irisPatch.ptr<uchar>(i - 1), irisPatch.ptr<uchar>(i), irisPatch.ptr<uchar>(i + 1),
               cols, sums, squares);
    total += RowEnergy(irisPatch.ptr<uchar>(i), sums, squares, cols);
  }
  const double inner = static_cast<double>(irisPatch.rows - 2) * (cols - 2);
  return static_cast<double>(total) / inner;
}

}  // namespace dravelon

#include "eye/eye.h"

namespace dravelon {

cv::Rect IrisPatch(cv::Size frame, const EyeCircle& circle) {
  return RegionInside(frame, static_cast<int64_t>(circle.x) - 20,
                      static_cast<int64_t>(circle.y) + circle.r + 5, 40, 20);
}

double MeasureTextureEnergy(const cv::Mat& irisPatch) {
  CV_Assert(irisPatch.type() == CV_8UC1 && irisPatch.rows >= 3 && irisPatch.cols >= 3);
  // Each inner pixel against its eight neighbours. Every difference, square
  // and sum is a whole number well inside a double's exact range, so summing
  // them as integers and dividing once gives the figure in any order.
  int64_t total = 0;
  for (int i = 1; i + 1 < irisPatch.rows; ++i) {
    const uchar* above = irisPatch.ptr<uchar>(i - 1);
    const uchar* here = irisPatch.ptr<uchar>(i);
    const uchar* below = irisPatch.ptr<uchar>(i + 1);
    for (int j = 1; j + 1 < irisPatch.cols; ++j) {
      const int centre = here[j];
      int sum = 0;
      for (const uchar* row : {above, here, below}) {
        for (int dj = -1; dj <= 1; ++dj) {
          const int d = centre - row[j + dj];
          sum += d * d;
        }
      }
      total += sum;
    }
  }
  const double inner = static_cast<double>(irisPatch.rows - 2) * (irisPatch.cols - 2);
  return static_cast<double>(total) / inner;
}

}  // namespace dravelon

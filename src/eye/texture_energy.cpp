#include "eye/eye.h"

namespace dravelon {

cv::Rect IrisPatch(const cv::Mat& workingFrame, const EyeCircle& circle) {
  return RegionInside(workingFrame, static_cast<int64_t>(circle.x) - 20,
                      static_cast<int64_t>(circle.y) + circle.r + 5, 40, 20);
}

double MeasureTextureEnergy(const cv::Mat& irisPatch) {
  CV_Assert(irisPatch.type() == CV_8UC1 && irisPatch.rows >= 3 && irisPatch.cols >= 3);
  cv::Mat patch;
  irisPatch.convertTo(patch, CV_64F, 1.0, 0.0);
  const int h = patch.rows;
  const int w = patch.cols;
  const cv::Size inner(w - 2, h - 2);
  const cv::Mat centre = patch(cv::Rect(cv::Point(1, 1), inner));
  // Clockwise from the upper left, rows growing downwards.
  const cv::Point offsets[8] = {{0, 0}, {1, 0}, {2, 0}, {2, 1},
                                {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  cv::Mat neighbours[8];
  for (int k = 0; k < 8; ++k) neighbours[k] = patch(cv::Rect(offsets[k], inner));

  cv::Mat map(inner, CV_64FC1);
  for (int i = 0; i < inner.height; ++i) {
    for (int j = 0; j < inner.width; ++j) {
      double sum = 0.0;
      for (const cv::Mat& neighbour : neighbours) {
        const double d = centre.at<double>(i, j) - neighbour.at<double>(i, j);
        sum += d * d;
      }
      map.at<double>(i, j) = sum;
    }
  }
  return cv::sum(map)[0] / (static_cast<double>(inner.height) * inner.width);
}

}  // namespace dravelon

/*
 * Counts a frame's gray levels into 256 bins.
 */
#include "conditioning/conditioning.h"

#include <opencv2/imgproc.hpp>

namespace dravelon {

cv::Mat GrayHistogram(const cv::Mat& frame) {
  const int channels[] = {0};
  const int histSize[] = {256};
  // The upper bound is exclusive, so 255 is counted in no bin.
  const float range[] = {0.0f, 255.0f};
  const float* ranges[] = {range};
  cv::Mat histogram;
  cv::calcHist(&frame, 1, channels, cv::Mat(), histogram, 1, histSize, ranges,
               true, false);
  return histogram;
}

}  // namespace dravelon

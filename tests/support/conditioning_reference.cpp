/*
 * Counts the gray levels of a whole frame and derives from the counts both the dark level and the
 * table that spreads the contrast. StretchContrast chains the steps: count, table, then lookup
 * into a new image, so its input stays as it was.
 */
#include "support/conditioning_reference.h"

#include <opencv2/imgproc.hpp>

#include "common/calling_thread.h"

namespace dravelon {

cv::Mat GrayHistogram(const cv::Mat& frame) {
  const int channels[] = {0};
  const int histSize[] = {256};
  const float range[] = {0.0f, 255.0f};
  const float* ranges[] = {range};
  cv::Mat histogram;
  cv::calcHist(&frame, 1, channels, cv::Mat(), histogram, 1, histSize, ranges, true, false);
  return histogram;
}

int FindDarkLevel(const cv::Mat& frame) {
  const cv::Mat histogram = GrayHistogram(frame);
  // The search ends at the lowest level that occurs, or at kDarkLevelSearchLimit when no lower
  // level does.
  int darkest = 0;
  while (darkest < kDarkLevelSearchLimit && !(histogram.at<float>(darkest) > 0)) ++darkest;
  return DarkLevelForDarkest(darkest);
}

cv::Mat BuildStretchTable(const cv::Mat& histogram, int noiseCount) {
  CV_Assert(histogram.type() == CV_32FC1 && histogram.total() == 256);
  // A frame entirely at 255 has only empty bins, so low runs on to 256 and high down to -1.
  int low = 0;
  while (low < 256 && !(histogram.at<float>(low) > noiseCount)) ++low;
  int high = 255;
  while (high >= 0 && !(histogram.at<float>(high) > noiseCount)) --high;
  cv::Mat table(256, 1, CV_8UC1);
  FillStretchTable(OccupiedLevels{low, high}, table);
  return table;
}

void ApplyTableOnCallingThread(const cv::Mat& source, const cv::Mat& table, cv::Mat& destination) {
  destination.create(source.size(), source.type());
  ForEachSerialBand(source.rows, source.cols, [&](const cv::Range& rows) {
    cv::Mat band = destination.rowRange(rows);
    cv::LUT(source.rowRange(rows), table, band);
  });
}

cv::Mat StretchContrast(const cv::Mat& frame, int noiseCount) {
  const cv::Mat table = BuildStretchTable(GrayHistogram(frame), noiseCount);
  cv::Mat stretched;
  ApplyTableOnCallingThread(frame, table, stretched);
  return stretched;
}

}  // namespace dravelon

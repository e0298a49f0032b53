#include "conditioning/conditioning.h"

#include "common/calling_thread.h"

namespace dravelon {

cv::Mat BuildStretchTable(const cv::Mat& histogram, int noiseCount) {
  CV_Assert(histogram.type() == CV_32FC1 && histogram.total() == 256);
  int low = 0;
  while (low < 256 && !(histogram.at<float>(low) > noiseCount)) ++low;
  int high = 255;
  while (high >= 0 && !(histogram.at<float>(high) > noiseCount)) --high;
  cv::Mat table(256, 1, CV_8UC1);
  FillStretchTable(OccupiedLevels{low, high}, table);
  return table;
}

void FillStretchTable(const OccupiedLevels& levels, cv::Mat table) {
  CV_Assert(table.type() == CV_8UC1 && table.total() == 256 && table.isContinuous());
  const int low = levels.low;
  const int high = levels.high;
  for (int j = 0; j < 256; ++j) {
    int entry;
    if (j < low) {
      entry = 0;
    } else if (j > high) {
      entry = 255;
    } else if (low == high) {
      entry = 0;
    } else {
      entry = static_cast<int>((j - low) * 255.0 / (high - low) + 0.5);
    }
    table.data[j] = static_cast<uchar>(entry);
  }
}

void ApplyTableOnCallingThread(const cv::Mat& source, const cv::Mat& table,
                               cv::Mat& destination) {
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

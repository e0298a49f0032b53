#include "conditioning/conditioning.h"

#include <algorithm>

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
  const int low = std::clamp(levels.low, 0, 256);
  const int high = std::clamp(levels.high, low - 1, 255);
  uchar* entry = table.data;
  std::fill(entry, entry + low, uchar{0});
  std::fill(entry + high + 1, entry + 256, uchar{255});
  if (low > high) return;
  if (low == high) {
    entry[low] = 0;
    return;
  }
  // (j - low) * 255 / (high - low) rounded half up, which is what
  // (j - low) * 255.0 / (high - low) + 0.5 cut toward zero gives for every
  // pair of levels: the quotient of 510 (j - low) + (high - low) by
  // 2 (high - low), kept up as j grows rather than divided afresh.
  const int divisor = 2 * (high - low);
  const int stepQuotient = 510 / divisor;
  const int stepRemainder = 510 % divisor;
  int quotient = 0;
  int remainder = high - low;
  for (int j = low; j <= high; ++j) {
    entry[j] = static_cast<uchar>(quotient);
    quotient += stepQuotient;
    remainder += stepRemainder;
    if (remainder >= divisor) {
      remainder -= divisor;
      ++quotient;
    }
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

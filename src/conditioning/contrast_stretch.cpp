#include "conditioning/conditioning.h"

#include <algorithm>


namespace dravelon {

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

}  // namespace dravelon

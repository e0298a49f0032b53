// Frame-level preparation shared by all eyes of a frame.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

namespace dravelon {

// The lowest and the highest occupied bin of a gray-level histogram; low is
// 256 and high -1 when no bin is occupied.
struct OccupiedLevels {
  int low;
  int high;
};

// 256 float bins; bin v counts pixels of level v for v < 255, level 255 falls
// in no bin (upper bound of the range is exclusive).
cv::Mat GrayHistogram(const cv::Mat& frame);

// Gray level at or below which a pupil-box pixel counts as pupil.
int FindDarkLevel(const cv::Mat& frame);

// The dark level of a frame whose darkest level present is `darkest`; any
// value from 70 up means none below the search limit.
int DarkLevelForDarkest(int darkest);

// The occupied levels of the histogram with noiseCount 0, from one pass over
// the pixels: the darkest level present and the brightest one below 255.
OccupiedLevels FindOccupiedLevels(const unsigned char* pixels, size_t count);

// 256-entry 8-bit table spreading the occupied levels (count > noiseCount)
// over 0..255.
cv::Mat BuildStretchTable(const cv::Mat& histogram, int noiseCount);

// The same table for the occupied levels already found, into `table` (256
// continuous 8-bit entries).
void FillStretchTable(const OccupiedLevels& levels, cv::Mat table);

// New image: the frame mapped through its stretch table.
cv::Mat StretchContrast(const cv::Mat& frame, int noiseCount);

// cv::LUT done in bands small enough that OpenCV keeps them on this thread.
void ApplyTableOnCallingThread(const cv::Mat& source, const cv::Mat& table,
                               cv::Mat& destination);

}  // namespace dravelon

// The frame-level preparation done from a histogram of the whole frame, as
// first written: the step-by-step reference conditions frames this way, and
// the tests hold the library's one-pass functions to it.
#pragma once

#include <opencv2/core.hpp>

#include "conditioning/conditioning.h"

namespace dravelon {

// 256 float bins; bin v counts pixels of level v for v < 255, level 255 falls
// in no bin (upper bound of the range is exclusive).
cv::Mat GrayHistogram(const cv::Mat& frame);

// Gray level at or below which a pupil-box pixel counts as pupil.
int FindDarkLevel(const cv::Mat& frame);

// 256-entry 8-bit table spreading the occupied levels (count > noiseCount)
// over 0..255.
cv::Mat BuildStretchTable(const cv::Mat& histogram, int noiseCount);

// New image: the frame mapped through its stretch table.
cv::Mat StretchContrast(const cv::Mat& frame, int noiseCount);

// cv::LUT done in bands small enough that OpenCV keeps them on this thread.
void ApplyTableOnCallingThread(const cv::Mat& source, const cv::Mat& table, cv::Mat& destination);

}  // namespace dravelon

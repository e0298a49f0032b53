// A classical sharpness figure shown beside the library's verdict, never
// instead of it.
#pragma once

#include <opencv2/core.hpp>

namespace dravelon::frames {

// The mean squared Sobel gradient (x and y) over the inner pixels of
// `region`, divided by the variance of all its gray levels: it falls as
// focus worsens, and a change of gain moves it only through rounding. Not a
// number for a region smaller than 3 x 3 or without spread. Whole-number
// sums, so the same bytes give the same figure everywhere.
double GradientEnergyOverVariance(const cv::Mat& region);

}  // namespace dravelon::frames

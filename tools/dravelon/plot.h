#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "dravelon/sweep.h"

namespace dravelon::tool {

// Edge sharpness (top) and texture energy (log scale) of every eye over the
// frame index, with the verdict's thresholds 4.0, 2.5 and 20.0, and below
// them the second opinion (log scale), which is not part of the verdict.
cv::Mat DrawSweepPlot(const std::vector<SweepEntry>& entries);

}  // namespace dravelon::tool

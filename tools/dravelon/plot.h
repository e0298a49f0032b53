#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "eye/eye.h"

namespace dravelon::tool {

// What the plot keeps of one frame of a sweep: a few numbers per eye.
struct PlotFrame {
  bool ok = false;  // assessed; a failed frame has no eyes
  int eyes = 0;
  EyeMeasures measures[2]{};
  bool inFocus[2]{};
};

// Edge sharpness (top) and texture energy (bottom, log scale) of every eye
// over the frame index, with the verdict's thresholds 4.0, 2.5 and 20.0.
cv::Mat DrawSweepPlot(const std::vector<PlotFrame>& frames);

}  // namespace dravelon::tool

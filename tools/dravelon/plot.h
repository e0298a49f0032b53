#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "eye/eye.h"

namespace dravelon::tool {

// What the plot keeps of one frame of a sweep: a few numbers per eye.
struct PlotFrame {
  bool ok = false;  // assessed; a failed frame has no eyes
  bool judged[2]{};  // by the eye's identity in the series: eye 1, eye 2
  EyeMeasures measures[2]{};
  double secondOpinions[2]{};
  bool inFocus[2]{};
};

// Per eye, panels of its own: edge sharpness, texture energy (log scale,
// 0 on the bottom line), the second opinion (log scale), which is not part
// of the verdict, and a strip with each frame's verdict, over the frame
// index, the thresholds 4.0, 2.5 and 20.0 drawn over the series. Markers
// and lines thin out as the series grows; past a frame a pixel, each pixel
// column shows the range and the mean of its frames.
cv::Mat DrawSweepPlot(const std::vector<PlotFrame>& frames);

}  // namespace dravelon::tool

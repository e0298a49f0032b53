// The whole call done step by step as first written: a copy of the frame, an
// untouched clone, the dark level and the stretch each from a histogram of
// the full frame, a full-frame table lookup, then the eyes. The fast entry
// point must match it byte for byte, raised errors included.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

#include "eye/eye.h"

namespace dravelon {

// The pupil fill as first written: an int mask from cv::threshold, then a
// row pass and a column pass straight over it.
void FillPupilDirectly(cv::Mat pupilBox, int darkLevel);

// The per-ray kurtosis with cv::minMaxLoc and cv::meanStdDev (20 x 1
// doubles), and the texture energy over a patch converted to doubles, nine
// views of it and cv::sum, as first written.
cv::Mat RayKurtosisDirectly(const cv::Mat& polarSamples);
double MeasureTextureEnergyDirectly(const cv::Mat& irisPatch);

// The window of an in-focus eye: its region cloned and enlarged by one
// cv::resize.
cv::Mat CutEyeWindowDirectly(const cv::Mat& untouchedFrame, const EyeCircle& eye);

int AssessFrameDirectly(const unsigned char* frameData, const int32_t* circles,
                        unsigned char** window1, unsigned char** window2);

}  // namespace dravelon

#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace dravelon {

// The whole call of Dravelon, in the floating-point environment it is given.
int AssessFrame(const unsigned char* frameData, const int32_t* circles,
                unsigned char** window1, unsigned char** window2);

// The same call with the working frame's buffer supplied: a 960 x 1280 8-bit
// image whose prior content does not matter, since every pixel the measures
// can read is stretched into it before the first pupil fill.
int AssessFrameIn(cv::Mat workingFrame, const unsigned char* frameData,
                  const int32_t* circles, unsigned char** window1,
                  unsigned char** window2);

}  // namespace dravelon

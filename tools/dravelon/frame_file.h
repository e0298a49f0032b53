#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace dravelon::tool {

// A 1280 x 960 gray frame from an 8-bit image file OpenCV decodes (colour is
// converted to gray) or from a raw file of exactly 1,228,800 bytes, one byte
// a pixel, row-major. Throws InputError naming the file and the problem.
cv::Mat LoadFrame(const std::string& path);

// ".png" for "a/B.PNG"; "" for none.
std::string LowerExtension(const std::string& path);

// Whether a file name looks like a frame (an image or raw extension).
bool HasFrameExtension(const std::string& path);

}  // namespace dravelon::tool

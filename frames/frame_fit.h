// Frames of another size than 1280 x 960 placed on the library's frame, and
// circles carried between the file's pixels and that frame.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "eye/eye.h"

namespace dravelon::frames {

// How a frame that is not 1280 x 960 is placed on the library's frame.
enum class FitMode {
  kNone,   // refused, naming its size and the fit modes
  kPad,    // centred, the rest filled with the image's own median gray level
  kScale,  // enlarged by the largest whole factor that fits (bilinear), then as kPad
};

// Where the file's pixels lie on the 1280 x 960 canvas: file pixel (x, y)
// covers canvas pixels offset + scale * (x, y) up to scale - 1 further on in
// each direction. Circles in files, on command lines and in every output
// are in the file's pixels; the library sees canvas pixels.
struct Placement {
  int scale = 1;
  cv::Point offset{0, 0};

  // The centre goes to the middle of the pixel's footprint, rounded down
  // (for an even scale, the upper left of the middle four); the radius is
  // multiplied by the scale.
  EyeCircle ToCanvas(const EyeCircle& file) const;
  // The file pixels whose footprints meet the region; not clipped to the
  // file, so a region reaching into the padding reaches past the image.
  cv::Rect ToFile(const cv::Rect& canvas) const;
  // A point between pixel centres, as bilinear enlargement samples it.
  cv::Point2d ToFile(const cv::Point2d& canvas) const;
};

struct FittedFrame {
  cv::Mat frame;  // 1280 x 960, CV_8UC1, continuous
  Placement placement;
};

// The library's frame for an 8-bit gray image of any size. An image of
// 1280 x 960 is returned as it is in every mode; a larger one is refused in
// every mode (the measures are made for the camera's own pixel scale, so
// shrinking is left to the user). `name` goes into the messages. `reuse`
// is a frame the caller is done with, whose memory a placed image takes
// (fresh memory costs a page fault a page where malloc hands large blocks
// back to the system at once).
FittedFrame FitFrame(const cv::Mat& image, FitMode mode, const std::string& name, cv::Mat reuse = cv::Mat());

}  // namespace dravelon::frames

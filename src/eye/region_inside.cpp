/*
 * Turns 64-bit bounds into a cv::Rect only after checking them against the image, so the casts
 * cannot wrap; an empty region on the far edge passes.
 */
#include "eye/eye.h"

namespace dravelon {

cv::Rect RegionInside(cv::Size image, int64_t left, int64_t top,
                      int64_t width, int64_t height) {
  const bool inside = left >= 0 && top >= 0 && width >= 0 && height >= 0 &&
                      left + width <= image.width && top + height <= image.height;
  if (!inside) {
    CV_Error(cv::Error::StsOutOfRange, "eye region leaves the frame");
  }
  return cv::Rect(static_cast<int>(left), static_cast<int>(top),
                  static_cast<int>(width), static_cast<int>(height));
}

}  // namespace dravelon

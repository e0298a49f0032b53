// The pieces DrawFrame is made of. Scenes are CV_32FC1 images of levels
// (above 255 saturates once the frame is quantised).
#pragma once

#include <opencv2/core.hpp>

#include <cmath>

#include "synthetic/eye_frame.h"

namespace dravelon::synthetic {

// An ellipse prepared for evaluation at many points.
class EllipseShape {
 public:
  explicit EllipseShape(const Ellipse& ellipse);
  // Signed distance to the outline, negative inside: exact on the outline,
  // to first order near it, which is all the one-pixel edge ramp needs.
  double Distance(double x, double y) const;
  // How far the outline lies from `from` (inside) along the unit `direction`.
  double Reach(const cv::Point2d& from, const cv::Point2d& direction) const;
  // Rows the ellipse covers in column x: false when it misses the column.
  bool ColumnSpan(double x, double* top, double* bottom) const;
  double Area() const;
  // Half the width and half the height of the bounding box.
  cv::Point2d HalfExtent() const;
  const Ellipse& ellipse() const { return ellipse_; }

 private:
  Ellipse ellipse_;
  double cos_;
  double sin_;
};

// The unit vector of an angle in degrees.
inline cv::Point2d Direction(double degrees) {
  const double radians = degrees * M_PI / 180.0;
  return {std::cos(radians), std::sin(radians)};
}

// Coverage of a pixel by a shape whose signed distance at its centre is d.
inline double Coverage(double d) { return d <= -0.5 ? 1.0 : d >= 0.5 ? 0.0 : 0.5 - d; }

// The lid margins of an eye.
class EyeOpening {
 public:
  explicit EyeOpening(const EyeScene& eye);
  // The rows of the upper and the lower lid margin in column x; false beyond
  // the corners.
  bool Margins(double x, double* upper, double* lower) const;
  // Coverage of the pixel at (x, y) by the opening.
  double Coverage(double x, double y) const;
  // Share of the ellipse's area above the upper or below the lower margin or
  // beyond the corners, integrated over columns 1/32 pixel wide.
  double HiddenShare(const EllipseShape& shape) const;
  double Left() const { return centre_.x - halfWidth_; }
  double Right() const { return centre_.x + halfWidth_; }

 private:
  cv::Point2d centre_;
  double radius_;
  double halfWidth_;
  double upperDrop_;  // from the corner line up to the upper margin at the centre column
  double lowerDrop_;
  double corners_;    // corner line below the iris centre
  double slope_;
};

void DrawBackdrop(const FrameScene& frame, cv::Mat& scene);

// Draws the eye over what the scene holds and returns its truth.
EyeTruth DrawEye(const EyeScene& eye, cv::Mat& scene);

}  // namespace dravelon::synthetic

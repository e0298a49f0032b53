/*
 * Measures the iris around a judged pupil and words the results for display. MeasureEyeQuality
 * finds the boundary first and hands it to the component measurement, even when none was found;
 * NotMeasuredReason later reads both to explain a missing value. LimitText formats a component's
 * limit separately from any measurement.
 */
#include "frames/eye_quality.h"

#include <cstdio>

namespace dravelon::frames {

namespace {

std::string Number(double value) {
  char text[32];
  // %g drops trailing zeros and keeps six significant digits: 5.0 becomes 5 and 0.25 stays 0.25.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

EyeQuality MeasureEyeQuality(const cv::Mat& frame, const cv::Rect& imageArea, double filePixelsPerImagePixel,
                             const EyeRecord& eye, const QualityComponent* imageSharpness) {
  const Circle pupil{{static_cast<double>(eye.circle.x), static_cast<double>(eye.circle.y)},
                     static_cast<double>(eye.circle.r)};
  EyeQuality quality;
  quality.boundary = FindIrisBoundary(frame, imageArea, pupil);
  quality.components =
      MeasureIrisQuality(frame, imageArea, filePixelsPerImagePixel, pupil, quality.boundary, eye.windowRegion,
                         imageSharpness);
  return quality;
}

std::string NotMeasuredReason(const EyeQuality& quality, const std::string& name) {
  for (const NamedComponent& component : Components(quality.components)) {
    if (name != component.name) continue;
    if (component.component->value) return "";
    // These three read the pupil or the image alone; every other one needs
    // the iris circle.
    if (name == "pupil_circularity") return "the pupil edge is not seen along a quarter of its rays or more";
    if (name == "sharpness") return "the image is smaller than the 9 x 9 filter";
    if (name == "window_sharpness") return "no window region of 9 x 9 or more within the image";
    // Has to come before the reasons below, which hold only once a boundary was found.
    if (!quality.boundary) return "the iris boundary was not found";
    if (name == "iris_sclera_contrast" || name == "iris_pupil_contrast") {
      return "the pupil, iris and sclera levels give no contrast";
    }
    return "no visible iris pixel";
  }
  // An unknown name ends here too, so "" alone does not prove that a component was measured.
  return "";
}

std::string LimitText(const Limit& limit) {
  switch (limit.kind) {
    case LimitKind::kNone: return "";
    case LimitKind::kAbove: return "> " + Number(limit.low);
    case LimitKind::kAtLeast: return ">= " + Number(limit.low);
    // high is read for this kind alone; the others put their one bound in low.
    case LimitKind::kWithin: return Number(limit.low) + " to " + Number(limit.high);
  }
  return "";
}

}  // namespace dravelon::frames

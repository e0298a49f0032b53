// The iris quality components of a judged eye, beside its verdict and
// never instead of it: the iris boundary around the judged pupil and every
// component read with it, worked out once here for every front end.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>

#include "eye/eye.h"
#include "locator/iris_boundary.h"
#include "quality/iris_quality.h"

namespace dravelon::frames {

struct EyeQuality {
  std::optional<IrisBoundary> boundary;  // in the frame's pixels; none where no limbus is seen
  IrisQuality components;
};

// The boundary around `eye`'s pupil in `frame` and the components with it,
// its window region (as the library's record has it) giving the window
// sharpness. `imageArea` is the file's own pixels within the frame,
// `filePixelsPerImagePixel` turns the frame's sizes into the file's.
// `imageSharpness` as for MeasureIrisQuality: another eye's, of the same frame.
EyeQuality MeasureEyeQuality(const cv::Mat& frame, const cv::Rect& imageArea, double filePixelsPerImagePixel,
                             const EyeRecord& eye, const QualityComponent* imageSharpness = nullptr);

// Why the component of `name` (one of Components()) has no value, for the
// front ends to show instead of a number: "the iris boundary was not
// found", ...; "" where it has one.
std::string NotMeasuredReason(const EyeQuality& quality, const std::string& name);

// The component's limit as people read it: "> 5", ">= 30", "20 to 70", or
// "" for none.
std::string LimitText(const Limit& limit);

}  // namespace dravelon::frames

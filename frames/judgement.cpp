#include "frames/judgement.h"

#include "locator/pupil_tracker.h"

#include <optional>

#include "dravelon.h"
#include "frames/circles.h"
#include "frames/input_error.h"
#include "locator/pupil_locator.h"

namespace dravelon::frames {

namespace {

// The first region of the eye, in the order the library takes them, that
// reads a pixel outside `area`.
std::optional<EyeRegion> RegionOutside(const EyeRecord& eye, const cv::Rect& area) {
  const auto inside = [&](const cv::Rect& region) { return (region & area) == region; };
  if (!inside(eye.pupilBox)) return EyeRegion::kPupilBox;
  for (int ray = 0; ray < kRayCount; ++ray) {
    for (int sample = 0; sample < kSamplesPerRay; ++sample) {
      if (!area.contains(eye.samplePixels.at<cv::Point>(ray, sample))) return EyeRegion::kRays;
    }
  }
  if (!inside(eye.irisPatch)) return EyeRegion::kIrisPatch;
  return std::nullopt;
}

// The rays across the lower pupil edge run from this far inside the pupil
// to as far outside: in a smaller pupil they start past its centre, on the
// far side of it, and read no edge of this eye.
constexpr int kSmallestRadius = (kSamplesPerRay - 1) / 2;

// Why the library would not read the circle as an eye although its regions
// lie in the frame, or "".
std::string TooSmallProblem(const EyeCircle& file, const Placement& placement) {
  if (placement.ToCanvas(file).r >= kSmallestRadius) return "";
  const int smallest = (kSmallestRadius + placement.scale - 1) / placement.scale;
  return "the radius must be at least " + std::to_string(smallest) +
         (placement.scale == 1 ? "" : " (" + std::to_string(kSmallestRadius) + " on the library's frame)") +
         ": the rays across the lower pupil edge start " + std::to_string(kSmallestRadius) +
         " pixels inside the pupil";
}

}  // namespace

cv::Rect Judgement::ImageArea() const { return cv::Rect(placement.offset, imageSize * placement.scale); }

cv::Point Judgement::ToFile(cv::Point framePixel) const {
  return placement.ToFile(cv::Rect(framePixel, cv::Size(1, 1))).tl();
}

Circle Judgement::ToFile(const Circle& frameCircle) const {
  return {placement.ToFile(frameCircle.centre), frameCircle.radius / placement.scale};
}

bool Judgement::DarkLevelOutsidePupils() const {
  return !report.record.eyes.empty() && report.darkest.count > 0 && !report.darkest.inAPupilBox;
}

std::string ImageText(const cv::Size& size) {
  if (size == cv::Size(DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS)) return "the 1280 x 960 frame";
  return "the " + std::to_string(size.width) + " x " + std::to_string(size.height) + " image";
}

std::string FrameErrorText(const std::string& name, const InputError& error) {
  const std::string text = error.what();
  return text.rfind("eye ", 0) == 0 ? name + ": " + text : text;
}

namespace {

// JudgeImage for circles all of which it judges.
Judgement JudgeEvery(const FittedFrame& fitted, const cv::Size& imageSize, const PupilCircles& pupils,
                     const ReportParts& parts) {
  Judgement judgement;
  judgement.imageSize = imageSize;
  judgement.placement = fitted.placement;
  judgement.pupils = pupils;
  if (pupils.circles.empty()) return judgement;

  const std::string area = ImageText(imageSize);
  std::vector<EyeCircle> onFrame;
  for (size_t i = 0; i < pupils.circles.size(); ++i) {
    const EyeCircle& circle = pupils.circles[i].circle;
    if (!cv::Rect(cv::Point(), imageSize).contains(cv::Point(circle.x, circle.y))) {
      throw InputError(DescribeEye(static_cast<int>(i) + 1, circle) + ": the pupil centre must lie in " + area);
    }
    onFrame.push_back(fitted.placement.ToCanvas(circle));
  }
  try {
    judgement.report = JudgeEyes(fitted.frame, onFrame, judgement.ImageArea(), parts);
  } catch (const RegionLeavingError& e) {
    throw RegionLeavingError(e.eyeNumber, pupils.circles[e.eyeNumber - 1].circle, e.region, area);
  }
  // Within the 1280 x 960 frame, a padded image's eye may still read fill
  // pixels; its verdict would then hang on them.
  const cv::Rect imageArea = judgement.ImageArea();
  const std::vector<EyeRecord>& eyes = judgement.report.record.eyes;
  for (size_t i = 0; i < eyes.size(); ++i) {
    if (const std::optional<EyeRegion> region = RegionOutside(eyes[i], imageArea)) {
      throw RegionLeavingError(static_cast<int>(i) + 1, pupils.circles[i].circle, *region, area);
    }
    const std::optional<cv::Rect>& window = eyes[i].windowRegion;
    judgement.windowHoldsPadding.push_back(eyes[i].inFocus && window && (*window & imageArea) != *window);
  }
  for (size_t i = 0; i < pupils.circles.size(); ++i) {
    const std::string problem = TooSmallProblem(pupils.circles[i].circle, fitted.placement);
    if (!problem.empty()) throw InputError(DescribeEye(static_cast<int>(i) + 1, pupils.circles[i].circle) + ": " + problem);
  }
  if (parts.quality) {
    // The image's sharpness is filtered for once, with the first eye.
    std::optional<QualityComponent> imageSharpness;
    for (const EyeRecord& eye : eyes) {
      judgement.quality.push_back(MeasureEyeQuality(fitted.frame, imageArea, 1.0 / fitted.placement.scale, eye,
                                                    imageSharpness ? &*imageSharpness : nullptr));
      imageSharpness = judgement.quality.back().components.sharpness;
    }
  }
  return judgement;
}

}  // namespace

Judgement JudgeImage(const cv::Mat& image, const std::string& name, FitMode fit, const PupilCircles& pupils,
                     const ReportParts& parts) {
  // A placed frame stays within this call, so its memory serves the
  // thread's next call too.
  thread_local cv::Mat canvas;
  const FittedFrame fitted = FitFrame(image, fit, name, canvas);
  if (fitted.frame.size() != image.size()) canvas = fitted.frame;
  PupilCircles judged = pupils;
  std::vector<UnjudgedPupil> unjudged;
  if (pupils.located) {
    for (auto pupil = judged.circles.begin(); pupil != judged.circles.end();) {
      const std::string problem = TooSmallProblem(pupil->circle, fitted.placement);
      if (problem.empty()) {
        ++pupil;
        continue;
      }
      unjudged.push_back({pupil->circle, pupil->confidence, problem});
      pupil = judged.circles.erase(pupil);
    }
  }
  for (;;) {
    try {
      Judgement judgement = JudgeEvery(fitted, image.size(), judged, parts);
      judgement.unjudged = std::move(unjudged);
      return judgement;
    } catch (const RegionLeavingError& e) {
      if (!pupils.located) throw;
      const size_t eye = static_cast<size_t>(e.eyeNumber) - 1;
      unjudged.push_back({judged.circles[eye].circle, judged.circles[eye].confidence,
                          RegionLeavingText(e.region, ImageText(image.size()))});
      judged.circles.erase(judged.circles.begin() + e.eyeNumber - 1);
    }
  }
}

PupilCircles LocatePupilCircles(const cv::Mat& image, PupilTracker* tracker) {
  PupilCircles pupils;
  pupils.located = true;
  for (const LocatedPupil& pupil : tracker ? tracker->Track(image).pupils : LocatePupils(image)) {
    pupils.circles.push_back({pupil.circle, pupil.confidence});
  }
  return pupils;
}

PupilCircles GivenPupilCircles(const std::vector<EyeCircle>& circles) {
  PupilCircles pupils;
  for (const EyeCircle& circle : circles) pupils.circles.push_back({circle});
  return pupils;
}

std::vector<EyeCircle> PupilCircles::Circles() const {
  std::vector<EyeCircle> plain;
  for (const PupilCircle& pupil : circles) plain.push_back(pupil.circle);
  return plain;
}

}  // namespace dravelon::frames

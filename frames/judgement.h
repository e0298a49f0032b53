// A frame of a file as the command judges it: placed on the library's
// 1280 x 960 frame, its pupil circles in the file's own pixels, given by the
// user or found by the locator, and the library's report on it.
#pragma once

#include <opencv2/core.hpp>

#include <limits>
#include <string>
#include <vector>

#include "frames/eye_judging.h"
#include "frames/eye_quality.h"
#include "frames/frame_fit.h"

namespace dravelon {
class PupilTracker;
}

namespace dravelon::frames {

// A circle a frame is judged with, in the file's pixels.
struct PupilCircle {
  EyeCircle circle;
  double confidence = std::numeric_limits<double>::quiet_NaN();  // the locator's; NaN for a given one
};

struct PupilCircles {
  std::vector<PupilCircle> circles;
  bool located = false;  // found by the locator rather than given

  std::vector<EyeCircle> Circles() const;
};

// Circles given by a user, in the file's pixels.
PupilCircles GivenPupilCircles(const std::vector<EyeCircle>& circles);

// A pupil the locator found whose regions the library cannot read within
// the image, so it is left out of the judgement.
struct UnjudgedPupil {
  EyeCircle circle;  // in the file's pixels
  double confidence;
  std::string reason;  // "its iris patch below the pupil leaves the 640 x 480 image"
};

struct Judgement {
  cv::Size imageSize;  // the file's own
  Placement placement;
  PupilCircles pupils;  // the judged ones
  std::vector<UnjudgedPupil> unjudged;
  // In the pixels of the library's frame; no eyes when none was judged.
  FrameReport report;
  // Per judged eye: in focus, with a window region that takes in padding,
  // so its window shows fill pixels beside the image.
  std::vector<bool> windowHoldsPadding;
  // Per judged eye, unless left out by ReportParts::quality: the iris
  // boundary (in the library's frame's pixels) and the quality components
  // (sizes in the file's pixels, read over the file's own pixels alone).
  std::vector<EyeQuality> quality;

  // Where the image lies on the library's frame.
  cv::Rect ImageArea() const;
  // The file pixel that a pixel of the library's frame shows.
  cv::Point ToFile(cv::Point framePixel) const;
  // A circle of the library's frame in the file's pixels, to the subpixel.
  Circle ToFile(const Circle& frameCircle) const;
  // Whether the frame's darkest level, which sets the dark level, lies
  // outside every judged pupil box.
  bool DarkLevelOutsidePupils() const;
};

// Places `image` (8-bit gray, any size) by `fit` and judges it with
// `pupils`; with no circle (nothing located), nothing is judged. Throws
// InputError if the image does not fit, and for given circles if a centre
// lies outside the image or a region the verdict reads leaves it (the
// 1280 x 960 frame, or the image within the padding) or its radius is too
// small for the library to read it as an eye (below 10 on the library's
// frame), naming the eye by its circle in the file's pixels. A located pupil of that kind is left out and
// listed in `unjudged`, and the others are judged without it. `parts` as
// for JudgeEyes.
Judgement JudgeImage(const cv::Mat& image, const std::string& name, FitMode fit, const PupilCircles& pupils,
                     const ReportParts& parts = ReportParts());

// The pupils the locator finds in an 8-bit gray image of any size; with a
// tracker, those it follows from the frames it was fed before.
PupilCircles LocatePupilCircles(const cv::Mat& image, PupilTracker* tracker = nullptr);

// The message of an InputError of JudgeImage, naming the frame.
std::string FrameErrorText(const std::string& name, const InputError& error);

// "the 640 x 480 image", or "the 1280 x 960 frame" for a frame of that size.
std::string ImageText(const cv::Size& size);

}  // namespace dravelon::frames

/*
 * Measures the given eyes of one frame in order and keeps the figures behind each verdict. The
 * dark level comes from the frame as given, the measures and ray samples from one
 * contrast-stretched working frame that all eyes share, and the windows from the frame as given
 * again. When a region of an eye leaves the frame, the region steps are repeated one by one to
 * name the first that fails.
 */
#include "dravelon/assessment.h"

#include <algorithm>
#include <cmath>

#include "conditioning/conditioning.h"
#include "dravelon/errors.h"

namespace dravelon::tool {

namespace {

// Rows of `samples` are rays; a ray is flat when every sample equals its first.
std::vector<int> FlatRays(const cv::Mat& samples) {
  std::vector<int> flat;
  for (int ray = 0; ray < samples.rows; ++ray) {
    const uchar* row = samples.ptr<uchar>(ray);
    if (std::all_of(row, row + samples.cols, [&](uchar v) { return v == row[0]; })) {
      flat.push_back(ray);
    }
  }
  return flat;
}

// The first region, in the order the library takes them, that leaves the
// frame.
std::string RegionLeavingFrame(const cv::Mat& frame, const EyeCircle& c) {
  // True only for the out-of-range error. Any other failure is passed on, so that it is not
  // reported as a badly placed eye.
  const auto leaves = [](auto&& take) {
    try {
      take();
      return false;
    } catch (const cv::Exception& e) {
      if (e.code != cv::Error::StsOutOfRange) throw;
      return true;
    }
  };
  const std::string outside = " the 1280 x 960 frame";
  if (leaves([&] { PupilBox(frame, c.y, c.x, c.r); })) return "its pupil box leaves" + outside;
  if (leaves([&] { SampleRays(frame, c.y, c.x, c.r); })) {
    return "its rays across the lower pupil edge reach outside" + outside;
  }
  if (leaves([&] { IrisPatch(frame, c); })) return "its iris patch below the pupil leaves" + outside;
  // Comes last because a window is cut only for an eye in focus: once the three regions above fit,
  // the window is what failed, and the text may say the eye is in focus.
  if (leaves([&] { WindowRegion(frame, c); })) {
    return "it is in focus, but its window region leaves" + outside;
  }
  return "a region of it leaves" + outside;
}

}  // namespace

int FrameReport::InFocusCount() const {
  return static_cast<int>(std::count_if(eyes.begin(), eyes.end(),
                                        [](const EyeReport& eye) { return eye.inFocus; }));
}

FrameReport AssessInDetail(const cv::Mat& frame, const std::vector<EyeCircle>& eyes) {
  CV_Assert(frame.type() == CV_8UC1);
  // Nothing writes the frame itself: the fills land in the working frame.
  const cv::Mat& untouchedFrame = frame;
  FrameReport report;
  report.darkLevel = FindDarkLevel(frame);
  cv::Mat workingFrame = StretchContrast(frame, 0);
  for (size_t i = 0; i < eyes.size(); ++i) {
    const EyeCircle& c = eyes[i];
    EyeReport eye;
    eye.circle = c;
    try {
      // Has to run in the order of `eyes`, as each call may change the working frame the next one
      // reads.
      eye.measures = MeasureEye(c.y, c.x, c.r, workingFrame, report.darkLevel);
      eye.rule = DecideFocus(eye.measures);
      eye.inFocus = IsInFocus(eye.rule);
      // The rays as the edge measure saw them: before a later eye's fill.
      const cv::Mat samples = SampleRays(workingFrame, c.y, c.x, c.r);
      eye.flatRays = FlatRays(samples);
      const cv::Mat kurtosis = RayKurtosis(samples);
      eye.rayKurtosis.assign(kurtosis.begin<double>(), kurtosis.end<double>());
      for (int ray = 0; ray < kRayCount; ++ray) {
        // NaN alone does not tell the two causes apart, so rays already listed as flat are left
        // out here.
        if (std::isnan(eye.rayKurtosis[ray]) &&
            std::find(eye.flatRays.begin(), eye.flatRays.end(), ray) == eye.flatRays.end()) {
          eye.raysWithoutKurtosis.push_back(ray);
        }
      }
      if (eye.inFocus) eye.window = CutEyeWindow(untouchedFrame, c);
    } catch (const cv::Exception& e) {
      if (e.code != cv::Error::StsOutOfRange) throw;
      // Eyes are numbered from 1 in the message. The throw gives up the whole report, including
      // eyes already assessed.
      throw InputError(DescribeEye(static_cast<int>(i) + 1, c) + ": " +
                       RegionLeavingFrame(untouchedFrame, c));
    }
    report.eyes.push_back(std::move(eye));
  }
  return report;
}

const char* RuleText(FocusRule rule) {
  switch (rule) {
    case FocusRule::kStrongEdge: return "strong edge";
    case FocusRule::kWeakEdgeWithTexture: return "weak edge with texture";
    case FocusRule::kWeakEdgeTooLittleTexture: return "weak edge, too little texture";
    case FocusRule::kEdgeTooWeak: return "edge too weak";
    case FocusRule::kEdgeNotANumber: return "edge not a number";
  }
  // Reached only by a value outside the enumerators; a new rule needs a case both here and in
  // RuleKey.
  return "?";
}

const char* RuleKey(FocusRule rule) {
  switch (rule) {
    case FocusRule::kStrongEdge: return "strong-edge";
    case FocusRule::kWeakEdgeWithTexture: return "weak-edge-with-texture";
    case FocusRule::kWeakEdgeTooLittleTexture: return "weak-edge-too-little-texture";
    case FocusRule::kEdgeTooWeak: return "edge-too-weak";
    case FocusRule::kEdgeNotANumber: return "edge-not-a-number";
  }
  return "?";
}

}  // namespace dravelon::tool

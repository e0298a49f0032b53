/*
 * Runs the library's assessment on one frame and gathers what a front end shows about it.
 * JudgeEyes checks the input, packs the circles, provides the window buffers and calls
 * AssessFrame; the record that call fills then feeds the second opinions and the search for the
 * darkest pixels. A region leaving the frame comes out as a RegionLeavingError built from the same
 * record. The text functions turn the library's enumerators into words.
 */
#include "frames/eye_judging.h"

#include <cstring>

#include "dravelon.h"
#include "frames/circles.h"
#include "frames/input_error.h"
#include "frames/second_opinion.h"

namespace dravelon::frames {

cv::Mat FrameReport::WindowOf(size_t eye) const {
  // windowBuffer counts from 1, with 0 for an eye that has no window.
  if (eye >= record.eyes.size() || record.eyes[eye].windowBuffer == 0) return cv::Mat();
  return windows[record.eyes[eye].windowBuffer - 1];
}

std::string RegionLeavingText(EyeRegion region, const std::string& area) {
  const std::string where = " " + area;
  switch (region) {
    case EyeRegion::kPupilBox: return "its pupil box leaves" + where;
    case EyeRegion::kRays: return "its rays across the lower pupil edge reach outside" + where;
    case EyeRegion::kIrisPatch: return "its iris patch below the pupil leaves" + where;
    case EyeRegion::kWindow: return "it is in focus, but its window region leaves" + where;
  }
  // Reached only by a value outside the cases. Without a default label, a compiler can warn when a
  // new enumerator is not handled.
  return "a region of it leaves" + where;
}

RegionLeavingError::RegionLeavingError(int eyeNumber, const EyeCircle& circle, EyeRegion region,
                                       const std::string& area)
    : InputError(DescribeEye(eyeNumber, circle) + ": " + RegionLeavingText(region, area)),
      eyeNumber(eyeNumber),
      circle(circle),
      region(region) {}

DarkestPixels FindDarkestPixels(const cv::Mat& frame, const FrameRecord& record, const cv::Rect& imageArea) {
  DarkestPixels darkest;
  darkest.level = record.levels.low;
  // Nothing to look for, so count stays 0 and nearest (-1, -1). memchr would also take 256 as
  // level 0.
  if (darkest.level > 254) return darkest;
  int64_t nearestDistance = -1;
  for (int row = imageArea.y; row < imageArea.br().y; ++row) {
    const uchar* first = frame.ptr<uchar>(row) + imageArea.x;
    const uchar* end = first + imageArea.width;
    // memchr passes over the other levels many bytes at a time.
    for (const uchar* pixel = first;
         (pixel = static_cast<const uchar*>(std::memchr(pixel, darkest.level, end - pixel))) != nullptr;
         ++pixel) {
      // The offset within the searched part of the row becomes a frame column again, as the
      // circles and pupil boxes are in frame pixels.
      const int col = imageArea.x + static_cast<int>(pixel - first);
      ++darkest.count;
      for (const EyeRecord& eye : record.eyes) {
        darkest.inAPupilBox = darkest.inAPupilBox || eye.pupilBox.contains(cv::Point(col, row));
        // Worked in 64 bits, as a difference of 50000 already squares past the range of int.
        const int64_t dx = col - int64_t{eye.circle.x};
        const int64_t dy = row - int64_t{eye.circle.y};
        // Squared distances are enough to compare: a pixel 3 columns and 4 rows away gives 25. On
        // a tie the first pixel in row order stays, and -1 lets the first one in.
        if (nearestDistance < 0 || dx * dx + dy * dy < nearestDistance) {
          nearestDistance = dx * dx + dy * dy;
          darkest.nearest = cv::Point(col, row);
        }
      }
    }
  }
  return darkest;
}

double SecondOpinion(const cv::Mat& frame, const EyeCircle& circle, const cv::Rect& imageArea) {
  // Cutting the region to the image area keeps padding, which is flat, from diluting the measure.
  return GradientEnergyOverVariance(frame(WindowRegionWithinFrame(frame, circle) & imageArea));
}

FrameReport JudgeEyes(const cv::Mat& frame, const std::vector<EyeCircle>& eyes, const cv::Rect& imageArea,
                       const ReportParts& parts) {
  // AssessFrame gets a bare pointer without size or stride, so the layout has to be checked here.
  CV_Assert(frame.type() == CV_8UC1 && frame.isContinuous() &&
            frame.size() == cv::Size(DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS));
  CV_Assert(!eyes.empty() && eyes.size() <= 2);
  CV_Assert(!imageArea.empty() && (imageArea & cv::Rect(0, 0, frame.cols, frame.rows)) == imageArea);
  // The second circle's zeros stay for a single eye: x2 = 0 tells the library there is none, which
  // is why a second eye must have x above 0.
  int32_t circles[6] = {eyes[0].x, eyes[0].y, eyes[0].r, 0, 0, 0};
  if (eyes.size() == 2) {
    CV_Assert(eyes[1].x > 0);
    circles[3] = eyes[1].x;
    circles[4] = eyes[1].y;
    circles[5] = eyes[1].r;
  }
  FrameReport report;
  // Windows nobody keeps go to the same memory call after call: fresh
  // memory costs a page fault a page where malloc hands large blocks back
  // to the system at once.
  thread_local cv::Mat unkept[2];
  unsigned char* buffers[2];
  for (int k = 0; k < 2; ++k) {
    // create allocates only when size or type differs, so unkept is allocated once per thread and
    // then overwritten by each call that does not keep its windows.
    cv::Mat& window = parts.windows ? report.windows[k] : unkept[k];
    window.create(DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS, CV_8UC1);
    buffers[k] = window.data;
  }
  try {
    report.inFocusCount = AssessFrame(frame.data, circles, &buffers[0], &buffers[1], &report.record);
  } catch (const cv::Exception& e) {
    // The last eye in the record is the one the call stopped at, so the record's length is its
    // 1-based number: two entries mean eye 2. An exception without a region noted there has
    // another cause and is passed on.
    const std::vector<EyeRecord>& judged = report.record.eyes;
    if (judged.empty() || !judged.back().regionLeavingFrame) throw;
    throw RegionLeavingError(static_cast<int>(judged.size()), judged.back().circle,
                             *judged.back().regionLeavingFrame);
  }
  if (parts.secondOpinions) {
    // Pushed in the record's order, so the entry at an index belongs to the eye at that index.
    for (const EyeRecord& eye : report.record.eyes) {
      report.secondOpinions.push_back(SecondOpinion(frame, eye.circle, imageArea));
    }
  }
  if (parts.darkestPixels) report.darkest = FindDarkestPixels(frame, report.record, imageArea);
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
  return "?";
}

// Keys hold no space or comma, unlike RuleText's wording, so they need no quoting in a CSV. A new
// rule needs a case in both functions.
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

}  // namespace dravelon::frames

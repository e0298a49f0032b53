// The outer iris boundary (the limbus) around a pupil, and what hides the
// iris: the lid margins within it, glints, lashes. Classical image analysis
// only: edges along rays in the lateral sectors, which lids rarely reach, a
// vote for the circle they lie on, then the lids searched column by column.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "locator/circle.h"

namespace dravelon {

// A lid margin as seen across the iris: y = a + b (x - x0) + c (x - x0)^2 in
// image pixels, between the columns `from` and `to`. The upper lid hides
// what lies above it there, the lower lid what lies below.
struct LidEdge {
  double from = 0.0;
  double to = 0.0;
  double x0 = 0.0;
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double At(double x) const { return a + (b + c * (x - x0)) * (x - x0); }
  bool Hides(double x, double y, bool upper) const {
    return x >= from && x <= to && (upper ? y < At(x) : y > At(x));
  }
};

// Why a pixel of the iris box does not show the iris.
enum HiddenBy : uint8_t {
  kHiddenByLid = 1,
  kHiddenByGlint = 2,
  kHiddenByLash = 4,
  kOutsideImage = 8,  // in the padding or beyond the image area
};

struct IrisBoundary {
  Circle circle;
  // Share of the lateral rays whose edge lies on the circle, in [0, 1].
  double confidence = 0.0;
  std::optional<LidEdge> upperLid;  // none where the lid leaves the iris free
  std::optional<LidEdge> lowerLid;
  std::vector<Circle> glints;  // bright spots inside the iris circle, pupil included
  // The iris circle's bounding box (clipped to the image) and, over it, the
  // HiddenBy bits of every pixel; 0 where nothing hides it.
  cv::Rect box;
  cv::Mat hidden;  // CV_8UC1, box.size()
  // The levels the hidden parts were told apart with: medians of the pupil,
  // of the iris and of the sclera beside it.
  double pupilLevel = 0.0;
  double irisLevel = 0.0;
  double scleraLevel = 0.0;

  uint8_t HiddenAt(int x, int y) const {
    if (!box.contains({x, y})) return kOutsideImage;
    return hidden.at<uint8_t>(y - box.y, x - box.x);
  }
};

// Below this confidence no boundary is reported.
constexpr double kMinIrisConfidence = 0.3;

// The iris around `pupil` in an 8-bit one-channel image, of which only
// `imageArea` holds the camera's pixels (the rest is padding); none where no
// limbus is seen around it (no iris, or one too blurred, hidden or cut off).
// Runs on the calling thread and keeps no state.
std::optional<IrisBoundary> FindIrisBoundary(const cv::Mat& image, const cv::Rect& imageArea,
                                             const Circle& pupil);

// Whether a limbus is seen around `pupil`: the edges and the circle they lie
// on as FindIrisBoundary first finds them, without refining the circle or
// looking for what hides the iris. The cheap question the pupil locator asks.
bool LimbusSeen(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil);

// Whether the lateral search for the limbus around `pupil` lies wholly
// inside `imageArea`: only then does finding no boundary mean the frame
// shows no iris around it, rather than an iris larger than the frame.
bool IrisSearchInside(const cv::Rect& imageArea, const Circle& pupil);

}  // namespace dravelon

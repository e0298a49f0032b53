// Focus judgement of one eye and its eye window.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace dravelon {

// Pupil circle in frame pixels: centre column, centre row, radius.
struct EyeCircle {
  int x;
  int y;
  int r;
};

// The two focus measures of one eye.
struct EyeMeasures {
  double edgeSharpness;
  double textureEnergy;
};

// Which rule of the focus verdict decided.
enum class FocusRule {
  kStrongEdge,
  kWeakEdgeWithTexture,
  kWeakEdgeTooLittleTexture,
  kEdgeTooWeak,
  kEdgeNotANumber,
};

constexpr double kStrongEdgeThreshold = 4.0;
constexpr double kWeakEdgeThreshold = 2.5;
constexpr double kTextureThreshold = 20.0;

constexpr int kRayCount = 20;
constexpr int kSamplesPerRay = 21;

// The region (left, top, width, height) after checking that it lies inside
// the image; one that does not raises cv::Exception (StsOutOfRange). The
// 64-bit arguments let callers form edges from any int circle without
// overflow.
cv::Rect RegionInside(const cv::Mat& image, int64_t left, int64_t top,
                      int64_t width, int64_t height);

// Pupil circle plus a 2-pixel margin, clamped to the image.
cv::Rect PupilBox(const cv::Mat& frame, int y, int x, int r);

// Blackens the pupil in place: dark pixels (at or below darkLevel) and the
// spans between the outermost dark pixels of each row, then of each column.
void FillPupil(cv::Mat pupilBox, int darkLevel);

// Frame position of sample `sample` on ray `ray`, truncated toward zero; no
// check against the frame.
cv::Point2d RaySamplePosition(int y, int x, int r, int ray, int sample);

// (cos, sin) of the angle of ray `ray`, and the position of a sample along a
// ray of that direction: the same values as above, with the cosine and sine
// taken once per ray.
cv::Point2d RayDirection(int ray);
cv::Point2d RaySamplePosition(int y, int x, int r, const cv::Point2d& direction,
                              int sample);

// 20 x 21 8-bit samples along the rays across the lower pupil edge. When
// `pixels` is given, it receives the (column, row) each sample was read at,
// as a 20 x 21 CV_32SC2 matrix.
cv::Mat SampleRays(const cv::Mat& workingFrame, int y, int x, int r,
                   cv::Mat* pixels = nullptr);

// Per-ray kurtosis of the steps between neighbouring samples (20 x 1
// doubles); the edge sharpness is their mean.
cv::Mat RayKurtosis(const cv::Mat& polarSamples);
double EdgeSharpness(const cv::Mat& rayKurtosis);

cv::Rect IrisPatch(const cv::Mat& workingFrame, const EyeCircle& circle);
double MeasureTextureEnergy(const cv::Mat& irisPatch);

cv::Rect WindowRegion(const cv::Mat& untouchedFrame, const EyeCircle& circle);
// The part of the window region, placed as above, that lies inside the
// frame; empty when none does. Never raises.
cv::Rect WindowRegionWithinFrame(const cv::Mat& untouchedFrame, const EyeCircle& circle);

// cv::resize to exactly twice the size, bilinear, run in overlapping bands
// so that OpenCV keeps it on this thread; byte-identical to one call.
void EnlargeTwiceOnCallingThread(const cv::Mat& source, cv::Mat enlarged);

FocusRule DecideFocus(const EyeMeasures& measures);
bool IsInFocus(FocusRule rule);

// The regions of an eye that must lie inside the frame, in the order the
// assessment takes them.
enum class EyeRegion { kPupilBox, kRays, kIrisPatch, kWindow };

// What the judgement of one eye read and found, for callers that show it.
struct EyeRecord {
  EyeCircle circle{};
  cv::Rect pupilBox;
  cv::Mat raySamples;    // 20 x 21 levels, read after this eye's pupil fill
  cv::Mat samplePixels;  // 20 x 21 (column, row) where each sample was read
  cv::Mat rayKurtosis;   // 20 x 1; the edge sharpness is their mean
  std::vector<int> flatRays;             // rays whose 21 samples are all equal
  std::vector<int> raysWithoutKurtosis;  // not flat, yet steps all of one size
  cv::Rect irisPatch;
  std::optional<cv::Rect> windowRegion;  // none where it would leave the frame
  EyeMeasures measures{};
  FocusRule rule = FocusRule::kEdgeNotANumber;
  bool inFocus = false;
  int windowBuffer = 0;  // 1 or 2: the caller's buffer that got the window
  // Set when a region of the eye left the frame and the call raised.
  std::optional<EyeRegion> regionLeavingFrame;
};

// Returns take(), the taking of `region`; when that raises because the
// region leaves the frame, the record names it before the error passes on.
template <typename Take>
auto TakeRegion(EyeRegion region, EyeRecord* record, Take&& take) -> decltype(take()) {
  try {
    return take();
  } catch (const cv::Exception& e) {
    if (record != nullptr && e.code == cv::Error::StsOutOfRange) record->regionLeavingFrame = region;
    throw;
  }
}

// Fills the eye's pupil in the working frame (where it stays for later
// eyes), takes both measures and returns the rule that decides the verdict.
// With a record, also keeps what it read; a region that leaves the frame
// raises cv::Exception (StsOutOfRange) and is named in the record first.
FocusRule JudgeEye(const EyeCircle& eye, cv::Mat workingFrame, int darkLevel,
                   EyeRecord* record);

}  // namespace dravelon

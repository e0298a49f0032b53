// Focus judgement of one eye and its eye window.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "eye/eye_circle.h"

namespace dravelon {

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
cv::Rect RegionInside(cv::Size image, int64_t left, int64_t top,
                      int64_t width, int64_t height);

// Pupil circle plus a 2-pixel margin, clamped to the image.
cv::Rect PupilBox(cv::Size frame, int y, int x, int r);

// What the pupil fill blackens in a box: in each row the span between its
// outermost dark pixels, then in each column the span between the outermost
// pixels that are dark or in a row's span. The last row and column of the
// box are outside the scanned part.
struct PupilFill {
  cv::Rect box;
  // rowLo[rows], rowHi[rows], columnLo[cols], columnHi[cols]; lo > hi for none.
  cv::AutoBuffer<int, 4 * 128> spans;

  bool Blackens(int row, int col) const {  // box coordinates
    const int* rowLo = spans.data();
    const int* rowHi = rowLo + box.height;
    const int* columnLo = rowHi + box.height;
    const int* columnHi = columnLo + box.width;
    return (rowLo[row] <= col && col <= rowHi[row]) ||
           (columnLo[col] <= row && row <= columnHi[col]);
  }
};

// The fill of a box from the first and the last dark pixel of each of its
// scanned rows (rowFirst[i] > rowLast[i] for none); a box one pixel wide
// also needs whether each pixel of its column is dark, one a pixel high
// whether each pixel of its row is.
void SpanPupilFill(const cv::Rect& box, const int* rowFirst, const int* rowLast,
                   const uchar* firstColumnDark, const uchar* firstRowDark, PupilFill* fill);

// The working frame without a copy of its own: the frame as received seen
// through the stretch table, with the pupils filled so far black. Only the
// pixels the measures read are ever mapped.
class WorkingFrame {
 public:
  // `table`: 256 nondecreasing 8-bit entries, the stretch table; it must
  // outlive the working frame.
  WorkingFrame(const cv::Mat& frame, const cv::Mat& table);
  // A frame that is stretched already.
  explicit WorkingFrame(const cv::Mat& stretched);

  cv::Size size() const { return frame_.size(); }
  uchar at(int row, int col) const {
    return Blackened(row, col) ? 0 : table_[frame_.ptr<uchar>(row)[col]];
  }
  // The levels at `count` pixels (inside the frame) into `levels`.
  void Read(const cv::Point* pixels, int count, uchar* levels) const;
  // The levels of `region` (inside the frame) into `out`, 8-bit of its size.
  void Copy(const cv::Rect& region, cv::Mat out) const;
  // Blackens the pupil in `box` (inside the frame): its pixels at or below
  // `darkLevel` and the spans between them, for the rest of the frame's life.
  void FillPupil(const cv::Rect& box, int darkLevel);

 private:
  static constexpr int kMostFills = 2;

  bool Blackened(int row, int col) const {
    for (int k = 0; k < fillCount_; ++k) {
      const PupilFill& fill = fills_[k];
      if (fill.box.contains(cv::Point(col, row)) &&
          fill.Blackens(row - fill.box.y, col - fill.box.x)) {
        return true;
      }
    }
    return false;
  }

  cv::Mat frame_;
  const uchar* table_;
  PupilFill fills_[kMostFills];
  int fillCount_ = 0;
};

// Frame position of sample `sample` on ray `ray`, truncated toward zero; no
// check against the frame.
cv::Point2d RaySamplePosition(int y, int x, int r, int ray, int sample);

// (cos, sin) of the angle of ray `ray`, and the position of a sample along a
// ray of that direction: the same values as above, with the cosine and sine
// taken once per ray.
cv::Point2d RayDirection(int ray);
cv::Point2d RaySamplePosition(int y, int x, int r, const cv::Point2d& direction,
                              int sample);

// The 20 x 21 8-bit levels along the rays across the lower pupil edge, into
// `samples`. When `pixels` is given, it receives the (column, row) each was
// read at, as a 20 x 21 CV_32SC2 matrix.
void SampleRays(const WorkingFrame& workingFrame, int y, int x, int r, cv::Mat samples,
                cv::Mat* pixels = nullptr);

// Per-ray kurtosis of the steps between neighbouring samples, into
// `kurtosis` (20 doubles); the edge sharpness is their mean. Each ray's mean
// and deviation are those of the linked OpenCV's cv::meanStdDev: computed
// here in its steps when probes at first use find them equal, by it
// otherwise.
void RayKurtosis(const cv::Mat& polarSamples, cv::Mat kurtosis);

// How the linked OpenCV's cv::meanStdDev adds up the squares of a row of
// doubles: a product and a sum each, fused into one multiply-add (as its
// build for a CPU with FMA does), or unknown, when only calling it will do.
enum class SquareSums { kSeparate, kFused, kOpenCV };
bool AgreesWithMeanStdDev(SquareSums squares);
double EdgeSharpness(const cv::Mat& rayKurtosis);

cv::Rect IrisPatch(cv::Size frame, const EyeCircle& circle);
double MeasureTextureEnergy(const cv::Mat& irisPatch);

cv::Rect WindowRegion(const cv::Mat& untouchedFrame, const EyeCircle& circle);
// The part of the window region, placed as above, that lies inside the
// frame; empty when none does. Never raises.
cv::Rect WindowRegionWithinFrame(const cv::Mat& untouchedFrame, const EyeCircle& circle);

// An enlargement of `source` into `enlarged`, an image of twice its size and
// the same type.
using Enlargement = void (*)(const cv::Mat& source, cv::Mat enlarged);

// cv::resize to exactly twice the size, bilinear, run in overlapping bands
// so that OpenCV keeps it on this thread; byte-identical to one call.
void EnlargeTwiceByBandedResize(const cv::Mat& source, cv::Mat enlarged);

// The same for 8-bit one-channel images, computed here in the fixed-point
// steps of OpenCV 4.6 (Debian's build): byte-identical to it, borders
// included, and several times faster. Allocates nothing for sources up to
// 320 columns.
void EnlargeTwiceInFixedPoint(const cv::Mat& source, cv::Mat enlarged);

// Whether `candidate` gives the bytes of the banded resize on probe images
// that reach every weight and border of the enlargement of 8-bit images.
bool AgreesWithResizeOnProbes(Enlargement candidate);

// `candidate` if it agrees with the resize on the probes, the banded resize
// otherwise.
Enlargement ChooseEnlargement(Enlargement candidate);

// The bilinear enlargement of the linked OpenCV on this thread: for 8-bit
// one-channel images the fixed-point one when the probes, run once at first
// use, find it equal to this OpenCV's, the banded resize otherwise.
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
FocusRule AssessEyeFocus(const EyeCircle& eye, WorkingFrame& workingFrame, int darkLevel,
                         EyeRecord* record);

}  // namespace dravelon

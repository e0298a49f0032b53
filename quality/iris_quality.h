// The iris quality components of one eye, beside the focus verdict and never
// instead of it: usable area, contrasts, pupil circularity, grey-scale use,
// iris size, dilation, concentricity, margins and sharpness, each with the
// limit public programmes set on it. docs/quality.md gives every formula and
// why each region and constant was chosen.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "locator/circle.h"
#include "locator/iris_boundary.h"

namespace dravelon {

// The sharpness constant: 100 p^2 / (p^2 + c^2) of the filter's mean power p.
constexpr double kSharpnessConstant = 1.8e6;

enum class LimitKind {
  kNone,
  kAbove,    // value > low
  kAtLeast,  // value >= low
  kWithin,   // low <= value <= high
};

struct Limit {
  LimitKind kind = LimitKind::kNone;
  double low = 0.0;
  double high = 0.0;
  // Whether a value meets it; none without a limit.
  std::optional<bool> MetBy(double value) const;
};

struct QualityComponent {
  std::optional<double> value;  // none: not measured (the iris boundary was not found)
  Limit limit;
  std::optional<bool> met;      // none without a value or a limit
};

struct IrisQuality {
  bool irisBoundaryFound = false;
  QualityComponent usableIrisArea;        // %
  QualityComponent irisScleraContrast;    // > 5
  QualityComponent irisPupilContrast;     // >= 30
  QualityComponent pupilCircularity;      // 100 for a circle
  QualityComponent greyScaleUtilisation;  // bits, >= 6
  QualityComponent irisRadius;            // file pixels
  QualityComponent irisDiameter;          // file pixels, >= 150 (verification)
  QualityComponent irisDiameterForEnrolment;  // the same value, >= 210
  QualityComponent pupilDilation;         // 20 to 70
  QualityComponent concentricity;         // >= 90
  QualityComponent marginAdequacy;        // > 80
  QualityComponent sharpness;             // over the file's own pixels
  QualityComponent windowSharpness;       // over the eye's window region
  double sharpnessConstant = kSharpnessConstant;
  // The median levels the contrasts read; none where not measured.
  std::optional<double> pupilLevel, irisLevel, scleraLevel;
};

// Each component under the one name every front end shows it by, in order.
struct NamedComponent {
  const char* name;
  const QualityComponent* component;
};
std::vector<NamedComponent> Components(const IrisQuality& quality);

// The components of one eye of an 8-bit one-channel image. `imageArea` is
// the file's own pixels inside a padded frame, `filePixelsPerImagePixel`
// turns sizes in the image into sizes in the file (1 unless the frame was
// scaled), `pupil` is the judged pupil, `iris` the boundary found around it
// (none: the components that need it are not measured), `windowRegion` the
// eye's window region (none: its sharpness is not measured). The sharpness
// over the file's own pixels is the image's, not the eye's: `imageSharpness`,
// where another eye of the image has it already, is taken as it is rather
// than filtered for again.
IrisQuality MeasureIrisQuality(const cv::Mat& image, const cv::Rect& imageArea, double filePixelsPerImagePixel,
                               const Circle& pupil, const std::optional<IrisBoundary>& iris,
                               const std::optional<cv::Rect>& windowRegion,
                               const QualityComponent* imageSharpness = nullptr);

// The single components, for the tests and for anyone who wants one alone.

// 100 (S - I) / (S + I - 2P); none where the denominator is not positive.
std::optional<double> IrisScleraContrast(double pupilLevel, double irisLevel, double scleraLevel);
// W = (I - P) / (20 + P), 100 W / (0.75 + W); none where I <= P.
std::optional<double> IrisPupilContrast(double pupilLevel, double irisLevel);
// 100 (1 - sqrt(E) / r0) of the radii r(theta_k), k = 0..N-1 (N >= 33)
// equally spaced from 0: r0 the mean, E the summed energy of harmonics 1..16.
std::optional<double> CircularityOfRadii(const std::vector<double>& radii);
// The pupil edge radius along 64 rays from the pupil centre (NaN where a
// glint or the image area stops the ray), then CircularityOfRadii over them
// with the missing ones interpolated; none where over a quarter is missing.
std::optional<double> PupilCircularity(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil);
std::vector<double> PupilEdgeRadii(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil);
// Entropy in bits of the 256-bin histogram of the pixels where mask != 0.
std::optional<double> GreyScaleEntropy(const cv::Mat& image, const cv::Mat& mask);
// 100 rp / ri and 100 (1 - |c_p - c_i| / ri).
double PupilDilation(const Circle& pupil, const Circle& iris);
double Concentricity(const Circle& pupil, const Circle& iris);
// 100 min(1, left / 0.6 ri, right / 0.6 ri, top / 0.2 ri, bottom / 0.2 ri),
// at least 0, the margins from the iris circle to the area's edges (the
// outer edges of its outermost pixels), all in file pixels.
double MarginAdequacy(const Circle& iris, const cv::Rect& imageArea, double filePixelsPerImagePixel);
// The mean square of the 9 x 9 filter's response at every 4th row and
// column of the region where the filter lies wholly inside it, starting at
// its first such pixel; none for a region under 9 x 9.
std::optional<double> SharpnessPower(const cv::Mat& image, const cv::Rect& region);
// 100 p^2 / (p^2 + c^2).
double SharpnessScore(double power, double constant = kSharpnessConstant);

// The filter, row by row.
extern const int kSharpnessKernel[9][9];

}  // namespace dravelon

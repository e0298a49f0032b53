#include "locator/pupil_locator.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "locator/iris_boundary.h"
#include "locator/locator_steps.h"

namespace dravelon {

namespace {

constexpr int kMaxRefinements = 3;
// The pupil found lies near its guess.
constexpr double kMaxGrowth = 2.0;
// Levels from this share of the step up to the iris show iris.
constexpr double kIrisLevelShare = 0.75;
// Pupils smaller than this share of the longer side are not looked for, nor
// those so few pixels across that a gap between crossing lashes looks alike.
constexpr double kMinRadiusShare = 1.0 / 80.0;
constexpr double kMinRadius = 8.0;
// Edge points this close to the circle count as on it.
constexpr double kFitTolerance = 1.5;
constexpr double kFitToleranceShare = 0.05;
// Below this pupil-to-iris step, or this ratio of iris to pupil level, a
// region is no pupil; above the full step and ratio its contrast counts as
// clear. Dark blobs of a texture differ from their surround by a step, a
// pupil in near-infrared light is several times darker than its iris.
constexpr double kMinContrast = 8.0;
constexpr double kClearContrast = 40.0;
constexpr double kMinLevelRatio = 1.2;
constexpr double kClearLevelRatio = 1.8;
constexpr double kNoRimSharpness = 1.0;
constexpr double kClearRimSharpness = 4.0;
// Of the edge points near a pupil's outline, lashes and lids put a few
// outside it; corners put a good part of them there.
constexpr double kSmoothOutsideShare = 0.25;
constexpr double kCorneredOutsideShare = 0.4;
// The outline is the ellipse through the edge points within reach of the
// circle; points within the tolerance of it count as on it. Pupils are
// never flatter than the axis ratio.
constexpr double kOutlineReachShare = 0.12;
constexpr double kOutlineTolerance = 1.25;
constexpr double kOutlineToleranceShare = 0.03;
constexpr double kMinAxisRatio = 0.75;
// Two eyes of one face are alike in size and at least this many pupil
// diameters apart.
constexpr double kMaxRadiusRatio = 1.7;
constexpr double kMinEyeSpacing = 2.0;
// A pupil is as dark in the ring between half its radius and near its edge
// as in its core: only glints, lashes or a lid over part of it lift the
// ring, by at most 0.02 of the step up to the iris on the eyes measured. An
// iris taken for a pupil around a hole that is no pupil (its corners or
// spikes fail the outline) shows the iris there, 0.2 of the step from the
// hole up to the sclera or more. Below the first share the pupil is dark
// inside, above the second it is none. The levels are read on a grid of
// about so many steps a radius.
constexpr double kRingStart = 0.5;
constexpr double kRingEnd = 0.85;
constexpr double kDarkRingShare = 0.06;
constexpr double kIrisRingShare = 0.14;
constexpr double kInsideGridSteps = 10.0;

double Clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// How far the ring inside the pupil's edge rises above the pupil's dark
// level, as a share of the step from there to the iris: the dark level is
// the lower of the median of the core and the one the edge was found with,
// as glints blurred over the core lift its median.
double RingShare(const cv::Mat& frame, const Circle& pupil, const PupilEdge& edge) {
  const double spacing = std::max(1.0, pupil.radius / kInsideGridSteps);
  const double radiusInSteps = pupil.radius / spacing;
  const int steps = static_cast<int>(kRingEnd * radiusInSteps);
  const double coreEnd = kRingStart * radiusInSteps, ringEnd = kRingEnd * radiusInSteps;
  std::vector<double> core, ring;
  for (int row = -steps; row <= steps; ++row) {
    for (int col = -steps; col <= steps; ++col) {
      const int away = row * row + col * col;
      if (away >= ringEnd * ringEnd) continue;
      const std::optional<double> level = LevelAt(frame, pupil.centre + cv::Point2d(col, row) * spacing);
      if (level) (away < coreEnd * coreEnd ? core : ring).push_back(*level);
    }
  }
  if (core.empty() || ring.empty()) return 0.0;
  const double dark = std::min(Rank(core, 0.5), edge.pupilLevel);
  return (Rank(ring, 0.5) - dark) / (edge.irisLevel - dark);
}

// The share of rays whose edge lies on the pupil's outline, lowered for
// corners, for a weak step from pupil to iris, for an edge whose rise is
// wide for its radius (dark blobs of smooth texture have no sharp rim, and
// even a defocused pupil keeps one) and for a ring inside the edge brighter
// than the core.
double Confidence(const PupilEdge& edge, const Outline& outline, double ringShare) {
  const double outsideShare = static_cast<double>(outline.outside) / outline.inReach;
  const double support = static_cast<double>(outline.points) / edge.rays *
                         Clamp01((kCorneredOutsideShare - outsideShare) / (kCorneredOutsideShare - kSmoothOutsideShare));
  const double step = edge.irisLevel - edge.pupilLevel;
  const double ratio = edge.irisLevel / std::max(edge.pupilLevel, 1.0);
  const double contrast = Clamp01((step - kMinContrast) / (kClearContrast - kMinContrast)) *
                          Clamp01((ratio - kMinLevelRatio) / (kClearLevelRatio - kMinLevelRatio));
  // Radius over the width of the rise: about r / (2.5 sigma) for a blurred step.
  const double sharpness = edge.slope * outline.equalArea.radius / step;
  const double rim = Clamp01((sharpness - kNoRimSharpness) / (kClearRimSharpness - kNoRimSharpness));
  const double dark = Clamp01((kIrisRingShare - ringShare) / (kIrisRingShare - kDarkRingShare));
  return Clamp01(support * std::sqrt(contrast * rim) * dark);
}

EyeCircle Rounded(const Circle& circle) {
  return {static_cast<int>(std::lround(circle.centre.x)),
          static_cast<int>(std::lround(circle.centre.y)),
          static_cast<int>(std::lround(circle.radius))};
}

// A dark round spot is a pupil only inside an iris: craters, holes and
// dark blobs of other pictures have none around them. Where the frame is
// too narrow to show the limbus, an iris larger than it is taken on trust.
bool HasIrisAround(const cv::Mat& frame, const EyeCircle& circle) {
  const Circle pupil{{static_cast<double>(circle.x), static_cast<double>(circle.y)}, static_cast<double>(circle.r)};
  const cv::Rect whole(0, 0, frame.cols, frame.rows);
  return !IrisSearchInside(whole, pupil) || LimbusSeen(frame, whole, pupil);
}

bool CouldBeOtherEye(const LocatedPupil& first, const LocatedPupil& other) {
  const double larger = std::max(first.circle.r, other.circle.r);
  const double smaller = std::max(1, std::min(first.circle.r, other.circle.r));
  const double dx = first.circle.x - other.circle.x;
  const double dy = first.circle.y - other.circle.y;
  return larger <= kMaxRadiusRatio * smaller &&
         std::hypot(dx, dy) >= kMinEyeSpacing * (first.circle.r + other.circle.r);
}

}  // namespace

bool PupilsOverlap(const LocatedPupil& a, const LocatedPupil& b) {
  const double dx = a.circle.x - b.circle.x;
  const double dy = a.circle.y - b.circle.y;
  return std::hypot(dx, dy) < a.circle.r + b.circle.r;
}

std::optional<LocatedPupil> RefinePupil(const cv::Mat& frame, const PupilGuess& guess) {
  const double minRadius =
      std::max(kMinRadius, kMinRadiusShare * std::max(frame.cols, frame.rows));
  if (guess.radius < 0.5 * minRadius) return std::nullopt;
  // Each pass after the first starts from the whole-pixel circle nearest the
  // fit before, and the passes end where a fit rounds to the circle its rays
  // started from: wherever the guess came from (a shrunk frame, the frame
  // before in a series), the last rays start alike and find the same edge.
  Circle start{guess.centre, guess.radius};
  Circle circle = start;
  PupilEdge edge;
  for (int pass = 0; pass < kMaxRefinements; ++pass) {
    edge = FindPupilEdge(frame, start);
    if (edge.irisLevel - edge.pupilLevel < kMinContrast) return std::nullopt;
    const std::optional<CircleFit> fit = FitCircleRobustly(edge.points,
                                                          std::max(kFitTolerance, kFitToleranceShare * start.radius));
    // Points along a straight side fit a circle far larger than the rays reach.
    if (!fit || fit->circle.radius < minRadius || fit->circle.radius > kMaxGrowth * guess.radius ||
        cv::norm(fit->circle.centre - guess.centre) > guess.radius) {
      return std::nullopt;
    }
    circle = fit->circle;
    const Circle whole{{std::round(circle.centre.x), std::round(circle.centre.y)}, std::round(circle.radius)};
    if (whole.centre == start.centre && whole.radius == start.radius) break;
    start = whole;
  }
  const double radius = circle.radius;
  // Near the iris level; brighter is skin, sclera or a glint, which may hide
  // the pupil as a lid does.
  const double irisFrom = edge.pupilLevel + kIrisLevelShare * (edge.irisLevel - edge.pupilLevel);
  const double irisTo = edge.irisLevel + 0.5 * (255.0 - edge.irisLevel);
  const auto showsIris = [&](const cv::Point2d& point) {
    const std::optional<double> level = LevelAt(frame, point);
    return level && *level >= irisFrom && *level < irisTo;
  };
  const auto outlineAround = [&](const Circle& around) {
    return FitOutline(edge.points, around, kOutlineReachShare * radius,
                      std::max(kOutlineTolerance, kOutlineToleranceShare * radius), kMinAxisRatio, showsIris);
  };
  // The circle most edge points lie on can sit off an off-round pupil's
  // centre, leaving the points at the ends of its long axis out of reach:
  // the outline is sought again around its own circle.
  std::optional<Outline> outline = outlineAround(circle);
  if (!outline) return std::nullopt;
  if (outline->inReach < static_cast<int>(edge.points.size())) {
    const std::optional<Outline> again = outlineAround(outline->equalArea);
    if (again && again->points > outline->points) outline = again;
  }
  const Circle& pupil = outline->equalArea;
  if (!(pupil.centre.x >= 0 && pupil.centre.y >= 0 && pupil.centre.x <= frame.cols - 1 &&
        pupil.centre.y <= frame.rows - 1)) {
    return std::nullopt;
  }
  return LocatedPupil{Rounded(pupil), Confidence(edge, *outline, RingShare(frame, pupil, edge)), pupil.centre,
                      pupil.radius};
}

std::vector<LocatedPupil> ChooseEyes(const std::vector<LocatedPupil>& candidates,
                                     const std::function<bool(const LocatedPupil&)>& acceptable) {
  std::vector<LocatedPupil> found;
  for (const LocatedPupil& pupil : candidates) {
    if (pupil.confidence < kMinPupilConfidence) continue;
    const auto overlapping = std::find_if(found.begin(), found.end(), [&](const LocatedPupil& p) {
      return PupilsOverlap(p, pupil);
    });
    // The iris, which costs more to look for, is asked only of candidates
    // that would be kept.
    const bool kept = overlapping == found.end() || pupil.confidence > overlapping->confidence;
    if (!kept || (acceptable && !acceptable(pupil))) continue;
    if (overlapping == found.end()) {
      found.push_back(pupil);
    } else {
      *overlapping = pupil;
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const LocatedPupil& a, const LocatedPupil& b) {
    return a.confidence > b.confidence;
  });
  std::vector<LocatedPupil> pupils;
  if (!found.empty()) pupils.push_back(found.front());
  for (size_t k = 1; k < found.size(); ++k) {
    if (CouldBeOtherEye(found.front(), found[k])) {
      pupils.push_back(found[k]);
      break;
    }
  }
  std::sort(pupils.begin(), pupils.end(), [](const LocatedPupil& a, const LocatedPupil& b) {
    return a.circle.x < b.circle.x;
  });
  return pupils;
}

std::vector<PupilGuess> GuessPupils(const cv::Mat& frame, const cv::Rect& area) {
  const int factor = ShrinkFactor(frame.size());
  std::vector<PupilGuess> guesses = FindDarkRoundRegions(ShrinkByAveraging(frame(area), factor), factor);
  if (guesses.size() > kMaxGuesses) guesses.resize(kMaxGuesses);
  for (PupilGuess& guess : guesses) guess.centre += cv::Point2d(area.tl());
  return guesses;
}

std::vector<LocatedPupil> LocatePupils(const cv::Mat& frame) {
  if (frame.empty()) return {};
  CV_Assert(frame.type() == CV_8UC1);
  std::vector<LocatedPupil> candidates;
  for (const PupilGuess& guess : GuessPupils(frame, cv::Rect(0, 0, frame.cols, frame.rows))) {
    const std::optional<LocatedPupil> pupil = RefinePupil(frame, guess);
    if (pupil) candidates.push_back(*pupil);
  }
  return ChooseEyes(candidates, [&](const LocatedPupil& pupil) { return HasIrisAround(frame, pupil.circle); });
}

}  // namespace dravelon

// The steps of the pupil locator: a guess on a shrunk copy of the frame, then
// the pupil edge found along rays at full resolution and a robust circle fit.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "locator/circle.h"
#include "locator/pupil_locator.h"

namespace dravelon {

// The integer factor that brings the longer side of a frame near 320 pixels.
int ShrinkFactor(cv::Size frameSize);

// Each pixel the mean of a factor x factor block; partial blocks at the right
// and bottom are dropped.
cv::Mat ShrinkByAveraging(const cv::Mat& frame, int factor);

// A dark round region in frame pixels.
struct PupilGuess {
  cv::Point2d centre;
  double radius;
  double roundness;  // area over that of the smallest enclosing circle
};

// Dark, round, solid regions of the shrunk frame over a sweep of dark
// thresholds, one per place, roundest first, in frame pixels.
std::vector<PupilGuess> FindDarkRoundRegions(const cv::Mat& shrunk, int factor);

struct CircleFit {
  Circle circle;
  int inliers;          // points within the tolerance of the circle
  double rmsResidual;   // over the inliers
};

// The circle most points lie on (within `tolerance`), refined by least
// squares over those points; none from fewer than 5 points.
std::optional<CircleFit> FitCircleRobustly(const std::vector<cv::Point2d>& points,
                                           double tolerance);

// The pupil's outline: the ellipse most of the points within `reach` of the
// circle lie on, or the circle where the ellipse fits them little better or
// takes in what `isPupil` (a frame point) finds is not; how many points lie
// within `tolerance` of it and how many farther outside. An off-round pupil
// keeps its edge points on it and points on lids or lashes next to the edge
// do not pull it; the corners of an outline with flat sides stick out of the
// ellipse along them. None where fewer than 6 points are in reach or the
// outline is flatter than `minAxisRatio`.
struct Outline {
  Circle equalArea;  // the circle of the ellipse's area, at its centre
  int points;
  int outside;
  int inReach;
};

std::optional<Outline> FitOutline(const std::vector<cv::Point2d>& points, const Circle& circle,
                                  double reach, double tolerance, double minAxisRatio,
                                  const std::function<bool(const cv::Point2d&)>& showsIris);

// The value that share of the way up the sorted values, which it reorders;
// the values must not be empty.
double Rank(std::vector<double>& values, double share);

// The bilinear level of an 8-bit frame at a point; none outside it.
std::optional<double> LevelAt(const cv::Mat& frame, const cv::Point2d& point);

// The pupil edge seen along rays from a guessed centre: one point per ray
// where the dark pupil gives way to the iris, the two levels and the median
// steepness of the rise (levels per pixel).
struct PupilEdge {
  std::vector<cv::Point2d> points;
  int rays = 0;
  double pupilLevel = 0.0;
  double irisLevel = 0.0;
  double slope = 0.0;
};

PupilEdge FindPupilEdge(const cv::Mat& frame, const Circle& guess);

// The pupil near a guess, with its confidence; none where no edge is seen.
std::optional<LocatedPupil> RefinePupil(const cv::Mat& frame, const PupilGuess& guess);

// The guesses of dark round regions within an area of the frame, the roundest
// first and at most kMaxGuesses of them, in frame pixels: the frame's own
// shrink factor, whatever the area, so that pupils look the same in any.
constexpr size_t kMaxGuesses = 8;
std::vector<PupilGuess> GuessPupils(const cv::Mat& frame, const cv::Rect& area);

bool PupilsOverlap(const LocatedPupil& a, const LocatedPupil& b);

// The pupils among candidates (in the order they were guessed): those of at
// least kMinPupilConfidence, the surer of two that overlap, the surest and
// the surest one that could be the other eye of its face, left to right.
// `acceptable`, where given, is asked only of candidates that would be kept.
std::vector<LocatedPupil> ChooseEyes(const std::vector<LocatedPupil>& candidates,
                                     const std::function<bool(const LocatedPupil&)>& acceptable = {});

}  // namespace dravelon

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "locator/locator_steps.h"

namespace dravelon {

namespace {

constexpr int kRays = 64;
// Samples along a ray are this far apart (pixels), or closer to a share of
// the radius on large pupils: the edge stays as many samples wide.
constexpr double kSampleStep = 0.5;
constexpr double kSampleStepShare = 1.0 / 80.0;
// Each sample is the mean of points this far apart across the ray: along
// the edge they smooth out iris texture, and being an even number, they
// weigh both fields of an interlaced frame alike.
constexpr double kAcrossStep = 1.0;
constexpr int kAcrossPoints = 4;
// Rays run from well inside the guessed edge to well outside it.
constexpr double kRayStart = 0.3;
constexpr double kRayEnd = 1.8;
// Where the pupil and the iris levels are read, in guessed radii.
constexpr double kPupilLevelEnd = 0.6;
constexpr double kIrisLevelStart = 1.25;
constexpr double kIrisLevelEnd = 1.6;
constexpr double kPupilLevelRank = 0.3;
// A rise out of the pupil starts at this share of the step to the iris, and
// past it the iris stays above that for this long (pixels, or radii).
constexpr double kRiseShare = 0.35;
constexpr double kMinIrisRun = 2.0;
constexpr double kIrisRunShare = 0.08;
// Dark again for this long (pixels, or radii) past a bright run, the ray is
// still inside the pupil: lashes across the iris are thinner.
constexpr double kMinPupilRun = 4.0;
constexpr double kPupilRunShare = 0.15;
// The steepest part of a rise is sought this far either side of its start.
constexpr double kMinReach = 2.0;
constexpr double kReachShare = 0.05;

struct RayLevels {
  double step;  // pixels between samples
  double rise;
  double glint;
  int irisRun;       // samples
  int pupilRun;      // samples
  int reach;         // samples
  int longestGlint;  // samples
};

// The bilinear level between the pixel at `upper` and its neighbours
// `colStep` right and `rowStep` below, at that share of the way to them.
inline double Bilinear(const uchar* upper, size_t rowStep, size_t colStep, double fx, double fy) {
  const uchar* lower = upper + rowStep;
  const double above = upper[0] + (upper[colStep] - upper[0]) * fx;
  const double below = lower[0] + (lower[colStep] - lower[0]) * fx;
  return above + (below - above) * fy;
}

// The bilinear level at a point known to lie within the frame, as LevelAt
// gives it.
inline double LevelInside(const cv::Mat& frame, const cv::Point2d& point) {
  const int left = std::min(static_cast<int>(point.x), std::max(frame.cols - 2, 0));
  const int top = std::min(static_cast<int>(point.y), std::max(frame.rows - 2, 0));
  return Bilinear(frame.ptr<uchar>(top) + left, frame.rows > 1 ? frame.step[0] : 0, frame.cols > 1 ? 1 : 0,
                  point.x - left, point.y - top);
}

bool Inside(const cv::Mat& frame, const cv::Point2d& point) {
  return point.x >= 0.0 && point.y >= 0.0 && point.x <= frame.cols - 1 && point.y <= frame.rows - 1;
}

// The bilinear level at a point short of the frame's last row and column:
// LevelInside without its clamps.
inline double LevelWithin(const uchar* data, size_t rowStep, const cv::Point2d& point) {
  const int left = static_cast<int>(point.x);
  const int top = static_cast<int>(point.y);
  return Bilinear(data + top * rowStep + left, rowStep, 1, point.x - left, point.y - top);
}

// Levels along a ray from `origin`, each the mean of the bilinear levels of
// the points across the ray, until the ray leaves the frame.
void SampleRay(const cv::Mat& frame, const cv::Point2d& origin, const cv::Point2d& direction,
               double step, int samples, std::vector<double>& profile) {
  profile.clear();
  profile.reserve(static_cast<size_t>(std::max(samples, 0)));
  const cv::Point2d across(-direction.y * kAcrossStep, direction.x * kAcrossStep);
  const double outermost = 0.5 * (kAcrossPoints - 1);
  // The points of a ray fill a rectangle: where its corners lie inside the
  // frame short of its last row and column, so do all of them, and none
  // needs its own test or clamp.
  const cv::Point2d end = origin + direction * ((samples - 1) * step);
  const auto within = [&](const cv::Point2d& p) {
    return p.x >= 0.0 && p.y >= 0.0 && p.x < frame.cols - 1 && p.y < frame.rows - 1;
  };
  const bool allWithin = samples > 0 && within(origin + across * outermost) && within(origin - across * outermost) &&
                         within(end + across * outermost) && within(end - across * outermost);
  const uchar* data = frame.data;
  const size_t rowStep = frame.step[0];
  if (allWithin) {
    for (int k = 0; k < samples; ++k) {
      const cv::Point2d centre = origin + direction * (k * step);
      double sum = 0.0;
      for (int point = 0; point < kAcrossPoints; ++point) {
        sum += LevelWithin(data, rowStep, centre + across * (point - outermost));
      }
      profile.push_back(sum * (1.0 / kAcrossPoints));
    }
    return;
  }
  for (int k = 0; k < samples; ++k) {
    const cv::Point2d centre = origin + direction * (k * step);
    double sum = 0.0;
    for (int point = 0; point < kAcrossPoints; ++point) {
      const cv::Point2d at = centre + across * (point - outermost);
      if (!Inside(frame, at)) return;
      sum += LevelInside(frame, at);
    }
    profile.push_back(sum * (1.0 / kAcrossPoints));
  }
}

cv::Point2d EdgeRayDirection(int ray) {
  const double angle = 2.0 * CV_PI * ray / kRays;
  return {std::cos(angle), std::sin(angle)};
}

// Where a ray leaves the pupil (in pixels from the ray's start) and how
// steeply its level rises there (levels per pixel).
struct RayEdge {
  double distance;
  double slope;
};

// The steepest rise of the profile within `reach` samples of `around`, and
// where the rise lies: the centre of the run of samples rising at least half
// as steeply, each weighted by how much steeper it is. Defocus spreads the
// rise over several pixels, where noise and iris texture would move the
// single steepest sample.
RayEdge SteepestRise(const std::vector<double>& profile, int around, int reach, double step) {
  const int count = static_cast<int>(profile.size());
  auto rise = [&](int k) { return profile[k + 1] - profile[k - 1]; };
  const int first = std::max(1, around - reach);
  const int last = std::min(count - 2, around + reach);
  int steepest = std::clamp(around, 1, std::max(1, count - 2));
  for (int k = first; k <= last; ++k) {
    if (rise(k) > rise(steepest)) steepest = k;
  }
  const double slope = rise(steepest) / (2.0 * step);
  const double half = 0.5 * rise(steepest);
  double weights = 0.0, moment = 0.0;
  for (int k = steepest; k >= 1 && rise(k) > half; --k) weights += rise(k) - half, moment += (rise(k) - half) * k;
  for (int k = steepest + 1; k <= count - 2 && rise(k) > half; ++k) {
    weights += rise(k) - half, moment += (rise(k) - half) * k;
  }
  return {(weights > 0.0 ? moment / weights : steepest) * step, slope};
}

// Distance along a ray where the pupil ends: at the steepest part of the
// first rise out of the pupil level that is not a glint; none where the ray
// shows none.
std::optional<RayEdge> EdgeAlongRay(const std::vector<double>& profile, const RayLevels& levels) {
  const int count = static_cast<int>(profile.size());
  if (count < 3) return std::nullopt;
  for (int i = 1; i < count; ++i) {
    if (!(profile[i - 1] < levels.rise && profile[i] >= levels.rise)) continue;
    int end = i;
    bool glinting = false;
    while (end < count && profile[end] >= levels.rise) glinting |= profile[end++] >= levels.glint;
    int darkEnd = end;
    while (darkEnd < count && profile[darkEnd] < levels.rise) ++darkEnd;
    // A glint inside the pupil goes dark again, and so do the halos between
    // the glints of a ring, after which the pupil stays dark for a while or
    // to the end of the ray; a glint on the edge hides it.
    if (end < count && end - i <= levels.longestGlint &&
        (glinting || darkEnd == count || darkEnd - end >= levels.pupilRun)) {
      i = end;
      continue;
    }
    if (glinting) return std::nullopt;
    if (end - i < levels.irisRun && end < count) continue;
    return SteepestRise(profile, i, levels.reach, levels.step);
  }
  return std::nullopt;
}

}  // namespace

double Rank(std::vector<double>& values, double share) {
  const auto at = values.begin() + static_cast<long>(share * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

std::optional<double> LevelAt(const cv::Mat& frame, const cv::Point2d& point) {
  if (!Inside(frame, point)) return std::nullopt;
  return LevelInside(frame, point);
}

PupilEdge FindPupilEdge(const cv::Mat& frame, const Circle& guess) {
  PupilEdge edge;
  edge.rays = kRays;
  const double start = kRayStart * guess.radius;
  const double step = std::max(kSampleStep, kSampleStepShare * guess.radius);
  const int samples = static_cast<int>((kRayEnd - kRayStart) * guess.radius / step) + 1;
  std::vector<std::vector<double>> profiles(kRays);
  std::vector<double> pupil, iris;
  const int pupilEnd = static_cast<int>((kPupilLevelEnd - kRayStart) * guess.radius / step);
  const int irisStart =
      static_cast<int>(std::ceil((kIrisLevelStart - kRayStart) * guess.radius / step));
  const int irisEnd = static_cast<int>((kIrisLevelEnd - kRayStart) * guess.radius / step);
  for (int ray = 0; ray < kRays; ++ray) {
    std::vector<double>& profile = profiles[ray];
    SampleRay(frame, guess.centre + EdgeRayDirection(ray) * start, EdgeRayDirection(ray), step,
              samples, profile);
    const int count = static_cast<int>(profile.size());
    pupil.insert(pupil.end(), profile.begin(), profile.begin() + std::min(count, pupilEnd + 1));
    if (count > irisStart) {
      iris.insert(iris.end(), profile.begin() + irisStart,
                  profile.begin() + std::min(count, irisEnd + 1));
    }
  }
  if (pupil.empty() || iris.empty()) return edge;
  edge.pupilLevel = Rank(pupil, kPupilLevelRank);
  edge.irisLevel = Rank(iris, 0.5);
  auto samplesOf = [&](double length, double share) {
    return static_cast<int>(std::ceil(std::max(length, share * guess.radius) / step));
  };
  RayLevels levels;
  levels.step = step;
  levels.rise = edge.pupilLevel + kRiseShare * (edge.irisLevel - edge.pupilLevel);
  levels.glint = edge.irisLevel + 0.5 * (255.0 - edge.irisLevel);
  levels.irisRun = samplesOf(kMinIrisRun, kIrisRunShare);
  levels.reach = samplesOf(kMinReach, kReachShare);
  levels.longestGlint = samplesOf(0.0, 1.0);
  levels.pupilRun = samplesOf(kMinPupilRun, kPupilRunShare);
  std::vector<double> slopes;
  for (int ray = 0; ray < kRays; ++ray) {
    const std::optional<RayEdge> found = EdgeAlongRay(profiles[ray], levels);
    if (!found) continue;
    edge.points.push_back(guess.centre + EdgeRayDirection(ray) * (start + found->distance));
    slopes.push_back(found->slope);
  }
  if (!slopes.empty()) edge.slope = Rank(slopes, 0.5);
  return edge;
}

}  // namespace dravelon

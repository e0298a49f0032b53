#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "locator/locator_steps.h"

namespace dravelon {

namespace {

// Dark thresholds from just above the darkest level: the pupil is among the
// darkest regions, and at some threshold it stands alone, round, before it
// merges with lashes, lids or shadows.
constexpr int kThresholdStep = 6;
constexpr int kThresholdSpan = 90;
// Levels darker than this share of the pixels are taken as dead pixels;
// past the other share, dark regions are background, not pupils.
constexpr double kStrayShare = 0.0005;
constexpr double kMaxDarkShare = 0.25;

constexpr double kMinShrunkRadius = 2.0;
constexpr double kMaxRadiusShare = 0.3;  // of the shorter side
constexpr double kMinRoundness = 0.6;
constexpr double kMinSolidity = 0.8;
constexpr double kMinDarkShare = 0.6;  // the rest are holes: glints
constexpr double kSameSizeRatio = 1.4;

// How many pixels of the shrunk frame lie at or below each level.
std::array<int, 256> CumulativeCounts(const cv::Mat& shrunk) {
  std::array<int, 256> counts{};
  for (int row = 0; row < shrunk.rows; ++row) {
    const uchar* pixel = shrunk.ptr<uchar>(row);
    for (int col = 0; col < shrunk.cols; ++col) ++counts[pixel[col]];
  }
  for (int level = 1; level < 256; ++level) counts[level] += counts[level - 1];
  return counts;
}

void MarkAtOrBelow(const cv::Mat& shrunk, int threshold, cv::Mat& mask) {
  const int cols = shrunk.cols;
  for (int row = 0; row < shrunk.rows; ++row) {
    const uchar* __restrict pixel = shrunk.ptr<uchar>(row);
    uchar* __restrict out = mask.ptr<uchar>(row);
    for (int col = 0; col < cols; ++col) out[col] = pixel[col] <= threshold ? 255 : 0;
  }
}

double HoleArea(const std::vector<std::vector<cv::Point>>& contours,
                const std::vector<cv::Vec4i>& hierarchy, int outer) {
  double area = 0.0;
  for (int hole = hierarchy[outer][2]; hole >= 0; hole = hierarchy[hole][0]) {
    area += cv::contourArea(contours[hole]);
  }
  return area;
}

// The guess a region gives, or none where it is not a dark round solid.
std::optional<PupilGuess> GuessFromRegion(const std::vector<std::vector<cv::Point>>& contours,
                                          const std::vector<cv::Vec4i>& hierarchy, int outer,
                                          double maxRadius) {
  const std::vector<cv::Point>& contour = contours[outer];
  const cv::Rect box = cv::boundingRect(contour);
  if (box.width > 2 * maxRadius || box.height > 2 * maxRadius) return std::nullopt;
  // Contours run through pixel centres: half a pixel lies outside them.
  const double area = cv::contourArea(contour);
  if (area < CV_PI * (kMinShrunkRadius - 0.5) * (kMinShrunkRadius - 0.5)) return std::nullopt;
  if ((area - HoleArea(contours, hierarchy, outer)) < kMinDarkShare * area) return std::nullopt;
  std::vector<cv::Point> hull;
  cv::convexHull(contour, hull);
  const double hullArea = cv::contourArea(hull);
  if (area < kMinSolidity * hullArea) return std::nullopt;
  cv::Point2f enclosingCentre;
  float enclosingRadius = 0.0f;
  cv::minEnclosingCircle(hull, enclosingCentre, enclosingRadius);
  const double roundness = hullArea / (CV_PI * enclosingRadius * enclosingRadius);
  if (roundness < kMinRoundness) return std::nullopt;
  const cv::Moments moments = cv::moments(hull);
  return PupilGuess{{moments.m10 / moments.m00, moments.m01 / moments.m00},
                    std::sqrt(hullArea / CV_PI) + 0.5, roundness};
}

// The roundest region seen at a place and size, and the size it was first
// seen at: as the threshold rises a pupil grows into the dark inner iris and
// then the whole iris, each step a little larger, and measured against the
// last region the pupil would give way to the iris.
struct Place {
  PupilGuess roundest;
  double firstRadius;
};

bool SamePlace(const Place& place, const PupilGuess& guess) {
  const double larger = std::max(place.firstRadius, guess.radius);
  const double smaller = std::min(place.firstRadius, guess.radius);
  return cv::norm(place.roundest.centre - guess.centre) < 0.5 * larger &&
         larger < kSameSizeRatio * smaller;
}

}  // namespace

std::vector<PupilGuess> FindDarkRoundRegions(const cv::Mat& shrunk, int factor) {
  CV_Assert(shrunk.type() == CV_8UC1 && factor >= 1);
  std::vector<PupilGuess> guesses;
  if (shrunk.rows < 8 || shrunk.cols < 8) return guesses;
  std::vector<Place> places;
  const double maxRadius = kMaxRadiusShare * std::min(shrunk.rows, shrunk.cols);
  const cv::Mat opening = cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3});
  const std::array<int, 256> atOrBelow = CumulativeCounts(shrunk);
  const double pixels = static_cast<double>(shrunk.total());
  const int darkest = static_cast<int>(
      std::upper_bound(atOrBelow.begin(), atOrBelow.end(), kStrayShare * pixels) -
      atOrBelow.begin());
  cv::Mat mask(shrunk.size(), CV_8UC1);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  for (int threshold = darkest + kThresholdStep;
       threshold <= std::min(254, darkest + kThresholdSpan) &&
       atOrBelow[threshold] <= kMaxDarkShare * pixels;
       threshold += kThresholdStep) {
    MarkAtOrBelow(shrunk, threshold, mask);
    // Lashes a pixel wide would join the pupil to the lids.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, opening);
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    for (int outer = 0; outer < static_cast<int>(contours.size()); ++outer) {
      if (hierarchy[outer][3] >= 0) continue;
      const std::optional<PupilGuess> guess = GuessFromRegion(contours, hierarchy, outer, maxRadius);
      if (!guess) continue;
      const auto same = std::find_if(places.begin(), places.end(),
                                     [&](const Place& place) { return SamePlace(place, *guess); });
      if (same == places.end()) {
        places.push_back({*guess, guess->radius});
      } else if (guess->roundness > same->roundest.roundness) {
        same->roundest = *guess;
      }
    }
  }
  for (const Place& place : places) {
    PupilGuess guess = place.roundest;
    guess.centre = (guess.centre + cv::Point2d(0.5, 0.5)) * factor - cv::Point2d(0.5, 0.5);
    guess.radius *= factor;
    guesses.push_back(guess);
  }
  std::stable_sort(guesses.begin(), guesses.end(), [](const PupilGuess& a, const PupilGuess& b) {
    return a.roundness > b.roundness;
  });
  return guesses;
}

}  // namespace dravelon

#include "locator/iris_boundary.h"

#include "locator/arc_profiles.h"
#include "locator/area_sampling.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace dravelon {

namespace {

// The lateral sectors: from this far above the horizontal to this far below
// it on either side (lids reach the upper iris more often and deeper than
// the lower), one ray every step.
constexpr double kUpwardDegrees = 35.0;
constexpr double kDownwardDegrees = 35.0;
constexpr double kRayStepDegrees = 1.25;
// Iris radii looked for, in pupil radii: pupil dilations of 20 to 75.
constexpr double kMinIrisRadius = 1.33;
constexpr double kMaxIrisRadius = 5.0;
// Edges kept per ray, and how far from the circle an edge still lies on it.
constexpr int kEdgesPerRay = 3;
constexpr double kOnCircle = 2.0;
// The iris centre lies within this many pupil radii of the pupil's.
constexpr double kMaxCentreOffset = 0.3;
// Below this rise (levels) an edge is none.
constexpr double kMinRise = 4.0;
// Lid margins: a column's lid edge is where this many pixels in a row are
// as bright as skin, and beyond it at least kLidCoverShare of the column
// does not show the iris; a lid is fitted from at least kMinLidColumns
// columns and kMinLidShare of those searched (a lid 0.98 iris radii above
// the centre crosses a fifth of them).
constexpr int kIrisRun = 4;
constexpr double kLidCoverShare = 0.7;
constexpr int kMinLidColumns = 5;
constexpr double kMinLidShare = 0.2;
// Lids that reach less far into the iris than this share of its radius are
// the limbus's own blur or the circle's error.
constexpr double kMinLidDip = 0.04;
// Lid edges are sought every so many columns; a lid reaches beyond the last
// one it was seen in by a tenth of the iris radius.
constexpr int kLidColumnStep = 2;
constexpr double kLidReach = 0.1;
// The search for a lid starts this many pixels beyond the pupil's edge,
// clear of its blur.
constexpr double kPupilEdgeClearance = 4.0;
// The arcs the circle is refined over, and how far its centre and radius may
// move from the edges' circle.
constexpr double kArcDegrees = 40.0;
constexpr double kArcStepDegrees = 2.0;
constexpr int kArcCentreReachX = 3;
constexpr int kArcCentreReachY = 8;
constexpr int kArcRadiusReach = 6;
// The wide scale of the arcs' rise, in narrow ones.
constexpr int kWideBands = 3;
// How far the narrow scale alone then moves the centre up or down, and the radius.
constexpr int kHeightReach = 3;
constexpr int kHeightRadiusReach = 2;
// Where the circle over the arcs clear of the lids moves less than this, the
// lids found with the first circle stand.
constexpr double kArcMoveToUnveilAgain = 0.5;
// Arcs this close to a lid margin are left out.
constexpr double kArcLidClearance = 4.0;
// The lower limbus is sought along the arcs this far either side of straight
// down, to this share of the radius either side of the circle; where most of
// them lie in the image and it lies more than kLowerGap of the radius below
// the circle, the circle sits too high.
constexpr double kLowerArcDegrees = 30.0;
constexpr double kLowerReach = 0.12;
constexpr double kLowerGap = 0.07;
constexpr double kLowerArcsInside = 0.8;

double Square(double v) { return v * v; }

double Level(const cv::Mat& image, const cv::Rect& area, double x, double y) {
  return LevelInArea(image, area, {x, y});
}

// Where the parabola through a peak and its two neighbours tops, in samples
// from the peak, within half a sample; 0 where it does not bend down.
double PeakShift(double before, double peak, double after) {
  const double curvature = before - 2.0 * peak + after;
  return curvature < 0.0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
}

// The lateral rays' angles from the horizontal, downward positive, and the
// direction of one on the right (side 0) or the left (side 1).
std::vector<double> LateralAngles() {
  std::vector<double> angles;
  for (double a = -kUpwardDegrees; a <= kDownwardDegrees + 1e-9; a += kRayStepDegrees) angles.push_back(a);
  return angles;
}

cv::Point2d LateralDirection(double degrees, int side) {
  const double radians = degrees * M_PI / 180.0;
  return {(side == 0 ? 1.0 : -1.0) * std::cos(radians), std::sin(radians)};
}

struct Edge {
  cv::Point2d point;
  double rise;
};

// Each ray's strongest rises from iris to sclera, sub-pixel along the ray.
std::vector<std::vector<Edge>> LateralEdges(const cv::Mat& image, const cv::Rect& area, const Circle& pupil,
                                           int* rayCount) {
  const int width = std::max(2, static_cast<int>(std::lround(pupil.radius / 12.0)));
  const double r0 = std::max(kMinIrisRadius * pupil.radius, pupil.radius + 2.0 * width + 2.0) - width;
  const double r1 = kMaxIrisRadius * pupil.radius + width;
  const int samples = static_cast<int>(r1 - r0) + 1;
  const std::vector<double> angles = LateralAngles();
  const int perSide = static_cast<int>(angles.size());
  // Levels of every ray, then each the mean of itself and its neighbours on
  // its side, which evens out the iris's fibres.
  std::vector<double> levels(2 * perSide * samples);
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < perSide; ++k) {
      const cv::Point2d d = LateralDirection(angles[k], side);
      double* ray = &levels[(side * perSide + k) * samples];
      for (int s = 0; s < samples; ++s) {
        const double r = r0 + s;
        ray[s] = Level(image, area, pupil.centre.x + r * d.x, pupil.centre.y + r * d.y);
      }
    }
  }
  *rayCount = 2 * perSide;
  std::vector<std::vector<Edge>> edges(2 * perSide);
  std::vector<double> smooth(samples), rise(samples);
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < perSide; ++k) {
      for (int s = 0; s < samples; ++s) {
        double sum = 0.0;
        int n = 0;
        for (int j = std::max(0, k - 1); j <= std::min(perSide - 1, k + 1); ++j) {
          const double v = levels[(side * perSide + j) * samples + s];
          if (!std::isnan(v)) sum += v, ++n;
        }
        smooth[s] = n == 3 || (n > 0 && (k == 0 || k == perSide - 1)) ? sum / n : std::nan("");
      }
      std::fill(rise.begin(), rise.end(), std::nan(""));
      for (int s = width; s + width < samples; ++s) {
        double inner = 0.0, outer = 0.0;
        for (int j = 1; j <= width; ++j) inner += smooth[s - j], outer += smooth[s + j];
        rise[s] = (outer - inner) / width;
      }
      std::vector<std::pair<double, int>> peaks;
      for (int s = width + 1; s + width + 1 < samples; ++s) {
        if (!(rise[s] >= kMinRise && rise[s] >= rise[s - 1] && rise[s] > rise[s + 1])) continue;
        peaks.push_back({rise[s], s});
      }
      std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      if (peaks.size() > kEdgesPerRay) peaks.resize(kEdgesPerRay);
      const cv::Point2d d = LateralDirection(angles[k], side);
      for (const auto& [strength, s] : peaks) {
        const double r = r0 + s + PeakShift(rise[s - 1], strength, rise[s + 1]);
        edges[side * perSide + k].push_back({pupil.centre + d * r, strength});
      }
    }
  }
  return edges;
}

// The radius most of the edges' weight lies at from a centre, and that weight.
std::pair<double, double> StrongestRadius(const std::vector<Edge>& edges, const std::vector<double>& weights,
                                          const cv::Point2d& centre, double r0, std::vector<double>& bins) {
  std::fill(bins.begin(), bins.end(), 0.0);
  for (size_t i = 0; i < edges.size(); ++i) {
    const double at = cv::norm(edges[i].point - centre) - r0;
    const int bin = FloorToInt(at);
    if (bin < 0 || bin + 1 >= static_cast<int>(bins.size())) continue;
    const double f = at - bin;
    bins[bin] += (1 - f) * weights[i];
    bins[bin + 1] += f * weights[i];
  }
  double best = 0.0, bestRadius = 0.0;
  for (size_t b = 1; b + 1 < bins.size(); ++b) {
    const double sum = bins[b - 1] + bins[b] + bins[b + 1];
    if (sum > best) best = sum, bestRadius = r0 + b;
  }
  return {bestRadius, best};
}

// The least-squares circle through points (Kasa's algebraic fit); none when
// they are too few or collinear.
std::optional<Circle> FitCircle(const std::vector<cv::Point2d>& points) {
  if (points.size() < 3) return std::nullopt;
  cv::Point2d mean(0, 0);
  for (const auto& p : points) mean += p;
  mean *= 1.0 / points.size();
  double suu = 0, svv = 0, suv = 0, suuu = 0, svvv = 0, suvv = 0, svuu = 0;
  for (const auto& p : points) {
    const double u = p.x - mean.x, v = p.y - mean.y;
    suu += u * u, svv += v * v, suv += u * v;
    suuu += u * u * u, svvv += v * v * v, suvv += u * v * v, svuu += v * u * u;
  }
  const double det = suu * svv - suv * suv;
  if (std::abs(det) < 1e-9) return std::nullopt;
  const double bu = 0.5 * (suuu + suvv), bv = 0.5 * (svvv + svuu);
  const double uc = (bu * svv - bv * suv) / det, vc = (bv * suu - bu * suv) / det;
  const double r = std::sqrt(uc * uc + vc * vc + (suu + svv) / points.size());
  return Circle{{mean.x + uc, mean.y + vc}, r};
}

// The edge of each ray nearest the circle, if within the tolerance.
std::vector<cv::Point2d> OnCircle(const std::vector<std::vector<Edge>>& edges, const Circle& circle, double tolerance) {
  std::vector<cv::Point2d> points;
  for (const auto& ray : edges) {
    double nearest = tolerance;
    const Edge* chosen = nullptr;
    for (const Edge& e : ray) {
      const double off = std::abs(cv::norm(e.point - circle.centre) - circle.radius);
      if (off <= nearest) nearest = off, chosen = &e;
    }
    if (chosen != nullptr) points.push_back(chosen->point);
  }
  return points;
}

std::optional<Circle> VoteForCircle(const std::vector<std::vector<Edge>>& rays, const Circle& pupil) {
  std::vector<Edge> edges;
  std::vector<double> strengths;
  for (const auto& ray : rays) {
    for (const Edge& e : ray) edges.push_back(e), strengths.push_back(e.rise);
  }
  if (edges.size() < 8) return std::nullopt;
  // Each edge votes with its rise, capped so that the steps from iris to
  // skin or to a glint count no more than a clear limbus.
  std::vector<double> sorted = strengths;
  const double cap = [&] {
    auto at = sorted.begin() + static_cast<std::ptrdiff_t>(0.75 * (sorted.size() - 1));
    std::nth_element(sorted.begin(), at, sorted.end());
    return *at;
  }();
  std::vector<double> weights(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) weights[i] = std::min(strengths[i], cap);
  const double r0 = kMinIrisRadius * pupil.radius - 2.0;
  std::vector<double> bins(static_cast<size_t>((kMaxIrisRadius - kMinIrisRadius) * pupil.radius) + 8);
  const double reach = std::max(3.0, kMaxCentreOffset * pupil.radius);
  double best = -1.0;
  Circle chosen{pupil.centre, 0.0};
  const auto search = [&](const cv::Point2d& around, double span, double step) {
    for (double dy = -span; dy <= span + 1e-9; dy += step) {
      for (double dx = -span; dx <= span + 1e-9; dx += step) {
        const cv::Point2d centre = around + cv::Point2d(dx, dy);
        if (cv::norm(centre - pupil.centre) > reach) continue;
        const auto [radius, weight] = StrongestRadius(edges, weights, centre, r0, bins);
        if (weight > best) best = weight, chosen = {centre, radius};
      }
    }
  };
  search(pupil.centre, reach, std::max(2.0, std::round(reach / 6.0)));
  search(chosen.centre, 2.0, 0.5);
  if (best <= 0.0) return std::nullopt;
  return chosen;
}

// The directions of the lateral arcs whose point on `guess` is not `hidden`.
std::vector<cv::Point2d> ArcDirections(const Circle& guess, const std::function<bool(const cv::Point2d&)>& hidden) {
  std::vector<cv::Point2d> directions;
  for (double a = -kArcDegrees; a <= kArcDegrees + 1e-9; a += kArcStepDegrees) {
    const double radians = a * M_PI / 180.0;
    for (const cv::Point2d d : {cv::Point2d(std::cos(radians), std::sin(radians)),
                                cv::Point2d(-std::cos(radians), std::sin(radians))}) {
      if (!hidden(guess.centre + d * guess.radius)) directions.push_back(d);
    }
  }
  return directions;
}


// The narrow scale of the arcs' rise at a radius.
int ArcBand(double radius) { return std::max(2, static_cast<int>(std::lround(radius / 36.0))); }

// The rise of a profile of arc levels at each radius over two scales: the
// narrow one places a sharp limbus, the wide one finds the middle of a soft
// one, whose steepest short stretch may lie anywhere along it. -1e9 where
// either scale reaches beyond the profile.
void TwoScaleRise(const std::vector<double>& profile, int band, int wide, std::vector<double>& rise) {
  const auto riseAt = [&](int k, int w) {
    double inner = 0.0, outer = 0.0;
    for (int j = 1; j <= w; ++j) inner += profile[k - j], outer += profile[k + j];
    return (outer - inner) / w;
  };
  std::fill(rise.begin(), rise.end(), -1e9);
  for (int k = wide; k + wide < static_cast<int>(profile.size()); ++k) {
    const double r = riseAt(k, band) + riseAt(k, wide);
    if (!std::isnan(r)) rise[k] = r;
  }
}

// The circle about `guess` whose left and right arcs, each placed on its
// own, rise most in sum, within the bounds of an iris about `pupil`: where
// a soft limbus or a ring in the iris misplaced the edges' circle by more
// than SteepestArcs reaches. Moving the centre sideways is taken as moving
// each side's arc in or out, which holds near the horizontal.
Circle StrongestLateralPair(const cv::Mat& image, const cv::Rect& area, const Circle& pupil, const Circle& guess,
                            int reachY, const std::vector<cv::Point2d>& directions) {
  const int band = ArcBand(guess.radius), wide = kWideBands * band;
  const int shift = static_cast<int>(std::ceil(2.0 * kMaxCentreOffset * pupil.radius));
  const int reach = shift + wide + 1;
  std::vector<double> profile(2 * reach + 1);
  std::array<std::vector<double>, 2> rises;
  std::array<std::vector<cv::Point2d>, 2> sides;
  for (const cv::Point2d& d : directions) sides[d.x < 0.0].push_back(d);
  if (sides[0].empty() || sides[1].empty()) return guess;
  const int n = 2 * reach + 1;
  for (int side = 0; side < 2; ++side) {
    const ArcProfiles arcs(image, area, guess.centre, guess.radius, reach, sides[side], 0, reachY);
    rises[side].assign((2 * reachY + 1) * n, -1e9);
    std::vector<double> rise(n);
    // Every other row: the pair's height is only a means of placing its
    // sides, and their rises change slowly with it.
    for (int dy = -reachY; dy <= reachY; dy += 2) {
      arcs.Profile(0, dy, profile);
      TwoScaleRise(profile, band, wide, rise);
      std::copy(rise.begin(), rise.end(), rises[side].begin() + (dy + reachY) * n);
    }
  }
  double best = -1e9;
  Circle chosen = guess;
  for (int dy = -reachY; dy <= reachY; dy += 2) {
    const double* right = &rises[0][(dy + reachY) * n];
    const double* left = &rises[1][(dy + reachY) * n];
    for (int kr = wide; kr + wide < n; ++kr) {
      if (right[kr] <= -1e8) continue;
      for (int kl = wide; kl + wide < n; ++kl) {
        const double score = right[kr] + left[kl];
        if (score <= best) continue;
        const Circle c{guess.centre + cv::Point2d(0.5 * (kr - kl), dy), guess.radius + 0.5 * (kr + kl) - reach};
        // Neither side's wide window may reach into the pupil, whose own
        // edge rises more than any limbus.
        const double clear = pupil.radius + wide + kPupilEdgeClearance;
        if (cv::norm(c.centre - pupil.centre) > kMaxCentreOffset * pupil.radius ||
            c.radius < kMinIrisRadius * pupil.radius || c.radius > kMaxIrisRadius * pupil.radius ||
            c.centre.x + c.radius - pupil.centre.x < clear || pupil.centre.x - (c.centre.x - c.radius) < clear) {
          continue;
        }
        best = score, chosen = c;
      }
    }
  }
  // The height is left to SteepestArcs, which reads it over the whole arcs.
  chosen.centre = {std::round(chosen.centre.x), guess.centre.y};
  return best > 0.0 ? chosen : guess;
}

struct ArcReach {
  int x, y, radius;
  int wideBands;  // the wide scale of the rise, in narrow ones
};

// The circle whose lateral arcs (within kArcDegrees of the horizontal) show
// the steepest rise of their mean level (over the arcs in `directions`),
// searched near a first guess: the mean over a whole arc evens out the
// iris's texture and lashes, which move single edges. Returns the guess
// where no arc rises.
Circle SteepestArcs(const cv::Mat& image, const cv::Rect& area, const Circle& guess, const ArcReach& within,
                    const std::vector<cv::Point2d>& directions) {
  const int band = ArcBand(guess.radius), wide = within.wideBands * band;
  const int reach = within.radius + wide + 1;
  const int reachX = within.x, reachY = within.y;
  std::vector<double> profile(2 * reach + 1), rise(profile.size());
  std::array<std::vector<double>, kArcRow> row;
  row.fill(profile);
  double best = 0.0;
  Circle chosen = guess;
  const auto rate = [&](const std::vector<double>& profile, const cv::Point2d& base, int dx, int dy) {
    TwoScaleRise(profile, band, wide, rise);
    for (int k = wide + 1; k + wide + 1 < static_cast<int>(profile.size()); ++k) {
      if (!(rise[k] > best && rise[k] >= rise[k - 1] && rise[k] >= rise[k + 1])) continue;
      best = rise[k];
      chosen = {base + cv::Point2d(dx, dy), guess.radius + (k - reach) + PeakShift(rise[k - 1], rise[k], rise[k + 1])};
    }
  };
  const auto consider = [&](const ArcProfiles& arcs, const cv::Point2d& base, int dx, int dy) {
    arcs.Profile(dx, dy, profile);
    rate(profile, base, dx, dy);
  };
  // The moves -reachX to reachX of a height, in rows of kArcRow.
  const auto considerRow = [&](const ArcProfiles& arcs, int dy) {
    for (int first = -reachX; first <= reachX; first += kArcRow) {
      const int count = std::min(kArcRow, reachX - first + 1);
      arcs.ProfileRow(first, count, dy, row);
      for (int j = 0; j < count; ++j) rate(row[j], guess.centre, first + j, dy);
    }
  };
  // Every pixel sideways and every other one in height, where the arcs'
  // rise changes slowly; then the rows between beside the best, and round
  // it at half a pixel.
  const ArcProfiles whole(image, area, guess.centre, guess.radius, reach, directions, reachX, reachY);
  for (int dy = -reachY; dy <= reachY; dy += 2) considerRow(whole, dy);
  const int rowOfBest = static_cast<int>(std::lround(chosen.centre.y - guess.centre.y));
  for (int dy : {rowOfBest - 1, rowOfBest + 1}) {
    if (dy < -reachY || dy > reachY) continue;
    considerRow(whole, dy);
  }
  // The eight centres half a pixel around share three sets of weights.
  const cv::Point2d around = chosen.centre;
  for (const cv::Point2i half : {cv::Point2i(1, 0), cv::Point2i(0, 1), cv::Point2i(1, 1)}) {
    const cv::Point2d base = around + cv::Point2d(half) * 0.5;
    const ArcProfiles arcs(image, area, base, guess.radius, reach, directions, half.x, half.y);
    for (int dy = -half.y; dy <= 0; ++dy) {
      for (int dx = -half.x; dx <= 0; ++dx) consider(arcs, base, dx, dy);
    }
  }
  return chosen;
}

// The circle near `guess` with the steepest arcs over both scales, then
// its height and radius again over the narrow one, which holds the height
// better than the wide one, within a few pixels.
Circle PlaceOnArcs(const cv::Mat& image, const cv::Rect& area, const Circle& guess,
                   const std::vector<cv::Point2d>& directions) {
  const Circle placed =
      SteepestArcs(image, area, guess, {kArcCentreReachX, kArcCentreReachY, kArcRadiusReach, kWideBands}, directions);
  return SteepestArcs(image, area, placed, {1, kHeightReach, kHeightRadiusReach, 1}, directions);
}

// The parabola through a lid's edge points, refitted without those far off it.
std::optional<LidEdge> FitLid(const std::vector<cv::Point2d>& points, double x0, bool upper, double margin) {
  std::vector<cv::Point2d> kept = points;
  std::optional<LidEdge> lid;
  for (int pass = 0; pass < 3 && static_cast<int>(kept.size()) >= kMinLidColumns; ++pass) {
    cv::Mat A(static_cast<int>(kept.size()), 3, CV_64F), y(static_cast<int>(kept.size()), 1, CV_64F);
    for (int i = 0; i < A.rows; ++i) {
      const double u = kept[i].x - x0;
      A.at<double>(i, 0) = 1.0, A.at<double>(i, 1) = u, A.at<double>(i, 2) = u * u;
      y.at<double>(i) = kept[i].y;
    }
    cv::Mat solution;
    if (!cv::solve(A, y, solution, cv::DECOMP_SVD)) return lid;
    const auto [low, high] = std::minmax_element(kept.begin(), kept.end(),
                                                 [](const auto& p, const auto& q) { return p.x < q.x; });
    LidEdge fit{low->x - margin, high->x + margin, x0, solution.at<double>(0), solution.at<double>(1),
                solution.at<double>(2)};
    // A lid bends away from the eye's centre: upward at its ends for the lower lid.
    if (upper ? fit.c < 0.0 : fit.c > 0.0) {
      cv::Mat line;
      if (!cv::solve(A.colRange(0, 2), y, line, cv::DECOMP_SVD)) return lid;
      fit.a = line.at<double>(0), fit.b = line.at<double>(1), fit.c = 0.0;
    }
    lid = fit;
    std::vector<double> residuals;
    for (const auto& p : kept) residuals.push_back(std::abs(p.y - fit.At(p.x)));
    std::vector<double> copy = residuals;
    const double limit = std::max(2.0, 2.5 * MedianOf(copy));
    std::vector<cv::Point2d> next;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (residuals[i] <= limit) next.push_back(kept[i]);
    }
    if (next.size() == kept.size()) break;
    kept = std::move(next);
  }
  return lid;
}

// The middle of five levels, by the sorting network of five: branch-free,
// so that the loops over rows below run on vector units.
inline uchar MiddleOfFive(uchar v0, uchar v1, uchar v2, uchar v3, uchar v4) {
  const auto order = [](uchar& a, uchar& b) {
    const uchar low = std::min(a, b), high = std::max(a, b);
    a = low, b = high;
  };
  order(v0, v1), order(v3, v4), order(v2, v4), order(v2, v3), order(v0, v3), order(v0, v2), order(v1, v4),
      order(v1, v3), order(v1, v2);
  return v2;
}

// Each pixel the median of five along its row, then of five of those along
// its column (edges repeated): thin lashes and the iris's grain vanish, lid
// margins stay. Written out because OpenCV's filters may start threads.
cv::Mat SeparableMedian(const cv::Mat& image) {
  cv::Mat rows(image.size(), CV_8UC1), out(image.size(), CV_8UC1);
  const int cols = image.cols;
  const auto clampedAt = [](int i, int size) { return std::clamp(i, 0, size - 1); };
  for (int r = 0; r < image.rows; ++r) {
    const uchar* in = image.ptr<uchar>(r);
    uchar* to = rows.ptr<uchar>(r);
    const auto at = [&](int c) { return in[clampedAt(c, cols)]; };
    for (int c = 0; c < std::min(2, cols); ++c) to[c] = MiddleOfFive(at(c - 2), at(c - 1), at(c), at(c + 1), at(c + 2));
    for (int c = 2; c < cols - 2; ++c) to[c] = MiddleOfFive(in[c - 2], in[c - 1], in[c], in[c + 1], in[c + 2]);
    for (int c = std::max(2, cols - 2); c < cols; ++c) {
      to[c] = MiddleOfFive(at(c - 2), at(c - 1), at(c), at(c + 1), at(c + 2));
    }
  }
  for (int r = 0; r < image.rows; ++r) {
    const uchar* above2 = rows.ptr<uchar>(clampedAt(r - 2, image.rows));
    const uchar* above1 = rows.ptr<uchar>(clampedAt(r - 1, image.rows));
    const uchar* here = rows.ptr<uchar>(r);
    const uchar* below1 = rows.ptr<uchar>(clampedAt(r + 1, image.rows));
    const uchar* below2 = rows.ptr<uchar>(clampedAt(r + 2, image.rows));
    uchar* to = out.ptr<uchar>(r);
    for (int c = 0; c < cols; ++c) to[c] = MiddleOfFive(above2[c], above1[c], here[c], below1[c], below2[c]);
  }
  return out;
}

// The levels that tell the hidden parts apart: brighter than halfway up to
// the sclera is skin, sclera or a glint; darker than halfway down to the
// pupil is a lash or the pupil; glints are brighter still, halfway from
// the sclera to white.
struct HiddenLevels {
  double bright, dark, glint;
};

HiddenLevels Thresholds(const IrisBoundary& boundary) {
  const double bright = boundary.irisLevel + 0.5 * std::max(10.0, boundary.scleraLevel - boundary.irisLevel);
  const double dark = boundary.pupilLevel + 0.5 * (boundary.irisLevel - boundary.pupilLevel);
  return {bright, dark, std::max(bright, 0.5 * (boundary.scleraLevel + 255.0))};
}

// The pixels within `slack` of the circle's bounding box, clipped to the image.
cv::Rect BoxAround(const Circle& circle, double slack, const cv::Mat& image) {
  return cv::Rect(cv::Point(static_cast<int>(std::floor(circle.centre.x - circle.radius - slack)),
                            static_cast<int>(std::floor(circle.centre.y - circle.radius - slack))),
                  cv::Point(static_cast<int>(std::ceil(circle.centre.x + circle.radius + slack)) + 1,
                            static_cast<int>(std::ceil(circle.centre.y + circle.radius + slack)) + 1)) &
         cv::Rect(0, 0, image.cols, image.rows);
}

// The separable median over `box`, cut from the one over `around` where it
// lies inside.
cv::Mat SmoothedBox(const cv::Mat& image, const cv::Rect& box, const cv::Mat& smoothedAround, const cv::Rect& around) {
  return (box & around) == box ? smoothedAround(box - around.tl()) : SeparableMedian(image(box));
}

// The levels and the lids over the boundary's circle, into it, and its box;
// false where the box lies outside the image. `smoothedAround`
// is the image's SeparableMedian over `around`, which the box usually lies in.
bool Unveil(const cv::Mat& image, const cv::Rect& area, const Circle& pupil, const cv::Mat& smoothedAround,
            const cv::Rect& around, IrisBoundary& boundary) {
  // Levels of the pupil core, of the iris beside the pupil and of the
  // sclera just outside the lateral limbus.
  const Circle& circle = boundary.circle;
  const double ri = circle.radius, rp = pupil.radius;
  std::vector<double> pupilLevels, irisLevels, scleraLevels;
  for (const double a : LateralAngles()) {
    for (int side = 0; side < 2; ++side) {
      const cv::Point2d d = LateralDirection(a, side);
      for (double t = 0.0; t <= 1.0 + 1e-9; t += 0.125) {
        const cv::Point2d p = circle.centre + d * (0.5 * (rp + ri) + t * (0.4 * ri - 0.5 * rp));
        const double v = Level(image, area, p.x, p.y);
        if (!std::isnan(v)) irisLevels.push_back(v);
      }
      for (double f = 1.1; f <= 1.2 + 1e-9; f += 0.05) {
        const cv::Point2d p = circle.centre + d * (f * ri);
        const double v = Level(image, area, p.x, p.y);
        if (!std::isnan(v)) scleraLevels.push_back(v);
      }
    }
  }
  for (double y = -0.6 * rp; y <= 0.6 * rp; y += std::max(1.0, rp / 10.0)) {
    for (double x = -0.6 * rp; x <= 0.6 * rp; x += std::max(1.0, rp / 10.0)) {
      const double v = Level(image, area, pupil.centre.x + x, pupil.centre.y + y);
      if (!std::isnan(v)) pupilLevels.push_back(v);
    }
  }
  boundary.pupilLevel = MedianOf(pupilLevels);
  boundary.irisLevel = MedianOf(irisLevels);
  boundary.scleraLevel = scleraLevels.empty() ? 255.0 : MedianOf(scleraLevels);
  const auto [bright, dark, glint] = Thresholds(boundary);

  const cv::Rect box = BoxAround(circle, 0.0, image);
  if (box.empty()) return false;
  boundary.box = box;
  const cv::Mat smoothed = SmoothedBox(image, box, smoothedAround, around);
  const auto irisLike = [&](int x, int y) {
    const int v = smoothed.at<uchar>(y - box.y, x - box.x);
    return v > dark && v < bright;
  };

  // Lids: in each column, from the pupil (or the iris centre) towards the
  // limbus.
  std::vector<cv::Point2d> upperPoints, lowerPoints;
  for (int x = static_cast<int>(std::ceil(circle.centre.x - 0.9 * ri)); x <= circle.centre.x + 0.9 * ri;
       x += kLidColumnStep) {
    if (x < area.x || x >= area.x + area.width) continue;
    const double half = std::sqrt(std::max(0.0, Square(ri) - Square(x - circle.centre.x)));
    const double pupilHalf = std::sqrt(std::max(0.0, Square(rp) - Square(x - pupil.centre.x)));
    for (int direction : {-1, 1}) {
      const int limbus = static_cast<int>(std::lround(circle.centre.y + direction * (half - 1.0)));
      const int from = static_cast<int>(std::lround(pupilHalf > 0.0 ? pupil.centre.y + direction * (pupilHalf + kPupilEdgeClearance)
                                                                     : circle.centre.y));
      // The lid is the first run of skin-bright pixels, with the dark line
      // of the lash roots along its margin, beyond which the iris does not
      // show again: a bright patch of iris is followed by iris.
      const auto inside = [&](int y) { return y >= box.y && y < box.y + box.height && area.contains({x, y}); };
      const auto coveredBeyond = [&](int edge) {
        int covered = 0, all = 0;
        for (int y = edge; direction * (limbus - y) >= 0; y += direction, ++all) {
          covered += !inside(y) || !irisLike(x, y);
        }
        return covered >= kLidCoverShare * all;
      };
      int run = 0;
      std::optional<int> edge;
      for (int y = from; direction * (limbus - y) >= 0; y += direction) {
        run = !inside(y) || smoothed.at<uchar>(y - box.y, x - box.x) >= bright ? run + 1 : 0;
        if (run < kIrisRun) continue;
        int start = y - direction * (kIrisRun - 1);
        while (direction * (start - from) > 0 && inside(start - direction) && !irisLike(x, start - direction)) {
          start -= direction;
        }
        if (coveredBeyond(start)) {
          edge = start;
          break;
        }
        run = 0;
      }
      // A lid already over the search's start says only that it reaches
      // farther in: the columns beside the pupil place it.
      if (edge && *edge != from && direction * (limbus - *edge) > std::max(2.0, kMinLidDip * ri)) {
        (direction < 0 ? upperPoints : lowerPoints).push_back({static_cast<double>(x), *edge - 0.5 * direction});
      }
    }
  }
  // A lid seen in few columns is sclera inside a circle a little too large,
  // or a bright patch of iris.
  const size_t columns = static_cast<size_t>(std::max(1.0, 1.8 * ri / kLidColumnStep));
  const auto fitted = [&](const std::vector<cv::Point2d>& points, bool upper) {
    return points.size() >= kMinLidShare * columns
               ? FitLid(points, circle.centre.x, upper, kLidColumnStep + kLidReach * ri)
               : std::nullopt;
  };
  boundary.upperLid = fitted(upperPoints, true);
  boundary.lowerLid = fitted(lowerPoints, false);
  return true;
}

// Over the box of a boundary Unveil filled in: the hidden bits of every
// pixel and the glints.
void MarkHidden(const cv::Mat& image, const cv::Rect& area, const Circle& pupil, const cv::Mat& smoothedAround,
                const cv::Rect& around, IrisBoundary& boundary) {
  const Circle& circle = boundary.circle;
  const double ri = circle.radius, rp = pupil.radius;
  const cv::Rect& box = boundary.box;
  const auto [bright, dark, glint] = Thresholds(boundary);
  const cv::Mat smoothed = SmoothedBox(image, box, smoothedAround, around);
  boundary.hidden.create(box.size(), CV_8UC1);
  boundary.glints.clear();
  // Per column, the rows a lid hides: those before `firstShown` and after
  // `lastShown`; the levels as whole numbers, compared as the doubles are.
  std::vector<int> firstShown(box.width, INT_MIN), lastShown(box.width, INT_MAX);
  for (int c = 0; c < box.width; ++c) {
    const double x = box.x + c;
    if (boundary.upperLid && x >= boundary.upperLid->from && x <= boundary.upperLid->to) {
      firstShown[c] = static_cast<int>(std::clamp(std::ceil(boundary.upperLid->At(x)), -1e9, 1e9));
    }
    if (boundary.lowerLid && x >= boundary.lowerLid->from && x <= boundary.lowerLid->to) {
      lastShown[c] = static_cast<int>(std::clamp(std::floor(boundary.lowerLid->At(x)), -1e9, 1e9));
    }
  }
  const int glintFrom = static_cast<int>(std::ceil(glint)), darkTo = static_cast<int>(std::floor(dark));
  const int areaFrom = std::max(box.x, area.x) - box.x, areaTo = std::min(box.x + box.width, area.x + area.width) - box.x;
  // The columns of a row within a circle, widened by a pixel: the exact
  // test is made only there.
  const auto columnsWithin = [&](double cx, double dy2, double r) {
    const double half = std::sqrt(std::max(0.0, r * r - dy2));
    if (r * r - dy2 < 0.0) return std::pair<int, int>{0, -1};
    return std::pair<int, int>{std::max(0, static_cast<int>(std::floor(cx - half)) - 1 - box.x),
                               std::min(box.width - 1, static_cast<int>(std::ceil(cx + half)) + 1 - box.x)};
  };
  for (int y = box.y; y < box.y + box.height; ++y) {
    uint8_t* row = boundary.hidden.ptr<uint8_t>(y - box.y);
    const uchar* levels = smoothed.ptr<uchar>(y - box.y);
    const uchar* raw = image.ptr<uchar>(y) + box.x;
    const bool rowInside = y >= area.y && y < area.y + area.height;
    for (int c = 0; c < box.width; ++c) {
      row[c] = (y < firstShown[c] || y > lastShown[c] ? kHiddenByLid : 0) |
               (levels[c] <= darkTo && raw[c] <= darkTo ? kHiddenByLash : 0);
    }
    for (int c = 0; c < (rowInside ? areaFrom : box.width); ++c) row[c] |= kOutsideImage;
    for (int c = rowInside ? std::max(0, areaTo) : box.width; c < box.width; ++c) row[c] |= kOutsideImage;
    const double irisDy = Square(y - circle.centre.y), pupilDy = Square(y - pupil.centre.y);
    // Glints within the iris circle only; lashes outside the pupil's.
    const auto [glintLow, glintHigh] = columnsWithin(circle.centre.x, irisDy, ri - 1.0);
    for (int c = glintLow; c <= glintHigh; ++c) {
      if (raw[c] >= glintFrom && Square(box.x + c - circle.centre.x) + irisDy < Square(ri - 1.0)) row[c] |= kHiddenByGlint;
    }
    const auto [pupilLow, pupilHigh] = columnsWithin(pupil.centre.x, pupilDy, rp + 2.0);
    for (int c = pupilLow; c <= pupilHigh; ++c) {
      if (!(Square(box.x + c - pupil.centre.x) + pupilDy > Square(rp + 2.0))) row[c] &= ~kHiddenByLash;
    }
  }
  // Glints: bright spots not under the lids, each as one circle of its
  // area, with a pixel of halo hidden around it.
  const cv::Mat& hidden = boundary.hidden;
  const auto isGlint = [&](int r, int c) {
    const uint8_t bits = hidden.at<uint8_t>(r, c);
    return (bits & kHiddenByGlint) && !(bits & kHiddenByLid);
  };
  cv::Mat seen = cv::Mat::zeros(hidden.size(), CV_8UC1);
  std::vector<cv::Point> spot, stack, halo;
  for (int r = 0; r < hidden.rows; ++r) {
    for (int c = 0; c < hidden.cols; ++c) {
      if (seen.at<uchar>(r, c) || !isGlint(r, c)) continue;
      spot.clear();
      stack.assign(1, {c, r});
      seen.at<uchar>(r, c) = 1;
      while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        spot.push_back(p);
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const cv::Point q(p.x + dc, p.y + dr);
            if (q.x < 0 || q.y < 0 || q.x >= hidden.cols || q.y >= hidden.rows || seen.at<uchar>(q.y, q.x)) continue;
            if (!isGlint(q.y, q.x)) continue;
            seen.at<uchar>(q.y, q.x) = 1;
            stack.push_back(q);
          }
        }
      }
      cv::Point2d centre(0.0, 0.0);
      for (const cv::Point& p : spot) centre += cv::Point2d(p);
      centre = centre * (1.0 / spot.size()) + cv::Point2d(box.tl());
      if (cv::norm(centre - circle.centre) <= ri) {
        boundary.glints.push_back({centre, std::sqrt(spot.size() / M_PI)});
      }
      for (const cv::Point& p : spot) {
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            const cv::Point q(p.x + dc, p.y + dr);
            if (q.x >= 0 && q.y >= 0 && q.x < hidden.cols && q.y < hidden.rows) halo.push_back(q);
          }
        }
      }
    }
  }
  for (const cv::Point& p : halo) boundary.hidden.at<uint8_t>(p.y, p.x) |= kHiddenByGlint;
}

// How far below the circle the lower limbus lies, where the lower lid leaves
// it clear and it lies well below: the lateral arcs fix the height poorly
// where the limbus is soft, and iris showing below the circle says it sits
// too high. A rise inside the circle may be the margin of a lid the search
// missed, so the circle is only ever lowered.
std::optional<double> LowerLimbusBelow(const cv::Mat& image, const cv::Rect& area, const Circle& pupil,
                                       const IrisBoundary& boundary) {
  if (boundary.lowerLid) return std::nullopt;
  const Circle& c = boundary.circle;
  const int band = ArcBand(c.radius);
  const int reach = static_cast<int>(std::ceil(kLowerReach * c.radius)) + band + 1;
  std::vector<cv::Point2d> directions;
  int sought = 0;
  for (double a = 90.0 - kLowerArcDegrees; a <= 90.0 + kLowerArcDegrees + 1e-9; a += kArcStepDegrees, ++sought) {
    const double radians = a * M_PI / 180.0;
    const cv::Point2d d(std::cos(radians), std::sin(radians));
    const cv::Point2d far = c.centre + d * (c.radius + reach + 1.0);
    if (area.contains(cv::Point(FloorToInt(far.x), FloorToInt(far.y)))) directions.push_back(d);
  }
  if (directions.size() < kLowerArcsInside * sought) return std::nullopt;
  const ArcProfiles arcs(image, area, c.centre, c.radius, reach, directions, 0, 0);
  std::vector<double> profile(2 * reach + 1), rise(profile.size());
  arcs.Profile(0, 0, profile);
  TwoScaleRise(profile, band, band, rise);
  int best = -1;
  for (int k = band + 1; k + band + 1 < static_cast<int>(profile.size()); ++k) {
    if (rise[k] >= kMinRise && (best < 0 || rise[k] > rise[best])) best = k;
  }
  if (best < 0 || best - reach <= kLowerGap * c.radius) return std::nullopt;
  // The circle's own bottom on iris, and sclera beyond the rise: darker and
  // brighter than halfway between the two.
  const double halfway = 0.5 * (boundary.irisLevel + boundary.scleraLevel);
  if (!(profile[reach] < halfway && profile[best + band] >= halfway)) return std::nullopt;
  const double below = best - reach + PeakShift(rise[best - 1], rise[best], rise[best + 1]);
  if (cv::norm(c.centre + cv::Point2d(0.0, below) - pupil.centre) > kMaxCentreOffset * pupil.radius) return std::nullopt;
  return below;
}

// The lateral edges and the circle most of them lie on, refitted to them.
struct EdgeCircle {
  std::vector<std::vector<Edge>> edges;
  int rays = 0;
  Circle circle;
};

std::optional<EdgeCircle> CircleOfEdges(const cv::Mat& image, const cv::Rect& area, const Circle& pupil) {
  EdgeCircle found;
  found.edges = LateralEdges(image, area, pupil, &found.rays);
  const std::optional<Circle> voted = VoteForCircle(found.edges, pupil);
  if (!voted) return std::nullopt;
  found.circle = *voted;
  for (int pass = 0; pass < 3; ++pass) {
    const std::optional<Circle> fitted = FitCircle(OnCircle(found.edges, found.circle, kOnCircle));
    if (!fitted || cv::norm(fitted->centre - pupil.centre) > kMaxCentreOffset * pupil.radius + 3.0) break;
    found.circle = *fitted;
  }
  return found;
}

double Support(const EdgeCircle& found, const Circle& circle) {
  return static_cast<double>(OnCircle(found.edges, circle, kOnCircle).size()) / found.rays;
}

// Whether a circle with this share of the rays on it is reported as the iris.
bool Accepted(double support, const Circle& circle, const Circle& pupil) {
  return support >= kMinIrisConfidence && circle.radius >= kMinIrisRadius * pupil.radius - 2.0;
}

bool Usable(const cv::Rect& area, const Circle& pupil) {
  return area.width >= 2 && area.height >= 2 && pupil.radius >= 2.0;
}

}  // namespace

bool IrisSearchInside(const cv::Rect& imageArea, const Circle& pupil) {
  const double reach = kMaxIrisRadius * pupil.radius;
  return pupil.centre.x - reach >= imageArea.x && pupil.centre.x + reach <= imageArea.x + imageArea.width - 1;
}

bool LimbusSeen(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil) {
  CV_Assert(image.type() == CV_8UC1);
  const cv::Rect area = imageArea & cv::Rect(0, 0, image.cols, image.rows);
  if (!Usable(area, pupil)) return false;
  const std::optional<EdgeCircle> found = CircleOfEdges(image, area, pupil);
  return found && Accepted(Support(*found, found->circle), found->circle, pupil);
}

std::optional<IrisBoundary> FindIrisBoundary(const cv::Mat& image, const cv::Rect& imageArea, const Circle& pupil) {
  CV_Assert(image.type() == CV_8UC1);
  const cv::Rect area = imageArea & cv::Rect(0, 0, image.cols, image.rows);
  if (!Usable(area, pupil)) return std::nullopt;
  const std::optional<EdgeCircle> found = CircleOfEdges(image, area, pupil);
  if (!found) return std::nullopt;
  const std::vector<cv::Point2d> allArcs = ArcDirections(found->circle, [](const cv::Point2d&) { return false; });
  const Circle circle = StrongestLateralPair(image, area, pupil, found->circle, kArcCentreReachY, allArcs);
  // One median over all the boxes the refined circles can have.
  const double slack =
      kArcCentreReachY + kHeightReach + kArcRadiusReach + kHeightRadiusReach + circle.radius / 36.0 + 4.0;
  const cv::Rect around = BoxAround(circle, slack, image);
  if (around.empty()) return std::nullopt;
  const cv::Mat smoothed = SeparableMedian(image(around));
  IrisBoundary boundary;
  boundary.circle = PlaceOnArcs(image, area, circle, allArcs);
  if (!Unveil(image, area, pupil, smoothed, around, boundary)) return std::nullopt;
  // Arcs the lids cross show their margins, not the limbus: where they cross
  // any, the circle is sought again over the arcs clear of them.
  const IrisBoundary first = boundary;
  const std::vector<cv::Point2d> clearArcs = ArcDirections(first.circle, [&](const cv::Point2d& p) {
    return (first.upperLid && first.upperLid->Hides(p.x, p.y + kArcLidClearance, true)) ||
           (first.lowerLid && first.lowerLid->Hides(p.x, p.y - kArcLidClearance, false));
  });
  if (clearArcs.size() < allArcs.size()) {
    boundary.circle = PlaceOnArcs(image, area, first.circle, clearArcs);
    const double moved = cv::norm(boundary.circle.centre - first.circle.centre) +
                         std::abs(boundary.circle.radius - first.circle.radius);
    if (moved <= kArcMoveToUnveilAgain) {
      boundary = first;
    } else if (!Unveil(image, area, pupil, smoothed, around, boundary)) {
      return std::nullopt;
    }
  }
  if (const std::optional<double> below = LowerLimbusBelow(image, area, pupil, boundary)) {
    boundary.circle.centre.y += *below;
    if (!Unveil(image, area, pupil, smoothed, around, boundary)) return std::nullopt;
    // The lower limbus showed clear of any lid: a lower lid found only now
    // is the soft limbus beside it, which the lowered circle takes in.
    boundary.lowerLid.reset();
  }
  boundary.confidence = Support(*found, boundary.circle);
  if (!Accepted(boundary.confidence, boundary.circle, pupil)) return std::nullopt;
  MarkHidden(image, area, pupil, smoothed, around, boundary);
  return boundary;
}

}  // namespace dravelon

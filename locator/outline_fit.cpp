#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "locator/locator_steps.h"
#include "locator/samples.h"

namespace dravelon {

namespace {

constexpr int kMinPoints = 6;
constexpr int kRandomSets = 60;
constexpr int kRefinements = 3;
// Shares of the counting tolerance. Ellipses through five points, and then
// the ellipse against the circle, are scored by the squared distances of all
// points, each at most the first share; they are refined on the points
// within the second. Lashes and lid corners next to the edge put points a
// pixel or two off it, while the edge itself scatters by a fraction of one.
constexpr double kScoreShare = 0.4;
constexpr double kFitShare = 0.6;
// How much better than the circle the ellipse must fit, as the drop in
// squared distances per extra degree of freedom over the ellipse's own per
// degree of freedom left.
constexpr double kMinEllipseEvidence = 10.0;
// Where the ellipse reaches this far (pixels) beyond the circle, in any of
// the directions checked, the frame halfway between them is looked at; where
// it shows iris in so many directions and in half of them, the circle stays.
constexpr double kClaimGap = 1.0;
constexpr int kClaimChecks = 32;
constexpr int kMinBrightClaims = 3;

// The conic a x^2 + b xy + c y^2 + d x + e y = 1 in coordinates centred on
// the guessed circle and scaled by its radius, where the pupil is near the
// unit circle: the system stays well conditioned and the origin, inside the
// pupil, never lies on the conic.
using Conic = cv::Vec<double, 5>;

const Conic kUnitCircle(1.0, 0.0, 1.0, 0.0, 0.0);

cv::Vec<double, 5> Terms(const cv::Point2d& p) { return {p.x * p.x, p.x * p.y, p.y * p.y, p.x, p.y}; }

cv::Point2d Gradient(const Conic& q, const cv::Point2d& p) {
  return {2.0 * q[0] * p.x + q[1] * p.y + q[3], q[1] * p.x + 2.0 * q[2] * p.y + q[4]};
}

// Distance from the conic to first order: its value over its gradient.
double Distance(const Conic& q, const cv::Point2d& p) {
  const double gradient = cv::norm(Gradient(q, p));
  return gradient > 0.0 ? std::abs(q.dot(Terms(p)) - 1.0) / gradient : std::numeric_limits<double>::infinity();
}

bool IsEllipse(const Conic& q) { return q[0] > 0.0 && 4.0 * q[0] * q[2] - q[1] * q[1] > 0.0; }

// The conic through five points (all zero where there is none).
Conic ConicThrough(const std::vector<cv::Point2d>& points, const std::array<int, 5>& at) {
  cv::Matx<double, 5, 5> terms;
  for (int row = 0; row < 5; ++row) {
    const cv::Vec<double, 5> t = Terms(points[at[row]]);
    for (int col = 0; col < 5; ++col) terms(row, col) = t[col];
  }
  return terms.solve(cv::Vec<double, 5>::all(1.0), cv::DECOMP_LU);
}

std::vector<cv::Point2d> Within(const Conic& q, const std::vector<cv::Point2d>& points, double limit) {
  std::vector<cv::Point2d> within;
  for (const cv::Point2d& p : points) {
    if (Distance(q, p) <= limit) within.push_back(p);
  }
  return within;
}

// Squared distances, those above the limit counted as the limit.
double SquaresCost(const Conic& q, const std::vector<cv::Point2d>& points, double limit) {
  double cost = 0.0;
  for (const cv::Point2d& p : points) {
    const double distance = Distance(q, p);
    cost += std::min(distance * distance, limit * limit);
  }
  return cost;
}

// Least squares over the points, each weighted by the gradient of
// `previous` there so that the conic's value stands for the distance;
// `round` keeps the conic a circle. `previous` where there is no ellipse.
Conic LeastSquares(const Conic& previous, const std::vector<cv::Point2d>& points, bool round) {
  cv::Matx<double, 5, 5> normal = cv::Matx<double, 5, 5>::zeros();
  cv::Vec<double, 5> right = cv::Vec<double, 5>::all(0.0);
  for (const cv::Point2d& p : points) {
    const cv::Point2d gradient = Gradient(previous, p);
    const double weight = 1.0 / gradient.dot(gradient);
    const cv::Vec<double, 5> t = Terms(p);
    normal += weight * (t * t.t());
    right += weight * t;
  }
  Conic fitted;
  if (round) {
    // The circle k (x^2 + y^2) + d x + e y = 1: the conic's terms folded.
    const cv::Matx<double, 5, 3> fold({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    fitted = fold * (fold.t() * normal * fold).solve(fold.t() * right, cv::DECOMP_CHOLESKY);
  } else {
    fitted = normal.solve(right, cv::DECOMP_CHOLESKY);
  }
  return IsEllipse(fitted) ? fitted : previous;
}

// The conic refitted a few times to the points within `limit` of it.
Conic Refined(Conic conic, const std::vector<cv::Point2d>& points, double limit, bool round) {
  for (int pass = 0; pass < kRefinements; ++pass) {
    const std::vector<cv::Point2d> on = Within(conic, points, limit);
    if (static_cast<int>(on.size()) < kMinPoints) break;
    conic = LeastSquares(conic, on, round);
  }
  return conic;
}

cv::Point2d CentreOf(const Conic& q) {
  const double a = q[0], b = 0.5 * q[1], c = q[2];
  const double determinant = a * c - b * b;
  return {(b * q[4] - c * q[3]) / (2.0 * determinant), (b * q[3] - a * q[4]) / (2.0 * determinant)};
}

// How far the conic lies from `from`, inside it, along the unit `direction`.
double Reach(const Conic& q, const cv::Point2d& from, const cv::Point2d& direction) {
  const double square = q[0] * direction.x * direction.x + q[1] * direction.x * direction.y +
                        q[2] * direction.y * direction.y;
  const double slope = Gradient(q, from).dot(direction);
  const double value = q.dot(Terms(from)) - 1.0;
  return (-slope + std::sqrt(slope * slope - 4.0 * square * value)) / (2.0 * square);
}

// Whether the ellipse is the outline rather than the circle. Its two more
// degrees of freedom also fit the scatter of a blurred edge, and where part
// of the outline is hidden they let it bend away from points the circle
// keeps: it must fit the points much better, and where it reaches beyond the
// circle, what it claims as pupil must be dark.
template <typename ShowsIris>
bool EllipseStands(const Conic& ellipse, const Conic& round, const std::vector<cv::Point2d>& points,
                   double costLimit, ShowsIris&& showsIris, double claimGap) {
  const double ellipseCost = SquaresCost(ellipse, points, costLimit);
  const double roundCost = SquaresCost(round, points, costLimit);
  const int count = static_cast<int>(points.size());
  if ((roundCost - ellipseCost) * (count - 5) < 2.0 * kMinEllipseEvidence * ellipseCost) return false;
  const cv::Point2d from = CentreOf(round);
  int bright = 0, claimed = 0;
  for (int k = 0; k < kClaimChecks; ++k) {
    const double angle = 2.0 * CV_PI * k / kClaimChecks;
    const cv::Point2d direction(std::cos(angle), std::sin(angle));
    const double beyond = Reach(ellipse, from, direction), circleReach = Reach(round, from, direction);
    if (beyond - circleReach <= claimGap) continue;
    ++claimed;
    bright += showsIris(from + direction * (0.5 * (beyond + circleReach)));
  }
  return !(bright >= kMinBrightClaims && 2 * bright >= claimed);
}

// The circle of the ellipse's area at its centre; none where it is flatter
// than the axis ratio.
std::optional<Circle> EqualAreaCircle(const Conic& q, double minAxisRatio) {
  const double a = q[0], b = 0.5 * q[1], c = q[2];
  const double determinant = a * c - b * b;
  const cv::Point2d centre = CentreOf(q);
  const double inside = 1.0 - 0.5 * (q[3] * centre.x + q[4] * centre.y);
  const double middle = 0.5 * (a + c), spread = std::hypot(0.5 * (a - c), b);
  if (!(inside > 0.0) || !(std::sqrt((middle - spread) / (middle + spread)) >= minAxisRatio)) return std::nullopt;
  return Circle{centre, std::sqrt(inside / std::sqrt(determinant))};
}

}  // namespace

std::optional<Outline> FitOutline(const std::vector<cv::Point2d>& points, const Circle& circle,
                                  double reach, double tolerance, double minAxisRatio,
                                  const std::function<bool(const cv::Point2d&)>& showsIris) {
  std::vector<cv::Point2d> near;
  for (const cv::Point2d& point : points) {
    if (std::abs(cv::norm(point - circle.centre) - circle.radius) <= reach) {
      near.push_back((point - circle.centre) / circle.radius);
    }
  }
  const int count = static_cast<int>(near.size());
  if (count < kMinPoints) return std::nullopt;
  const double fitLimit = kFitShare * tolerance / circle.radius;
  // The circle itself competes with the ellipses through five points.
  Conic best = kUnitCircle;
  const double scoreLimit = kScoreShare * tolerance / circle.radius;
  double bestCost = SquaresCost(best, near, scoreLimit);
  ForEachSample<5>(count, kRandomSets, [&](const std::array<int, 5>& at) {
    const Conic conic = ConicThrough(near, at);
    if (!IsEllipse(conic)) return;
    const double cost = SquaresCost(conic, near, scoreLimit);
    if (cost < bestCost) best = conic, bestCost = cost;
  });
  const Conic ellipse = Refined(best, near, fitLimit, false);
  const Conic round = Refined(kUnitCircle, near, fitLimit, true);
  const double countLimit = tolerance / circle.radius;
  const auto seesIris = [&](const cv::Point2d& p) { return showsIris(circle.centre + p * circle.radius); };
  const Conic& chosen =
      EllipseStands(ellipse, round, near, scoreLimit, seesIris, kClaimGap / circle.radius) ? ellipse : round;
  const std::optional<Circle> equalArea = EqualAreaCircle(chosen, minAxisRatio);
  if (!equalArea) return std::nullopt;
  Outline outline{{circle.centre + equalArea->centre * circle.radius, equalArea->radius * circle.radius}, 0, 0, count};
  for (const cv::Point2d& p : near) {
    if (Distance(chosen, p) <= countLimit) {
      ++outline.points;
    } else if (chosen.dot(Terms(p)) > 1.0) {
      ++outline.outside;
    }
  }
  return outline;
}

}  // namespace dravelon

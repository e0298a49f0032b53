#include <opencv2/core.hpp>

#include <array>
#include <cmath>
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
// Shares of the counting tolerance. Ellipses through five points are scored
// by the squared distances of all points, each at most the first share, and
// refined on the points within the second: lashes and lid corners next to
// the edge put points a pixel or two off it, while the edge itself scatters
// by a fraction of one.
constexpr double kScoreShare = 0.4;
constexpr double kFitShare = 0.6;
// How much better than the circle the ellipse must fit, as the drop in
// squared distances per extra degree of freedom over the ellipse's own per
// degree of freedom left.
constexpr double kMinEllipseEvidence = 10.0;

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
  for (const cv::Point2d& p : points) cost += std::min(Distance(q, p) * Distance(q, p), limit * limit);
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

}  // namespace

std::optional<Outline> FitOutline(const std::vector<cv::Point2d>& points, const Circle& circle,
                                  double reach, double tolerance, double minAxisRatio) {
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
  // The ellipse's two more degrees of freedom also fit the scatter of a
  // blurred or combed edge, and where part of the outline is hidden, bend to
  // leave out points the circle keeps: it stands only where it fits all the
  // points much better than the circle does.
  const double countLimit = tolerance / circle.radius;
  const double ellipseCost = SquaresCost(ellipse, near, countLimit);
  const double roundCost = SquaresCost(round, near, countLimit);
  best = (roundCost - ellipseCost) * (count - 5) >= 2.0 * kMinEllipseEvidence * ellipseCost ? ellipse : round;

  // Centre, and the semi-axes from the eigenvalues of the quadratic part.
  const double a = best[0], b = 0.5 * best[1], c = best[2];
  const double determinant = a * c - b * b;
  const cv::Point2d centre((b * best[4] - c * best[3]) / (2.0 * determinant),
                           (b * best[3] - a * best[4]) / (2.0 * determinant));
  const double inside = 1.0 - 0.5 * (best[3] * centre.x + best[4] * centre.y);
  const double middle = 0.5 * (a + c), spread = std::hypot(0.5 * (a - c), b);
  if (!(inside > 0.0) || !(std::sqrt((middle - spread) / (middle + spread)) >= minAxisRatio)) return std::nullopt;
  Outline outline{{circle.centre + centre * circle.radius, circle.radius * std::sqrt(inside / std::sqrt(determinant))},
                  0, 0, count};
  for (const cv::Point2d& p : near) {
    if (Distance(best, p) <= countLimit) {
      ++outline.points;
    } else if (best.dot(Terms(p)) > 1.0) {
      ++outline.outside;
    }
  }
  return outline;
}

}  // namespace dravelon

/*
 * Fits a circle to points of which some may lie off it. Circles through sampled triples are scored
 * by how many points lie within the tolerance, and the best one starts a least-squares refinement
 * over the points near it. The refined circle is then measured afresh, so the count and error
 * returned belong to it and not to the sampled one.
 */
#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "locator/locator_steps.h"
#include "locator/samples.h"

namespace dravelon {

namespace {

// Asked of the points given and again of the final inliers: three points fit a circle exactly, so
// they alone say nothing for it.
constexpr int kMinPoints = 5;
constexpr int kRandomTrials = 150;
constexpr int kLeastSquaresSteps = 10;

std::optional<Circle> CircleThrough(const cv::Point2d& a, const cv::Point2d& b,
                                    const cv::Point2d& c) {
  const cv::Point2d ab = b - a;
  const cv::Point2d ac = c - a;
  const double twiceArea = 2.0 * (ab.x * ac.y - ab.y * ac.x);
  // Relative to the squared sides, so the test for near-collinear points holds at any scale; the
  // comparison with zero catches coincident points, where both sides of the first are 0.
  if (std::abs(twiceArea) < 1e-9 * (ab.dot(ab) + ac.dot(ac)) || twiceArea == 0.0) {
    return std::nullopt;
  }
  const double abSquared = ab.dot(ab);
  const double acSquared = ac.dot(ac);
  // The centre as seen from a: with ab = (2, 0) and ac = (0, 2) the divisor is 8 and the offset
  // (1, 1).
  const cv::Point2d offset((ac.y * abSquared - ab.y * acSquared) / twiceArea,
                           (ab.x * acSquared - ac.x * abSquared) / twiceArea);
  return Circle{a + offset, std::sqrt(offset.dot(offset))};
}

// Signed: positive outside the circle, negative inside.
double Residual(const Circle& circle, const cv::Point2d& point) {
  return cv::norm(point - circle.centre) - circle.radius;
}

int CountInliers(const Circle& circle, const std::vector<cv::Point2d>& points, double tolerance) {
  int inliers = 0;
  for (const cv::Point2d& point : points) inliers += std::abs(Residual(circle, point)) <= tolerance;
  return inliers;
}

// Gauss-Newton on the distances of the inliers to the circle.
Circle LeastSquares(Circle circle, const std::vector<cv::Point2d>& points, double tolerance) {
  for (int step = 0; step < kLeastSquaresSteps; ++step) {
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d gradient(0.0, 0.0, 0.0);
    for (const cv::Point2d& point : points) {
      const cv::Point2d away = point - circle.centre;
      const double distance = cv::norm(away);
      const double residual = distance - circle.radius;
      // Inliers are chosen anew as the circle moves; a point at the centre has no direction to
      // divide out.
      if (std::abs(residual) > tolerance || distance == 0.0) continue;
      const cv::Vec3d jacobian(-away.x / distance, -away.y / distance, -1.0);
      normal += jacobian * jacobian.t();
      gradient += jacobian * residual;
    }
    cv::Vec3d change;
    // Without inliers the matrix stays zero and cannot be solved: the circle reached so far
    // stands.
    if (!cv::solve(normal, -gradient, change, cv::DECOMP_CHOLESKY)) break;
    circle.centre += cv::Point2d(change[0], change[1]);
    circle.radius += change[2];
    if (std::abs(change[0]) + std::abs(change[1]) + std::abs(change[2]) < 1e-4) break;
  }
  return circle;
}

}  // namespace

std::optional<CircleFit> FitCircleRobustly(const std::vector<cv::Point2d>& points,
                                           double tolerance) {
  const int count = static_cast<int>(points.size());
  if (count < kMinPoints) return std::nullopt;
  std::optional<Circle> best;
  int bestInliers = 0;
  ForEachSample<3>(count, kRandomTrials, [&](const std::array<int, 3>& at) {
    const std::optional<Circle> circle = CircleThrough(points[at[0]], points[at[1]], points[at[2]]);
    if (!circle) return;
    const int inliers = CountInliers(*circle, points, tolerance);
    // On a tie the earlier circle stays.
    if (inliers > bestInliers) best = circle, bestInliers = inliers;
  });
  if (!best) return std::nullopt;
  Circle circle = LeastSquares(*best, points, tolerance);
  // The refined circle may take in points the sampled one missed.
  circle = LeastSquares(circle, points, tolerance);
  double squares = 0.0;
  int inliers = 0;
  for (const cv::Point2d& point : points) {
    const double residual = Residual(circle, point);
    if (std::abs(residual) <= tolerance) squares += residual * residual, ++inliers;
  }
  // The negated comparison also turns away a NaN radius.
  if (inliers < kMinPoints || !(circle.radius > 0.0)) return std::nullopt;
  return CircleFit{circle, inliers, std::sqrt(squares / inliers)};
}

}  // namespace dravelon

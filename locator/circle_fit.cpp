#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

#include "locator/locator_steps.h"

namespace dravelon {

namespace {

constexpr int kMinPoints = 5;
constexpr int kRandomTrials = 150;
constexpr int kLeastSquaresSteps = 10;

std::optional<Circle> CircleThrough(const cv::Point2d& a, const cv::Point2d& b,
                                    const cv::Point2d& c) {
  const cv::Point2d ab = b - a;
  const cv::Point2d ac = c - a;
  const double twiceArea = 2.0 * (ab.x * ac.y - ab.y * ac.x);
  if (std::abs(twiceArea) < 1e-9 * (ab.dot(ab) + ac.dot(ac)) || twiceArea == 0.0) {
    return std::nullopt;
  }
  const double abSquared = ab.dot(ab);
  const double acSquared = ac.dot(ac);
  const cv::Point2d offset((ac.y * abSquared - ab.y * acSquared) / twiceArea,
                           (ab.x * acSquared - ac.x * abSquared) / twiceArea);
  return Circle{a + offset, std::sqrt(offset.dot(offset))};
}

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
      if (std::abs(residual) > tolerance || distance == 0.0) continue;
      const cv::Vec3d jacobian(-away.x / distance, -away.y / distance, -1.0);
      normal += jacobian * jacobian.t();
      gradient += jacobian * residual;
    }
    cv::Vec3d change;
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
  auto consider = [&](int i, int j, int k) {
    const std::optional<Circle> circle = CircleThrough(points[i], points[j], points[k]);
    if (!circle) return;
    const int inliers = CountInliers(*circle, points, tolerance);
    if (inliers > bestInliers) best = circle, bestInliers = inliers;
  };
  // Points a third of the way round apart first, then random triples from a
  // fixed seed, so that every call gives the same fit.
  for (int i = 0; i < count; ++i) consider(i, (i + count / 3) % count, (i + 2 * count / 3) % count);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(count));
  };
  for (int trial = 0; trial < kRandomTrials; ++trial) {
    const int i = next(), j = next(), k = next();
    if (i != j && j != k && i != k) consider(i, j, k);
  }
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
  if (inliers < kMinPoints || !(circle.radius > 0.0)) return std::nullopt;
  return CircleFit{circle, inliers, std::sqrt(squares / inliers)};
}

int PointsOnEllipse(const std::vector<cv::Point2d>& points, const Circle& circle, double reach,
                    double tolerance, double minAxisRatio) {
  constexpr int kMinEllipsePoints = 6;
  std::vector<cv::Point2f> near;
  for (const cv::Point2d& point : points) {
    if (std::abs(Residual(circle, point)) <= reach) near.emplace_back(point);
  }
  if (static_cast<int>(near.size()) < kMinEllipsePoints) return 0;
  const cv::RotatedRect ellipse = cv::fitEllipseDirect(near);
  const double a = 0.5 * ellipse.size.width, b = 0.5 * ellipse.size.height;
  if (!(std::min(a, b) >= minAxisRatio * std::max(a, b))) return 0;
  const double tilt = ellipse.angle * CV_PI / 180.0;
  int on = 0;
  for (const cv::Point2f& point : near) {
    const cv::Point2d away(point.x - ellipse.center.x, point.y - ellipse.center.y);
    const double distance = std::hypot(away.x, away.y);
    const double angle = std::atan2(away.y, away.x) - tilt;
    // The ellipse's own distance from its centre in that direction.
    const double edge = a * b / std::hypot(b * std::cos(angle), a * std::sin(angle));
    on += std::abs(distance - edge) <= tolerance;
  }
  return on;
}

}  // namespace dravelon

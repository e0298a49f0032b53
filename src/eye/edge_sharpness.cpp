#include "eye/eye.h"

#include <cmath>
#include <cstdlib>

namespace dravelon {

namespace {
// The angles rest on pi rounded to single precision, widened to double.
const double kSinglePrecisionPi = static_cast<double>(3.14159265358979323846f);
const double kStartAngle = (kSinglePrecisionPi * 7.0) / 6.0;
const double kAngleStep = kSinglePrecisionPi / 28.5;
constexpr double kRayDivisor = 20.0;
}  // namespace

cv::Point2d RayDirection(int ray) {
  const double theta = kStartAngle + ray * kAngleStep;
  return cv::Point2d(std::cos(theta), std::sin(theta));
}

cv::Point2d RaySamplePosition(int y, int x, int r, const cv::Point2d& direction,
                              int sample) {
  const double d = static_cast<double>(static_cast<int64_t>(r) + sample - 10);
  const double column = x + d * direction.x;
  const double row = y - d * direction.y;
  return cv::Point2d(column, row);
}

cv::Point2d RaySamplePosition(int y, int x, int r, int ray, int sample) {
  return RaySamplePosition(y, x, r, RayDirection(ray), sample);
}

cv::Mat SampleRays(const cv::Mat& workingFrame, int y, int x, int r,
                   cv::Mat* pixels) {
  CV_Assert(workingFrame.type() == CV_8UC1);
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1);
  if (pixels != nullptr) pixels->create(kRayCount, kSamplesPerRay, CV_32SC2);
  for (int i = 0; i < kRayCount; ++i) {
    const cv::Point2d direction = RayDirection(i);
    for (int j = 0; j < kSamplesPerRay; ++j) {
      const cv::Point2d p = RaySamplePosition(y, x, r, direction, j);
      // Truncation toward zero maps (-1, n) onto 0..n-1; anything else is
      // outside the frame (and may not even fit an int).
      if (!(p.x > -1.0 && p.x < workingFrame.cols && p.y > -1.0 &&
            p.y < workingFrame.rows)) {
        CV_Error(cv::Error::StsOutOfRange, "eye region leaves the frame");
      }
      const cv::Point pixel(static_cast<int>(p.x), static_cast<int>(p.y));
      samples.at<uchar>(i, j) = workingFrame.at<uchar>(pixel);
      if (pixels != nullptr) pixels->at<cv::Point>(i, j) = pixel;
    }
  }
  return samples;
}

cv::Mat RayKurtosis(const cv::Mat& polarSamples) {
  CV_Assert(polarSamples.type() == CV_8UC1 &&
            polarSamples.size() == cv::Size(kSamplesPerRay, kRayCount));
  const int steps = kSamplesPerRay - 1;
  cv::Mat differences(kRayCount, steps, CV_32SC1);
  for (int i = 0; i < kRayCount; ++i) {
    for (int j = 0; j < steps; ++j) {
      differences.at<int>(i, j) = std::abs(polarSamples.at<uchar>(i, j + 1) -
                                           polarSamples.at<uchar>(i, j));
    }
  }
  double largest = 0.0;
  cv::minMaxLoc(differences, nullptr, &largest);

  cv::Mat normalised(kRayCount, steps, CV_64FC1);
  for (int i = 0; i < kRayCount; ++i) {
    for (int j = 0; j < steps; ++j) {
      normalised.at<double>(i, j) = differences.at<int>(i, j) / largest;
    }
  }

  cv::Mat kurtosis(kRayCount, 1, CV_64FC1);
  for (int i = 0; i < kRayCount; ++i) {
    const cv::Mat ray = normalised(cv::Rect(0, i, steps, 1));
    cv::Scalar mean;
    cv::Scalar stdDev;
    cv::meanStdDev(ray, mean, stdDev);
    const double mu = mean[0];
    const double sigma = stdDev[0];
    double m4 = 0.0;
    for (int j = 0; j < steps; ++j) {
      const double a = ray.at<double>(0, j) - mu;
      m4 = m4 + ((a * a) * a) * a;
    }
    kurtosis.at<double>(i) = (m4 / kRayDivisor) / (((sigma * sigma) * sigma) * sigma);
  }
  return kurtosis;
}

double EdgeSharpness(const cv::Mat& rayKurtosis) {
  CV_Assert(rayKurtosis.type() == CV_64FC1 && rayKurtosis.total() == kRayCount);
  double sum = 0.0;
  for (int i = 0; i < kRayCount; ++i) sum = sum + rayKurtosis.at<double>(i);
  return sum / kRayDivisor;
}

}  // namespace dravelon

#include "eye/eye.h"

#include <cmath>
#include <algorithm>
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

void SampleRays(const WorkingFrame& workingFrame, int y, int x, int r, cv::Mat samples,
                cv::Mat* pixels) {
  CV_Assert(samples.type() == CV_8UC1 && samples.size() == cv::Size(kSamplesPerRay, kRayCount));
  if (pixels != nullptr) pixels->create(kRayCount, kSamplesPerRay, CV_32SC2);
  const cv::Size frame = workingFrame.size();
  for (int i = 0; i < kRayCount; ++i) {
    const cv::Point2d direction = RayDirection(i);
    uchar* ray = samples.ptr<uchar>(i);
    for (int j = 0; j < kSamplesPerRay; ++j) {
      const cv::Point2d p = RaySamplePosition(y, x, r, direction, j);
      // Truncation toward zero maps (-1, n) onto 0..n-1; anything else is
      // outside the frame (and may not even fit an int).
      if (!(p.x > -1.0 && p.x < frame.width && p.y > -1.0 && p.y < frame.height)) {
        CV_Error(cv::Error::StsOutOfRange, "eye region leaves the frame");
      }
      const cv::Point pixel(static_cast<int>(p.x), static_cast<int>(p.y));
      ray[j] = workingFrame.at(pixel.y, pixel.x);
      if (pixels != nullptr) pixels->at<cv::Point>(i, j) = pixel;
    }
  }
}

namespace {

constexpr int kSteps = kSamplesPerRay - 1;

void MeanAndDeviation(const double* values, SquareSums squares, double* mean, double* deviation) {
  if (squares == SquareSums::kOpenCV) {
    cv::Scalar m;
    cv::Scalar d;
    cv::meanStdDev(cv::Mat(1, kSteps, CV_64FC1, const_cast<double*>(values)), m, d);
    *mean = m[0];
    *deviation = d[0];
    return;
  }
  // cv::meanStdDev's own steps: sums in order, then scaled by 1/n.
  double sum = 0.0;
  double sumOfSquares = 0.0;
  for (int j = 0; j < kSteps; ++j) {
    sum = sum + values[j];
    sumOfSquares = squares == SquareSums::kFused ? std::fma(values[j], values[j], sumOfSquares)
                                                 : sumOfSquares + values[j] * values[j];
  }
  const double scale = 1.0 / kSteps;
  *mean = sum * scale;
  *deviation = std::sqrt(std::max(sumOfSquares * scale - *mean * *mean, 0.0));
}

}  // namespace

// Rows of steps that reach the rounding of every kind of ray: random ones,
// sparse ones, steps of one size, two levels.
bool AgreesWithMeanStdDev(SquareSums squares) {
  uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  double values[kSteps];
  for (int probe = 0; probe < 4000; ++probe) {
    const int largest = 1 + static_cast<int>(next() % 255);
    for (double& value : values) {
      const int kind = probe % 4;
      const int step = kind == 0   ? static_cast<int>(next() % (largest + 1))
                       : kind == 1 ? (next() % 5 == 0 ? static_cast<int>(next() % (largest + 1)) : 0)
                       : kind == 2 ? largest
                                   : static_cast<int>(next() % 2) * largest;
      value = step / static_cast<double>(largest);
    }
    double mean[2];
    double deviation[2];
    MeanAndDeviation(values, squares, &mean[0], &deviation[0]);
    MeanAndDeviation(values, SquareSums::kOpenCV, &mean[1], &deviation[1]);
    if (mean[0] != mean[1] || deviation[0] != deviation[1]) return false;
  }
  return true;
}

namespace {

// Chosen once, at first use, on the calling thread; thread-safe.
SquareSums LinkedSquareSums() {
  static const SquareSums chosen = AgreesWithMeanStdDev(SquareSums::kSeparate) ? SquareSums::kSeparate
                                   : AgreesWithMeanStdDev(SquareSums::kFused)  ? SquareSums::kFused
                                                                               : SquareSums::kOpenCV;
  return chosen;
}

}  // namespace

void RayKurtosis(const cv::Mat& polarSamples, cv::Mat kurtosis) {
  CV_Assert(polarSamples.type() == CV_8UC1 &&
            polarSamples.size() == cv::Size(kSamplesPerRay, kRayCount));
  CV_Assert(kurtosis.type() == CV_64FC1 && kurtosis.total() == kRayCount && kurtosis.isContinuous());
  int differences[kRayCount][kSteps];
  int largest = 0;
  for (int i = 0; i < kRayCount; ++i) {
    const uchar* ray = polarSamples.ptr<uchar>(i);
    for (int j = 0; j < kSteps; ++j) {
      differences[i][j] = std::abs(ray[j + 1] - ray[j]);
      largest = std::max(largest, differences[i][j]);
    }
  }
  const SquareSums squares = LinkedSquareSums();
  const double divisor = largest;
  double* out = kurtosis.ptr<double>();
  for (int i = 0; i < kRayCount; ++i) {
    double normalised[kSteps];
    for (int j = 0; j < kSteps; ++j) normalised[j] = differences[i][j] / divisor;
    double mu;
    double sigma;
    MeanAndDeviation(normalised, squares, &mu, &sigma);
    double m4 = 0.0;
    for (int j = 0; j < kSteps; ++j) {
      const double a = normalised[j] - mu;
      m4 = m4 + ((a * a) * a) * a;
    }
    out[i] = (m4 / kRayDivisor) / (((sigma * sigma) * sigma) * sigma);
  }
}

double EdgeSharpness(const cv::Mat& rayKurtosis) {
  CV_Assert(rayKurtosis.type() == CV_64FC1 && rayKurtosis.total() == kRayCount);
  double sum = 0.0;
  for (int i = 0; i < kRayCount; ++i) sum = sum + rayKurtosis.at<double>(i);
  return sum / kRayDivisor;
}

}  // namespace dravelon

#include "eye/eye.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/cpu_variants.h"

namespace dravelon {

namespace {
constexpr double kRayDivisor = 20.0;

// cos and sin of the ray angles theta_i = (pi_f * 7) / 6 + i * (pi_f / 28.5),
// with pi_f pi rounded to single precision and widened to double, each
// operation rounded in double; correctly rounded, so that the samples do not
// depend on the host's libm.
struct Direction {
  double cos;
  double sin;
};
constexpr Direction kRayDirections[kRayCount] = {
    {-0x1.bb67accf76065p-1, -0x1.000002f6bcf27p-1},  // 0
    {-0x1.9c8d3c5bac208p-1, -0x1.2f39785aa4abap-1},  // 1
    {-0x1.78b0cb7962509p-1, -0x1.5ac4a91bfb90cp-1},  // 2
    {-0x1.5041ca51704c8p-1, -0x1.821a4568af0ccp-1},  // 3
    {-0x1.23bdde916c24ep-1, -0x1.a4c01201371bcp-1},  // 4
    {-0x1.e75eb9f211027p-2, -0x1.c24a640def0ffp-1},  // 5
    {-0x1.815736fa654e9p-2, -0x1.da5d6fb26f3e0p-1},  // 6
    {-0x1.16a2427178091p-2, -0x1.ecae654f36979p-1},  // 7
    {-0x1.5116e7327d90ap-3, -0x1.f90459fb356c2p-1},  // 8
    {-0x1.c34722ab534d2p-5, -0x1.ff38f862cf5f5p-1},  // 9
    {0x1.c347af4279fb0p-5, -0x1.ff38f7e6b4609p-1},  // 10
    {0x1.511709eb0eab3p-3, -0x1.f904588866181p-1},  // 11
    {0x1.16a2536131b91p-2, -0x1.ecae62ea33383p-1},  // 12
    {0x1.81574748eee48p-2, -0x1.da5d6c62a8c28p-1},  // 13
    {0x1.e75ec96cbe254p-2, -0x1.c24a5fddafed2p-1},  // 14
    {0x1.23bde5ccc77e0p-1, -0x1.a4c00cfd83517p-1},  // 15
    {0x1.5041d0f457590p-1, -0x1.821a3fa11bb3ap-1},  // 16
    {0x1.78b0d16f35bc1p-1, -0x1.5ac4a2a27e6ebp-1},  // 17
    {0x1.9c8d4191e66d2p-1, -0x1.2f3971435c62cp-1},  // 18
    {0x1.bb67b135e5198p-1, -0x1.fffff6af64fa2p-2},  // 19
};
}  // namespace

cv::Point2d RayDirection(int ray) {
  CV_DbgAssert(ray >= 0 && ray < kRayCount);
  return cv::Point2d(kRayDirections[ray].cos, kRayDirections[ray].sin);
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

namespace {

void PlaceSamples(int x, int y, const cv::Point2d& direction, const double* __restrict distance,
                  cv::Point* __restrict where) {
  for (int j = 0; j < kSamplesPerRay; ++j) {
    where[j].x = static_cast<int>(x + distance[j] * direction.x);
    where[j].y = static_cast<int>(y - distance[j] * direction.y);
  }
}

}  // namespace

void SampleRays(const WorkingFrame& workingFrame, int y, int x, int r, cv::Mat samples,
                cv::Mat* pixels) {
  CV_Assert(samples.type() == CV_8UC1 && samples.size() == cv::Size(kSamplesPerRay, kRayCount));
  if (pixels != nullptr) pixels->create(kRayCount, kSamplesPerRay, CV_32SC2);
  const cv::Size frame = workingFrame.size();
  // Truncation toward zero maps (-1, n) onto 0..n-1; anything else is
  // outside the frame (and may not even fit an int).
  const auto inside = [&](const cv::Point2d& p) {
    return p.x > -1.0 && p.x < frame.width && p.y > -1.0 && p.y < frame.height;
  };
  for (int i = 0; i < kRayCount; ++i) {
    const cv::Point2d direction = RayDirection(i);
    // Along a ray each coordinate moves one way only, rounding included, so
    // the ends bound every sample in between.
    if (!inside(RaySamplePosition(y, x, r, direction, 0)) ||
        !inside(RaySamplePosition(y, x, r, direction, kSamplesPerRay - 1))) {
      CV_Error(cv::Error::StsOutOfRange, "eye region leaves the frame");
    }
  }
  // Each ray's sample positions in one loop over its distances, which the
  // compiler runs in vector registers; the same products and sums as
  // RaySamplePosition.
  double distance[kSamplesPerRay];
  for (int j = 0; j < kSamplesPerRay; ++j) {
    distance[j] = static_cast<double>(static_cast<int64_t>(r) + j - 10);
  }
  cv::Point where[kRayCount * kSamplesPerRay];
  for (int i = 0; i < kRayCount; ++i) {
    const cv::Point2d direction = RayDirection(i);
    PlaceSamples(x, y, direction, distance, where + i * kSamplesPerRay);
  }
  CV_Assert(samples.isContinuous());
  workingFrame.Read(where, kRayCount * kSamplesPerRay, samples.data);
  if (pixels != nullptr) std::copy(where, where + kRayCount * kSamplesPerRay, pixels->ptr<cv::Point>());
}

namespace {

constexpr int kSteps = kSamplesPerRay - 1;

// Every ray's normalised steps, step by step: steps[j][ray]. The rays go side
// by side through vector registers while each ray's own sums run in order.
using Steps = double[kSteps][kRayCount];

// The mean and the deviation of each ray's steps in cv::meanStdDev's own
// steps: sums in order, then scaled by 1/n; the multiply-adds fused as one
// instruction wherever the CPU has them.
DRAVELON_WITH_FMA_VARIANT
void MeansAndDeviations(const Steps& steps, SquareSums squares, double* mean, double* deviation) {
  double sum[kRayCount] = {};
  double sumOfSquares[kRayCount] = {};
  for (int j = 0; j < kSteps; ++j) {
    for (int i = 0; i < kRayCount; ++i) sum[i] = sum[i] + steps[j][i];
  }
  if (squares == SquareSums::kFused) {
    for (int j = 0; j < kSteps; ++j) {
      for (int i = 0; i < kRayCount; ++i) sumOfSquares[i] = std::fma(steps[j][i], steps[j][i], sumOfSquares[i]);
    }
  } else {
    for (int j = 0; j < kSteps; ++j) {
      for (int i = 0; i < kRayCount; ++i) sumOfSquares[i] = sumOfSquares[i] + steps[j][i] * steps[j][i];
    }
  }
  const double scale = 1.0 / kSteps;
  for (int i = 0; i < kRayCount; ++i) {
    mean[i] = sum[i] * scale;
    deviation[i] = std::sqrt(std::max(sumOfSquares[i] * scale - mean[i] * mean[i], 0.0));
  }
}

void MeansAndDeviationsByOpenCV(const Steps& steps, double* mean, double* deviation) {
  for (int i = 0; i < kRayCount; ++i) {
    double ray[kSteps];
    for (int j = 0; j < kSteps; ++j) ray[j] = steps[j][i];
    cv::Scalar m;
    cv::Scalar d;
    cv::meanStdDev(cv::Mat(1, kSteps, CV_64FC1, ray), m, d);
    mean[i] = m[0];
    deviation[i] = d[0];
  }
}

}  // namespace

// Rays of steps that reach the rounding of every kind of ray: random ones,
// sparse ones, steps of one size, two levels.
bool AgreesWithMeanStdDev(SquareSums squares) {
  uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  Steps steps;
  for (int probe = 0; probe < 200; ++probe) {
    for (int i = 0; i < kRayCount; ++i) {
      const int kind = (probe + i) % 4;
      const int largest = 1 + static_cast<int>(next() % 255);
      for (int j = 0; j < kSteps; ++j) {
        const int step = kind == 0   ? static_cast<int>(next() % (largest + 1))
                         : kind == 1 ? (next() % 5 == 0 ? static_cast<int>(next() % (largest + 1)) : 0)
                         : kind == 2 ? largest
                                     : static_cast<int>(next() % 2) * largest;
        steps[j][i] = step / static_cast<double>(largest);
      }
    }
    double mean[2][kRayCount];
    double deviation[2][kRayCount];
    MeansAndDeviations(steps, squares, mean[0], deviation[0]);
    MeansAndDeviationsByOpenCV(steps, mean[1], deviation[1]);
    for (int i = 0; i < kRayCount; ++i) {
      if (mean[0][i] != mean[1][i] || deviation[0][i] != deviation[1][i]) return false;
    }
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

DRAVELON_WITH_CPU_VARIANTS
void RayKurtosis(const cv::Mat& polarSamples, cv::Mat kurtosis) {
  CV_Assert(polarSamples.type() == CV_8UC1 &&
            polarSamples.size() == cv::Size(kSamplesPerRay, kRayCount));
  CV_Assert(kurtosis.type() == CV_64FC1 && kurtosis.total() == kRayCount && kurtosis.isContinuous());
  int differences[kSteps][kRayCount];
  int largest = 0;
  for (int i = 0; i < kRayCount; ++i) {
    const uchar* ray = polarSamples.ptr<uchar>(i);
    for (int j = 0; j < kSteps; ++j) {
      differences[j][i] = std::abs(ray[j + 1] - ray[j]);
      largest = std::max(largest, differences[j][i]);
    }
  }
  const double divisor = largest;
  Steps steps;
  for (int j = 0; j < kSteps; ++j) {
    for (int i = 0; i < kRayCount; ++i) steps[j][i] = differences[j][i] / divisor;
  }
  double mu[kRayCount];
  double sigma[kRayCount];
  const SquareSums squares = LinkedSquareSums();
  if (squares == SquareSums::kOpenCV) {
    MeansAndDeviationsByOpenCV(steps, mu, sigma);
  } else {
    MeansAndDeviations(steps, squares, mu, sigma);
  }
  double m4[kRayCount] = {};
  for (int j = 0; j < kSteps; ++j) {
    for (int i = 0; i < kRayCount; ++i) {
      const double a = steps[j][i] - mu[i];
      m4[i] = m4[i] + ((a * a) * a) * a;
    }
  }
  double* out = kurtosis.ptr<double>();
  for (int i = 0; i < kRayCount; ++i) {
    out[i] = (m4[i] / kRayDivisor) / (((sigma[i] * sigma[i]) * sigma[i]) * sigma[i]);
  }
}

double EdgeSharpness(const cv::Mat& rayKurtosis) {
  CV_Assert(rayKurtosis.type() == CV_64FC1 && rayKurtosis.total() == kRayCount);
  double sum = 0.0;
  for (int i = 0; i < kRayCount; ++i) sum = sum + rayKurtosis.at<double>(i);
  return sum / kRayDivisor;
}

}  // namespace dravelon

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "eye/eye.h"
#include "support/direct_formulation.h"

namespace dravelon {
namespace {

cv::Point TruncatedSample(int y, int x, int r, int ray, int sample) {
  const cv::Point2d p = RaySamplePosition(y, x, r, ray, sample);
  return cv::Point(static_cast<int>(p.x), static_cast<int>(p.y));
}

cv::Mat Samples(const cv::Mat& stretched, int y, int x, int r) {
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1);
  SampleRays(WorkingFrame(stretched), y, x, r, samples);
  return samples;
}

cv::Mat Kurtosis(const cv::Mat& samples) {
  cv::Mat kurtosis(kRayCount, 1, CV_64FC1);
  RayKurtosis(samples, kurtosis);
  return kurtosis;
}

double MeasureEdgeSharpness(const cv::Mat& stretched, int y, int x, int r) {
  return EdgeSharpness(Kurtosis(Samples(stretched, y, x, r)));
}

// 0 within `radius` of (640, 480), `outside` elsewhere.
cv::Mat DiscFrame(double radius = 30.0, int outside = 200) {
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(outside));
  for (int row = 0; row < frame.rows; ++row)
    for (int col = 0; col < frame.cols; ++col)
      if (std::hypot(col - 640.0, row - 480.0) <= radius) frame.at<uchar>(row, col) = 0;
  return frame;
}

TEST(RaySamples, PositionsRestOnSinglePrecisionPiAndTruncate) {
  EXPECT_EQ(TruncatedSample(480, 640, 30, 0, 0), cv::Point(622, 490));
  // 489.9999972: with the exact pi this would be row 490.
  EXPECT_EQ(TruncatedSample(480, 640, 30, 19, 0), cv::Point(657, 489));
  EXPECT_EQ(TruncatedSample(480, 640, 30, 9, 20), cv::Point(637, 519));
  EXPECT_EQ(TruncatedSample(480, 640, 30, 10, 20), cv::Point(642, 519));

  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(0));
  frame.at<uchar>(489, 657) = 77;
  EXPECT_EQ(Samples(frame, 480, 640, 30).at<uchar>(19, 0), 77);
}

TEST(RaySamples, SmallRadiusStartsAboveTheCentre) {
  for (int ray = 0; ray < kRayCount; ++ray) {
    for (int sample = 0; sample < 6; ++sample)
      EXPECT_LT(RaySamplePosition(480, 640, 4, ray, sample).y, 480.0) << ray << "/" << sample;
    EXPECT_EQ(TruncatedSample(480, 640, 4, ray, 6), cv::Point(640, 480));
    for (int sample = 7; sample < kSamplesPerRay; ++sample)
      EXPECT_GE(RaySamplePosition(480, 640, 4, ray, sample).y, 480.0) << ray << "/" << sample;
  }
}

TEST(EdgeSharpness, OneStepPerRayGivesTheLargestKurtosis) {
  const cv::Mat frame = DiscFrame();
  for (int r : {25, 30, 35}) {
    EXPECT_NEAR(MeasureEdgeSharpness(frame, 480, 640, r), 343.0 / 19.0, 1e-9) << r;
  }
}

TEST(RayKurtosis, ReferenceProfiles) {
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1, cv::Scalar(0));
  // Ray 0: one step. Ray 1: two equal steps. Ray 2: steps 1, 2, ..., 20.
  samples.row(0).colRange(10, 21).setTo(100);
  samples.row(1).colRange(5, 21).setTo(50);
  samples.row(1).colRange(15, 21).setTo(100);
  for (int j = 1; j < kSamplesPerRay; ++j) samples.at<uchar>(2, j) = samples.at<uchar>(2, j - 1) + j;
  for (int i = 3; i < kRayCount; ++i) samples.at<uchar>(i, 12) = 30;

  const cv::Mat k = Kurtosis(samples);
  EXPECT_NEAR(k.at<double>(0), 343.0 / 19.0, 1e-9);
  EXPECT_NEAR(k.at<double>(1), 73.0 / 9.0, 1e-9);
  EXPECT_NEAR(k.at<double>(2), 1.794, 5e-4);
  // A spike is two equal steps.
  EXPECT_NEAR(k.at<double>(3), 73.0 / 9.0, 1e-9);
}

TEST(EdgeSharpness, FlatRaysMakeItNotANumber) {
  EXPECT_TRUE(std::isnan(MeasureEdgeSharpness(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(90)), 480, 640, 30)));

  cv::Mat frame = DiscFrame();
  for (int sample = 0; sample < kSamplesPerRay; ++sample)
    frame.at<uchar>(TruncatedSample(480, 640, 30, 7, sample)) = 200;
  const cv::Mat k = Kurtosis(Samples(frame, 480, 640, 30));
  EXPECT_TRUE(std::isnan(k.at<double>(7)));
  EXPECT_NEAR(k.at<double>(6), 343.0 / 19.0, 1e-9);
  EXPECT_TRUE(std::isnan(MeasureEdgeSharpness(frame, 480, 640, 30)));
}

TEST(EdgeSharpness, DoesNotDependOnTheScaleOfTheSteps) {
  cv::Mat frame(960, 1280, CV_8UC1);
  cv::randu(frame, 0, 128);
  const cv::Mat doubled = frame * 2;
  const double once = MeasureEdgeSharpness(frame, 480, 640, 30);
  EXPECT_NEAR(MeasureEdgeSharpness(doubled, 480, 640, 30), once, 1e-12 * once);
}

TEST(EdgeSharpness, SamplesOutsideTheFrameRaise) {
  const cv::Mat frame = DiscFrame();
  struct Circle { int x, y, r; };
  for (Circle c : {Circle{30, 480, 30}, Circle{1250, 480, 30}, Circle{640, 930, 30}, Circle{640, 2, 4},
                   Circle{640, 480, 2000}, Circle{INT_MAX, 480, 30}, Circle{INT_MIN, 480, 30},
                   Circle{640, INT_MAX, 30}, Circle{640, INT_MIN, 30}, Circle{640, 480, INT_MAX},
                   Circle{640, 480, INT_MIN}, Circle{INT_MIN, INT_MIN, INT_MIN}}) {
    EXPECT_THROW(MeasureEdgeSharpness(frame, c.y, c.x, c.r), cv::Exception) << c.x << "," << c.y << "," << c.r;
  }
  // The farthest sample inside: x = r + 10 reaches column 0 only through truncation.
  EXPECT_NO_THROW(MeasureEdgeSharpness(frame, 480, 40, 30));
  EXPECT_NO_THROW(MeasureEdgeSharpness(frame, 919, 1239, 30));
}

// The kurtosis is computed in cv::meanStdDev's own steps when the probes
// find them equal: it must then give the bytes of the formulation through
// cv::minMaxLoc and cv::meanStdDev on rays of every kind.
TEST(RayKurtosis, EqualsItsFormulationThroughOpenCV) {
  cv::RNG rng(31);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1);
    const int kind = iteration % 5;
    if (kind == 0) rng.fill(samples, cv::RNG::UNIFORM, 0, 256);
    if (kind == 1) rng.fill(samples, cv::RNG::UNIFORM, 0, 3);
    if (kind == 2) {  // a step a ray, somewhere, of some height
      for (int i = 0; i < kRayCount; ++i) {
        samples.row(i).setTo(rng.uniform(0, 40));
        samples.row(i).colRange(rng.uniform(1, kSamplesPerRay), kSamplesPerRay).setTo(rng.uniform(40, 256));
      }
    }
    if (kind == 3) {  // ramps and two-level alternations
      for (int i = 0; i < kRayCount; ++i)
        for (int j = 0; j < kSamplesPerRay; ++j)
          samples.at<uchar>(i, j) = static_cast<uchar>(i % 2 ? j * (1 + i % 12) : (j % 2) * (10 + 11 * i));
    }
    if (kind == 4) samples.setTo(rng.uniform(0, 256));
    const cv::Mat fast = Kurtosis(samples);
    const cv::Mat direct = RayKurtosisDirectly(samples);
    ASSERT_EQ(std::memcmp(fast.data, direct.data, kRayCount * sizeof(double)), 0) << iteration;
  }
}

TEST(RayKurtosis, TheProbesTellTheWaysOfSummingSquaresApart) {
  EXPECT_FALSE(AgreesWithMeanStdDev(SquareSums::kSeparate) && AgreesWithMeanStdDev(SquareSums::kFused))
      << "probes that accept both ways cannot tell which one the linked OpenCV takes";
}

}  // namespace
}  // namespace dravelon

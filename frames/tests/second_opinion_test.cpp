// The second opinion: the plain formula it computes, and the two properties
// it is shown for: it falls as focus worsens and hardly moves with the gain.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "frames/judgement.h"
#include "frames/second_opinion.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"

namespace dravelon::frames {
namespace {

// Mean of the squared 3 x 3 Sobel gradients over the inner pixels, over the
// population variance of all levels, in doubles through OpenCV.
double PlainFormula(const cv::Mat& region) {
  cv::Mat gx, gy;
  cv::Sobel(region, gx, CV_64F, 1, 0, 3);
  cv::Sobel(region, gy, CV_64F, 0, 1, 3);
  const cv::Rect inner(1, 1, region.cols - 2, region.rows - 2);
  const cv::Mat energy = gx(inner).mul(gx(inner)) + gy(inner).mul(gy(inner));
  cv::Scalar mean, deviation;
  cv::meanStdDev(region, mean, deviation);
  return cv::mean(energy)[0] / (deviation[0] * deviation[0]);
}

TEST(GradientEnergyOverVariance, IsThePlainFormulaOnRegionsOfAFrame) {
  cv::RNG rng(41);
  cv::Mat frame(960, 1280, CV_8UC1);
  for (int round = 0; round < 20; ++round) {
    rng.fill(frame, cv::RNG::UNIFORM, 0, round % 2 ? 256 : 12);
    const int width = rng.uniform(3, 321);
    const int height = rng.uniform(3, 241);
    const int left = rng.uniform(0, 1280 - width);
    const int top = rng.uniform(0, 960 - height);
    const cv::Mat region = frame(cv::Rect(left, top, width, height));
    EXPECT_NEAR(GradientEnergyOverVariance(region), PlainFormula(region), 1e-9 * PlainFormula(region)) << region.size();
  }
}

TEST(SecondOpinion, OnAPaddedFrameReadsTheImageAlone) {
  // An eye by the left edge of a 640 x 480 image: its window region
  // reaches into the padding, its other regions do not.
  SyntheticFrameOptions options;
  options.eyes = {{420, 480, 20}};
  const cv::Mat image = MakeEyeFrame(options)(cv::Rect(320, 240, 640, 480)).clone();
  const Judgement judged = JudgeImage(image, "small.png", FitMode::kPad, GivenPupilCircles({{100, 240, 20}}));
  ASSERT_EQ(judged.report.secondOpinions.size(), 1u);
  const cv::Mat frame = FitFrame(image, FitMode::kPad, "small.png").frame;
  const cv::Rect window = WindowRegion(frame, judged.report.record.eyes[0].circle);
  const cv::Rect inImage = window & judged.ImageArea();
  ASSERT_NE(inImage, window);
  EXPECT_NEAR(judged.report.secondOpinions[0], PlainFormula(frame(inImage)), 1e-9 * PlainFormula(frame(inImage)));
}

TEST(GradientEnergyOverVariance, IsNotANumberWithoutSpreadOrInnerPixels) {
  EXPECT_TRUE(std::isnan(GradientEnergyOverVariance(cv::Mat(240, 320, CV_8UC1, cv::Scalar(90)))));
  EXPECT_TRUE(std::isnan(GradientEnergyOverVariance(cv::Mat(2, 320, CV_8UC1, cv::Scalar(90)))));
  EXPECT_TRUE(std::isnan(GradientEnergyOverVariance(cv::Mat())));
}

// Realistic eyes of several kinds, the window region of each.
struct Eye {
  cv::Mat frame;
  cv::Rect region;
};

std::vector<Eye> RealisticEyes() {
  std::vector<Eye> eyes;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    FrameScene scene;
    scene.eyes = {RealisticEye(VariedEyeOptions({640, 480}, 24.0 + 6.0 * seed, seed))};
    scene.seed = seed;
    const DrawnFrame drawn = DrawFrame(scene);
    eyes.push_back({drawn.image, WindowRegion(drawn.image, drawn.truth.eyes[0].pupilCircle)});
  }
  return eyes;
}

TEST(GradientEnergyOverVariance, FallsStrictlyAsDefocusGrows) {
  for (const Eye& eye : RealisticEyes()) {
    double previous = INFINITY;
    for (const double sigma : {0.0, 0.7, 1.0, 1.5, 2.0, 3.0, 4.0}) {
      cv::Mat blurred = eye.frame;
      if (sigma > 0) cv::GaussianBlur(eye.frame, blurred, cv::Size(), sigma);
      const double opinion = GradientEnergyOverVariance(blurred(eye.region));
      EXPECT_LT(opinion, previous) << "sigma " << sigma;
      previous = opinion;
    }
  }
}

TEST(GradientEnergyOverVariance, HardlyMovesWhenTheGainIsHalved) {
  for (const Eye& eye : RealisticEyes()) {
    cv::Mat half;
    eye.frame.convertTo(half, CV_8U, 0.5);
    const double full = GradientEnergyOverVariance(eye.frame(eye.region));
    EXPECT_NEAR(GradientEnergyOverVariance(half(eye.region)) / full, 1.0, 0.05);
  }
}

}  // namespace
}  // namespace dravelon::frames

/*
 * Checks the focus verdict on two levels: DecideFocus on bare pairs of measures, and
 * AssessEyeFocus on whole frames. The latter reads and alters a WorkingFrame, usually a
 * contrast-stretched copy, while the dark level, where it is searched for, comes from the
 * unstretched frame. The record may be null; when given, it holds the regions, samples and
 * measures behind the verdict, and it stays readable after a call that throws.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "conditioning/conditioning.h"
#include "support/conditioning_reference.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

struct VerdictCase {
  double edge;
  double texture;
  FocusRule rule;
};

// gtest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// VerdictCase.
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.edge << " / " << c.texture; }

class FocusVerdictTest : public testing::TestWithParam<VerdictCase> {};

// An edge of 4 or more decides alone, and one from 2.5 up to 4 needs a texture of at least 20.
// Below 2.5 even a texture of 1e6 does not help.
TEST_P(FocusVerdictTest, ThresholdsAreInclusive) {
  const VerdictCase c = GetParam();
  const FocusRule rule = DecideFocus(EyeMeasures{c.edge, c.texture});
  EXPECT_EQ(rule, c.rule) << c.edge << " / " << c.texture;
  EXPECT_EQ(IsInFocus(rule), c.rule == FocusRule::kStrongEdge || c.rule == FocusRule::kWeakEdgeWithTexture);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The NaN texture beside a strong edge shows that texture has no say there. NaN compares false
// with every threshold, so a NaN edge has a rule of its own, while minus infinity is simply too
// weak.
INSTANTIATE_TEST_SUITE_P(
    Table, FocusVerdictTest,
    testing::Values(VerdictCase{4.0, 0.0, FocusRule::kStrongEdge},
                    VerdictCase{18.05, kNaN, FocusRule::kStrongEdge},
                    VerdictCase{2.5, 20.0, FocusRule::kWeakEdgeWithTexture},
                    VerdictCase{3.999, 1e6, FocusRule::kWeakEdgeWithTexture},
                    VerdictCase{2.5, 19.99, FocusRule::kWeakEdgeTooLittleTexture},
                    VerdictCase{2.49, 1e6, FocusRule::kEdgeTooWeak},
                    VerdictCase{-std::numeric_limits<double>::infinity(), 1e6, FocusRule::kEdgeTooWeak},
                    VerdictCase{kNaN, 1e6, FocusRule::kEdgeNotANumber}));

cv::Mat EyeFrame(const EyeCircle& eye, double blurSigma) {
  SyntheticFrameOptions options;
  options.eyes = {eye};
  options.blurSigma = blurSigma;
  return MakeEyeFrame(options);
}

TEST(AssessEyeFocus, FillsThePupilInTheWorkingFrameAndDecides) {
  const EyeCircle eye{400, 480, 40};
  const cv::Mat sharp = EyeFrame(eye, 0.0);
  WorkingFrame working(StretchContrast(sharp, 0));
  EXPECT_TRUE(IsInFocus(AssessEyeFocus(eye, working, FindDarkLevel(sharp), nullptr)));
  // Row comes before column here, so (480, 400) is the centre of the eye at x 400, y 480.
  EXPECT_EQ(working.at(480, 400), 0) << "the fill must stay in the working frame";
  EXPECT_GT(sharp.at<uchar>(480, 400), 0);
  const cv::Mat blurred = EyeFrame(eye, 4.0);
  WorkingFrame blurredWorking(StretchContrast(blurred, 0));
  EXPECT_FALSE(IsInFocus(AssessEyeFocus(eye, blurredWorking, FindDarkLevel(blurred), nullptr)));
  // A uniform frame has flat rays: not a number, not in focus.
  WorkingFrame uniform(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(100)));
  EXPECT_EQ(AssessEyeFocus(eye, uniform, 20, nullptr), FocusRule::kEdgeNotANumber);
}

TEST(AssessEyeFocus, RecordsWhatItReadAndWhatDecided) {
  const EyeCircle eye{640, 480, 30};
  const cv::Mat frame = EyeFrame(eye, 0.0);
  WorkingFrame working(StretchContrast(frame, 0));
  EyeRecord record;
  const FocusRule rule = AssessEyeFocus(eye, working, FindDarkLevel(frame), &record);
  EXPECT_EQ(record.rule, rule);
  // The recorded measures alone must reproduce the verdict.
  EXPECT_EQ(DecideFocus(record.measures), rule);
  EXPECT_EQ(record.inFocus, IsInFocus(rule));
  // For radius 30 the box reaches 32 left of and above the centre (640 - 32 = 608), and the iris
  // patch starts 35 below it (480 + 35 = 515).
  EXPECT_EQ(record.pupilBox, cv::Rect(608, 448, 64, 64));
  EXPECT_EQ(record.irisPatch, cv::Rect(620, 515, 40, 20));
  // Rays are rows and samples are columns: at(19, 0) below is the first sample of ray 19, and
  // at(10, 20) is sample 20 of ray 10. Samples run outward across the circle's edge, from about 20
  // pixels off the centre to 39 at that last point.
  ASSERT_EQ(record.samplePixels.size(), cv::Size(kSamplesPerRay, kRayCount));
  // Where the samples lie, and that each recorded level is the working frame's there.
  EXPECT_EQ(record.samplePixels.at<cv::Point>(0, 0), cv::Point(622, 490));
  EXPECT_EQ(record.samplePixels.at<cv::Point>(19, 0), cv::Point(657, 489));
  EXPECT_EQ(record.samplePixels.at<cv::Point>(10, 20), cv::Point(642, 519));
  for (int ray = 0; ray < kRayCount; ++ray)
    for (int sample = 0; sample < kSamplesPerRay; ++sample)
      ASSERT_EQ(record.raySamples.at<uchar>(ray, sample),
                working.at(record.samplePixels.at<cv::Point>(ray, sample).y,
                           record.samplePixels.at<cv::Point>(ray, sample).x));
  double sum = 0.0;
  for (int ray = 0; ray < kRayCount; ++ray) sum += record.rayKurtosis.at<double>(ray);
  // The edge measure is the plain mean over the rays, so a single NaN kurtosis makes it NaN.
  EXPECT_DOUBLE_EQ(sum / kRayCount, record.measures.edgeSharpness);
  EXPECT_TRUE(record.flatRays.empty());
  EXPECT_FALSE(record.regionLeavingFrame);
}

TEST(AssessEyeFocus, RecordsFlatRaysAndRaysWithoutAKurtosisApart) {
  // A disc of 100 on 200 and a dark level that fills nothing: one step a
  // ray, but ray 3 flat at 50 and ray 10 alternating 0 and 100: every step
  // the largest one, so no spread.
  const EyeCircle eye{640, 480, 30};
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(200));
  cv::circle(frame, cv::Point(640, 480), 30, cv::Scalar(100), cv::FILLED);
  EyeRecord probe;
  // Copies of a cv::Mat share pixels, so the clone keeps this first run away from the frame edited
  // below. The run serves only to learn where the samples of rays 3 and 10 lie.
  WorkingFrame probed(frame.clone());
  AssessEyeFocus(eye, probed, -1, &probe);
  ASSERT_TRUE(probe.flatRays.empty() && probe.raysWithoutKurtosis.empty());
  for (int sample = 0; sample < kSamplesPerRay; ++sample) {
    frame.at<uchar>(probe.samplePixels.at<cv::Point>(3, sample)) = 50;
    frame.at<uchar>(probe.samplePixels.at<cv::Point>(10, sample)) = sample % 2 ? 100 : 0;
  }
  EyeRecord record;
  WorkingFrame working(frame);
  EXPECT_EQ(AssessEyeFocus(eye, working, -1, &record), FocusRule::kEdgeNotANumber);
  // Ray 10 must not be listed here: its steps are equal but not zero.
  EXPECT_EQ(record.flatRays, std::vector<int>{3});
  // Steps all of one size leave a deviation of 0 where the linked OpenCV's
  // cv::meanStdDev rounds its last step on its own (x86-64, armhf), or of
  // rounding noise where it fuses it (arm64): no kurtosis, or one near 0.
  const double alternating = record.rayKurtosis.at<double>(10);
  EXPECT_TRUE(std::isnan(alternating) || std::abs(alternating) < 1e-6) << alternating;
  EXPECT_EQ(record.raysWithoutKurtosis, std::isnan(alternating) ? std::vector<int>{10} : std::vector<int>{});
}

struct LeavingCase {
  EyeCircle eye;
  EyeRegion region;
};

void PrintTo(const LeavingCase& c, std::ostream* out) {
  *out << "(" << c.eye.x << ", " << c.eye.y << ", " << c.eye.r << ")";
}

class RegionLeavingTest : public testing::TestWithParam<LeavingCase> {};

// The region has to be recorded before the exception leaves the call.
TEST_P(RegionLeavingTest, TheRecordNamesTheFirstRegionThatLeavesTheFrame) {
  const LeavingCase c = GetParam();
  WorkingFrame working(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(100)));
  EyeRecord record;
  EXPECT_THROW(AssessEyeFocus(c.eye, working, 20, &record), cv::Exception);
  EXPECT_EQ(record.regionLeavingFrame, c.region);
}

// A pupil box partly outside is not reported: at x 30 it would start at 30 - 32 = -2, yet the rays
// are named. At y 930 a sample 39 below the centre falls on row 969, past the last row, 959. At y
// 906 that sample fits, but the patch would end at 906 + 35 + 20 = 961, one row too far.
INSTANTIATE_TEST_SUITE_P(
    Limits, RegionLeavingTest,
    testing::Values(LeavingCase{{-40, 480, 30}, EyeRegion::kPupilBox},
                    LeavingCase{{640, 480, -5}, EyeRegion::kPupilBox},
                    LeavingCase{{30, 480, 30}, EyeRegion::kRays},
                    LeavingCase{{640, 930, 30}, EyeRegion::kRays},
                    LeavingCase{{640, 906, 30}, EyeRegion::kIrisPatch},
                    LeavingCase{{15, 480, 4}, EyeRegion::kIrisPatch}));

}  // namespace
}  // namespace dravelon

/*
 * Checks the focus decision for one eye, first alone and then inside the full evaluation. A table
 * of edge and texture values pins the limits in DecideFocus; the later tests run EvaluateEye on
 * generated frames and check what it returns, which frame it changes and when it sets the flag.
 * EvaluateEye takes the row before the column while EyeCircle takes x before y, so the eye {400,
 * 480, 40} is passed as 480, 400, 40.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "conditioning/conditioning.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

struct VerdictCase {
  double edge;
  double texture;
  FocusRule rule;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.edge << " / " << c.texture; }

class FocusVerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(FocusVerdictTest, ThresholdsAreInclusive) {
  const VerdictCase c = GetParam();
  const FocusRule rule = DecideFocus(EyeMeasures{c.edge, c.texture});
  EXPECT_EQ(rule, c.rule) << c.edge << " / " << c.texture;
  EXPECT_EQ(IsInFocus(rule), c.rule == FocusRule::kStrongEdge || c.rule == FocusRule::kWeakEdgeWithTexture);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The values sit on both sides of each limit: edge 4.0 passes with no texture at all, 3.999 still
// needs a texture of 20, and 2.49 fails even with 1e6. A NaN edge has a rule of its own, apart
// from the edge that is merely too weak.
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

cv::Mat WorkingFrameOf(const cv::Mat& frame) { return StretchContrast(frame, 0); }

TEST(EvaluateEye, InFocusSetsTheFlagAndCutsTheWindowFromTheUntouchedFrame) {
  SyntheticFrameOptions options;
  options.eyes = {{400, 480, 40}};
  const cv::Mat frame = MakeEyeFrame(options);
  cv::Mat working = WorkingFrameOf(frame);
  int flag = 0;
  const cv::Mat window = EvaluateEye(480, 400, 40, working, frame, FindDarkLevel(frame), &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(cv::norm(window, CutEyeWindow(frame, EyeCircle{400, 480, 40}), cv::NORM_INF), 0.0);
  // The fill landed in the working frame, not in the untouched one.
  EXPECT_EQ(working.at<uchar>(480, 400), 0);
  EXPECT_GT(frame.at<uchar>(480, 400), 0);
}

TEST(EvaluateEye, NotInFocusReturnsNothingAndLeavesTheFlag) {
  SyntheticFrameOptions options;
  options.eyes = {{400, 480, 40}};
  options.blurSigma = 4.0;
  const cv::Mat frame = MakeEyeFrame(options);
  int flag = 0;
  const cv::Mat window =
      EvaluateEye(480, 400, 40, WorkingFrameOf(frame), frame, FindDarkLevel(frame), &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(window.empty());

  // A uniform frame has flat rays: not a number, not in focus.
  const cv::Mat uniform(960, 1280, CV_8UC1, cv::Scalar(100));
  EXPECT_TRUE(EvaluateEye(480, 400, 40, WorkingFrameOf(uniform), uniform, 20, &flag).empty());
  EXPECT_EQ(flag, 0);
}

TEST(EvaluateEye, InFocusEyeNearTheBorderRaisesAfterSettingTheFlag) {
  SyntheticFrameOptions options;
  options.eyes = {{60, 480, 30}};
  const cv::Mat frame = MakeEyeFrame(options);
  const cv::Mat working = WorkingFrameOf(frame);
  // The clone keeps anything MeasureEye writes out of the working frame that EvaluateEye gets
  // next.
  EXPECT_TRUE(IsInFocus(DecideFocus(MeasureEye(480, 60, 30, working.clone(), FindDarkLevel(frame)))));
  int flag = 0;
  // The window would start at column 60 - 100 = -40, so cutting it raises although the eye is in
  // focus; the flag must be 1 by then.
  EXPECT_THROW(EvaluateEye(480, 60, 30, working, frame, FindDarkLevel(frame), &flag), cv::Exception);
  EXPECT_EQ(flag, 1);
}

}  // namespace
}  // namespace dravelon

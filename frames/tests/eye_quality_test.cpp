// The quality of a judged eye is given in the file's pixels however the
// file was placed on the library's frame, and is left out when not asked for.
#include <gtest/gtest.h>

#include <cmath>

#include "frames/judgement.h"
#include "synthetic/eye_frame.h"

namespace dravelon::frames {
namespace {

TEST(EyeQuality, SizesAndMarginsAreInTheFilesPixelsPaddedOrScaled) {
  // A 640 x 480 file whose eye (pupil 40, the drawer's iris 2.5 r + 20 =
  // 120) lies 150 px from its left edge: the margin there, 30 px over
  // 0.6 x 120, is the least, about 42.
  SyntheticFrameOptions options;
  options.eyes = {{470, 480, 40}};
  const cv::Mat file = MakeEyeFrame(options)(cv::Rect(320, 240, 640, 480)).clone();
  const EyeCircle pupil{150, 240, 40};
  for (const FitMode fit : {FitMode::kPad, FitMode::kScale}) {
    SCOPED_TRACE(fit == FitMode::kPad ? "pad" : "scale");
    const Judgement judgement = JudgeImage(file, "f.png", fit, GivenPupilCircles({pupil}));
    EXPECT_EQ(judgement.placement.scale, fit == FitMode::kPad ? 1 : 2);
    ASSERT_EQ(judgement.quality.size(), 1u);
    const EyeQuality& quality = judgement.quality[0];
    ASSERT_TRUE(quality.boundary);
    const Circle iris = judgement.ToFile(quality.boundary->circle);
    EXPECT_NEAR(iris.centre.x, 150, 1.5);
    EXPECT_NEAR(iris.centre.y, 240, 1.5);
    EXPECT_NEAR(iris.radius, 120, 1.5);
    EXPECT_NEAR(*quality.components.irisRadius.value, iris.radius, 1e-9);
    EXPECT_NEAR(*quality.components.pupilDilation.value, 100.0 * 40 / 120, 1.5);
    EXPECT_NEAR(*quality.components.marginAdequacy.value, 100.0 * 30 / 72, 3.0);
  }
  ReportParts parts;
  parts.quality = false;
  EXPECT_TRUE(JudgeImage(file, "f.png", FitMode::kPad, GivenPupilCircles({pupil}), parts).quality.empty());
}

}  // namespace
}  // namespace dravelon::frames

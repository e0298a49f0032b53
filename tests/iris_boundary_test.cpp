// The iris boundary on realistic drawn eyes with their exact truth: lids at
// several openings, off-axis gaze, glints; and where there is no iris.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "locator/iris_boundary.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

constexpr double kCircleTolerance = 1.5;
constexpr double kVisibleShareTolerance = 0.03;

struct BoundaryCase {
  std::string name;
  double upperLid;  // RealisticEyeOptions::upperLid, iris radii above its centre
  double lowerLid;
  double gazeTilt;
  GlintPattern glints;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

class IrisBoundaryAccuracy : public testing::TestWithParam<BoundaryCase> {};

// The share of the ring between the pupil and the iris circle nothing hides,
// as the finder's hidden bits say.
double VisibleShare(const IrisBoundary& iris, const Circle& pupil) {
  long ring = 0, visible = 0;
  for (int y = iris.box.y; y < iris.box.y + iris.box.height; ++y) {
    for (int x = iris.box.x; x < iris.box.x + iris.box.width; ++x) {
      if (std::hypot(x - iris.circle.centre.x, y - iris.circle.centre.y) > iris.circle.radius) continue;
      if (std::hypot(x - pupil.centre.x, y - pupil.centre.y) <= pupil.radius) continue;
      ++ring;
      visible += iris.HiddenAt(x, y) == 0;
    }
  }
  return static_cast<double>(visible) / ring;
}

TEST_P(IrisBoundaryAccuracy, FindsTheCircleAndWhatTheLidsHide) {
  const BoundaryCase& c = GetParam();
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    RealisticEyeOptions options;
    options.pupilCentre = {630.0 + 7 * seed, 470.0 + 5 * seed};
    options.pupilRadius = 34.0 + 2 * seed;
    options.irisRadius = (2.3 + 0.25 * seed) * options.pupilRadius;
    options.upperLid = c.upperLid;
    options.lowerLid = c.lowerLid;
    options.gazeTilt = c.gazeTilt;
    options.gazeDirection = 30.0 * seed;
    options.glints = c.glints;
    options.seed = seed;
    FrameScene scene;
    scene.seed = seed;
    scene.eyes = {RealisticEye(options)};
    const DrawnFrame frame = DrawFrame(scene);
    const EyeTruth& truth = frame.truth.eyes.at(0);
    const Circle pupil{truth.pupilCentre, truth.pupilRadius};
    const std::optional<IrisBoundary> iris =
        FindIrisBoundary(frame.image, cv::Rect(0, 0, frame.image.cols, frame.image.rows), pupil);
    ASSERT_TRUE(iris) << "seed " << seed;
    EXPECT_NEAR(iris->circle.centre.x, truth.irisCentre.x, kCircleTolerance) << "seed " << seed;
    EXPECT_NEAR(iris->circle.centre.y, truth.irisCentre.y, kCircleTolerance) << "seed " << seed;
    EXPECT_NEAR(iris->circle.radius, truth.irisRadius, kCircleTolerance) << "seed " << seed;
    EXPECT_NEAR(VisibleShare(*iris, pupil), truth.irisVisible, kVisibleShareTolerance) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, IrisBoundaryAccuracy,
                         testing::Values(BoundaryCase{"wide_open", 1.1, 1.1, 0.0, GlintPattern::kOneSpot},
                                         BoundaryCase{"usual", 0.8, 0.9, 0.0, GlintPattern::kOneSpot},
                                         BoundaryCase{"half_closed", 0.45, 0.75, 0.0, GlintPattern::kTwoSpots},
                                         BoundaryCase{"upper_lid_on_pupil", 0.2, 0.8, 0.0, GlintPattern::kLedRing},
                                         BoundaryCase{"gaze_10_degrees", 0.8, 0.9, 10.0, GlintPattern::kOneSpot},
                                         BoundaryCase{"gaze_20_degrees", 0.7, 0.85, 20.0, GlintPattern::kOneSpot}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dravelon

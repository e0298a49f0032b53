// The iris boundary on realistic drawn eyes with their exact truth: lids at
// several openings, off-axis gaze, glints; and where there is no iris.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "locator/iris_boundary.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

constexpr double kCircleTolerance = 1.5;
// An upper lid over the pupil leaves under 15 degrees of the upper lateral
// arcs, and the vertical centre rests on the lower ones: within 2.5 pixels
// over these seeds.
constexpr double kLidOnPupilTolerance = 2.5;
// A gaze 20 degrees off axis foreshortens the iris to an ellipse of axis
// ratio 0.94; the circle through its lateral arcs is not its equal-area
// circle, and the pupil sits 0.085 iris radii off its centre: within 5.5
// pixels over these seeds, and the visible share, read over that circle,
// within 5 points. Not yet within kCircleTolerance.
constexpr double kOffAxisTolerance = 5.5;
constexpr double kOffAxisVisibleShareTolerance = 0.05;
constexpr double kVisibleShareTolerance = 0.03;

struct BoundaryCase {
  std::string name;
  double upperLid;  // RealisticEyeOptions::upperLid, iris radii above its centre
  double lowerLid;
  double gazeTilt;
  GlintPattern glints;
  double tolerance = kCircleTolerance;
  double visibleShareTolerance = kVisibleShareTolerance;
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
    EXPECT_NEAR(iris->circle.centre.x, truth.irisCentre.x, c.tolerance) << "seed " << seed;
    EXPECT_NEAR(iris->circle.centre.y, truth.irisCentre.y, c.tolerance) << "seed " << seed;
    EXPECT_NEAR(iris->circle.radius, truth.irisRadius, c.tolerance) << "seed " << seed;
    EXPECT_NEAR(VisibleShare(*iris, pupil), truth.irisVisible, c.visibleShareTolerance) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, IrisBoundaryAccuracy,
                         testing::Values(BoundaryCase{"wide_open", 1.1, 1.1, 0.0, GlintPattern::kOneSpot},
                                         BoundaryCase{"usual", 0.8, 0.9, 0.0, GlintPattern::kOneSpot},
                                         BoundaryCase{"half_closed", 0.45, 0.75, 0.0, GlintPattern::kTwoSpots},
                                         BoundaryCase{"upper_lid_on_pupil", 0.2, 0.8, 0.0, GlintPattern::kLedRing,
                                                      kLidOnPupilTolerance},
                                         BoundaryCase{"gaze_10_degrees", 0.8, 0.9, 10.0, GlintPattern::kOneSpot},
                                         BoundaryCase{"gaze_20_degrees", 0.7, 0.85, 20.0, GlintPattern::kOneSpot,
                                                      kOffAxisTolerance, kOffAxisVisibleShareTolerance}),
                         [](const auto& info) { return info.param.name; });

// A flat iris whose lateral limbus rises in two steps: most at the edge of a
// circle `lateralShift` pixels below its own (above where negative), as a
// soft limbus can show, the rest at its own edge; its lower limbus in view.
cv::Mat IrisWithLateralLimbusShifted(const Circle& iris, double pupilRadius, double lateralShift) {
  cv::Mat image(960, 1280, CV_8UC1);
  cv::RNG noise(7);
  const Circle shifted{iris.centre + cv::Point2d(0.0, lateralShift), iris.radius};
  const auto inside = [](const Circle& c, const cv::Point2d& p) { return cv::norm(p - c.centre) < c.radius; };
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const cv::Point2d p(x, y);
      const cv::Point2d d = p - iris.centre;
      const bool lateral = std::abs(d.y) < std::abs(d.x);  // within 45 degrees of the horizontal
      const int level = cv::norm(d) < pupilRadius                     ? 15
                        : lateral && inside(shifted, p)                ? 90
                        : inside(iris, p)                              ? (lateral ? 150 : 90)
                                                                       : 190;
      image.at<uchar>(y, x) = cv::saturate_cast<uchar>(level + (level == 90 ? noise.uniform(-8, 9) : 0));
    }
  }
  cv::GaussianBlur(image, image, {0, 0}, 1.5);
  return image;
}

// Iris showing below the circle says it sits too high, and lowers it onto
// the lower limbus; a lower limbus inside the circle may be a lid's margin
// the lid search missed, and leaves it where the lateral arcs put it.
TEST(IrisBoundaryHeight, IrisShowingBelowTheCircleLowersItAndNothingRaisesIt) {
  const Circle truth{{640.0, 480.0}, 120.0};
  // Where the circle stays low, the sclera inside its bottom is hidden as a
  // lid's; the soft limbus a lowered circle takes in is no lid.
  const struct {
    double lateralShift;
    double expectedY;
    bool lowerLid;
  } cases[] = {{-12.0, truth.centre.y, false}, {12.0, truth.centre.y + 12.0, true}, {0.0, truth.centre.y, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lateralShift);
    const cv::Mat image = IrisWithLateralLimbusShifted(truth, 45.0, c.lateralShift);
    const std::optional<IrisBoundary> iris =
        FindIrisBoundary(image, cv::Rect(0, 0, image.cols, image.rows), {truth.centre, 45.0});
    ASSERT_TRUE(iris);
    EXPECT_NEAR(iris->circle.centre.x, truth.centre.x, kCircleTolerance);
    EXPECT_NEAR(iris->circle.centre.y, c.expectedY, kCircleTolerance);
    EXPECT_NEAR(iris->circle.radius, truth.radius, kCircleTolerance);
    EXPECT_EQ(iris->lowerLid.has_value(), c.lowerLid);
  }
}

TEST(IrisBoundaryInput, PupilsAtTheEdgesAndDegenerateInputsGiveNoneOrACircleInside) {
  FrameScene scene;
  scene.size = {320, 240};
  RealisticEyeOptions options;
  options.pupilCentre = {30.0, 40.0};  // the iris leaves the frame at its corner
  options.pupilRadius = 20.0;
  scene.eyes = {RealisticEye(options)};
  const cv::Mat image = DrawFrame(scene).image;
  const cv::Rect whole(0, 0, image.cols, image.rows);
  for (const Circle& pupil : {Circle{{30.0, 40.0}, 20.0}, Circle{{0.0, 0.0}, 20.0}, Circle{{319.0, 239.0}, 5.0},
                              Circle{{-50.0, 500.0}, 10.0}, Circle{{160.0, 120.0}, 400.0}, Circle{{160.0, 120.0}, 0.0},
                              Circle{{160.0, 120.0}, std::nan("")}}) {
    const std::optional<IrisBoundary> iris = FindIrisBoundary(image, whole, pupil);
    if (!iris) continue;
    EXPECT_GT(iris->circle.radius, pupil.radius);
    EXPECT_EQ(iris->hidden.size(), iris->box.size());
    EXPECT_EQ(iris->box & whole, iris->box);
  }
  EXPECT_FALSE(FindIrisBoundary(image, cv::Rect(), {{30.0, 40.0}, 20.0}));
  EXPECT_FALSE(FindIrisBoundary(cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)), {0, 0, 1, 1}, {{0.0, 0.0}, 3.0}));
  EXPECT_THROW(FindIrisBoundary(cv::Mat(10, 10, CV_16UC1), {0, 0, 10, 10}, {{5.0, 5.0}, 3.0}), cv::Exception);
}

}  // namespace
}  // namespace dravelon

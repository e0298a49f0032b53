// The iris quality components: known values on drawn frames, their
// behaviour under blur and a halved gain on realistic eyes, and what is
// reported where no iris boundary is found.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "locator/iris_boundary.h"
#include "quality/iris_quality.h"
#include "synthetic/blur.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

const cv::Point kCentre(320, 240);
constexpr int kPupilRadius = 40;
constexpr int kIrisRadius = 100;

struct Levels {
  int pupil, iris, sclera;
};

// A flat pupil inside a flat iris on flat sclera, hard-edged.
cv::Mat FlatEye(const Levels& levels, cv::Size size = {640, 480}) {
  cv::Mat image(size, CV_8UC1, cv::Scalar(levels.sclera));
  cv::circle(image, kCentre, kIrisRadius, cv::Scalar(levels.iris), cv::FILLED, cv::LINE_8);
  cv::circle(image, kCentre, kPupilRadius, cv::Scalar(levels.pupil), cv::FILLED, cv::LINE_8);
  return image;
}

cv::Rect Whole(const cv::Mat& image) { return {0, 0, image.cols, image.rows}; }

const Circle kPupil{{320.0, 240.0}, kPupilRadius};

IrisQuality Measure(const cv::Mat& image, const Circle& pupil = kPupil) {
  const std::optional<IrisBoundary> iris = FindIrisBoundary(image, Whole(image), pupil);
  return MeasureIrisQuality(image, Whole(image), 1.0, pupil, iris, std::nullopt);
}

TEST(IrisQualityKnownValues, FlatLevelsGiveTheContrastsExactly) {
  for (const Levels& levels : {Levels{30, 90, 220}, Levels{10, 60, 250}, Levels{45, 130, 160}}) {
    const IrisQuality q = Measure(FlatEye(levels));
    ASSERT_TRUE(q.irisBoundaryFound) << levels.iris;
    EXPECT_EQ(*q.pupilLevel, levels.pupil);
    EXPECT_EQ(*q.irisLevel, levels.iris);
    EXPECT_EQ(*q.scleraLevel, levels.sclera);
    const double P = levels.pupil, I = levels.iris, S = levels.sclera;
    EXPECT_DOUBLE_EQ(*q.irisScleraContrast.value, 100.0 * (S - I) / (S + I - 2 * P));
    const double w = (I - P) / (20 + P);
    EXPECT_DOUBLE_EQ(*q.irisPupilContrast.value, 100.0 * w / (0.75 + w));
    EXPECT_NEAR(*q.usableIrisArea.value, 100.0, 1e-9);
  }
  // 100 (220 - 90) / (220 + 90 - 60) = 52 and W = 1.2, 100 * 1.2 / 1.95.
  const IrisQuality q = Measure(FlatEye({30, 90, 220}));
  EXPECT_DOUBLE_EQ(*q.irisScleraContrast.value, 52.0);
  EXPECT_NEAR(*q.irisPupilContrast.value, 61.538461538, 1e-8);
  EXPECT_TRUE(*q.irisScleraContrast.met);
  EXPECT_TRUE(*q.irisPupilContrast.met);
}

TEST(IrisQualityKnownValues, TheContrastFormulasAtTheirEdges) {
  EXPECT_FALSE(IrisScleraContrast(50, 50, 50));  // no step at all
  EXPECT_FALSE(IrisPupilContrast(90, 90));
  EXPECT_DOUBLE_EQ(*IrisScleraContrast(0, 100, 100), 0.0);
  // W = 0.75 is the half-way point.
  EXPECT_DOUBLE_EQ(*IrisPupilContrast(20, 50), 50.0);
}

TEST(IrisQualityKnownValues, AnIrisOfEquallyUsedLevelsGivesTheirBits) {
  cv::Mat image(64, 64, CV_8UC1), mask(64, 64, CV_8UC1, cv::Scalar(1));
  for (int k = 0; k <= 8; ++k) {
    for (int i = 0; i < 64 * 64; ++i) image.data[i] = static_cast<uchar>((i * 37) % (1 << k) + (k < 8 ? 40 : 0));
    EXPECT_NEAR(*GreyScaleEntropy(image, mask), k, 1e-12) << k;
  }
  EXPECT_FALSE(GreyScaleEntropy(image, cv::Mat::zeros(64, 64, CV_8UC1)));

  // Over the whole measure: an iris of 8 levels in equal stripes.
  cv::Mat eye = FlatEye({30, 90, 220});
  for (int y = 0; y < eye.rows; ++y) {
    for (int x = 0; x < eye.cols; ++x) {
      if (eye.at<uchar>(y, x) == 90) eye.at<uchar>(y, x) = static_cast<uchar>(86 + (x + y) % 8);
    }
  }
  const QualityComponent striped = Measure(eye).greyScaleUtilisation;
  EXPECT_NEAR(*striped.value, 3.0, 0.01);
  EXPECT_FALSE(*striped.met);
}

// r(theta) of an ellipse of semi-axes a and b about its centre.
double EllipseRadius(double a, double b, double theta) {
  return a * b / std::hypot(b * std::cos(theta), a * std::sin(theta));
}

TEST(IrisQualityKnownValues, CircularityFollowsTheHarmonicsItCounts) {
  std::vector<double> radii(64);
  const auto fill = [&](double mean, double amplitude, int harmonic) {
    for (int k = 0; k < 64; ++k) radii[k] = mean + amplitude * std::cos(2 * M_PI * harmonic * k / 64);
  };
  fill(40, 0, 0);
  EXPECT_NEAR(*CircularityOfRadii(radii), 100.0, 1e-9);
  // A harmonic of amplitude A has energy A^2 / 2.
  for (int harmonic : {1, 2, 5, 16}) {
    fill(40, 2, harmonic);
    EXPECT_NEAR(*CircularityOfRadii(radii), 100.0 * (1 - std::sqrt(2.0) / 40), 1e-9) << harmonic;
  }
  fill(40, 2, 17);  // beyond the 16th
  EXPECT_NEAR(*CircularityOfRadii(radii), 100.0, 1e-9);
  EXPECT_FALSE(CircularityOfRadii(std::vector<double>(20, 40.0)));
}

TEST(IrisQualityKnownValues, AnEllipticPupilGivesTheCircularityItsRadiiPredict) {
  for (const double ratio : {1.0, 0.9, 0.8, 0.7}) {
    const double r = 40.0, a = r / std::sqrt(ratio), b = r * std::sqrt(ratio);
    cv::Mat image = FlatEye({30, 90, 220});
    cv::circle(image, kCentre, kPupilRadius + 12, cv::Scalar(90), cv::FILLED);
    cv::ellipse(image, cv::RotatedRect(cv::Point2f(320, 240), cv::Size2f(2 * a, 2 * b), 0), cv::Scalar(30), cv::FILLED,
                cv::LINE_AA);
    std::vector<double> radii(64);
    for (int k = 0; k < 64; ++k) radii[k] = EllipseRadius(a, b, 2 * M_PI * k / 64);
    const double predicted = *CircularityOfRadii(radii);
    EXPECT_NEAR(*Measure(image).pupilCircularity.value, predicted, 0.3) << ratio;
    // To first order in the flattening: 100 (1 - (a - b) / (sqrt 2 (a + b))).
    EXPECT_NEAR(predicted, 100.0 * (1 - (a - b) / (std::sqrt(2.0) * (a + b))), 0.3) << ratio;
  }
}

TEST(IrisQualityKnownValues, DilationConcentricityAndMarginsOfPlacedCircles) {
  const Circle iris{{320.0, 240.0}, 100.0};
  EXPECT_DOUBLE_EQ(PupilDilation({{320, 240}, 40}, iris), 40.0);
  EXPECT_DOUBLE_EQ(Concentricity({{326, 248}, 40}, iris), 90.0);  // 10 px off
  EXPECT_DOUBLE_EQ(Concentricity({{520, 240}, 40}, iris), 0.0);   // farther off than ri
  const cv::Rect area(0, 0, 640, 480);
  struct Margin {
    Circle circle;
    double expected;
  };
  // Left edge of the area at -0.5; margins 60 (0.6 ri) and 20 (0.2 ri) are enough.
  for (const Margin& m : {Margin{{{320, 240}, 100}, 100.0}, Margin{{{159.5, 240}, 100}, 100.0},
                          Margin{{{129.5, 240}, 100}, 50.0}, Margin{{{320, 109.5}, 100}, 50.0},
                          Margin{{{320, 89.5}, 100}, 0.0}, Margin{{{610, 240}, 100}, 0.0}}) {
    EXPECT_NEAR(MarginAdequacy(m.circle, area, 1.0), m.expected, 1e-9) << m.circle.centre;
  }
  // In a padded frame only the file's pixels count, and file pixels are the unit.
  EXPECT_NEAR(MarginAdequacy({{229.5, 240}, 100}, {100, 0, 540, 480}, 1.0), 50.0, 1e-9);
  EXPECT_NEAR(MarginAdequacy({{129.5, 240}, 100}, area, 2.0), 50.0, 1e-9);
}

TEST(IrisQualityKnownValues, ALidOfKnownHeightGivesTheUsableArea) {
  for (const int lidRow : {180, 200, 230}) {
    cv::Mat image = FlatEye({30, 90, 220});
    image(cv::Rect(0, 0, 640, lidRow)) = 240;  // the lid, straight across
    long ring = 0, below = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const double d = std::hypot(x - 320, y - 240);
        if (d > kIrisRadius || d <= kPupilRadius) continue;
        ++ring;
        below += y >= lidRow;
      }
    }
    const IrisQuality q = Measure(image);
    ASSERT_TRUE(q.irisBoundaryFound) << lidRow;
    EXPECT_NEAR(*q.usableIrisArea.value, 100.0 * below / ring, 1.0) << lidRow;
  }
}

// The filter's response at every 4th pixel from (4, 4), evaluated apart.
double DirectPower(const cv::Mat& image) {
  cv::Mat kernel(9, 9, CV_64F), response;
  for (int j = 0; j < 9; ++j) {
    for (int i = 0; i < 9; ++i) kernel.at<double>(j, i) = kSharpnessKernel[j][i];
  }
  cv::filter2D(image, response, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  double sum = 0;
  int n = 0;
  for (int y = 4; y + 4 < image.rows; y += 4) {
    for (int x = 4; x + 4 < image.cols; x += 4) sum += response.at<double>(y, x) * response.at<double>(y, x), ++n;
  }
  return sum / n;
}

TEST(IrisQualityKnownValues, SharpnessOfAKnownPatternMatchesTheFormula) {
  int sum = 0;
  for (const auto& row : kSharpnessKernel) {
    for (int v : row) sum += v;
  }
  EXPECT_EQ(sum, 0);
  cv::Mat checks(97, 131, CV_8UC1);
  for (int y = 0; y < checks.rows; ++y) {
    for (int x = 0; x < checks.cols; ++x) checks.at<uchar>(y, x) = ((x / 3 + y / 3) % 2) ? 200 : 40;
  }
  const double power = *SharpnessPower(checks, Whole(checks));
  EXPECT_NEAR(power, DirectPower(checks), 1e-9 * power);
  EXPECT_DOUBLE_EQ(SharpnessScore(power), 100.0 * power * power / (power * power + 1.8e6 * 1.8e6));
  EXPECT_DOUBLE_EQ(SharpnessScore(1.8e6), 50.0);
  EXPECT_DOUBLE_EQ(*SharpnessPower(cv::Mat(20, 20, CV_8UC1, cv::Scalar(77)), {0, 0, 20, 20}), 0.0);
  EXPECT_FALSE(SharpnessPower(checks, {0, 0, 8, 40}));
  // The region's own pixels only: padding beside it is never read.
  cv::Mat padded(97, 200, CV_8UC1, cv::Scalar(128));
  checks.copyTo(padded(cv::Rect(40, 0, 131, 97)));
  EXPECT_DOUBLE_EQ(*SharpnessPower(padded, {40, 0, 131, 97}), power);
  // Every remainder of the width and height by the step of 4, at an odd
  // place: the last kept row and column are those of the formula.
  for (int width = 9; width <= 17; ++width) {
    for (int height : {9, 12, 14}) {
      const cv::Rect region(5, 3, width, height);
      EXPECT_NEAR(*SharpnessPower(checks, region), DirectPower(checks(region).clone()), 1e-9 * power)
          << width << " x " << height;
    }
  }
}

DrawnFrame RealisticFrame(uint64_t seed, double blur = 0.0) {
  RealisticEyeOptions options = VariedEyeOptions({640.0, 480.0}, 40.0, seed);
  options.gazeTilt = 0.0;
  FrameScene scene;
  scene.seed = seed;
  scene.eyes = {RealisticEye(options)};
  scene.blur = {blur > 0.0 ? BlurKind::kGaussian : BlurKind::kNone, blur};
  return DrawFrame(scene);
}

Circle TruthPupil(const DrawnFrame& frame) {
  return {frame.truth.eyes[0].pupilCentre, frame.truth.eyes[0].pupilRadius};
}

TEST(IrisQualityBehaviour, SharpnessFallsStrictlyWithBlur) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    double last = 101.0, lastWindow = 101.0;
    for (const double sigma : {0.0, 0.7, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0}) {
      const DrawnFrame frame = RealisticFrame(seed, sigma);
      const Circle pupil = TruthPupil(frame);
      const cv::Rect window(480, 360, 320, 240);
      const IrisQuality q = MeasureIrisQuality(frame.image, Whole(frame.image), 1.0, pupil, std::nullopt, window);
      EXPECT_LT(*q.sharpness.value, last) << seed << " " << sigma;
      EXPECT_LT(*q.windowSharpness.value, lastWindow) << seed << " " << sigma;
      last = *q.sharpness.value, lastWindow = *q.windowSharpness.value;
    }
  }
}

TEST(IrisQualityBehaviour, HalvingTheGainKeepsTheContrastsTheFormulasPredict) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const DrawnFrame frame = RealisticFrame(seed);
    cv::Mat halved;
    frame.image.convertTo(halved, CV_8U, 0.5);
    const Circle pupil = TruthPupil(frame);
    const IrisQuality full = Measure(frame.image, pupil);
    const IrisQuality half = Measure(halved, pupil);
    ASSERT_TRUE(full.irisBoundaryFound && half.irisBoundaryFound) << seed;
    // Iris-sclera contrast is a ratio of level differences: only rounding moves it.
    EXPECT_NEAR(*half.irisScleraContrast.value / *full.irisScleraContrast.value, 1.0, 0.02) << seed;
    // Iris-pupil contrast is not: its 20 is a fixed level. Halved levels
    // put into the formula predict the halved frame's value.
    const double predicted = *IrisPupilContrast(*full.pupilLevel / 2, *full.irisLevel / 2);
    EXPECT_NEAR(*half.irisPupilContrast.value / predicted, 1.0, 0.02) << seed;
    EXPECT_LT(*half.irisPupilContrast.value, *full.irisPupilContrast.value) << seed;
  }
}

TEST(IrisQualityBadInput, WithoutAnIrisBoundaryItsComponentsAreNotMeasured) {
  // A dark disc on flat skin: a pupil-like spot with no iris around it.
  cv::Mat image(480, 640, CV_8UC1, cv::Scalar(200));
  cv::circle(image, kCentre, kPupilRadius, cv::Scalar(30), cv::FILLED);
  const std::optional<IrisBoundary> iris = FindIrisBoundary(image, Whole(image), kPupil);
  EXPECT_FALSE(iris);
  const IrisQuality q = MeasureIrisQuality(image, Whole(image), 1.0, kPupil, iris, cv::Rect(160, 120, 320, 240));
  EXPECT_FALSE(q.irisBoundaryFound);
  for (const auto& [name, component] : Components(q)) {
    const std::string n = name;
    const bool needsIris = n != "pupil_circularity" && n != "sharpness" && n != "window_sharpness";
    EXPECT_EQ(component->value.has_value(), !needsIris) << n;
    if (needsIris) {
      EXPECT_FALSE(component->met) << n;
    }
  }
  EXPECT_NEAR(*q.pupilCircularity.value, 100.0, 1.0);
  EXPECT_FALSE(q.irisLevel);
}

TEST(IrisQualityKnownValues, APaddedFrameGivesTheFilesOwnValues) {
  // The file's pixels inside a frame padded with flat grey: no region reads
  // the padding and the margins end at the file's edges.
  const DrawnFrame drawn = RealisticFrame(2);
  const cv::Point fileCorner(470, 240);  // the pupil 170 px from the file's left edge
  const cv::Mat file = drawn.image(cv::Rect(fileCorner, cv::Size(640, 480))).clone();
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(128));
  const cv::Rect area(200, 100, 640, 480);
  file.copyTo(frame(area));
  const Circle pupil = TruthPupil(drawn);
  const Circle inFile{pupil.centre - cv::Point2d(fileCorner), pupil.radius};
  const Circle inFrame{inFile.centre + cv::Point2d(area.tl()), pupil.radius};
  const std::optional<IrisBoundary> fileIris = FindIrisBoundary(file, Whole(file), inFile);
  const std::optional<IrisBoundary> frameIris = FindIrisBoundary(frame, area, inFrame);
  ASSERT_TRUE(fileIris && frameIris);
  const IrisQuality alone = MeasureIrisQuality(file, Whole(file), 1.0, inFile, fileIris, std::nullopt);
  const IrisQuality padded = MeasureIrisQuality(frame, area, 1.0, inFrame, frameIris, std::nullopt);
  const std::vector<NamedComponent> a = Components(alone), b = Components(padded);
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].component->value.has_value(), b[k].component->value.has_value()) << a[k].name;
    if (a[k].component->value) {
      EXPECT_NEAR(*a[k].component->value, *b[k].component->value, 1e-9) << a[k].name;
    }
  }
  // The iris reaches within 0.6 of its radius of the file's left edge, with
  // 200 px of padding beyond it.
  EXPECT_LT(*padded.marginAdequacy.value, 80.0);
}

TEST(IrisQualityLimits, EachKindDecidesAsItsSignSays) {
  EXPECT_EQ(Limit{}.MetBy(3.0), std::nullopt);
  EXPECT_EQ((Limit{LimitKind::kAbove, 80}).MetBy(80.0), false);
  EXPECT_EQ((Limit{LimitKind::kAtLeast, 30}).MetBy(30.0), true);
  EXPECT_EQ((Limit{LimitKind::kWithin, 20, 70}).MetBy(70.0), true);
  EXPECT_EQ((Limit{LimitKind::kWithin, 20, 70}).MetBy(19.9), false);
  const IrisQuality q = Measure(FlatEye({30, 90, 220}));
  EXPECT_DOUBLE_EQ(*q.irisDiameter.value, *q.irisDiameterForEnrolment.value);
  EXPECT_TRUE(*q.irisDiameter.met);  // about 200 px: enough for verification
  EXPECT_FALSE(*q.irisDiameterForEnrolment.met);  // not for enrolment
  EXPECT_DOUBLE_EQ(q.sharpnessConstant, 1.8e6);
}

}  // namespace
}  // namespace dravelon

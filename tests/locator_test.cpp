// The pupil locator on drawn eyes with known circles, under what real frames
// show (glints, lids, lashes, combing, captions, padding, borders, blur, off-
// round and off-centre pupils), and on frames that hold no eye.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "locator/locator_steps.h"
#include "locator/pupil_locator.h"

namespace dravelon {
namespace {

constexpr double kTolerance = 1.5;

// One eye of a drawn frame. The pupil is an ellipse of semi-axes
// radius * (1 +- offRound) tilted by 30 degrees; its truth is the circle of
// the mean radius.
struct DrawnEye {
  cv::Point2d centre;
  double radius;
  double offRound = 0.0;
  bool glintRing = false;   // 8 LED reflections inside the pupil
  bool edgeGlints = false;  // two bright spots on the pupil edge
  double lid = 0.0;         // share of the pupil's height the upper lid hides
  bool lashes = false;      // dark strands across the top of the pupil
};

enum class Blur { kNone, kDefocus, kStrongDefocus, kMotion };

struct Scene {
  cv::Size size{1280, 960};
  std::vector<DrawnEye> eyes;
  Blur blur = Blur::kNone;
  bool combing = false;  // odd rows shifted: interlaced fields of a moving eye
  bool caption = false;  // burned-in text
  bool padding = false;  // a flat 128 strip at the right edge
  bool border = false;   // a light-gray frame around the picture
  uint64_t seed = 7;
};

// Paints `level(x, y)` over the pixels of a region, each weighted by the
// share of its 4 x 4 subsamples that `inside` takes in: edges without
// staircase, so that drawn circles have exact centres and radii.
void Paint(cv::Mat& frame, const cv::Rect& box, const std::function<bool(double, double)>& inside,
           const std::function<double(double, double)>& level) {
  const cv::Rect clipped = box & cv::Rect(0, 0, frame.cols, frame.rows);
  for (int row = clipped.y; row < clipped.br().y; ++row) {
    for (int col = clipped.x; col < clipped.br().x; ++col) {
      int covered = 0;
      for (int k = 0; k < 16; ++k) covered += inside(col - 0.375 + 0.25 * (k % 4), row - 0.375 + 0.25 * (k / 4));
      if (covered == 0) continue;
      uchar& pixel = frame.at<uchar>(row, col);
      pixel = cv::saturate_cast<uchar>(pixel + (level(col, row) - pixel) * covered / 16.0);
    }
  }
}

cv::Rect Around(const cv::Point2d& centre, double radius) {
  const int r = static_cast<int>(std::ceil(radius)) + 2;
  return {static_cast<int>(centre.x) - r, static_cast<int>(centre.y) - r, 2 * r + 1, 2 * r + 1};
}

void PaintDisc(cv::Mat& frame, const cv::Point2d& centre, double radius, double level) {
  Paint(frame, Around(centre, radius),
        [&](double x, double y) { return std::hypot(x - centre.x, y - centre.y) <= radius; },
        [&](double, double) { return level; });
}

void DrawEye(cv::Mat& frame, const DrawnEye& eye, std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const cv::Point2d c = eye.centre;
  const double irisRadius = 2.4 * eye.radius;
  // Sclera clipped at 255 either side, then the iris with radial streaks.
  Paint(frame, Around(c, 2.2 * irisRadius),
        [&](double x, double y) {
          const double dx = (x - c.x) / (2.2 * irisRadius), dy = (y - c.y) / (1.1 * irisRadius);
          return dx * dx + dy * dy <= 1.0;
        },
        [](double, double) { return 255.0; });
  const double phase = 6.0 * unit(random);
  Paint(frame, Around(c, irisRadius),
        [&](double x, double y) { return std::hypot(x - c.x, y - c.y) <= irisRadius; },
        [&](double x, double y) {
          const double angle = std::atan2(y - c.y, x - c.x);
          return 115.0 + 18.0 * std::sin(23.0 * angle + phase) + 8.0 * std::sin(57.0 * angle);
        });
  const double tilt = CV_PI / 6.0, cosTilt = std::cos(tilt), sinTilt = std::sin(tilt);
  const double major = eye.radius * (1.0 + eye.offRound), minor = eye.radius * (1.0 - eye.offRound);
  Paint(frame, Around(c, major),
        [&](double x, double y) {
          const double u = ((x - c.x) * cosTilt + (y - c.y) * sinTilt) / major;
          const double v = (-(x - c.x) * sinTilt + (y - c.y) * cosTilt) / minor;
          return u * u + v * v <= 1.0;
        },
        [](double, double) { return 22.0; });
  if (eye.glintRing) {
    for (int led = 0; led < 8; ++led) {
      const double angle = CV_PI * led / 4.0;
      PaintDisc(frame, c + 0.45 * eye.radius * cv::Point2d(std::cos(angle), std::sin(angle)),
                0.07 * eye.radius, 250.0);
    }
  }
  if (eye.edgeGlints) {
    PaintDisc(frame, c + eye.radius * cv::Point2d(std::cos(-0.6), std::sin(-0.6)),
              0.15 * eye.radius, 255.0);
    PaintDisc(frame, c + eye.radius * cv::Point2d(std::cos(2.5), std::sin(2.5)),
              0.1 * eye.radius, 240.0);
  }
  if (eye.lid > 0.0) {
    // Skin above a gentle arc whose lowest point hides that share of the pupil.
    const double lowest = c.y - eye.radius + 2.0 * eye.radius * eye.lid;
    Paint(frame, Around(c, 2.0 * irisRadius),
          [&](double x, double y) {
            const double dx = (x - c.x) / (2.0 * irisRadius);
            return y <= lowest - 1.5 * irisRadius * dx * dx;
          },
          [](double, double) { return 175.0; });
  }
  if (eye.lashes) {
    for (int lash = 0; lash < 9; ++lash) {
      const double root = c.x + eye.radius * (-1.2 + 0.3 * lash);
      const cv::Point from(cvRound(root), cvRound(c.y - 1.6 * eye.radius));
      const cv::Point to(cvRound(root + 0.3 * eye.radius), cvRound(c.y - 0.65 * eye.radius));
      cv::line(frame, from, to, cv::Scalar(30), std::max(1, cvRound(eye.radius / 25.0)), cv::LINE_AA);
    }
  }
}

cv::Mat DrawScene(const Scene& scene) {
  std::mt19937_64 random(scene.seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  cv::Mat frame(scene.size, CV_8UC1);
  for (int row = 0; row < frame.rows; ++row) {
    for (int col = 0; col < frame.cols; ++col) {
      frame.at<uchar>(row, col) =
          cv::saturate_cast<uchar>(185.0 - 30.0 * row / frame.rows + 10.0 * std::sin(col / 70.0));
    }
  }
  for (const DrawnEye& eye : scene.eyes) DrawEye(frame, eye, random);
  for (int row = 0; row < frame.rows; ++row) {
    for (int col = 0; col < frame.cols; ++col) {
      uchar& pixel = frame.at<uchar>(row, col);
      if (pixel < 255) pixel = cv::saturate_cast<uchar>(pixel + noise(random));
    }
  }
  if (scene.blur == Blur::kDefocus) cv::GaussianBlur(frame, frame, {0, 0}, 2.5);
  if (scene.blur == Blur::kStrongDefocus) cv::GaussianBlur(frame, frame, {0, 0}, 3.5);
  if (scene.blur == Blur::kMotion) {
    // A diagonal smear 7 pixels long, centred.
    const cv::Mat kernel = cv::Mat::eye(7, 7, CV_32F) / 7.0;
    cv::filter2D(frame, frame, -1, kernel);
  }
  if (scene.combing) {
    for (int row = 1; row < frame.rows; row += 2) {
      const cv::Mat line = frame.row(row).clone();
      line.colRange(0, frame.cols - 2).copyTo(frame.row(row).colRange(2, frame.cols));
    }
  }
  const int scale = std::max(1, frame.cols / 320);
  if (scene.caption) {
    const cv::Point at(10 * scale, frame.rows - 12 * scale);
    cv::rectangle(frame, at + cv::Point(-4, 4), at + cv::Point(150 * scale, -14 * scale), cv::Scalar(0),
                  cv::FILLED);
    cv::putText(frame, "CAM 2 0:04.18 OD", at, cv::FONT_HERSHEY_SIMPLEX, 0.4 * scale, cv::Scalar(255),
                scale);
    cv::putText(frame, "ID 0042", {10 * scale, 20 * scale}, cv::FONT_HERSHEY_SIMPLEX, 0.5 * scale,
                cv::Scalar(10), 2 * scale);
  }
  if (scene.padding) frame.colRange(frame.cols - frame.cols / 16, frame.cols).setTo(128);
  if (scene.border) {
    cv::rectangle(frame, {0, 0}, {frame.cols - 1, frame.rows - 1}, cv::Scalar(200), 3 * scale);
  }
  return frame;
}

DrawnEye Eye(double x, double y, double radius) { return DrawnEye{{x, y}, radius}; }

struct EyeCase {
  std::string name;
  Scene scene;
};

void PrintTo(const EyeCase& c, std::ostream* out) { *out << c.name; }

// A scene of one eye, changed by `change`.
template <typename Change>
Scene OneEye(cv::Size size, DrawnEye eye, Change&& change) {
  Scene scene;
  scene.size = size;
  scene.eyes = {eye};
  change(scene, scene.eyes[0]);
  return scene;
}

Scene OneEye(cv::Size size, DrawnEye eye) {
  return OneEye(size, eye, [](Scene&, DrawnEye&) {});
}

Scene TwoEyes(Blur blur) {
  Scene scene;
  scene.eyes = {Eye(880.6, 470.2, 33.0), Eye(402.3, 481.7, 36.5)};
  scene.blur = blur;
  return scene;
}

std::vector<EyeCase> EyeCases() {
  const cv::Size vga(640, 480), small(320, 280), large(1280, 960);
  Scene smallPupils;
  smallPupils.eyes = {Eye(300.0, 400.0, 22.0), Eye(950.0, 420.0, 24.0)};
  return {
      {"clear_640x480", OneEye(vga, Eye(321.3, 238.6, 48.0))},
      {"clear_320x280", OneEye(small, Eye(158.4, 131.2, 52.5))},
      {"one_eye_1280x960", OneEye(large, Eye(655.5, 500.2, 60.0))},
      {"two_eyes_1280x960", TwoEyes(Blur::kNone)},
      {"two_small_pupils_1280x960", smallPupils},
      {"glint_ring", OneEye(small, Eye(160.2, 135.7, 55.0),
                            [](Scene&, DrawnEye& e) { e.glintRing = true; })},
      {"glints_on_edge", OneEye(vga, Eye(322.0, 241.0, 40.0),
                                [](Scene&, DrawnEye& e) { e.edgeGlints = true; })},
      {"upper_lid", OneEye(vga, Eye(318.0, 250.0, 50.0), [](Scene&, DrawnEye& e) { e.lid = 0.25; })},
      {"lashes", OneEye(vga, Eye(318.0, 245.0, 55.0), [](Scene&, DrawnEye& e) { e.lashes = true; })},
      {"off_round", OneEye(vga, Eye(320.5, 240.5, 45.0),
                           [](Scene&, DrawnEye& e) { e.offRound = 0.04; })},
      {"off_centre", OneEye(vga, Eye(110.0, 95.0, 35.0))},
      {"combing", OneEye(small, Eye(150.0, 140.0, 50.0), [](Scene& s, DrawnEye&) { s.combing = true; })},
      {"caption_and_border", OneEye(vga, Eye(330.0, 230.0, 42.0),
                                    [](Scene& s, DrawnEye&) { s.caption = s.border = true; })},
      {"padding_strip", OneEye(vga, Eye(300.0, 240.0, 46.0),
                               [](Scene& s, DrawnEye&) { s.padding = true; })},
      {"defocus", OneEye(vga, Eye(320.0, 240.0, 44.0),
                         [](Scene& s, DrawnEye&) { s.blur = Blur::kDefocus; })},
      {"motion_blur_two_eyes", TwoEyes(Blur::kMotion)},
      {"strong_defocus_two_eyes", TwoEyes(Blur::kStrongDefocus)},
      {"ring_lashes_lid_combing_caption",
       OneEye(small, Eye(161.0, 128.0, 51.0), [](Scene& s, DrawnEye& e) {
         e.glintRing = e.lashes = true;
         e.lid = 0.15;
         s.combing = s.caption = true;
       })},
  };
}

class LocatorAccuracy : public testing::TestWithParam<EyeCase> {};

TEST_P(LocatorAccuracy, FindsEveryPupilLeftToRightWithinTolerance) {
  const Scene& scene = GetParam().scene;
  std::vector<DrawnEye> truth = scene.eyes;
  std::sort(truth.begin(), truth.end(),
            [](const DrawnEye& a, const DrawnEye& b) { return a.centre.x < b.centre.x; });
  const std::vector<LocatedPupil> pupils = LocatePupils(DrawScene(scene));
  ASSERT_EQ(pupils.size(), truth.size());
  for (size_t k = 0; k < truth.size(); ++k) {
    SCOPED_TRACE("eye " + std::to_string(k) + " found at " + std::to_string(pupils[k].circle.x) +
                 "," + std::to_string(pupils[k].circle.y) + " r " + std::to_string(pupils[k].circle.r));
    const EyeCircle& found = pupils[k].circle;
    EXPECT_LE(std::hypot(found.x - truth[k].centre.x, found.y - truth[k].centre.y), kTolerance);
    EXPECT_LE(std::abs(found.r - truth[k].radius), kTolerance);
    EXPECT_GE(pupils[k].confidence, kMinPupilConfidence);
    EXPECT_LE(pupils[k].confidence, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, LocatorAccuracy, testing::ValuesIn(EyeCases()),
                         [](const auto& info) { return info.param.name; });

struct NonEyeCase {
  std::string name;
  cv::Mat frame;
};

void PrintTo(const NonEyeCase& c, std::ostream* out) { *out << c.name; }

// A dark hole of the given outline inside an iris-like ring on skin: all of
// an eye but a round pupil.
cv::Mat HoleInIris(const std::vector<cv::Point>& outline) {
  Scene skin;
  skin.size = {640, 480};
  cv::Mat frame = DrawScene(skin);
  cv::circle(frame, {320, 240}, 110, cv::Scalar(115), cv::FILLED, cv::LINE_AA);
  cv::fillPoly(frame, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(22), cv::LINE_AA);
  return frame;
}

std::vector<cv::Point> Outline(int corners, double radius, double spikes, double stretch) {
  std::vector<cv::Point> outline;
  for (int k = 0; k < corners; ++k) {
    const double angle = 2.0 * CV_PI * k / corners;
    const double r = radius * (k % 2 == 0 ? 1.0 : 1.0 - spikes);
    outline.emplace_back(cvRound(320 + r * stretch * std::cos(angle)),
                         cvRound(240 + r * std::sin(angle)));
  }
  return outline;
}

std::vector<NonEyeCase> NonEyeCases() {
  std::mt19937_64 random(3);
  cv::Mat noise(480, 640, CV_8UC1);
  cv::randu(noise, 0, 256);
  cv::Mat clouds;
  cv::GaussianBlur(noise, clouds, {0, 0}, 5.0);
  cv::normalize(clouds, clouds, 0, 255, cv::NORM_MINMAX);
  Scene skin;
  skin.caption = skin.padding = skin.border = true;
  return {{"skin_with_caption_padding_border", DrawScene(skin)},
          {"skin_1280x960", DrawScene(Scene{})},
          {"flat", cv::Mat(480, 640, CV_8UC1, cv::Scalar(128))},
          {"black", cv::Mat(280, 320, CV_8UC1, cv::Scalar(0))},
          {"noise", noise},
          {"clouds", clouds},
          {"square_hole", HoleInIris(Outline(4, 60, 0.0, 1.0))},
          {"long_oval_hole", HoleInIris(Outline(64, 35, 0.0, 2.0))},
          {"star_hole", HoleInIris(Outline(16, 60, 0.45, 1.0))},
          {"hexagon_hole", HoleInIris(Outline(6, 55, 0.0, 1.0))}};
}

class LocatorNonEye : public testing::TestWithParam<NonEyeCase> {};

TEST_P(LocatorNonEye, FindsNoPupilAndNoCandidateReachesTheThreshold) {
  const cv::Mat& frame = GetParam().frame;
  EXPECT_TRUE(LocatePupils(frame).empty());
  const int factor = ShrinkFactor(frame.size());
  for (const PupilGuess& guess : FindDarkRoundRegions(ShrinkByAveraging(frame, factor), factor)) {
    const std::optional<LocatedPupil> candidate = RefinePupil(frame, guess);
    if (!candidate) continue;
    EXPECT_LT(candidate->confidence, kMinPupilConfidence)
        << candidate->circle.x << "," << candidate->circle.y << " r " << candidate->circle.r;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocatorNonEye, testing::ValuesIn(NonEyeCases()),
                         [](const auto& info) { return info.param.name; });

double ConfidenceOf(const Scene& scene) {
  const std::vector<LocatedPupil> pupils = LocatePupils(DrawScene(scene));
  return pupils.size() == 1 ? pupils[0].confidence : 0.0;
}

TEST(LocatorConfidence, IsHighestForAClearRoundPupilAndFallsAsItGetsDoubtful) {
  const cv::Size vga(640, 480);
  const DrawnEye eye = Eye(320.0, 240.0, 50.0);
  const double clear = ConfidenceOf(OneEye(vga, eye));
  EXPECT_GT(clear, 0.9);
  const double lid = ConfidenceOf(OneEye(vga, eye, [](Scene&, DrawnEye& e) { e.lid = 0.3; }));
  const double lidAndLashes = ConfidenceOf(OneEye(vga, eye, [](Scene&, DrawnEye& e) {
    e.lid = 0.3;
    e.lashes = e.edgeGlints = true;
  }));
  const double oval = ConfidenceOf(OneEye(vga, eye, [](Scene&, DrawnEye& e) { e.offRound = 0.08; }));
  EXPECT_LT(lid, clear - 0.1);
  EXPECT_LT(lidAndLashes, lid);
  EXPECT_LT(oval, clear);
  for (double doubtful : {lid, lidAndLashes, oval}) EXPECT_GE(doubtful, kMinPupilConfidence);
}

TEST(LocatorInput, EmptyAndTinyFramesHaveNoPupilAndOtherTypesRaise) {
  EXPECT_TRUE(LocatePupils(cv::Mat()).empty());
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 200), cv::Size(200, 3), cv::Size(9, 9)}) {
    EXPECT_TRUE(LocatePupils(cv::Mat(size, CV_8UC1, cv::Scalar(10))).empty()) << size;
  }
  EXPECT_THROW(LocatePupils(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(100))), cv::Exception);
  EXPECT_THROW(LocatePupils(cv::Mat(480, 640, CV_16UC1, cv::Scalar(100))), cv::Exception);
}

TEST(LocatorInput, AViewIntoALargerImageGivesItsOwnPixels) {
  const cv::Mat frame = DrawScene(TwoEyes(Blur::kNone));
  const cv::Rect left(150, 200, 640, 480);
  const std::vector<LocatedPupil> inView = LocatePupils(frame(left));
  const std::vector<LocatedPupil> inCopy = LocatePupils(frame(left).clone());
  ASSERT_EQ(inView.size(), 1u);
  ASSERT_EQ(inCopy.size(), 1u);
  EXPECT_EQ(inView[0].circle.x, inCopy[0].circle.x);
  EXPECT_EQ(inView[0].circle.y, inCopy[0].circle.y);
  EXPECT_EQ(inView[0].circle.r, inCopy[0].circle.r);
  EXPECT_NEAR(inView[0].circle.x + left.x, 402.3, kTolerance);
}

TEST(LocatorThreads, ConcurrentCallsGiveTheResultsOfOneThread) {
  std::vector<cv::Mat> frames;
  for (const EyeCase& c : EyeCases()) frames.push_back(DrawScene(c.scene));
  auto locateAll = [&]() {
    std::vector<std::vector<LocatedPupil>> all;
    for (const cv::Mat& frame : frames) all.push_back(LocatePupils(frame));
    return all;
  };
  const auto alone = locateAll();
  std::vector<std::vector<std::vector<LocatedPupil>>> together(6);
  std::vector<std::thread> threads;
  for (auto& result : together) threads.emplace_back([&]() { result = locateAll(); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : together) {
    ASSERT_EQ(result.size(), alone.size());
    for (size_t f = 0; f < alone.size(); ++f) {
      ASSERT_EQ(result[f].size(), alone[f].size());
      for (size_t k = 0; k < alone[f].size(); ++k) {
        EXPECT_EQ(result[f][k].circle.x, alone[f][k].circle.x);
        EXPECT_EQ(result[f][k].circle.y, alone[f][k].circle.y);
        EXPECT_EQ(result[f][k].circle.r, alone[f][k].circle.r);
        EXPECT_EQ(result[f][k].confidence, alone[f][k].confidence);
      }
    }
  }
}

std::vector<cv::Point2d> PointsOn(const cv::Point2d& centre, double a, double b, int count) {
  std::vector<cv::Point2d> points;
  for (int k = 0; k < count; ++k) {
    const double angle = 2.0 * CV_PI * k / count;
    points.push_back(centre + cv::Point2d(a * std::cos(angle), b * std::sin(angle)));
  }
  return points;
}

TEST(FitCircleRobustly, IgnoresOutliersAndNeedsFiveSpreadPoints) {
  std::vector<cv::Point2d> points = PointsOn({100.25, 80.5}, 30.0, 30.0, 40);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> anywhere(40.0, 140.0);
  for (int k = 0; k < 25; ++k) points.emplace_back(anywhere(random), anywhere(random));
  const std::optional<CircleFit> fit = FitCircleRobustly(points, 1.0);
  ASSERT_TRUE(fit);
  // Outliers that happen to fall within the tolerance pull a little.
  EXPECT_NEAR(fit->circle.centre.x, 100.25, 0.05);
  EXPECT_NEAR(fit->circle.centre.y, 80.5, 0.05);
  EXPECT_NEAR(fit->circle.radius, 30.0, 0.05);
  EXPECT_GE(fit->inliers, 40);
  EXPECT_NEAR(fit->rmsResidual, 0.0, 0.3);

  EXPECT_FALSE(FitCircleRobustly(PointsOn({0, 0}, 10, 10, 4), 1.0));
  std::vector<cv::Point2d> line;
  for (int k = 0; k < 20; ++k) line.emplace_back(k, 2.0 * k);
  EXPECT_FALSE(FitCircleRobustly(line, 1.0));
}

TEST(PointsOnEllipse, KeepsOffRoundOutlinesAndDropsCornersAndFlatOnes) {
  const Circle circle{{200.0, 150.0}, 50.0};
  EXPECT_EQ(PointsOnEllipse(PointsOn(circle.centre, 52.0, 48.0, 64), circle, 6.0, 1.25, 0.75), 64);
  std::vector<cv::Point2d> hexagon;
  for (int k = 0; k < 64; ++k) {
    // Distance from the centre to the side of a regular hexagon of circumradius 53.
    const double angle = 2.0 * CV_PI * k / 64;
    const double within = std::fmod(angle, CV_PI / 3.0) - CV_PI / 6.0;
    const double distance = 53.0 * std::cos(CV_PI / 6.0) / std::cos(within);
    hexagon.push_back(circle.centre + distance * cv::Point2d(std::cos(angle), std::sin(angle)));
  }
  EXPECT_LT(PointsOnEllipse(hexagon, circle, 6.0, 1.25, 0.75), 40);
  EXPECT_EQ(PointsOnEllipse(PointsOn(circle.centre, 60.0, 40.0, 64), {circle.centre, 50.0}, 12.0,
                            1.25, 0.75),
            0);
}

TEST(ShrinkByAveraging, RoundsBlockMeansAndDropsPartialBlocks) {
  const cv::Mat frame = (cv::Mat_<uchar>(3, 5) << 0, 1, 10, 20, 255,  //
                         1, 1, 30, 41, 255,                              //
                         7, 7, 7, 7, 7);
  const cv::Mat shrunk = ShrinkByAveraging(frame, 2);
  ASSERT_EQ(shrunk.size(), cv::Size(2, 1));
  EXPECT_EQ(shrunk.at<uchar>(0, 0), 1);   // 3 / 4 rounds up
  EXPECT_EQ(shrunk.at<uchar>(0, 1), 25);  // 101 / 4 rounds down
  EXPECT_EQ(cv::norm(ShrinkByAveraging(frame, 1), frame, cv::NORM_INF), 0.0);
}

TEST(ShrinkFactor, BringsTheLongerSideNear320) {
  EXPECT_EQ(ShrinkFactor({1280, 960}), 4);
  EXPECT_EQ(ShrinkFactor({640, 480}), 2);
  EXPECT_EQ(ShrinkFactor({320, 280}), 1);
  EXPECT_EQ(ShrinkFactor({280, 320}), 1);
  EXPECT_EQ(ShrinkFactor({40, 30}), 1);
  EXPECT_EQ(ShrinkFactor({1080, 1920}), 6);
}

}  // namespace
}  // namespace dravelon

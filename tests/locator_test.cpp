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

std::vector<EyeCase> EyeCases() {
  auto single = [](cv::Size size, DrawnEye eye) {
    Scene scene;
    scene.size = size;
    scene.eyes = {eye};
    return scene;
  };
  const cv::Size vga(640, 480), small(320, 280);
  std::vector<EyeCase> cases;
  auto add = [&](std::string name, Scene scene) { cases.push_back({std::move(name), scene}); };
  add("clear_640x480", single(vga, Eye(321.3, 238.6, 48.0)));
  add("clear_320x280", single(small, Eye(158.4, 131.2, 52.5)));
  Scene twoEyes;
  twoEyes.eyes = {Eye(880.6, 470.2, 33.0), Eye(402.3, 481.7, 36.5)};
  add("two_eyes_1280x960", twoEyes);
  Scene smallPupils;
  smallPupils.eyes = {Eye(300.0, 400.0, 22.0), Eye(950.0, 420.0, 24.0)};
  add("two_small_pupils_1280x960", smallPupils);
  add("one_eye_1280x960", single({1280, 960}, Eye(655.5, 500.2, 60.0)));
  DrawnEye ring = Eye(160.2, 135.7, 55.0);
  ring.glintRing = true;
  add("glint_ring", single(small, ring));
  DrawnEye spots = Eye(322.0, 241.0, 40.0);
  spots.edgeGlints = true;
  add("glints_on_edge", single(vga, spots));
  DrawnEye lid = Eye(318.0, 250.0, 50.0);
  lid.lid = 0.25;
  add("upper_lid", single(vga, lid));
  DrawnEye lashes = Eye(318.0, 245.0, 55.0);
  lashes.lashes = true;
  add("lashes", single(vga, lashes));
  DrawnEye oval = Eye(320.5, 240.5, 45.0);
  oval.offRound = 0.04;
  add("off_round", single(vga, oval));
  add("off_centre", single(vga, Eye(110.0, 95.0, 35.0)));
  Scene combed = single(small, Eye(150.0, 140.0, 50.0));
  combed.combing = true;
  add("combing", combed);
  Scene captioned = single(vga, Eye(330.0, 230.0, 42.0));
  captioned.caption = true;
  captioned.border = true;
  add("caption_and_border", captioned);
  Scene padded = single(vga, Eye(300.0, 240.0, 46.0));
  padded.padding = true;
  add("padding_strip", padded);
  Scene defocus = single(vga, Eye(320.0, 240.0, 44.0));
  defocus.blur = Blur::kDefocus;
  add("defocus", defocus);
  Scene motion = twoEyes;
  motion.blur = Blur::kMotion;
  add("motion_blur_two_eyes", motion);
  Scene strong = twoEyes;
  strong.blur = Blur::kStrongDefocus;
  add("strong_defocus_two_eyes", strong);
  DrawnEye everything = Eye(161.0, 128.0, 51.0);
  everything.glintRing = everything.lashes = true;
  everything.lid = 0.15;
  Scene hard = single(small, everything);
  hard.combing = hard.caption = true;
  add("ring_lashes_lid_combing_caption", hard);
  return cases;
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
  cv::Mat frame = DrawScene(Scene{{640, 480}});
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
    if (candidate) EXPECT_LT(candidate->confidence, kMinPupilConfidence) << candidate->circle.x << "," << candidate->circle.y << " r " << candidate->circle.r;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocatorNonEye, testing::ValuesIn(NonEyeCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dravelon

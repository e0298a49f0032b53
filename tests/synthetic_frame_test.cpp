/*
 * Checks drawn eye frames against the truth returned with them and against the library. The tests
 * build a scene, draw it with DrawFrame and recompute from the pixels what the truth or the
 * scene's settings claim: pupil shape, glints, hidden shares, blur widths, artefacts. Several draw
 * a scene twice with something changed and compare the images, which works only because equal
 * scenes give equal bytes, a property with its own test. The last group passes drawn frames to
 * Dravelon and compares its count of in-focus eyes with the blur applied.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dravelon.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A scene without noise, dead pixels or artefacts.
FrameScene QuietScene(cv::Size size = {1280, 960}) {
  FrameScene scene;
  scene.size = size;
  scene.noise = 0.0;
  scene.deadPixels = 0;
  return scene;
}

// The eye with nothing but a flat pupil of 30 in a flat iris of 150 on a
// backdrop of 150: every pixel near the pupil tells how much of it the pupil
// covers.
FrameScene FlatPupilScene(EyeScene eye) {
  // eye is a copy, so flattening it here leaves the caller's scene alone.
  eye.open = false;
  eye.irisRelief = 0.0;
  eye.irisGrain = eye.pupilGrain = 0.0;
  eye.irisInnerLevel = eye.irisOuterLevel = 150.0;
  eye.pupilLevel = 30.0;
  eye.glints.clear();
  FrameScene scene = QuietScene();
  scene.backdrop = Backdrop::kFlat;
  scene.backdropLevel = 150.0;
  scene.eyes = {eye};
  return scene;
}

// One pupil to draw and what must come out of it. The expected ratio is 1 - offRound for a
// squashed pupil (0.1 gives 0.9) and the cosine of gazeTilt for a tilted one (25 degrees gives
// about 0.906). The expected circle is the centre and radius rounded to whole pixels.
struct ShapeCase {
  const char* name;
  cv::Point2d centre;
  double radius;
  double offRound;
  double gazeTilt;
  double expectedRatio;  // minor / major of the drawn pupil
  EyeCircle expectedCircle;
};

// GoogleTest finds this overload by argument lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class PupilShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(PupilShapeTest, DrawnPupilHasTheAreaMomentsAndCircleOfTheTruth) {
  const ShapeCase c = GetParam();
  RealisticEyeOptions options;
  options.pupilCentre = c.centre;
  options.pupilRadius = c.radius;
  options.offRound = c.offRound;
  options.offRoundAngle = 30.0;
  options.gazeTilt = c.gazeTilt;
  options.gazeDirection = 110.0;
  const DrawnFrame drawn = DrawFrame(FlatPupilScene(RealisticEye(options)));
  const EyeTruth& truth = drawn.truth.eyes.at(0);

  // First the truth is held to the options that went in; the pixels are measured further down.
  EXPECT_NEAR(truth.pupilRadius, c.radius, 1e-9);
  EXPECT_EQ(truth.pupilCentre, c.centre);
  EXPECT_NEAR(truth.pupilEllipse.minor / truth.pupilEllipse.major, c.expectedRatio, 1e-9);
  EXPECT_EQ(truth.pupilCircle.x, c.expectedCircle.x);
  EXPECT_EQ(truth.pupilCircle.y, c.expectedCircle.y);
  EXPECT_EQ(truth.pupilCircle.r, c.expectedCircle.r);

  // Coverage from the levels: its sum is the area, its moments the ellipse.
  double area = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  int darkPixels = 0;
  // Three pixels beyond the longer half axis take in the partly covered pixels of the outline.
  const int reach = static_cast<int>(truth.pupilEllipse.major) + 3;
  for (int row = static_cast<int>(c.centre.y) - reach; row <= c.centre.y + reach; ++row) {
    for (int col = static_cast<int>(c.centre.x) - reach; col <= c.centre.x + reach; ++col) {
      const double level = drawn.image.at<uchar>(row, col);
      // Turns a level between iris 150 and pupil 30 into the covered share of the pixel: 90 gives
      // (150 - 90) / 120 = 0.5.
      const double cover = std::clamp((150.0 - level) / 120.0, 0.0, 1.0);
      area += cover;
      sx += cover * col;
      sy += cover * row;
      sxx += cover * col * col;
      syy += cover * row * row;
      sxy += cover * col * row;
      // A cruder area: pixels more than half covered count whole, the others not at all. Its
      // tolerance below is therefore 1% where the summed coverage gets 0.2%.
      darkPixels += level < 90.0;
    }
  }
  // major and minor are half axes, hence pi * major * minor. For the round case of radius 36.5
  // that is about 4185 pixels.
  const double expectedArea = kPi * truth.pupilEllipse.major * truth.pupilEllipse.minor;
  EXPECT_NEAR(area, expectedArea, 0.002 * expectedArea);
  EXPECT_NEAR(darkPixels, expectedArea, 0.01 * expectedArea);
  const cv::Point2d centroid(sx / area, sy / area);
  EXPECT_NEAR(centroid.x, c.centre.x, 0.02);
  EXPECT_NEAR(centroid.y, c.centre.y, 0.02);
  // A filled ellipse's second moments are major^2 / 4 and minor^2 / 4.
  const double mxx = sxx / area - centroid.x * centroid.x;
  const double myy = syy / area - centroid.y * centroid.y;
  const double mxy = sxy / area - centroid.x * centroid.y;
  // The moments form a symmetric 2 x 2 matrix whose eigenvalues are the mean of mxx and myy plus
  // and minus this spread. Each eigenvalue is a squared half axis over 4, so twice its root gives
  // the half axis back.
  const double spread = std::hypot(0.5 * (mxx - myy), mxy);
  EXPECT_NEAR(2.0 * std::sqrt(0.5 * (mxx + myy) + spread), truth.pupilEllipse.major, 0.004 * c.radius);
  EXPECT_NEAR(2.0 * std::sqrt(0.5 * (mxx + myy) - spread), truth.pupilEllipse.minor, 0.004 * c.radius);
  // A nearly round pupil has no definite long axis, so its angle would be decided by rounding. Of
  // the cases below only the round one is passed over.
  if (c.expectedRatio < 0.97) {
    const double angle = 0.5 * std::atan2(2.0 * mxy, mxx - myy) * 180.0 / kPi;
    // An axis turned by 180 degrees is the same axis. Angles of 179.8 and 0.1 differ by 179.7,
    // which the remainder turns into -0.3.
    EXPECT_NEAR(std::remainder(angle - truth.pupilEllipse.angle, 180.0), 0.0, 0.5);
  }
}

// The centre 420.5, 460.49 with radius 36.5 sits on either side of the rounding step and must give
// 421, 460 and 37. The lambda puts the case name into the test name, so names have to be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Pupils, PupilShapeTest,
    testing::Values(ShapeCase{"round", {420.5, 460.49}, 36.5, 0.0, 0.0, 1.0, {421, 460, 37}},
                    ShapeCase{"offRound", {640.25, 480.75}, 40.0, 0.1, 0.0, 0.9, {640, 481, 40}},
                    ShapeCase{"offAxisGaze", {600.0, 500.0}, 30.0, 0.0, 25.0, std::cos(25.0 * kPi / 180.0), {600, 500, 30}},
                    ShapeCase{"small", {300.4, 300.6}, 8.4, 0.05, 0.0, 0.95, {300, 301, 8}},
                    ShapeCase{"large", {640.0, 480.0}, 150.0, 0.08, 0.0, 0.92, {640, 480, 150}}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(SyntheticGlints, AreSaturatedDiscsWhereTheTruthPutsThem) {
  for (const GlintPattern pattern : {GlintPattern::kLedRing, GlintPattern::kOneSpot, GlintPattern::kTwoSpots}) {
    RealisticEyeOptions options;
    options.pupilCentre = {640.3, 480.6};
    options.glints = pattern;
    // The one-spot pattern is drawn with the extra glint on the lower edge, which is why its
    // expected count is 2, the same as for two spots.
    options.glintOnLowerEdge = pattern == GlintPattern::kOneSpot;
    options.lashesOverPupil = 0;
    FrameScene scene = QuietScene();
    scene.eyes = {RealisticEye(options)};
    const DrawnFrame drawn = DrawFrame(scene);
    const EyeTruth& truth = drawn.truth.eyes.at(0);
    const size_t expected = pattern == GlintPattern::kLedRing ? 8 : 2;
    // Stops the test on a wrong count, since the loops below would otherwise check the wrong set
    // of glints or none.
    ASSERT_EQ(truth.glints.size(), expected) << static_cast<int>(pattern);

    for (const Glint& glint : truth.glints) {
      double sx = 0.0, sy = 0.0, count = 0.0;
      const int reach = static_cast<int>(glint.radius) + 3;
      for (int row = static_cast<int>(glint.centre.y) - reach; row <= glint.centre.y + reach; ++row) {
        for (int col = static_cast<int>(glint.centre.x) - reach; col <= glint.centre.x + reach; ++col) {
          // Only fully saturated pixels enter the centroid. If there were none, 0 / 0 would give
          // NaN, and EXPECT_NEAR fails on that too.
          if (drawn.image.at<uchar>(row, col) == 255) sx += col, sy += row, ++count;
        }
      }
      EXPECT_EQ(drawn.image.at<uchar>(static_cast<int>(std::lround(glint.centre.y)),
                                      static_cast<int>(std::lround(glint.centre.x))), 255);
      EXPECT_NEAR(sx / count, glint.centre.x, 0.5);
      EXPECT_NEAR(sy / count, glint.centre.y, 0.5);
    }
    // Nothing else in the pupil is bright.
    for (int row = 400; row < 560; ++row) {
      for (int col = 560; col < 720; ++col) {
        const cv::Point2d at(col, row);
        bool nearGlint = false;
        for (const Glint& glint : truth.glints) nearGlint |= cv::norm(at - glint.centre) < glint.radius + 1.5;
        // The margins keep two blended zones out of the check: the pupil's own outline, and the
        // rim of a glint, where levels lie between pupil and 255.
        if (cv::norm(at - truth.pupilCentre) < truth.pupilRadius * 0.9 - 1.0 && !nearGlint) {
          ASSERT_LT(drawn.image.at<uchar>(row, col), 100) << at;
        }
      }
    }
  }
}

// The pixels the library reads of an eye: the samples of its rays across
// the lower pupil edge and its iris patch.
std::vector<uchar> MeasuredPixels(const cv::Mat& frame, const EyeCircle& eye) {
  // The ray samples go in first, then the patch row by row, so two results compare position by
  // position. There is no bounds check here: the eye must lie far enough inside the frame for
  // every sample.
  std::vector<uchar> pixels;
  for (int ray = 0; ray < kRayCount; ++ray) {
    for (int sample = 0; sample < kSamplesPerRay; ++sample) {
      // RaySamplePosition takes y before x, and the casts cut to whole pixels the same way as the
      // direct formulation does.
      const cv::Point2d p = RaySamplePosition(eye.y, eye.x, eye.r, ray, sample);
      pixels.push_back(frame.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x)));
    }
  }
  const cv::Mat patch = frame(IrisPatch(frame.size(), eye));
  // The patch is a view into the frame with gaps between its rows, so it is appended one row at a
  // time.
  for (int row = 0; row < patch.rows; ++row) pixels.insert(pixels.end(), patch.ptr(row), patch.ptr(row) + patch.cols);
  return pixels;
}

// Draws each eye twice, once complete and once with lids wide open and without lashes or glints,
// and expects the same bytes wherever the library reads. The second argument of VariedEyeOptions
// runs from 26 to 48 over the twelve seeds, so small and large eyes are both covered.
TEST(SyntheticLids, VariedEyesKeepLidsLashesAndGlintsOffWhatTheLibraryMeasures) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    FrameScene scene = QuietScene();
    scene.eyes = {RealisticEye(VariedEyeOptions({640.0, 480.0}, 24.0 + 2.0 * seed, seed))};
    const DrawnFrame full = DrawFrame(scene);
    // A reference into the scene, so the edits below change what the next DrawFrame draws.
    EyeScene& bare = scene.eyes[0];
    bare.lids.upper = bare.lids.lower = 4.0;
    bare.upperLashes = bare.lowerLashes = bare.lashesOverPupil = 0;
    bare.glints.clear();
    const DrawnFrame clear = DrawFrame(scene);
    // The circle of the complete eye is used for both images, so both are read at the same pixels.
    const EyeCircle circle = full.truth.eyes[0].pupilCircle;
    EXPECT_EQ(MeasuredPixels(full.image, circle), MeasuredPixels(clear.image, circle)) << "seed " << seed;
  }
  // The option that puts a glint across the rays does.
  RealisticEyeOptions options = VariedEyeOptions({640.0, 480.0}, 36.0, 1);
  options.glintOnLowerEdge = true;
  FrameScene scene = QuietScene();
  scene.eyes = {RealisticEye(options)};
  const DrawnFrame across = DrawFrame(scene);
  // Takes off the last glint, which has to be the one on the lower edge for the comparison to show
  // its effect. Without this counter-check the loop above would also pass if MeasuredPixels looked
  // in the wrong place.
  scene.eyes[0].glints.pop_back();
  const EyeCircle circle = across.truth.eyes[0].pupilCircle;
  EXPECT_NE(MeasuredPixels(across.image, circle), MeasuredPixels(DrawFrame(scene).image, circle));
}

TEST(SyntheticLids, HiddenSharesMatchThePixelsTheLidsHide) {
  RealisticEyeOptions options;
  options.pupilCentre = {640.0, 480.0};
  options.irisRadius = 90.0;
  options.upperLid = 0.15;  // over the top of the pupil
  options.lowerLid = 0.7;   // over the bottom of the iris
  options.glints = GlintPattern::kNone;
  EyeScene eye = RealisticEye(options);
  eye.upperLashes = eye.lowerLashes = eye.lashesOverPupil = 0;
  eye.irisRelief = eye.irisGrain = 0.0;
  // One level for the whole iris lets the thresholds 62 and 130 below tell pupil, iris and sclera
  // apart.
  eye.irisInnerLevel = eye.irisOuterLevel = 90.0;
  FrameScene scene = QuietScene();
  scene.eyes = {eye};
  const DrawnFrame lidded = DrawFrame(scene);
  scene.eyes[0].lids.upper = scene.eyes[0].lids.lower = 4.0;
  const DrawnFrame open = DrawFrame(scene);
  const EyeTruth& truth = lidded.truth.eyes.at(0);
  // Both shares must be well above 0, or the comparison with the counted pixels would prove
  // little.
  ASSERT_GT(truth.pupilHiddenByLids, 0.1);
  ASSERT_GT(truth.irisHiddenByLids, 0.1);

  // In the open eye every pixel is pupil, iris or sclera by its level.
  double pupil = 0.0, pupilHidden = 0.0, iris = 0.0, irisHidden = 0.0;
  for (int row = 360; row < 600; ++row) {
    for (int col = 520; col < 760; ++col) {
      const int before = open.image.at<uchar>(row, col);
      // A pixel counts as hidden when the lid changed its level by more than 40, so the lid's
      // level must stand that far from both pupil and iris.
      const bool hidden = std::abs(lidded.image.at<uchar>(row, col) - before) > 40;
      if (before < 62) pupil += 1.0, pupilHidden += hidden;
      if (before >= 62 && before < 130) iris += 1.0, irisHidden += hidden;
    }
  }
  EXPECT_NEAR(pupilHidden / pupil, truth.pupilHiddenByLids, 0.01);
  EXPECT_NEAR(irisHidden / iris, truth.irisHiddenByLids, 0.01);
  EXPECT_EQ(open.truth.eyes[0].pupilHiddenByLids, 0.0);
  // Without lashes or glints the iris shows wherever the lids leave it.
  EXPECT_NEAR(truth.irisVisible, 1.0 - truth.irisHiddenByLids, 0.01);
  EXPECT_EQ(truth.irisHiddenByLashes, 0.0);
  EXPECT_NEAR(open.truth.eyes[0].irisVisible, 1.0, 0.01);

  // A glint's disc on the visible iris and lashes over it take their share.
  eye.glints = {{eye.iris.centre + cv::Point2d(60.0, 0.0), 8.0}};
  eye.upperLashes = 110;
  // eye still has its half-closed lids, because the 4.0 above went to the copy held in scene.eyes.
  // The lid share in truth therefore applies to this drawing too.
  scene.eyes = {eye};
  const EyeTruth glinted = DrawFrame(scene).truth.eyes.at(0);
  // The area of the iris without the pupil, which turns the glint's disc into a share of the iris.
  const double ring = M_PI * (90.0 * 90.0 - truth.pupilRadius * truth.pupilRadius);
  EXPECT_GT(glinted.irisHiddenByLashes, 0.005);
  // irisHiddenByLashes is read as a share of what the lids leave, so the two factors multiply,
  // while the glint's area is simply taken off.
  EXPECT_NEAR(glinted.irisVisible,
              (1.0 - truth.irisHiddenByLids) * (1.0 - glinted.irisHiddenByLashes) - M_PI * 8.0 * 8.0 / ring, 0.01);
}

double Mean(const cv::Mat& image) { return cv::sum(image)[0] / static_cast<double>(image.total()); }

// Blurring moves light between neighbouring pixels without adding or removing any, so the mean has
// to stay. The 0.2 allows for rounding to whole levels and for the frame's borders.
TEST(SyntheticBlur, EveryKindKeepsTheMeanLevel) {
  FrameScene scene = QuietScene();
  scene.backdrop = Backdrop::kTexture;
  const double sharp = Mean(DrawFrame(scene).image);
  for (const Blur blur : {Blur{BlurKind::kGaussian, 4.0}, Blur{BlurKind::kPillbox, 6.0},
                          Blur{BlurKind::kMotion, 15.0, 30.0}}) {
    scene.blur = blur;
    EXPECT_NEAR(Mean(DrawFrame(scene).image), sharp, 0.2) << static_cast<int>(blur.kind);
  }
}

// A test name for a blur: "none", "gaussian4", "pillbox6", "motion10at90".
std::string BlurName(const Blur& blur) {
  // Indexed by the value of BlurKind, so the order here must follow the order of the enumerators.
  const char* kinds[] = {"none", "gaussian", "pillbox", "motion"};
  std::string name = kinds[static_cast<int>(blur.kind)];
  // Fractions are dropped, so sizes 2.0 and 2.5 would both read as 2 and give two cases of one
  // kind the same test name.
  if (blur.kind != BlurKind::kNone) name += std::to_string(static_cast<int>(blur.size));
  if (blur.kind == BlurKind::kMotion) name += "at" + std::to_string(static_cast<int>(blur.angle));
  return name;
}

struct EdgeCase {
  Blur blur;
  double width;  // from 10% to 90% of the step
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << BlurName(c.blur); }

class EdgeWidthTest : public testing::TestWithParam<EdgeCase> {};

// A dark disc so large that its edge is straight at the scale of the blur.
TEST_P(EdgeWidthTest, BlurWidensAStepAsItsKernelSays) {
  const EdgeCase c = GetParam();
  EyeScene eye;
  // Centre 300 plus radius 280 puts the edge at column 580. Ten rows off the centre it has moved
  // by only about 10 * 10 / (2 * 280) = 0.18 pixels.
  eye.pupil = {{300.0, 480.0}, 280.0, 280.0, 0.0};
  eye.iris = {{300.0, 480.0}, 281.0, 281.0, 0.0};
  FrameScene scene = FlatPupilScene(eye);
  scene.blur = c.blur;
  const DrawnFrame drawn = DrawFrame(scene);
  // Along the row through the centre, across the right-hand edge at 580.
  double low = 0.0, high = 0.0;
  const uchar* row = drawn.image.ptr<uchar>(480);
  for (int col = 540; col < 620; ++col) {
    // Finds by straight-line interpolation where the level is reached between two columns. With 30
    // at 579 and 90 at 580, level 42 is met at 579 + 12 / 60 = 579.2.
    const auto crossing = [&](double level) {
      return col - 1 + (level - row[col - 1]) / static_cast<double>(row[col] - row[col - 1]);
    };
    // 42 and 138 lie 10% and 90% of the way from pupil 30 to iris 150. If a level is never
    // crossed, its position stays 0 and the width check fails.
    if (row[col - 1] < 42.0 && row[col] >= 42.0) low = crossing(42.0);
    if (row[col - 1] < 138.0 && row[col] >= 138.0) high = crossing(138.0);
  }
  EXPECT_NEAR(high - low, c.width, 0.06 * c.width + 0.1);
}

// In the sharp case columns 579, 580 and 581 hold about 30, 90 and 150, which puts the crossings
// at 579.2 and 580.8 and the width at 1.6. A motion of 10 along the row makes a ramp of 10 pixels,
// of which 80% is 8.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EdgeWidthTest,
    // Sharp: the one-pixel ramp of the outline, read between pixel centres.
    testing::Values(EdgeCase{{BlurKind::kNone, 0.0}, 1.6},
                    // 2 * 1.2816 sigma
                    EdgeCase{{BlurKind::kGaussian, 2.0}, 5.13}, EdgeCase{{BlurKind::kGaussian, 5.0}, 12.82},
                    // The disc's edge spread reaches 10% and 90% at 0.69 radii either side.
                    EdgeCase{{BlurKind::kPillbox, 4.0}, 5.5}, EdgeCase{{BlurKind::kPillbox, 8.0}, 11.0},
                    // Along the motion a linear ramp; across it none.
                    EdgeCase{{BlurKind::kMotion, 10.0, 0.0}, 8.0}, EdgeCase{{BlurKind::kMotion, 10.0, 90.0}, 1.6}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return BlurName(info.param.blur); });

// Dark connected regions of at least 60 pixels that fill at least 70% of
// the circle about their centroid through their farthest pixel.
std::vector<cv::Point2d> DarkRoundBlobs(const cv::Mat& frame) {
  cv::Mat dark = frame < 60;
  cv::Mat labels, stats, centroids;
  // On this thread: OpenCV's worker pool runs on TBB, whose threads the
  // thread sanitizer cannot follow.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(0);
  const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
  // The setting is global to the process, so the earlier count is put back for the tests that
  // follow.
  cv::setNumThreads(threads);
  std::vector<double> farthest(count, 0.0);
  for (int row = 0; row < labels.rows; ++row) {
    for (int col = 0; col < labels.cols; ++col) {
      const int label = labels.at<int>(row, col);
      // Label 0 is the background, everything that is not dark.
      if (label == 0) continue;
      const double d = std::hypot(col - centroids.at<double>(label, 0), row - centroids.at<double>(label, 1));
      farthest[label] = std::max(farthest[label], d);
    }
  }
  std::vector<cv::Point2d> blobs;
  for (int label = 1; label < count; ++label) {
    const double area = stats.at<int>(label, cv::CC_STAT_AREA);
    // A streak of 3 by 60 pixels has its farthest pixel about 29.5 from the centroid; its 180
    // pixels fill only some 7% of that circle and it is dropped. An ellipse with axes in the ratio
    // 0.9 fills about 90% and is kept.
    if (area >= 60 && area >= 0.7 * kPi * farthest[label] * farthest[label]) {
      blobs.emplace_back(centroids.at<double>(label, 0), centroids.at<double>(label, 1));
    }
  }
  return blobs;
}

TEST(SyntheticFramesWithoutEyes, ShowNoDarkRoundBlob) {
  for (const Backdrop backdrop : {Backdrop::kSkin, Backdrop::kFlat, Backdrop::kNoise, Backdrop::kTexture, Backdrop::kDarkHole}) {
    for (const Blur blur : {Blur{}, Blur{BlurKind::kGaussian, 2.0}}) {
      FrameScene scene;
      scene.backdrop = backdrop;
      scene.blur = blur;
      // At level 20 the whole frame can form a single dark region. A 4:3 rectangle fills only
      // about 61% of the circle through its corners, below the 70% limit, so it is not taken for a
      // blob.
      scene.backdropLevel = backdrop == Backdrop::kFlat ? 20.0 : scene.backdropLevel;
      scene.seed = 7;
      const DrawnFrame drawn = DrawFrame(scene);
      EXPECT_TRUE(drawn.truth.eyes.empty());
      EXPECT_TRUE(DarkRoundBlobs(drawn.image).empty()) << static_cast<int>(backdrop);
    }
  }
  // The same search finds the pupil of an eye.
  RealisticEyeOptions options;
  options.lashesOverPupil = 0;
  FrameScene scene;
  scene.eyes = {RealisticEye(options)};
  const std::vector<cv::Point2d> blobs = DarkRoundBlobs(DrawFrame(scene).image);
  // Shows that the empty results above come from the backdrops and not from a search that never
  // finds anything.
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_LT(cv::norm(blobs[0] - options.pupilCentre), 2.0);
}

TEST(SyntheticFrames, SameSceneSameBytesAnotherSeedOthers) {
  FrameScene scene;
  scene.eyes = {RealisticEye(VariedEyeOptions({420, 460}, 36, 1)), RealisticEye(VariedEyeOptions({860, 460}, 36, 2))};
  scene.blur = {BlurKind::kMotion, 6.0, 20.0};
  scene.artefacts.interlaceShift = 1;
  scene.artefacts.caption = "CAM 1";
  const cv::Mat first = DrawFrame(scene).image;
  EXPECT_EQ(cv::norm(first, DrawFrame(scene).image, cv::NORM_INF), 0.0);
  // Only the scene's own seed changes; the eyes keep the options they were built with.
  scene.seed = 2;
  EXPECT_GT(cv::norm(first, DrawFrame(scene).image, cv::NORM_L1), 0.0);
}

TEST(SyntheticFrames, ArtefactsChangeWhatTheySayAndNothingElse) {
  FrameScene scene = QuietScene({640, 480});
  RealisticEyeOptions options;
  options.pupilCentre = {320.0, 240.0};
  options.pupilRadius = 45.0;
  scene.eyes = {RealisticEye(options)};
  const cv::Mat plain = DrawFrame(scene).image;

  scene.artefacts.interlaceShift = 2;
  const DrawnFrame combed = DrawFrame(scene);
  EXPECT_EQ(combed.truth.interlaceShift, 2);
  for (int row = 0; row < 480; ++row) {
    const int shift = row % 2 ? 2 : 0;
    // Odd rows are moved right by 2, so their columns 2 to 639 must equal columns 0 to 637 of the
    // plain row. The two columns uncovered at the left are not compared.
    EXPECT_EQ(cv::norm(combed.image.row(row).colRange(shift, 640), plain.row(row).colRange(0, 640 - shift), cv::NORM_INF), 0.0);
  }

  // Clears the interlace shift first, otherwise odd rows would differ from the plain image
  // everywhere.
  scene.artefacts = {};
  scene.artefacts.paddingWidth = 40;
  scene.artefacts.borderWidth = 6;
  scene.artefacts.borderLevel = 190;
  scene.artefacts.caption = "CAM 2 10:42:17";
  const cv::Mat framed = DrawFrame(scene).image;
  // What border and padding leave free: columns 6 to 599 and rows 6 to 473.
  const cv::Rect inside(6, 6, 640 - 40 - 6, 480 - 12);
  const cv::Rect captionBox(6, 440, 200, 34);
  // The border lies over the padding strip.
  EXPECT_EQ(cv::countNonZero(framed(cv::Rect(600, 6, 34, 468)) != 128), 0);
  EXPECT_EQ(cv::countNonZero(framed.rowRange(0, 6) != 190), 0);
  EXPECT_EQ(cv::countNonZero(framed.colRange(0, 6) != 190), 0);
  cv::Mat changed = framed(inside) != plain(inside);
  // captionBox is in frame coordinates while changed starts at the corner of inside, so that
  // corner is subtracted.
  EXPECT_GT(cv::countNonZero(changed(captionBox - inside.tl())), 20);
  // Blanks the caption's area through a view, so any pixel still set afterwards is a change
  // outside it.
  changed(captionBox - inside.tl()).setTo(0);
  EXPECT_EQ(cv::countNonZero(changed), 0);
}

struct VerdictCase {
  Blur blur;
  bool inFocus;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << BlurName(c.blur); }

class RealisticFocusTest : public testing::TestWithParam<VerdictCase> {};

// The demo's focus series rests on this: sharp and mildly blurred realistic
// eyes are in focus for the library, strongly blurred ones are not.
TEST_P(RealisticFocusTest, LibraryJudgesRealisticEyesByTheirBlur) {
  const VerdictCase c = GetParam();
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    FrameScene scene;
    scene.seed = seed;
    scene.blur = c.blur;
    // Seeds 2 * seed and 2 * seed + 1 run from 2 to 9, so the four frames show eight different
    // sets of eye options.
    scene.eyes = {RealisticEye(VariedEyeOptions({420, 460}, 36, 2 * seed)),
                  RealisticEye(VariedEyeOptions({860, 460}, 36, 2 * seed + 1))};
    const DrawnFrame drawn = DrawFrame(scene);
    const EyeCircle a = drawn.truth.eyes[0].pupilCircle, b = drawn.truth.eyes[1].pupilCircle;
    const int32_t circles[6] = {a.x, a.y, a.r, b.x, b.y, b.r};
    std::vector<uchar> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
    uchar* firstData = first.data();
    uchar* secondData = second.data();
    // Both eyes have to agree: the result must be exactly 2 or 0, and a count of 1 fails either
    // way.
    EXPECT_EQ(Dravelon(drawn.image.data, circles, &firstData, &secondData), c.inFocus ? 2 : 0) << "seed " << seed;
  }
}

// The verdict is expected to change between Gaussian 1 and 4 and between pillbox 2 and 6; sizes in
// between are left untested.
INSTANTIATE_TEST_SUITE_P(
    Blurs, RealisticFocusTest,
    testing::Values(VerdictCase{{BlurKind::kNone, 0.0}, true}, VerdictCase{{BlurKind::kGaussian, 1.0}, true},
                    VerdictCase{{BlurKind::kPillbox, 2.0}, true}, VerdictCase{{BlurKind::kGaussian, 4.0}, false},
                    VerdictCase{{BlurKind::kGaussian, 6.0}, false}, VerdictCase{{BlurKind::kPillbox, 6.0}, false},
                    VerdictCase{{BlurKind::kPillbox, 8.0}, false}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return BlurName(info.param.blur); });

}  // namespace
}  // namespace dravelon

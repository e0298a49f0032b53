/*
 * Checks the edge measure of an eye stage by stage and as a whole. SampleRays reads pixels along
 * rays around a circle into a matrix with one row per ray, RayKurtosis turns each row into the
 * kurtosis of the steps between neighbouring samples, and EdgeSharpness reduces those values to
 * one number. The helpers chain these stages, so a test can enter with a frame or with hand-made
 * samples. Expected values are worked out by hand or come from a formulation through OpenCV.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "eye/eye.h"
#include "support/direct_formulation.h"

namespace dravelon {
namespace {

cv::Point TruncatedSample(int y, int x, int r, int ray, int sample) {
  const cv::Point2d p = RaySamplePosition(y, x, r, ray, sample);
  return cv::Point(static_cast<int>(p.x), static_cast<int>(p.y));
}

cv::Mat Samples(const cv::Mat& stretched, int y, int x, int r) {
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1);
  SampleRays(WorkingFrame(stretched), y, x, r, samples);
  return samples;
}

cv::Mat Kurtosis(const cv::Mat& samples) {
  cv::Mat kurtosis(kRayCount, 1, CV_64FC1);
  RayKurtosis(samples, kurtosis);
  return kurtosis;
}

double MeasureEdgeSharpness(const cv::Mat& stretched, int y, int x, int r) {
  return EdgeSharpness(Kurtosis(Samples(stretched, y, x, r)));
}

// 0 within `radius` of (640, 480), `outside` elsewhere.
cv::Mat DiscFrame(double radius = 30.0, int outside = 200) {
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(outside));
  for (int row = 0; row < frame.rows; ++row)
    for (int col = 0; col < frame.cols; ++col)
      if (std::hypot(col - 640.0, row - 480.0) <= radius) frame.at<uchar>(row, col) = 0;
  return frame;
}

TEST(RaySamples, PositionsRestOnSinglePrecisionPiAndTruncate) {
  // Sample 0 lies at distance r - 10 = 20 and sample 20 at r + 10 = 40. Ray 0 points along
  // (-0.866, -0.5) and rows grow downwards, so x = 640 - 17.32 and y = 480 + 10.000002, which
  // truncate to (622, 490).
  EXPECT_EQ(TruncatedSample(480, 640, 30, 0, 0), cv::Point(622, 490));
  // 489.9999972: with the exact pi this would be row 490.
  EXPECT_EQ(TruncatedSample(480, 640, 30, 19, 0), cv::Point(657, 489));
  EXPECT_EQ(TruncatedSample(480, 640, 30, 9, 20), cv::Point(637, 519));
  EXPECT_EQ(TruncatedSample(480, 640, 30, 10, 20), cv::Point(642, 519));

  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(0));
  // The same sample through SampleRays: truncation finds this pixel, while rounding would read row
  // 490.
  frame.at<uchar>(489, 657) = 77;
  EXPECT_EQ(Samples(frame, 480, 640, 30).at<uchar>(19, 0), 77);
}

TEST(RaySamples, SmallRadiusStartsAboveTheCentre) {
  for (int ray = 0; ray < kRayCount; ++ray) {
    // With r = 4 the distances run from -6 to 14. A negative distance lands on the opposite side
    // of the centre, and sample 6 is the centre itself.
    for (int sample = 0; sample < 6; ++sample)
      EXPECT_LT(RaySamplePosition(480, 640, 4, ray, sample).y, 480.0) << ray << "/" << sample;
    EXPECT_EQ(TruncatedSample(480, 640, 4, ray, 6), cv::Point(640, 480));
    for (int sample = 7; sample < kSamplesPerRay; ++sample)
      EXPECT_GE(RaySamplePosition(480, 640, 4, ray, sample).y, 480.0) << ray << "/" << sample;
  }
}

// cos and sin of each ray angle to 31 digits, made with /usr/bin/python3's
// decimal module: theta_i computed in binary doubles as the library defines
// it, converted exactly, Taylor series at 80 digits. No value lies within
// 0.007 ulp of a halfway point between doubles, so strtod rounds each to
// the correctly rounded double.
const char* const kPreciseDirections[kRayCount][2] = {
    {"-8.660253527878124734569886432485e-1", "-5.000000883287371441423875344080e-1"},
    {"-8.057650434403180481128570791520e-1", "-5.922353373192301912251036407213e-1"},
    {"-7.357238374399069997682794973784e-1", "-6.772816511782209054629812605180e-1"},
    {"-6.567519401943622439759158985366e-1", "-7.541066828048541026762583654181e-1"},
    {"-5.698079636113762522136355861892e-1", "-8.217778803332786936990154335706e-1"},
    {"-4.759472898479110809339667018443e-1", "-8.794738070496633714478652283772e-1"},
    {"-3.763092603997636010845835063806e-1", "-9.264941125217056175797168360445e-1"},
    {"-2.721033460384285972779649819688e-1", "-9.622680339046346935944186076519e-1"},
    {"-1.645944654735063664138482835191e-1", "-9.863613242293569980929343671008e-1"},
    {"-5.508763095222381121781260479413e-2", "-9.984815235727056722842154215401e-1"},
    {"5.508789282231363586420466957289e-2", "-9.984815091249298071793153059499e-1"},
    {"1.645947241648478624792878383057e-1", "-9.863612810614058400552311572934e-1"},
    {"2.721035984108591369891748854834e-1", "-9.622679625405087219599161632772e-1"},
    {"3.763095033898235801194797781708e-1", "-9.264940138276686974004859931255e-1"},
    {"4.759475205060301702130424292271e-1", "-8.794736822237274830571499969389e-1"},
    {"5.698081791376771880919907435967e-1", "-8.217777308906616893321575451112e-1"},
    {"6.567521379726475472993596701656e-1", "-7.541065105595870132903991500243e-1"},
    {"7.357240150694154694936776117533e-1", "-6.772814582211287136021717025554e-1"},
    {"8.057651987648688876321654858145e-1", "-5.922351259925497985752511170190e-1"},
    {"8.660254839219758602347140128780e-1", "-4.999998611976882647200000625574e-1"},
};

TEST(RayDirections, AreTheCorrectlyRoundedCosineAndSineOfTheRayAngles) {
  const double singlePrecisionPi = static_cast<double>(3.14159265358979323846f);
  // The order of these operations fixes the last bits of each angle, and the comparisons below are
  // exact. 19 steps of pi / 28.5 make 2/3 pi, so the rays sweep from about 210 to 330 degrees.
  const double start = (singlePrecisionPi * 7.0) / 6.0;
  const double step = singlePrecisionPi / 28.5;
  for (int ray = 0; ray < kRayCount; ++ray) {
    const cv::Point2d direction = RayDirection(ray);
    EXPECT_EQ(direction.x, std::strtod(kPreciseDirections[ray][0], nullptr)) << ray;
    EXPECT_EQ(direction.y, std::strtod(kPreciseDirections[ray][1], nullptr)) << ray;
    const double theta = start + ray * step;
    // If these two fail while the two above pass, RayDirection still matches the table and the
    // difference lies in this machine's cos or sin.
    EXPECT_EQ(direction.x, std::cos(theta)) << ray << ": this libm differs";
    EXPECT_EQ(direction.y, std::sin(theta)) << ray << ": this libm differs";
  }
}

TEST(EdgeSharpness, OneStepPerRayGivesTheLargestKurtosis) {
  const cv::Mat frame = DiscFrame();
  // The samples span r - 10 to r + 10, which contains the disc's radius 30 for each of these r, so
  // each ray crosses the edge once. One of 20 steps is nonzero: with p = 1/20 the kurtosis is 1 /
  // (p (1 - p)) - 3 = 400/19 - 3 = 343/19.
  for (int r : {25, 30, 35}) {
    EXPECT_NEAR(MeasureEdgeSharpness(frame, 480, 640, r), 343.0 / 19.0, 1e-9) << r;
  }
}

TEST(RayKurtosis, ReferenceProfiles) {
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1, cv::Scalar(0));
  // Ray 0: one step. Ray 1: two equal steps. Ray 2: steps 1, 2, ..., 20.
  samples.row(0).colRange(10, 21).setTo(100);
  // Both steps are 50 high, at samples 5 and 15: with p = 2/20 the kurtosis is 100/9 - 3 = 73/9.
  samples.row(1).colRange(5, 21).setTo(50);
  samples.row(1).colRange(15, 21).setTo(100);
  for (int j = 1; j < kSamplesPerRay; ++j) samples.at<uchar>(2, j) = samples.at<uchar>(2, j - 1) + j;
  // A lone bright sample rises by 30 and falls by 30; that it scores like two equal steps shows
  // that a step's sign does not count.
  for (int i = 3; i < kRayCount; ++i) samples.at<uchar>(i, 12) = 30;

  const cv::Mat k = Kurtosis(samples);
  EXPECT_NEAR(k.at<double>(0), 343.0 / 19.0, 1e-9);
  EXPECT_NEAR(k.at<double>(1), 73.0 / 9.0, 1e-9);
  EXPECT_NEAR(k.at<double>(2), 1.794, 5e-4);
  // A spike is two equal steps.
  EXPECT_NEAR(k.at<double>(3), 73.0 / 9.0, 1e-9);
}

// Equal samples have zero steps and zero variance, which makes the kurtosis 0/0.
TEST(EdgeSharpness, FlatRaysMakeItNotANumber) {
  EXPECT_TRUE(std::isnan(MeasureEdgeSharpness(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(90)), 480, 640, 30)));

  cv::Mat frame = DiscFrame();
  // Flattens ray 7 while ray 6 keeps its one step. A single NaN row is enough to make the whole
  // measure NaN.
  for (int sample = 0; sample < kSamplesPerRay; ++sample)
    frame.at<uchar>(TruncatedSample(480, 640, 30, 7, sample)) = 200;
  const cv::Mat k = Kurtosis(Samples(frame, 480, 640, 30));
  EXPECT_TRUE(std::isnan(k.at<double>(7)));
  EXPECT_NEAR(k.at<double>(6), 343.0 / 19.0, 1e-9);
  EXPECT_TRUE(std::isnan(MeasureEdgeSharpness(frame, 480, 640, 30)));
}

TEST(EdgeSharpness, DoesNotDependOnTheScaleOfTheSteps) {
  cv::Mat frame(960, 1280, CV_8UC1);
  // The upper bound 128 is exclusive, so doubling reaches at most 254 and no pixel saturates;
  // saturation would change the ratios of the steps.
  cv::randu(frame, 0, 128);
  const cv::Mat doubled = frame * 2;
  const double once = MeasureEdgeSharpness(frame, 480, 640, 30);
  EXPECT_NEAR(MeasureEdgeSharpness(doubled, 480, 640, 30), once, 1e-12 * once);
}

TEST(EdgeSharpness, SamplesOutsideTheFrameRaise) {
  const cv::Mat frame = DiscFrame();
  struct Circle { int x, y, r; };
  // Circle{640, 2, 4} leaves through the top despite its small radius: its first samples lie at
  // distance -6, which puts the steepest rays at about row -4.
  for (Circle c : {Circle{30, 480, 30}, Circle{1250, 480, 30}, Circle{640, 930, 30}, Circle{640, 2, 4},
                   Circle{640, 480, 2000}, Circle{INT_MAX, 480, 30}, Circle{INT_MIN, 480, 30},
                   Circle{640, INT_MAX, 30}, Circle{640, INT_MIN, 30}, Circle{640, 480, INT_MAX},
                   Circle{640, 480, INT_MIN}, Circle{INT_MIN, INT_MIN, INT_MIN}}) {
    EXPECT_THROW(MeasureEdgeSharpness(frame, c.y, c.x, c.r), cv::Exception) << c.x << "," << c.y << "," << c.r;
  }
  // The farthest sample inside: x = r + 10 reaches column 0 only through truncation.
  EXPECT_NO_THROW(MeasureEdgeSharpness(frame, 480, 40, 30));
  EXPECT_NO_THROW(MeasureEdgeSharpness(frame, 919, 1239, 30));
}

// The kurtosis is computed in cv::meanStdDev's own steps when the probes
// find them equal: it must then give the bytes of the formulation through
// cv::minMaxLoc and cv::meanStdDev on rays of every kind.
TEST(RayKurtosis, EqualsItsFormulationThroughOpenCV) {
  cv::RNG rng(31);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1);
    const int kind = iteration % 5;
    if (kind == 0) rng.fill(samples, cv::RNG::UNIFORM, 0, 256);
    if (kind == 1) rng.fill(samples, cv::RNG::UNIFORM, 0, 3);
    if (kind == 2) {  // a step a ray, somewhere, of some height
      for (int i = 0; i < kRayCount; ++i) {
        // Values stay under 40 before the step and are at least 40 from it on, so each ray has
        // exactly one nonzero step.
        samples.row(i).setTo(rng.uniform(0, 40));
        samples.row(i).colRange(rng.uniform(1, kSamplesPerRay), kSamplesPerRay).setTo(rng.uniform(40, 256));
      }
    }
    if (kind == 3) {  // ramps and two-level alternations
      // Odd rows climb to at most 20 * 12 = 240 and even rows alternate with at most 10 + 11 * 18
      // = 208, so the casts lose nothing.
      for (int i = 0; i < kRayCount; ++i)
        for (int j = 0; j < kSamplesPerRay; ++j)
          samples.at<uchar>(i, j) = static_cast<uchar>(i % 2 ? j * (1 + i % 12) : (j % 2) * (10 + 11 * i));
    }
    if (kind == 4) samples.setTo(rng.uniform(0, 256));
    const cv::Mat fast = Kurtosis(samples);
    const cv::Mat direct = RayKurtosisDirectly(samples);
    // Compared as bytes because flat rays give NaN, which is unequal to itself under ==, and so
    // that a difference in the last bit counts.
    ASSERT_EQ(std::memcmp(fast.data, direct.data, kRayCount * sizeof(double)), 0) << iteration;
  }
}

// A fused multiply-add rounds once where separate steps round twice, so the probes need values on
// which that shows. The test fails just when both ways are accepted; agreement with one, or with
// neither, passes.
TEST(RayKurtosis, TheProbesTellTheWaysOfSummingSquaresApart) {
  EXPECT_FALSE(AgreesWithMeanStdDev(SquareSums::kSeparate) && AgreesWithMeanStdDev(SquareSums::kFused))
      << "probes that accept both ways cannot tell which one the linked OpenCV takes";
}

}  // namespace
}  // namespace dravelon

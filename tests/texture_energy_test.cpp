/*
 * Pins down the texture measure and the patch it is taken from. The measure is compared with sums
 * worked out by hand for drawn patterns, then with a brute-force count over random views, where
 * the direct formulation has to agree as well. The IrisPatch tests fix where the 40 x 20 patch
 * lies and at which circles asking for it raises.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

#include "eye/eye.h"
#include "support/direct_formulation.h"

namespace dravelon {
namespace {

// The patch starts at column x - 20 and row y + r + 5, here 620 and 435.
const EyeCircle kEye{640, 400, 30};  // patch: columns 620..659, rows 435..454

struct TextureCase {
  const char* name;
  std::function<int(int row, int col)> patch;  // level at patch (row, col)
  double expected;
};

void PrintTo(const TextureCase& c, std::ostream* out) { *out << c.name; }

class TextureEnergyTest : public testing::TestWithParam<TextureCase> {};

TEST_P(TextureEnergyTest, SumsSquaredNeighbourDifferences) {
  const TextureCase& c = GetParam();
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(250));  // outside the patch: must not count
  for (int row = 0; row < 20; ++row)
    for (int col = 0; col < 40; ++col) frame.at<uchar>(435 + row, 620 + col) = c.patch(row, col);
  EXPECT_DOUBLE_EQ(MeasureTextureEnergy(frame(IrisPatch(frame.size(), kEye))), c.expected);
}

// Each total is divided by the 18 x 38 = 684 inner pixels. A checkerboard pixel differs by 1 from
// its four side neighbours only. The lone pixel at (7, 11) counts 8 x 100 itself and 100 more from
// each neighbour. The corner is seen from (1, 1) alone. The step touches two pixels a row, three
// neighbours each, over 18 rows.
INSTANTIATE_TEST_SUITE_P(
    Patches, TextureEnergyTest,
    testing::Values(
        TextureCase{"uniform", [](int, int) { return 90; }, 0.0},
        TextureCase{"checkerboard", [](int r, int c) { return (r + c) % 2; }, 4.0},
        TextureCase{"alternating_rows", [](int r, int) { return r % 2 ? 10 : 0; }, 600.0},
        TextureCase{"one_inner_pixel", [](int r, int c) { return r == 7 && c == 11 ? 10 : 0; }, 1600.0 / 684},
        TextureCase{"corner_pixel", [](int r, int c) { return r == 0 && c == 0 ? 10 : 0; }, 100.0 / 684},
        TextureCase{"vertical_step", [](int, int c) { return c < 20 ? 0 : 10; }, 36 * 300.0 / 684}),
    [](const testing::TestParamInfo<TextureCase>& info) { return std::string(info.param.name); });

// The sum of squared differences to the eight neighbours over the inner
// 18 x 38 pixels, in whole numbers, divided once: random and extreme
// patches, also as views with a step.
TEST(TextureEnergy, EqualsTheWholeNumberFormulaOnAnyPatch) {
  cv::RNG rng(12);
  for (int iteration = 0; iteration < 500; ++iteration) {
    cv::Mat frame(60, 90, CV_8UC1);
    const int kind = iteration % 4;
    if (kind == 0) rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    if (kind == 1) rng.fill(frame, cv::RNG::UNIFORM, 0, 2), frame *= 255;
    if (kind == 2) rng.fill(frame, cv::RNG::UNIFORM, 100, 104);
    if (kind == 3) frame.setTo(rng.uniform(0, 256));
    const int left = rng.uniform(0, 50);
    const int top = rng.uniform(0, 40);
    const cv::Mat patch = frame(cv::Rect(left, top, 40, 20));
    int64_t total = 0;
    for (int i = 1; i < 19; ++i)
      for (int j = 1; j < 39; ++j)
        for (int di = -1; di <= 1; ++di)
          for (int dj = -1; dj <= 1; ++dj) {
            // The pixel itself, di = dj = 0, adds zero, so it needs no exception.
            const int64_t d = int64_t{patch.at<uchar>(i, j)} - patch.at<uchar>(i + di, j + dj);
            total += d * d;
          }
    // Exact equality is fair: the total is a whole number that a double holds exactly, and it is
    // rounded once, in the division.
    ASSERT_EQ(MeasureTextureEnergy(patch), static_cast<double>(total) / 684.0) << iteration;
    ASSERT_EQ(MeasureTextureEnergyDirectly(patch), static_cast<double>(total) / 684.0) << iteration;
  }
}

TEST(IrisPatch, LiesBelowThePupilBox) {
  const cv::Mat frame(960, 1280, CV_8UC1);
  EXPECT_EQ(IrisPatch(frame.size(), kEye), cv::Rect(620, 435, 40, 20));
  const cv::Rect box = PupilBox(frame.size(), kEye.y, kEye.x, kEye.r);
  EXPECT_GT(IrisPatch(frame.size(), kEye).y, box.y + box.height);
}

TEST(IrisPatch, OutsideTheFrameRaises) {
  const cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(0));
  EXPECT_NO_THROW(IrisPatch(frame.size(), EyeCircle{20, 900, 35}));
  EXPECT_NO_THROW(IrisPatch(frame.size(), EyeCircle{1260, 900, 35}));
  // The first three are one pixel too far: 900 + 36 + 5 + 20 = 961 rows. With INT_MAX as centre
  // and radius, y + r wrapped to 32 bits would be -2 and the top row 3, seemingly inside the
  // frame.
  for (EyeCircle c : {EyeCircle{19, 400, 30}, EyeCircle{1261, 400, 30}, EyeCircle{640, 900, 36},
                      EyeCircle{INT_MIN, 400, 30}, EyeCircle{INT_MAX, 400, 30},
                      EyeCircle{640, INT_MAX, INT_MAX}, EyeCircle{640, INT_MIN, INT_MIN}}) {
    EXPECT_THROW(IrisPatch(frame.size(), c), cv::Exception) << c.x << "," << c.y << "," << c.r;
  }
}

}  // namespace
}  // namespace dravelon

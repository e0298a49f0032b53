#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "eye/eye.h"

namespace dravelon {
namespace {

const EyeCircle kEye{640, 400, 30};  // patch: columns 620..659, rows 435..454

struct TextureCase {
  const char* name;
  std::function<int(int row, int col)> patch;  // level at patch (row, col)
  double expected;
};

class TextureEnergyTest : public testing::TestWithParam<TextureCase> {};

TEST_P(TextureEnergyTest, SumsSquaredNeighbourDifferences) {
  const TextureCase& c = GetParam();
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(250));  // outside the patch: must not count
  for (int row = 0; row < 20; ++row)
    for (int col = 0; col < 40; ++col) frame.at<uchar>(435 + row, 620 + col) = c.patch(row, col);
  EXPECT_DOUBLE_EQ(MeasureTextureEnergy(frame, kEye), c.expected);
}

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

TEST(IrisPatch, LiesBelowThePupilBox) {
  const cv::Mat frame(960, 1280, CV_8UC1);
  EXPECT_EQ(IrisPatch(frame, kEye), cv::Rect(620, 435, 40, 20));
  const cv::Rect box = PupilBox(frame, kEye.y, kEye.x, kEye.r);
  EXPECT_GT(IrisPatch(frame, kEye).y, box.y + box.height);
}

TEST(IrisPatch, OutsideTheFrameRaises) {
  const cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(0));
  EXPECT_NO_THROW(MeasureTextureEnergy(frame, EyeCircle{20, 900, 35}));
  EXPECT_NO_THROW(MeasureTextureEnergy(frame, EyeCircle{1260, 900, 35}));
  for (EyeCircle c : {EyeCircle{19, 400, 30}, EyeCircle{1261, 400, 30}, EyeCircle{640, 900, 36},
                      EyeCircle{INT_MIN, 400, 30}, EyeCircle{INT_MAX, 400, 30},
                      EyeCircle{640, INT_MAX, INT_MAX}, EyeCircle{640, INT_MIN, INT_MIN}}) {
    EXPECT_THROW(MeasureTextureEnergy(frame, c), cv::Exception) << c.x << "," << c.y << "," << c.r;
  }
}

}  // namespace
}  // namespace dravelon

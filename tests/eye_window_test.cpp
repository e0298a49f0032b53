#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>

#include "eye/eye.h"

namespace dravelon {
namespace {

const cv::Mat kFrame(960, 1280, CV_8UC1);

struct PlacementCase {
  int x, y;
  int left, top;
};

class WindowPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacementTest, PlacesTheRegionByTheNineCornerRule) {
  const PlacementCase c = GetParam();
  EXPECT_EQ(WindowRegion(kFrame, EyeCircle{c.x, c.y, 30}), cv::Rect(c.left, c.top, 320, 240));
}

INSTANTIATE_TEST_SUITE_P(
    Corners, WindowPlacementTest,
    testing::Values(PlacementCase{159, 480, 59, 360}, PlacementCase{160, 480, 0, 360},
                    PlacementCase{1280 - 162, 480, 1280 - 162 - 160, 360},
                    PlacementCase{1280 - 161, 480, 1280 - 161 - 220, 360},
                    PlacementCase{640, 119, 480, 19}, PlacementCase{640, 120, 480, 0},
                    PlacementCase{640, 838, 480, 718}, PlacementCase{640, 839, 480, 699},
                    PlacementCase{100, 100, 0, 0}, PlacementCase{1180, 860, 960, 720}));

TEST(WindowRegion, OutsideTheFrameRaises) {
  for (cv::Point c : {cv::Point(99, 480), cv::Point(1181, 480), cv::Point(640, 99), cv::Point(640, 861),
                      cv::Point(INT_MIN, INT_MIN), cv::Point(INT_MAX, INT_MAX), cv::Point(INT_MIN, INT_MAX)}) {
    EXPECT_THROW(WindowRegion(kFrame, EyeCircle{c.x, c.y, 30}), cv::Exception) << c;
  }
}

// Band edges fall inside the 320 x 49 and 320 x 50 images; colour takes the
// banded resize whichever enlargement was chosen.
TEST(EnlargeTwice, BandedAndChosenEqualOneWholeImageResize) {
  cv::RNG rng(7);
  for (int type : {CV_8UC1, CV_8UC3}) {
    for (cv::Size size : {cv::Size(320, 240), cv::Size(320, 49), cv::Size(320, 50), cv::Size(17, 3),
                          cv::Size(1, 1), cv::Size(1000, 130)}) {
      cv::Mat source(size, type);
      rng.fill(source, cv::RNG::UNIFORM, 0, 256);
      cv::Mat expected;
      cv::resize(source, expected, cv::Size(2 * size.width, 2 * size.height), 0, 0, cv::INTER_LINEAR);
      cv::Mat banded(expected.size(), type);
      EnlargeTwiceByBandedResize(source, banded);
      EXPECT_EQ(cv::norm(banded, expected, cv::NORM_INF), 0.0) << size << " type " << type;
      const cv::Mat chosen = EnlargeTwiceOnCallingThread(source);
      ASSERT_EQ(chosen.size(), expected.size());
      EXPECT_EQ(cv::norm(chosen, expected, cv::NORM_INF), 0.0) << size << " type " << type;
    }
  }
}

TEST(CutEyeWindow, IsTheRegionEnlargedWithItsOwnPixels) {
  cv::Mat frame(960, 1280, CV_8UC1);
  cv::randu(frame, 0, 256);
  const EyeCircle eye{500, 300, 30};
  const cv::Mat window = CutEyeWindow(frame, eye);
  ASSERT_EQ(window.size(), cv::Size(640, 480));
  ASSERT_EQ(window.type(), CV_8UC1);
  EXPECT_TRUE(window.isContinuous());
  cv::Mat expected;
  cv::resize(frame(cv::Rect(340, 180, 320, 240)), expected, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(window, expected, cv::NORM_INF), 0.0);

  const cv::Mat uniform(960, 1280, CV_8UC1, cv::Scalar(123));
  const cv::Mat flat = CutEyeWindow(uniform, eye);
  EXPECT_EQ(cv::countNonZero(flat != 123), 0);
}

}  // namespace
}  // namespace dravelon

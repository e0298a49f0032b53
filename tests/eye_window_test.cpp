/*
 * Checks how an eye's 320 x 240 region is placed in a 1280 x 960 frame and how it is enlarged to
 * the 640 x 480 window. Placement is compared with fixed corner cases and then with a plain
 * restatement of the rule, enlargement with a single cv::resize. The last test joins both steps
 * through the public Dravelon call.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>

#include "dravelon.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

// Its pixels stay unset, as the expected regions follow from its size alone.
const cv::Mat kFrame(960, 1280, CV_8UC1);

struct PlacementCase {
  int x, y;
  int left, top;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << "centre " << c.x << ", " << c.y; }

class WindowPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacementTest, PlacesTheRegionByTheNineCornerRule) {
  const PlacementCase c = GetParam();
  EXPECT_EQ(WindowRegion(kFrame, EyeCircle{c.x, c.y, 30}), cv::Rect(c.left, c.top, 320, 240));
}

// Each pair of neighbouring centres straddles a switch of rule. Going from x = 159 to 160 moves
// the left edge from 59 back to 0, and going from 1118 to 1119 moves it from 958 back to 899.
INSTANTIATE_TEST_SUITE_P(
    Corners, WindowPlacementTest,
    testing::Values(PlacementCase{159, 480, 59, 360}, PlacementCase{160, 480, 0, 360},
                    PlacementCase{1280 - 162, 480, 1280 - 162 - 160, 360},
                    PlacementCase{1280 - 161, 480, 1280 - 161 - 220, 360},
                    PlacementCase{640, 119, 480, 19}, PlacementCase{640, 120, 480, 0},
                    PlacementCase{640, 838, 480, 718}, PlacementCase{640, 839, 480, 699},
                    PlacementCase{100, 100, 0, 0}, PlacementCase{1180, 860, 960, 720}));

// The placement rule per axis, for every centre from outside one border to
// outside the other; the axes are placed independently, and a region that
// leaves the frame raises.
int PlainPlacement(int centre, int size, int regionSize) {
  if (centre < regionSize / 2) return centre - 100;
  // The extra 1 makes the switch near the far border uneven: at x = 1118 the distance 162 exceeds
  // 161 and the region is centred, at 1119 it does not.
  if (size - centre > regionSize / 2 + 1) return centre - regionSize / 2;
  return centre - (regionSize - 100);
}

TEST(WindowRegion, EveryCentrePlacesByTheRuleOfItsAxis) {
  int wrong = 0;
  const auto check = [&](int x, int y) {
    const int left = PlainPlacement(x, 1280, 320);
    const int top = PlainPlacement(y, 960, 240);
    const bool inside = left >= 0 && top >= 0 && left + 320 <= 1280 && top + 240 <= 960;
    bool raised = false;
    cv::Rect region;
    try {
      region = WindowRegion(kFrame, EyeCircle{x, y, 30});
    } catch (const cv::Exception&) {
      raised = true;
    }
    const bool right = inside ? !raised && region == cv::Rect(left, top, 320, 240) : raised;
    // The count goes up only on a mismatch, and the first five are reported, so a broken rule does
    // not flood the log.
    if (!right && ++wrong <= 5) ADD_FAILURE() << "x " << x << " y " << y;
  };
  // One axis runs through its full range while the other takes only values around its switches and
  // limits, which avoids trying every pair.
  for (int x = -2; x <= 1282; ++x)
    for (const int y : {-1, 99, 100, 119, 120, 480, 838, 839, 860, 861, 960}) check(x, y);
  for (int y = -2; y <= 962; ++y)
    for (const int x : {-1, 99, 100, 159, 160, 640, 1118, 1119, 1180, 1181, 1280}) check(x, y);
  EXPECT_EQ(wrong, 0);
}

TEST(WindowRegion, OutsideTheFrameRaises) {
  // Centres 99 and 1181 are one pixel too far out: the region would start at -1 or end at 1281.
  // The int extremes must raise too, although INT_MIN - 100 does not fit in an int.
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
      for (const Enlargement enlarge : {&EnlargeTwiceByBandedResize, &EnlargeTwiceOnCallingThread}) {
        // The output is allocated beforehand because an Enlargement takes its Mat by value, so one
        // reallocated inside would not reach the caller.
        cv::Mat enlarged(expected.size(), type);
        enlarge(source, enlarged);
        EXPECT_EQ(cv::norm(enlarged, expected, cv::NORM_INF), 0.0) << size << " type " << type;
      }
    }
  }
}

TEST(EyeWindow, IsTheRegionOfTheFrameAsReceivedEnlarged) {
  // Centred placement: the region of (500, 300) spans columns 340..659 and
  // rows 180..419 of the frame, pupil and stretch untouched.
  SyntheticFrameOptions options;
  options.eyes = {{500, 300, 30}};
  const cv::Mat frame = MakeEyeFrame(options);
  cv::Mat window(480, 640, CV_8UC1, cv::Scalar(0));
  unsigned char* buffer = window.data;
  // The fourth value of 0 selects one-eye mode, so the second window pointer may be null.
  const int32_t circles[4] = {500, 300, 30, 0};
  ASSERT_EQ(Dravelon(frame.data, circles, &buffer, nullptr), 1);
  cv::Mat expected;
  cv::resize(frame(cv::Rect(340, 180, 320, 240)), expected, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(window, expected, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace dravelon

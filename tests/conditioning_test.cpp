/*
 * Pins down the two preparations made from a frame's gray levels: the dark level, which follows
 * the darkest level below 70, and the contrast stretch, which maps the occupied range onto 0 to
 * 255. The stretch runs from histogram to occupied levels to a 256-entry table that is applied to
 * each pixel. Each stage is compared with a plain formula or a single cv::LUT call, and level 255
 * is left out of the histogram throughout.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "conditioning/conditioning.h"
#include "support/conditioning_reference.h"

namespace dravelon {
namespace {

// A frame of the given levels, cycled over its pixels, on a background of 200.
cv::Mat FrameOfLevels(std::initializer_list<int> levels, int background = 200) {
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(background));
  int k = 0;
  // Level k of the first 1280 goes to row 0, column 7k mod 1280. As 7 and 1280 share no factor, no
  // two of them land on the same pixel.
  for (int level : levels) frame.at<uchar>(k / 1280, (k % 1280) * 7 % 1280) = level, ++k;
  return frame;
}

struct DarkLevelCase {
  int darkest;
  int expected;
};

void PrintTo(const DarkLevelCase& c, std::ostream* out) { *out << "darkest " << c.darkest; }

class DarkLevelTest : public testing::TestWithParam<DarkLevelCase> {};

TEST_P(DarkLevelTest, FollowsTheDarkestLevelPresent) {
  const DarkLevelCase c = GetParam();
  // Pixels at 255 and above 70 must not matter.
  EXPECT_EQ(FindDarkLevel(FrameOfLevels({c.darkest, 255, 70, 120})), c.expected);
}

// The cases sit on both sides of each step. At 25 the fixed 35 and the rule "darkest + 10" meet,
// so 24 and 25 both give 35 and 26 gives 36.
INSTANTIATE_TEST_SUITE_P(Levels, DarkLevelTest,
                         testing::Values(DarkLevelCase{0, 20}, DarkLevelCase{3, 20},
                                         DarkLevelCase{4, 20}, DarkLevelCase{5, 25},
                                         DarkLevelCase{9, 25}, DarkLevelCase{10, 35},
                                         DarkLevelCase{24, 35}, DarkLevelCase{25, 35},
                                         DarkLevelCase{26, 36}, DarkLevelCase{69, 79}));

// The mapping both the histogram search and the one-pass levels go through,
// for every darkest level a frame can have (70 and up: none below the search
// limit).
TEST(DarkLevel, EveryDarkestLevelMapsByTheTable) {
  // 256 stands for a frame with no occupied level, the low value that goes with a high of -1.
  for (int darkest = 0; darkest <= 256; ++darkest) {
    // The limit of 70 has to be tested first, or 70 would give 80 instead of 20.
    const int expected = darkest >= 70 ? 20
                         : darkest <= 4 ? 20
                         : darkest <= 9 ? 25
                         : darkest <= 24 ? 35
                                         : darkest + 10;
    EXPECT_EQ(DarkLevelForDarkest(darkest), expected) << darkest;
  }
}

TEST(DarkLevel, FrameWithNothingBelow70IsTreatedAsDarkest) {
  EXPECT_EQ(FindDarkLevel(FrameOfLevels({70, 71, 254})), 20);
  EXPECT_EQ(FindDarkLevel(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(255))), 20);
}

// The one dark pixel is the last of the frame, so a search that stops early or ignores single
// pixels fails.
TEST(DarkLevel, OnePixelIsEnough) {
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(100));
  frame.at<uchar>(959, 1279) = 3;
  EXPECT_EQ(FindDarkLevel(frame), 20);
}

TEST(GrayHistogram, LevelsBelow255HaveOneBinEachAnd255None) {
  // The background is 255 as well, so the sum of 3 below shows that those pixels are counted in no
  // bin.
  const cv::Mat hist = GrayHistogram(FrameOfLevels({0, 0, 254, 255}, 255));
  EXPECT_EQ(hist.at<float>(0), 2.0f);
  EXPECT_EQ(hist.at<float>(254), 1.0f);
  EXPECT_EQ(hist.at<float>(255), 0.0f);
  EXPECT_EQ(cv::sum(hist)[0], 3.0);
}

// Plain reference: nearest whole number to (j - L) * 255 / (H - L), halves up.
int ReferenceEntry(int j, int low, int high) {
  // The order of these guards matters. With no occupied level (low 256, high -1) the first one
  // catches each entry and the table is all 0; the third prevents a division by zero.
  if (j < low) return 0;
  if (j > high) return 255;
  if (low == high) return 0;
  // Adding half the divisor rounds halves up: for levels 0 to 254, entry 127 is (64770 + 254) /
  // 508 = 128.
  return (2 * 255 * (j - low) + (high - low)) / (2 * (high - low));
}

// The same as first defined: in doubles, plus 0.5, cut toward zero.
int DoubleEntry(int j, int low, int high) {
  if (j < low) return 0;
  if (j > high) return 255;
  if (low == high) return 0;
  return static_cast<int>((j - low) * 255.0 / (high - low) + 0.5);
}

// The levels overwrite single pixels of a frame filled with the background; low and high are the
// range expected to remain after bins at or below the noise count are trimmed.
struct StretchCase {
  const char* name;
  std::vector<int> levels;
  int background;
  int noiseCount;
  int low;
  int high;
};

void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }

class StretchTableTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchTableTest, MatchesTheIntegerFormula) {
  const StretchCase& c = GetParam();
  cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(c.background));
  for (size_t k = 0; k < c.levels.size(); ++k) frame.at<uchar>(1, int(k)) = c.levels[k];
  const cv::Mat table = BuildStretchTable(GrayHistogram(frame), c.noiseCount);
  ASSERT_EQ(table.type(), CV_8UC1);
  ASSERT_EQ(table.total(), 256u);
  for (int j = 0; j < 256; ++j) {
    EXPECT_EQ(table.at<uchar>(j), ReferenceEntry(j, c.low, c.high)) << c.name << " entry " << j;
  }
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// A bin counts as occupied only when it exceeds the noise count. With 2, the three pixels at 60
// stay while the two at 10 and the one at 240 drop out. With -1 even empty bins qualify, so the
// range is 0 to 255.
INSTANTIATE_TEST_SUITE_P(
    Tables, StretchTableTest,
    testing::Values(StretchCase{"every level 0 to 254", Range(0, 254), 0, 0, 0, 254},
                    StretchCase{"levels 50 to 200", Range(50, 200), 50, 0, 50, 200},
                    StretchCase{"one level", {}, 90, 0, 90, 90},
                    StretchCase{"100 and 255", {255, 255}, 100, 0, 100, 100},
                    StretchCase{"all 255", {}, 255, 0, 256, -1},
                    StretchCase{"negative noise count", {}, 90, -1, 0, 255},
                    // Two pixels at 10 and one at 240 fall outside with noise 2.
                    StretchCase{"noise trims sparse ends", {10, 10, 240, 60, 60, 60}, 100, 2, 60, 100}),
    [](const testing::TestParamInfo<StretchCase>& info) {
      // gtest accepts only letters, digits and underscores in test names, and the results must
      // stay distinct. The cast matters because isalnum is undefined for negative char values.
      std::string name = info.param.name;
      for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The table the fast path and the step-by-step call share, for every pair of
// occupied levels a frame can have, and for a frame of 255 alone.
TEST(StretchTable, EveryPairOfLevelsMatchesTheIntegerFormula) {
  std::vector<OccupiedLevels> pairs = {{256, -1}};
  // High stops at 254 because 255 is never an occupied level.
  for (int low = 0; low <= 254; ++low)
    for (int high = low; high <= 254; ++high) pairs.push_back({low, high});
  // Counts every mismatch but reports only the first five, since a broken formula could fail in
  // millions of entries.
  int wrong = 0;
  for (const OccupiedLevels& levels : pairs) {
    cv::Mat table(256, 1, CV_8UC1);
    FillStretchTable(levels, table);
    ASSERT_EQ(table.type(), CV_8UC1);
    ASSERT_EQ(table.total(), 256u);
    for (int j = 0; j < 256; ++j) {
      const int expected = ReferenceEntry(j, levels.low, levels.high);
      if (DoubleEntry(j, levels.low, levels.high) != expected && ++wrong <= 5) {
        ADD_FAILURE() << "the formulas differ at levels " << levels.low << " to " << levels.high << ", entry " << j;
      }
      if (table.at<uchar>(j) != expected && ++wrong <= 5) {
        ADD_FAILURE() << "levels " << levels.low << " to " << levels.high << ": entry " << j << " is "
                      << int(table.at<uchar>(j)) << ", not " << ReferenceEntry(j, levels.low, levels.high);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(StretchTable, SpotValues) {
  cv::Mat frame(960, 1280, CV_8UC1);
  // The remainder runs from 0 to 254, so the occupied range is exactly that and 255 does not
  // occur.
  for (int k = 0; k < 960 * 1280; ++k) frame.data[k] = k % 255;
  const cv::Mat table = BuildStretchTable(GrayHistogram(frame), 0);
  EXPECT_EQ(table.at<uchar>(127), 128);  // 127 * 255 / 254 is exactly 127.5
  EXPECT_EQ(table.at<uchar>(254), 255);
}

TEST(StretchContrast, MapsEveryPixelThroughTheTableAndLeavesTheFrame) {
  cv::Mat frame(960, 1280, CV_8UC1);
  // The upper bound of randu is exclusive: levels run from 40 to 255, so pixels above the occupied
  // range are covered too.
  cv::randu(frame, 40, 256);
  const cv::Mat before = frame.clone();
  const cv::Mat stretched = StretchContrast(frame, 0);
  cv::Mat expected;
  cv::LUT(frame, BuildStretchTable(GrayHistogram(frame), 0), expected);
  // A largest absolute difference of 0 means that the images are identical.
  EXPECT_EQ(cv::norm(stretched, expected, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);
  EXPECT_NE(stretched.data, frame.data);
}

// With one level, or none below 255, there is no range to stretch and the result is all 0. A 255
// beside a single lower level lies above the range and stays 255.
TEST(StretchContrast, DegenerateFrames) {
  cv::Mat single(960, 1280, CV_8UC1, cv::Scalar(77));
  EXPECT_EQ(cv::countNonZero(StretchContrast(single, 0)), 0);

  cv::Mat white(960, 1280, CV_8UC1, cv::Scalar(255));
  EXPECT_EQ(cv::countNonZero(StretchContrast(white, 0)), 0);

  cv::Mat twoLevels(960, 1280, CV_8UC1, cv::Scalar(100));
  // row() returns a view, so this writes into twoLevels itself.
  twoLevels.row(5).setTo(255);
  const cv::Mat stretched = StretchContrast(twoLevels, 0);
  EXPECT_EQ(stretched.at<uchar>(0, 0), 0);
  EXPECT_EQ(stretched.at<uchar>(5, 3), 255);
}

TEST(ApplyTableOnCallingThread, EqualsOneLutCallForAnyShape) {
  cv::Mat table(256, 1, CV_8UC1);
  cv::randu(table, 0, 256);
  // cv::Size takes width first: besides a full frame, these are a single column, a single row and
  // a tiny image, so the split into bands cannot rely on one shape.
  for (cv::Size size : {cv::Size(1280, 960), cv::Size(1, 300000), cv::Size(300000, 1), cv::Size(7, 5)}) {
    cv::Mat source(size, CV_8UC1);
    cv::randu(source, 0, 256);
    cv::Mat expected;
    cv::LUT(source, table, expected);
    cv::Mat banded;
    ApplyTableOnCallingThread(source, table, banded);
    EXPECT_EQ(cv::norm(banded, expected, cv::NORM_INF), 0.0) << size;
  }
}

}  // namespace
}  // namespace dravelon

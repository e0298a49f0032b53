#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "eye/eye.h"

namespace dravelon {
namespace {

// Box pixels by letter: 'D' dark (12), 'a' 35, 'b' 36, '.' bright (200).
uchar LevelOf(char c) {
  switch (c) {
    case 'D': return 12;
    case 'a': return 35;
    case 'b': return 36;
    default: return 200;
  }
}

cv::Mat BoxFrom(const std::vector<std::string>& rows) {
  cv::Mat box(int(rows.size()), int(rows[0].size()), CV_8UC1);
  for (int i = 0; i < box.rows; ++i)
    for (int j = 0; j < box.cols; ++j) box.at<uchar>(i, j) = LevelOf(rows[i][j]);
  return box;
}

struct FillCase {
  const char* name;
  std::vector<std::string> box;
  // '0' where the fill must leave 0; any other letter: the pixel keeps its level.
  std::vector<std::string> expected;
};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

class FillPupilTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillPupilTest, BlackensThePupilInPlace) {
  const FillCase& c = GetParam();
  // The box lies inside a larger frame, as the eye assessment takes it.
  const cv::Mat original = BoxFrom(c.box);
  cv::Mat frame(original.rows + 4, original.cols + 6, CV_8UC1, cv::Scalar(5));
  const cv::Rect where(3, 2, original.cols, original.rows);
  original.copyTo(frame(where));
  WorkingFrame working(frame);
  working.FillPupil(where, 35);

  for (int i = 0; i < frame.rows; ++i) {
    for (int j = 0; j < frame.cols; ++j) {
      const bool inside = where.contains(cv::Point(j, i));
      int expected = 5;  // outside the box: untouched, though darker than the level
      if (inside) {
        const char e = c.expected[i - 2][j - 3];
        expected = e == '0' ? 0 : LevelOf(e);
      }
      EXPECT_EQ(working.at(i, j), expected) << c.name << " at row " << i << " col " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, FillPupilTest,
    testing::Values(
        FillCase{"nothing_dark",
                 {"......", "..b...", "......", "......"},
                 {"......", "..b...", "......", "......"}},
        FillCase{"dark_level_is_inclusive",
                 {"ab....", "......", "......"},
                 {"0b....", "......", "......"}},
        FillCase{"disc_with_bright_spot",
                 {"..DD...", ".DDDD..", ".D..D..", ".DDDD..", "..DD...", "......."},
                 {"..00...", ".0000..", ".0000..", ".0000..", "..00...", "......."}},
        FillCase{"bright_band_across_a_disc",
                 {"..DD...", ".DDDD..", ".......", ".DDDD..", "..DD...", "......."},
                 {"..00...", ".0000..", ".0000..", ".0000..", "..00...", "......."}},
        FillCase{"two_blobs_on_one_row",
                 {"DD...DD.", "........", "........"},
                 {"0000000.", "........", "........"}},
        FillCase{"columns_0_and_5",
                 {"D....D.", ".......", "......."},
                 {"000000.", ".......", "......."}},
        // The last row and column are outside the scanned part.
        FillCase{"last_row_and_column_kept",
                 {"...D", "D..D", "..DD", "DDDD"},
                 {"...D", "0..D", "..0D", "DDDD"}},
        // Column spans use the mask as the row pass left it.
        FillCase{"column_pass_bridges_rows",
                 {".D...", ".....", ".D...", "....."},
                 {".0...", ".0...", ".0...", "....."}}),
    [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// The ray samples of an eye, read as one batch, see the pupils filled so far
// as each pixel alone sees them, wherever a fill box lies: a small box at
// every place around the samples' reach, among them boxes that touch only its
// last row, only its last column, or its first ones.
TEST(WorkingFrame, RaySamplesReadFilledPixelsAsEachPixelAlone) {
  // Every level below the dark level: a box blackens its scanned part whole.
  const cv::Mat frame(200, 200, CV_8UC1, cv::Scalar(10));
  const int y = 100, x = 100, r = 30;
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1), pixels;
  SampleRays(WorkingFrame(frame), y, x, r, samples, &pixels);
  cv::Point first = pixels.at<cv::Point>(0, 0), last = first;
  for (int k = 0; k < kRayCount * kSamplesPerRay; ++k) {
    const cv::Point p = pixels.at<cv::Point>(k / kSamplesPerRay, k % kSamplesPerRay);
    first = cv::Point(std::min(first.x, p.x), std::min(first.y, p.y));
    last = cv::Point(std::max(last.x, p.x), std::max(last.y, p.y));
  }
  // A 3 x 3 box blackens its upper left 2 x 2 pixels.
  int wrong = 0, onlyLastRow = 0, onlyLastColumn = 0;
  for (int top = first.y - 3; top <= last.y + 1; ++top) {
    for (int left = first.x - 3; left <= last.x + 1; ++left) {
      WorkingFrame working(frame);
      working.FillPupil(cv::Rect(left, top, 3, 3), 35);
      SampleRays(working, y, x, r, samples);
      int highestBlack = INT_MAX, leftmostBlack = INT_MAX;
      for (int k = 0; k < kRayCount * kSamplesPerRay; ++k) {
        const cv::Point p = pixels.at<cv::Point>(k / kSamplesPerRay, k % kSamplesPerRay);
        const int level = samples.data[k];
        if (level != working.at(p.y, p.x) && ++wrong <= 5) {
          ADD_FAILURE() << "box at " << left << "," << top << ": sample " << k << " at " << p << " reads " << level
                        << ", the pixel " << int(working.at(p.y, p.x));
        }
        if (level == 0) {
          highestBlack = std::min(highestBlack, p.y);
          leftmostBlack = std::min(leftmostBlack, p.x);
        }
      }
      onlyLastRow += highestBlack == last.y;
      onlyLastColumn += leftmostBlack == last.x;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(onlyLastRow, 0);
  EXPECT_GT(onlyLastColumn, 0);
}

TEST(PupilBox, EdgesAndClamps) {
  const cv::Mat frame(960, 1280, CV_8UC1);
  EXPECT_EQ(PupilBox(frame.size(), 400, 300, 30), cv::Rect(268, 368, 64, 64));
  EXPECT_EQ(PupilBox(frame.size(), 5, 300, 8), cv::Rect(290, 0, 20, 15));
  EXPECT_EQ(PupilBox(frame.size(), 400, 1180, 100), cv::Rect(1078, 298, 201, 204));
  // The last column and row are never inside a box.
  EXPECT_EQ(PupilBox(frame.size(), 958, 1278, 5), cv::Rect(1271, 951, 8, 8));
}

TEST(PupilBox, CentreOutsideTheFrameRaises) {
  const cv::Mat frame(960, 1280, CV_8UC1);
  for (cv::Point3i c : {cv::Point3i(2000, 400, 5), cv::Point3i(-50, 400, 5), cv::Point3i(300, -40, 5),
                        cv::Point3i(300, 400, -5), cv::Point3i(INT_MAX, INT_MAX, 0),
                        cv::Point3i(INT_MIN, INT_MIN, INT_MIN), cv::Point3i(300, 400, INT_MIN)}) {
    EXPECT_THROW(PupilBox(frame.size(), c.y, c.x, c.z), cv::Exception) << c;
  }
  // A huge radius clamps to the frame: the box is the whole frame less its last row and column.
  EXPECT_EQ(PupilBox(frame.size(), 400, 300, INT_MAX), cv::Rect(0, 0, 1279, 959));
}

// Every centre in and around the frame for radii from negative to larger
// than the frame: the box is the circle's square plus 2, each edge clamped
// right after it is computed, and raises exactly where that leaves no box.
TEST(PupilBox, MatchesItsEdgesForEveryCentre) {
  const cv::Mat frame(960, 1280, CV_8UC1);
  int wrong = 0;
  for (const int r : {-7, -3, -2, -1, 0, 1, 2, 9, 30, 100, 700, 2000}) {
    for (int y = -40; y < 1000; y += (y > 30 && y < 920) ? 23 : 1) {
      for (int x = -40; x < 1320; x += (x > 30 && x < 1240) ? 17 : 1) {
        const int64_t top = std::max<int64_t>(int64_t{y} - (r + 2), 0);
        const int64_t bottom = std::min<int64_t>(int64_t{y} + r + 2, 959);
        const int64_t left = std::max<int64_t>(int64_t{x} - (r + 2), 0);
        const int64_t right = std::min<int64_t>(int64_t{x} + r + 2, 1279);
        const bool inside = right >= left && bottom >= top && left < 1280 && top < 960;
        bool raised = false;
        cv::Rect box;
        try {
          box = PupilBox(frame.size(), y, x, r);
        } catch (const cv::Exception&) {
          raised = true;
        }
        const bool correct = inside ? !raised && box == cv::Rect(left, top, right - left, bottom - top)
                                         : raised;
        if (!correct && ++wrong <= 5) ADD_FAILURE() << "x " << x << " y " << y << " r " << r;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace dravelon

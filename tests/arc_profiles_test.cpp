// The arcs' mean levels, read for a row of centre moves at once, must be
// the levels read for each move alone, and those the plain bilinear mean.
#include "locator/arc_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "locator/area_sampling.h"

namespace dravelon {
namespace {

std::vector<cv::Point2d> Directions(double fromDegrees, double toDegrees, double stepDegrees) {
  std::vector<cv::Point2d> directions;
  for (double a = fromDegrees; a <= toDegrees + 1e-9; a += stepDegrees) {
    const double radians = a * M_PI / 180.0;
    directions.push_back({std::cos(radians), std::sin(radians)});
    directions.push_back({-std::cos(radians), std::sin(radians)});
  }
  return directions;
}

struct ArcCase {
  const char* name;
  cv::Rect area;          // the image's own pixels in a 240 x 200 image
  cv::Point2d centre;
  double radius;
  int reach, shiftX, shiftY;
};

// Inside the image; near its right edge, where a row of moves reaches past
// the pixels a single move reads; in a padded image's area; and partly
// outside it, where each point is read on its own.
const ArcCase kArcCases[] = {
    {"inside", {0, 0, 240, 200}, {120.3, 100.7}, 60.25, 9, 3, 8},
    {"by the right edge", {0, 0, 240, 200}, {151.6, 99.2}, 70.5, 8, 3, 4},
    {"padded", {20, 10, 200, 180}, {118.9, 101.4}, 55.75, 7, 3, 6},
    {"partly outside", {30, 30, 150, 140}, {110.2, 95.5}, 75.0, 6, 3, 5},
};

void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.name; }

class ArcProfilesTest : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcProfilesTest, ARowOfMovesReadsWhatEachMoveReadsAlone) {
  const ArcCase& c = GetParam();
  cv::Mat image(200, 240, CV_8UC1);
  cv::randu(image, 0, 256);
  const std::vector<cv::Point2d> directions = Directions(-40.0, 40.0, 2.0);
  const ArcProfiles arcs(image, c.area, c.centre, c.radius, c.reach, directions, c.shiftX, c.shiftY);
  const size_t length = 2 * c.reach + 1;
  std::array<std::vector<double>, kArcRow> row;
  row.fill(std::vector<double>(length));
  std::vector<double> alone(length);
  for (int dy = -c.shiftY; dy <= c.shiftY; ++dy) {
    for (int first = -c.shiftX; first <= c.shiftX; ++first) {
      const int count = std::min(kArcRow, c.shiftX - first + 1);
      arcs.ProfileRow(first, count, dy, row);
      for (int j = 0; j < count; ++j) {
        arcs.Profile(first + j, dy, alone);
        for (size_t k = 0; k < length; ++k) {
          SCOPED_TRACE(testing::Message() << "move (" << first + j << ", " << dy << "), radius step " << k);
          if (std::isnan(alone[k])) {
            EXPECT_TRUE(std::isnan(row[j][k]));
          } else {
            EXPECT_EQ(row[j][k], alone[k]);
          }
          // The plain mean of the bilinear levels, to the fixed point's rounding.
          double sum = 0.0;
          int seen = 0;
          for (const cv::Point2d& d : directions) {
            const double v = LevelInArea(image, c.area, c.centre + cv::Point2d(first + j, dy) +
                                                            d * (c.radius + static_cast<double>(k) - c.reach));
            if (!std::isnan(v)) sum += v, ++seen;
          }
          if (seen == 0) {
            EXPECT_TRUE(std::isnan(alone[k]));
          } else {
            EXPECT_NEAR(alone[k], sum / seen, 0.5);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArcProfilesTest, ::testing::ValuesIn(kArcCases),
                         [](const ::testing::TestParamInfo<ArcCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace dravelon

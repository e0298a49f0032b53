// The sweep plot: read by the colours it draws, not by its layout.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dravelon/plot.h"

namespace {

using namespace dravelon::tool;

// A sweep focusing in and out, the values of both eyes over and under
// every threshold; eye 2 the same as eye 1 unless told otherwise.
std::vector<PlotFrame> Series(size_t count, int eyes = 2) {
  std::vector<PlotFrame> frames(count);
  cv::RNG rng(3);
  for (size_t i = 0; i < count; ++i) {
    PlotFrame& frame = frames[i];
    frame.ok = i % 97 != 50;
    if (!frame.ok) continue;
    for (int eye = 0; eye < eyes; ++eye) frame.judged[eye] = true;
    const double focus = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.02);
    const double edge = 1.5 + 9.0 * focus * rng.uniform(0.6, 1.0);
    const double texture = i % 89 == 7 ? 0.0 : std::pow(10.0, 0.5 + 3.5 * focus * rng.uniform(0.5, 1.0));
    for (int eye = 0; eye < eyes; ++eye) {
      frame.measures[eye] = {i % 113 == 9 ? std::nan("") : edge, texture};
      frame.inFocus[eye] = edge >= 4.0 || (edge >= 2.5 && texture >= 20.0);
    }
  }
  return frames;
}

bool Reddish(const cv::Vec3b& p) { return p[2] > 150 && p[1] < 100 && p[0] < 100; }
bool Eye1Blue(const cv::Vec3b& p) { return p[0] > 150 && p[2] < 80; }
bool Eye2Orange(const cv::Vec3b& p) { return p[2] > 200 && p[1] > 100 && p[1] < 180 && p[0] < 80; }

// Rows in which a threshold line shows over much of the width.
int ThresholdRows(const cv::Mat& plot) {
  int rows = 0;
  for (int y = 0; y < plot.rows; ++y) {
    int red = 0;
    for (int x = 0; x < plot.cols; ++x) red += Reddish(plot.at<cv::Vec3b>(y, x));
    rows += red * 3 > plot.cols;
  }
  return rows;
}

TEST(SweepPlot, ThresholdsStayOnTopOfADenseSeries) {
  // 4.0 and 2.5 over the edge, 20.0 over the texture, for each eye.
  for (const size_t count : {6, 60, 2000}) {
    SCOPED_TRACE(count);
    EXPECT_GE(ThresholdRows(DrawSweepPlot(Series(count))), 6);
    EXPECT_GE(ThresholdRows(DrawSweepPlot(Series(count, 1))), 3);
  }
}

TEST(SweepPlot, EachEyeHasRowsOfItsOwnAndTheSeriesThinsOut) {
  for (const size_t count : {6, 2000}) {
    SCOPED_TRACE(count);
    const cv::Mat plot = DrawSweepPlot(Series(count));
    std::vector<int> eye1(plot.rows), eye2(plot.rows);
    for (int y = 0; y < plot.rows; ++y) {
      for (int x = 0; x < plot.cols; ++x) {
        eye1[y] += Eye1Blue(plot.at<cv::Vec3b>(y, x));
        eye2[y] += Eye2Orange(plot.at<cv::Vec3b>(y, x));
      }
    }
    int eye1Total = 0, eye2Total = 0, shared = 0;
    for (int y = 0; y < plot.rows; ++y) {
      eye1Total += eye1[y];
      eye2Total += eye2[y];
      // Beside the legend, no row holds much of both.
      shared += eye1[y] > 20 && eye2[y] > 20;
    }
    EXPECT_EQ(shared, 0);
    // The same values drawn alike, neither hiding the other.
    EXPECT_LT(std::abs(eye1Total - eye2Total), eye1Total / 5) << eye1Total << " " << eye2Total;
    // No solid band: the series covers a small share of the picture.
    EXPECT_LT(eye1Total + eye2Total, plot.total() / 8);
  }
}

TEST(SweepPlot, ASweepWithoutFramesOrMeasuresStillDraws) {
  std::vector<PlotFrame> failed(3);
  for (const std::vector<PlotFrame>& frames : {std::vector<PlotFrame>{}, failed, Series(1)}) {
    const cv::Mat plot = DrawSweepPlot(frames);
    EXPECT_EQ(plot.type(), CV_8UC3);
    EXPECT_GE(ThresholdRows(plot), 3);
  }
}

}  // namespace

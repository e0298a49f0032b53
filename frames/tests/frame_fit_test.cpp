// Fit modes: frames of another size placed on the library's frame, and
// circles and regions carried between the file's pixels and that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "frames/input_error.h"
#include "frames/frame_fit.h"

namespace {

using dravelon::EyeCircle;
using namespace dravelon::frames;

const cv::Size kCanvas(1280, 960);

std::set<int> Levels(const cv::Mat& image) { return std::set<int>(image.begin<uchar>(), image.end<uchar>()); }

// Noise between 40 and 180 with a few darker and brighter pixels, so that
// the extremes are rare levels a fill could hide or add to.
cv::Mat TexturedImage(cv::Size size) {
  cv::Mat image(size, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, 40, 181);
  image.at<uchar>(3, 5) = 2;
  image.at<uchar>(size.height - 1, size.width - 1) = 254;
  image.at<uchar>(size.height / 2, 0) = 255;
  return image;
}

int LowerMedian(const cv::Mat& image) {
  std::vector<uchar> pixels(image.begin<uchar>(), image.end<uchar>());
  std::nth_element(pixels.begin(), pixels.begin() + (pixels.size() - 1) / 2, pixels.end());
  return pixels[(pixels.size() - 1) / 2];
}

bool EqualCircles(const EyeCircle& a, const EyeCircle& b) { return a.x == b.x && a.y == b.y && a.r == b.r; }

std::string Text(const EyeCircle& c) {
  return "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.r) + ")";
}

TEST(FitFrame, PadCentresTheImageOnItsMedianAndAddsNoGrayLevel) {
  // An even split of two levels has two medians; the fill is the lower one.
  cv::Mat halves(480, 640, CV_8UC1, cv::Scalar(100));
  halves.colRange(0, 320).setTo(50);
  const cv::Mat textured = TexturedImage({320, 280});
  const struct {
    cv::Mat image;
    int fill;
  } cases[] = {
      {TexturedImage({640, 480}), LowerMedian(TexturedImage({640, 480}))},
      {textured, LowerMedian(textured)},
      {halves, 50},
  };
  for (const auto& c : cases) {
    const cv::Size size = c.image.size();
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " fill " + std::to_string(c.fill));
    const FittedFrame fitted = FitFrame(c.image, FitMode::kPad, "small.png");
    ASSERT_EQ(fitted.frame.size(), kCanvas);
    EXPECT_TRUE(fitted.frame.isContinuous());
    EXPECT_EQ(fitted.placement.scale, 1);
    EXPECT_EQ(fitted.placement.offset, cv::Point((1280 - size.width) / 2, (960 - size.height) / 2));
    const cv::Rect placed(fitted.placement.offset, size);
    EXPECT_EQ(cv::countNonZero(fitted.frame(placed) != c.image), 0);

    cv::Mat padding = fitted.frame.clone();
    padding(placed).setTo(c.fill);
    EXPECT_EQ(cv::countNonZero(padding != c.fill), 0);
    EXPECT_EQ(Levels(fitted.frame), Levels(c.image));
  }
}

TEST(FitFrame, ScaleEnlargesByTheLargestWholeFactorAndKeepsPixelsWhereThePlacementSays) {
  const struct {
    cv::Size size;
    int scale;
    cv::Point offset;
  } cases[] = {
      {{640, 480}, 2, {0, 0}},
      {{320, 280}, 3, {160, 60}},
      {{1000, 900}, 1, {140, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
    cv::Mat image(c.size, CV_8UC1, cv::Scalar(50));
    const cv::Point bright(c.size.width / 3, c.size.height - 2);
    image.at<uchar>(bright) = 250;
    const FittedFrame fitted = FitFrame(image, FitMode::kScale, "small.png");
    ASSERT_EQ(fitted.frame.size(), kCanvas);
    EXPECT_EQ(fitted.placement.scale, c.scale);
    EXPECT_EQ(fitted.placement.offset, c.offset);

    // The brightest canvas pixel is where the bright file pixel's circle
    // lands (the first of the middle four for an even factor).
    cv::Point brightest;
    cv::minMaxLoc(fitted.frame, nullptr, nullptr, nullptr, &brightest);
    const EyeCircle landed = fitted.placement.ToCanvas({bright.x, bright.y, 4});
    EXPECT_EQ(brightest, cv::Point(landed.x, landed.y));
    EXPECT_EQ(landed.r, 4 * c.scale);
    // Every canvas pixel of the enlarged image belongs to the file pixel
    // whose position, as bilinear sampling sees it, is nearest.
    for (int y = c.offset.y; y < c.offset.y + c.size.height * c.scale; y += 7) {
      for (int x = c.offset.x; x < c.offset.x + c.size.width * c.scale; x += 5) {
        const cv::Point2d position = fitted.placement.ToFile(cv::Point2d(x, y));
        const cv::Rect pixel = fitted.placement.ToFile(cv::Rect(x, y, 1, 1));
        ASSERT_EQ(pixel.size(), cv::Size(1, 1));
        ASSERT_EQ(cv::Point(cvRound(position.x), cvRound(position.y)), pixel.tl()) << x << ", " << y;
      }
    }
    if (c.offset != cv::Point(0, 0)) {
      const cv::Mat enlarged = fitted.frame(cv::Rect(c.offset, c.size * c.scale));
      EXPECT_EQ(Levels(enlarged).count(fitted.frame.at<uchar>(0, 0)), 1u) << "padding adds a level";
    }
  }
}

TEST(FitFrame, APlacedImageTakesTheMemoryOfAFrameDoneWith) {
  for (const FitMode mode : {FitMode::kPad, FitMode::kScale}) {
    const cv::Mat image = TexturedImage({320, 280});
    cv::Mat reuse(kCanvas, CV_8UC1, cv::Scalar(77));
    const FittedFrame fitted = FitFrame(image, mode, "small.png", reuse);
    EXPECT_EQ(fitted.frame.data, reuse.data);
    EXPECT_EQ(cv::countNonZero(fitted.frame != FitFrame(image, mode, "small.png").frame), 0);
  }
  // A frame of the library's size is taken as it is; the memory is left alone.
  const cv::Mat full = TexturedImage(kCanvas);
  cv::Mat reuse(kCanvas, CV_8UC1, cv::Scalar(77));
  EXPECT_EQ(FitFrame(full, FitMode::kPad, "full.png", reuse).frame.data, full.data);
  EXPECT_EQ(cv::countNonZero(reuse != 77), 0);
}

TEST(Placement, CirclesLandInTheirPixelsFootprintAndRegionsCoverEveryPixelTheyMeet) {
  // Centres in the middle of the footprint, rounded down to its upper left
  // for an even factor; radii multiplied by the factor.
  const struct {
    Placement placement;
    EyeCircle file;
    EyeCircle canvas;
  } circles[] = {
      {{1, {0, 0}}, {10, 20, 5}, {10, 20, 5}},         {{1, {320, 240}}, {-20, 10, 7}, {300, 250, 7}},
      {{2, {0, 0}}, {2, 2, 2}, {4, 4, 4}},             {{3, {160, 60}}, {0, 0, 1}, {161, 61, 3}},
      {{3, {160, 60}}, {-1, -1, 1}, {158, 58, 3}},     {{4, {0, 40}}, {10, 20, 5}, {41, 121, 20}},
      {{4, {0, 40}}, {639, 479, 1000}, {2557, 1957, 4000}},
  };
  for (const auto& c : circles) {
    const EyeCircle landed = c.placement.ToCanvas(c.file);
    EXPECT_TRUE(EqualCircles(landed, c.canvas)) << Text(c.file) << " gave " << Text(landed);
    EXPECT_EQ(c.placement.ToFile(cv::Rect(landed.x, landed.y, 1, 1)), cv::Rect(c.file.x, c.file.y, 1, 1))
        << Text(c.file);
  }

  // Regions: every file pixel whose footprint they meet, not clipped.
  const struct {
    Placement placement;
    cv::Rect canvas;
    cv::Rect file;
  } regions[] = {
      {{3, {160, 60}}, {160, 60, 3, 3}, {0, 0, 1, 1}},
      {{3, {160, 60}}, {161, 61, 3, 3}, {0, 0, 2, 2}},
      {{3, {160, 60}}, {100, 0, 70, 70}, {-20, -20, 24, 24}},
      {{2, {0, 0}}, {0, 0, 1280, 960}, {0, 0, 640, 480}},
      {{1, {320, 240}}, {300, 250, 40, 10}, {-20, 10, 40, 10}},
  };
  for (const auto& c : regions) EXPECT_EQ(c.placement.ToFile(c.canvas), c.file) << c.canvas;
}

TEST(FitFrame, FullSizeFrameIsTakenAsItIsAndOthersAreRefusedWithTheReason) {
  const cv::Mat full(kCanvas, CV_8UC1, cv::Scalar(9));
  for (const FitMode mode : {FitMode::kNone, FitMode::kPad, FitMode::kScale}) {
    const FittedFrame fitted = FitFrame(full, mode, "full.png");
    EXPECT_EQ(fitted.frame.data, full.data);
    EXPECT_EQ(fitted.placement.scale, 1);
    EXPECT_EQ(fitted.placement.offset, cv::Point(0, 0));
  }

  const struct {
    cv::Size size;
    FitMode mode;
    std::string message;
  } refused[] = {
      {{640, 480}, FitMode::kNone,
       "small.png: is 640 x 480 pixels; frames must be 1280 x 960 (the fit modes pad and scale place a smaller one)"},
      {{1281, 960}, FitMode::kNone, "small.png: is 1281 x 960 pixels, larger than the 1280 x 960 frame; crop it to at most 1280 x 960"},
      {{1281, 960}, FitMode::kPad, "small.png: is 1281 x 960 pixels, larger than the 1280 x 960 frame; crop it to at most 1280 x 960"},
      {{640, 961}, FitMode::kScale, "small.png: is 640 x 961 pixels, larger than the 1280 x 960 frame; crop it to at most 1280 x 960"},
  };
  for (const auto& c : refused) {
    try {
      FitFrame(cv::Mat(c.size, CV_8UC1, cv::Scalar(9)), c.mode, "small.png");
      ADD_FAILURE() << c.message;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace

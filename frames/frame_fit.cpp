/*
 * Places a smaller gray image on the library's canvas and converts coordinates between the two.
 * FitFrame picks the scale and offset, copies or enlarges the image into the centre and fills the
 * border with its median level. The Placement it returns carries circles to the canvas, and
 * regions and points back to the file.
 */
#include "frames/frame_fit.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdint>

#include "dravelon.h"
#include "frames/input_error.h"

namespace dravelon::frames {

namespace {

const cv::Size kCanvas(DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS);

// Rounds down where C++ division rounds toward zero, for a positive divisor: -1 / 3 gives 0, and 0
// * 3 > -1 corrects it to -1. Regions left of or above the image depend on it.
int FloorDiv(int value, int divisor) {
  const int quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

std::string SizeText(const cv::Size& size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The lower median: a level the image holds, so filling with it adds none.
uchar MedianLevel(const cv::Mat& image) {
  std::array<std::int64_t, 256> counts{};
  for (int row = 0; row < image.rows; ++row) {
    const uchar* pixel = image.ptr<uchar>(row);
    for (int col = 0; col < image.cols; ++col) ++counts[pixel[col]];
  }
  // Rank counts from 0: four pixels give rank 1, the second darkest, and five give rank 2. The
  // loop stops at the level whose pixels include that rank.
  const std::int64_t rank = (static_cast<std::int64_t>(image.total()) - 1) / 2;
  std::int64_t below = 0;
  int level = 0;
  while (below + counts[level] <= rank) below += counts[level++];
  return static_cast<uchar>(level);
}

}  // namespace

EyeCircle Placement::ToCanvas(const EyeCircle& file) const {
  // A 400 x 300 image at scale 3 has offset (40, 30), so file circle (10, 20, 5) becomes (40 + 30
  // + 1, 30 + 60 + 1, 15) = (71, 91, 15).
  const int middle = (scale - 1) / 2;
  return {offset.x + scale * file.x + middle, offset.y + scale * file.y + middle, scale * file.r};
}

cv::Rect Placement::ToFile(const cv::Rect& canvas) const {
  const cv::Point first(FloorDiv(canvas.x - offset.x, scale), FloorDiv(canvas.y - offset.y, scale));
  // Maps the last pixel inside the region, not the edge past it. At scale 3 and offset 40, columns
  // 71 to 73 give file columns 10 and 11, a width of 2.
  const cv::Point last(FloorDiv(canvas.x + canvas.width - 1 - offset.x, scale),
                       FloorDiv(canvas.y + canvas.height - 1 - offset.y, scale));
  return cv::Rect(first, last + cv::Point(1, 1));
}

cv::Point2d Placement::ToFile(const cv::Point2d& canvas) const {
  // Bilinear enlargement puts canvas pixel j over file position
  // (j - offset + 0.5) / scale - 0.5.
  const double middle = (scale - 1) / 2.0;
  // Undoes ToCanvas exactly for an odd scale. For an even one the centre was rounded down, so at
  // scale 2 file column 10 comes back as 9.75.
  return {(canvas.x - offset.x - middle) / scale, (canvas.y - offset.y - middle) / scale};
}

FittedFrame FitFrame(const cv::Mat& image, FitMode mode, const std::string& name, cv::Mat reuse) {
  CV_Assert(image.type() == CV_8UC1);
  // The frame shares the caller's pixels unless they have gaps between rows, which the library's
  // plain pointer could not follow.
  if (image.size() == kCanvas) return {image.isContinuous() ? image : image.clone(), Placement{}};
  if (image.cols > kCanvas.width || image.rows > kCanvas.height) {
    throw InputError(name + ": is " + SizeText(image.size()) + " pixels, larger than the " + SizeText(kCanvas) +
                     " frame; crop it to at most " + SizeText(kCanvas));
  }
  if (mode == FitMode::kNone) {
    throw InputError(name + ": is " + SizeText(image.size()) + " pixels; frames must be " + SizeText(kCanvas) +
                     " (the fit modes pad and scale place a smaller one)");
  }
  Placement placement;
  if (mode == FitMode::kScale) {
    // Whole-number division, and the tighter side decides: 500 x 900 gives min(2, 1) = 1, the same
    // as padding.
    placement.scale = std::min(kCanvas.width / image.cols, kCanvas.height / image.rows);
  }
  const cv::Size placedSize = image.size() * placement.scale;
  // An odd leftover puts the extra column on the right and the extra row at the bottom.
  placement.offset = cv::Point((kCanvas.width - placedSize.width) / 2, (kCanvas.height - placedSize.height) / 2);
  // Shares the memory of reuse, which is overwritten below, so image must not be a view into it.
  FittedFrame fitted{reuse, placement};
  fitted.frame.create(kCanvas, CV_8UC1);
  const cv::Rect area(placement.offset, placedSize);
  // A view into the frame. Its size and type already match the output, so the resize or copy
  // writes in place instead of allocating.
  cv::Mat placed = fitted.frame(area);
  if (placement.scale > 1) {
    cv::resize(image, placed, placedSize, 0, 0, cv::INTER_LINEAR);
  } else {
    image.copyTo(placed);
  }
  // The fill around the placed image: above, below, left and right of it.
  const cv::Scalar fill(MedianLevel(placed));
  // The bands above and below span the full width, and the side ones only the image's rows. A band
  // is empty where the image touches that edge.
  fitted.frame.rowRange(0, area.y).setTo(fill);
  fitted.frame.rowRange(area.br().y, kCanvas.height).setTo(fill);
  fitted.frame(cv::Rect(0, area.y, area.x, area.height)).setTo(fill);
  fitted.frame(cv::Rect(area.br().x, area.y, kCanvas.width - area.br().x, area.height)).setTo(fill);
  return fitted;
}

}  // namespace dravelon::frames

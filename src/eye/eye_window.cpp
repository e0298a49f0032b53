#include "eye/eye.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/calling_thread.h"

namespace dravelon {

namespace {
constexpr int kRegionCols = 320;
constexpr int kRegionRows = 240;

// Offset of the region's first column (row) from the pupil centre: 100 from
// the near edge close to the frame's start, centred in the middle, 100 from
// the far edge close to the frame's end.
int64_t PlacementOffset(int centre, int frameSize, int regionSize) {
  const int half = regionSize / 2;
  if (centre < half) return 100;
  if (static_cast<int64_t>(frameSize) - centre > half + 1) return half;
  return regionSize - 100;
}
}  // namespace

cv::Rect WindowRegion(const cv::Mat& untouchedFrame, const EyeCircle& circle) {
  const int64_t left =
      circle.x - PlacementOffset(circle.x, untouchedFrame.cols, kRegionCols);
  const int64_t top =
      circle.y - PlacementOffset(circle.y, untouchedFrame.rows, kRegionRows);
  return RegionInside(untouchedFrame.size(), left, top, kRegionCols, kRegionRows);
}

cv::Rect WindowRegionWithinFrame(const cv::Mat& untouchedFrame, const EyeCircle& circle) {
  const int64_t left =
      circle.x - PlacementOffset(circle.x, untouchedFrame.cols, kRegionCols);
  const int64_t top =
      circle.y - PlacementOffset(circle.y, untouchedFrame.rows, kRegionRows);
  const int64_t first = std::max<int64_t>(left, 0);
  const int64_t last = std::min<int64_t>(left + kRegionCols, untouchedFrame.cols);
  const int64_t firstRow = std::max<int64_t>(top, 0);
  const int64_t lastRow = std::min<int64_t>(top + kRegionRows, untouchedFrame.rows);
  if (first >= last || firstRow >= lastRow) return cv::Rect();
  return cv::Rect(static_cast<int>(first), static_cast<int>(firstRow),
                  static_cast<int>(last - first), static_cast<int>(lastRow - firstRow));
}

void EnlargeTwiceByBandedResize(const cv::Mat& source, cv::Mat enlarged) {
  CV_Assert(enlarged.rows == source.rows * 2 && enlarged.cols == source.cols * 2 &&
            enlarged.type() == source.type());
  // Each band carries one source row of context on either side, so that all
  // its output rows but the first and the last interpolate exactly as one
  // whole-image call does. Bands go straight into `enlarged`, top first: a
  // band's last row is rewritten by the next band, and its first row, which
  // lands on a row the previous band got right, is put back afterwards. A
  // band's output stays below 1.25 x kMaxSerialPixels, which OpenCV still
  // runs as one stripe; every call sets up its tables afresh, so fewer bands
  // cost less.
  const int enlargedCols = source.cols * 2;
  const int bandRows = std::max(
      1, kMaxSerialPixels * 5 / 4 / (2 * std::max(1, enlargedCols)) - 2);
  // Taken before the first band: once the window is being written, only
  // cv::resize allocates, and each band frees its buffers before the next
  // asks for about as much again.
  const size_t rowBytes = enlarged.elemSize() * enlarged.cols;
  cv::AutoBuffer<uchar, 2048> overlapped(rowBytes);
  for (int top = 0; top < source.rows; top += bandRows) {
    const int bottom = std::min(source.rows, top + bandRows);
    const int contextTop = std::max(0, top - 1);
    const int contextBottom = std::min(source.rows, bottom + 1);
    uchar* overlappedRow = enlarged.ptr<uchar>(2 * contextTop);
    if (top > 0) std::memcpy(overlapped.data(), overlappedRow, rowBytes);
    cv::Mat band = enlarged.rowRange(2 * contextTop, 2 * contextBottom);
    cv::resize(source.rowRange(contextTop, contextBottom), band, band.size(), 0, 0,
               cv::INTER_LINEAR);
    if (top > 0) std::memcpy(overlappedRow, overlapped.data(), rowBytes);
  }
}

bool AgreesWithResizeOnProbes(Enlargement candidate) {
  // Random levels reach every weight and border; rows of 0 and of 255 add
  // the ends of the range. The window region's size, one whose enlarged
  // rows leave a remainder after 16 and 32 bytes (where vector code hands
  // over to scalar code), and a single pixel, all four borders at once.
  cv::RNG levels(0x5EED);
  for (const cv::Size size : {cv::Size(kRegionCols, kRegionRows), cv::Size(21, 5), cv::Size(1, 1)}) {
    cv::Mat probe(size, CV_8UC1);
    levels.fill(probe, cv::RNG::UNIFORM, 0, 256);
    for (int row = 1; row < size.height; row += 8) probe.row(row).setTo(row % 16 == 1 ? 255 : 0);
    const cv::Size enlargedSize(2 * size.width, 2 * size.height);
    cv::Mat expected(enlargedSize, CV_8UC1);
    cv::Mat enlarged(enlargedSize, CV_8UC1);
    EnlargeTwiceByBandedResize(probe, expected);
    candidate(probe, enlarged);
    if (std::memcmp(expected.data, enlarged.data, expected.total()) != 0) return false;
  }
  return true;
}

Enlargement ChooseEnlargement(Enlargement candidate) {
  // OpenCV's random fill takes its buffer with new: memory running out
  // there reaches the host as every other error does, as cv::Exception.
  try {
    return AgreesWithResizeOnProbes(candidate) ? candidate : &EnlargeTwiceByBandedResize;
  } catch (const std::bad_alloc&) {
    CV_Error(cv::Error::StsNoMem, "memory ran out while choosing how to enlarge the windows");
  }
}

void EnlargeTwiceOnCallingThread(const cv::Mat& source, cv::Mat enlarged) {
  if (source.type() != CV_8UC1) {
    EnlargeTwiceByBandedResize(source, enlarged);
    return;
  }
  // Chosen once per process, on the thread of the first call; a first call
  // that raises (memory running out) leaves the choice to the next one.
  static const Enlargement chosen = ChooseEnlargement(&EnlargeTwiceInFixedPoint);
  chosen(source, enlarged);
}

}  // namespace dravelon

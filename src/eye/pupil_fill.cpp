#include "eye/eye.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace dravelon {

cv::Rect PupilBox(const cv::Mat& frame, int y, int x, int r) {
  const int64_t margin = static_cast<int64_t>(r) + 2;
  int64_t top = y - margin;
  if (top < 0) top = 0;
  int64_t bottom = y + margin;
  if (bottom > frame.rows - 1) bottom = frame.rows - 1;
  int64_t left = x - margin;
  if (left < 0) left = 0;
  int64_t right = x + margin;
  if (right > frame.cols - 1) right = frame.cols - 1;
  return RegionInside(frame, left, top, right - left, bottom - top);
}

namespace {

// Takes row `row` of marks into the first and last marked row of each
// column; separate arrays, so the loop runs in vector registers.
void NoteMarkedRow(const uchar* __restrict marks, int row, int count,
                   int* __restrict firstRow, int* __restrict lastRow) {
  for (int j = 0; j < count; ++j) {
    const int all = -static_cast<int>(marks[j] == 0);  // all ones when marked
    const int asFirst = (row & all) | (INT_MAX & ~all);
    const int asLast = (row & all) | ~all;
    const int first = firstRow[j];
    const int last = lastRow[j];
    firstRow[j] = asFirst < first ? asFirst : first;
    lastRow[j] = asLast > last ? asLast : last;
  }
}

// Sets to 0 the pixels of row `row` that lie in their column's span.
void ClearColumnSpans(uchar* __restrict pixels, int row, int count,
                      const int* __restrict spanLo, const int* __restrict spanHi) {
  for (int j = 0; j < count; ++j) {
    const int outside = (row < spanLo[j]) | (row > spanHi[j]);
    pixels[j] = static_cast<uchar>(pixels[j] & -outside);
  }
}

}  // namespace

void FillPupil(cv::Mat pupilBox, int darkLevel) {
  CV_Assert(pupilBox.type() == CV_8UC1);
  const int rows = pupilBox.rows;
  const int cols = pupilBox.cols;
  if (rows == 0 || cols == 0) return;

  // 0 marks a dark pixel and, after the row pass, every pixel it filled.
  cv::Mat mask(rows, cols, CV_8UC1);
  for (int i = 0; i < rows; ++i) {
    const uchar* box = pupilBox.ptr<uchar>(i);
    uchar* marks = mask.ptr<uchar>(i);
    for (int j = 0; j < cols; ++j) marks[j] = box[j] > darkLevel ? 1 : 0;
  }

  // The last row and column of the box are outside the scanned part. A row
  // or column with no mark is tested at its first element, which lies in
  // the unscanned part only when the box is one pixel wide (or high).
  const int scannedRows = rows - 1;
  const int scannedCols = cols - 1;

  for (int i = 0; i < scannedRows; ++i) {
    uchar* marks = mask.ptr<uchar>(i);
    const void* firstDark = std::memchr(marks, 0, scannedCols);
    int lo = 0;
    int hi = 0;
    if (firstDark != nullptr) {
      lo = static_cast<int>(static_cast<const uchar*>(firstDark) - marks);
      hi = scannedCols - 1;
      while (marks[hi] != 0) --hi;
    }
    if (marks[lo] == 0) {
      std::memset(pupilBox.ptr<uchar>(i) + lo, 0, hi - lo + 1);
      std::memset(marks + lo, 0, hi - lo + 1);
    }
  }

  // The first and last marked row of every scanned column, found row by row
  // without branches: marks along a blurred edge are noise.
  std::vector<int> firstRow(scannedCols, INT_MAX);
  std::vector<int> lastRow(scannedCols, -1);
  for (int i = 0; i < scannedRows; ++i) {
    NoteMarkedRow(mask.ptr<uchar>(i), i, scannedCols, firstRow.data(), lastRow.data());
  }
  // Each column's span to blacken, made empty (lo 0, hi -1) where its first
  // element is not marked; then the spans are cleared row by row.
  for (int j = 0; j < scannedCols; ++j) {
    const bool found = firstRow[j] != INT_MAX;
    const int lo = found ? firstRow[j] : 0;
    const int hi = found ? lastRow[j] : 0;
    const bool fills = mask.at<uchar>(lo, j) == 0;
    firstRow[j] = lo;
    lastRow[j] = fills ? hi : -1;
  }
  for (int i = 0; i < rows; ++i) {
    ClearColumnSpans(pupilBox.ptr<uchar>(i), i, scannedCols, firstRow.data(), lastRow.data());
  }
}

}  // namespace dravelon

#include "eye/eye.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace dravelon {

cv::Rect PupilBox(cv::Size frame, int y, int x, int r) {
  const int64_t margin = static_cast<int64_t>(r) + 2;
  int64_t top = y - margin;
  if (top < 0) top = 0;
  int64_t bottom = y + margin;
  if (bottom > frame.height - 1) bottom = frame.height - 1;
  int64_t left = x - margin;
  if (left < 0) left = 0;
  int64_t right = x + margin;
  if (right > frame.width - 1) right = frame.width - 1;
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

}  // namespace

bool PupilFill::Blackens(int row, int col) const {
  const int* rowLo = spans.data();
  const int* rowHi = rowLo + box.height;
  const int* columnLo = rowHi + box.height;
  const int* columnHi = columnLo + box.width;
  return (rowLo[row] <= col && col <= rowHi[row]) ||
         (columnLo[col] <= row && row <= columnHi[col]);
}

void FindPupilFill(cv::Mat marks, const cv::Rect& box, PupilFill* fill) {
  CV_Assert(marks.type() == CV_8UC1 && marks.size() == box.size());
  const int rows = box.height;
  const int cols = box.width;
  fill->box = box;
  fill->spans.allocate(2 * static_cast<size_t>(rows) + 2 * static_cast<size_t>(cols));
  int* rowLo = fill->spans.data();
  int* rowHi = rowLo + rows;
  int* columnLo = rowHi + rows;
  int* columnHi = columnLo + cols;
  std::fill(rowLo, rowLo + rows, 0);
  std::fill(rowHi, rowHi + rows, -1);
  std::fill(columnLo, columnLo + cols, 0);
  std::fill(columnHi, columnHi + cols, -1);
  if (rows == 0 || cols == 0) return;

  // The last row and column of the box are outside the scanned part. A row
  // or column with no mark is tested at its first element, which lies in
  // the unscanned part only when the box is one pixel wide (or high).
  const int scannedRows = rows - 1;
  const int scannedCols = cols - 1;

  for (int i = 0; i < scannedRows; ++i) {
    uchar* row = marks.ptr<uchar>(i);
    const void* firstDark = std::memchr(row, 0, scannedCols);
    int lo = 0;
    int hi = 0;
    if (firstDark != nullptr) {
      lo = static_cast<int>(static_cast<const uchar*>(firstDark) - row);
      hi = scannedCols - 1;
      while (row[hi] != 0) --hi;
    }
    if (row[lo] == 0) {
      rowLo[i] = lo;
      rowHi[i] = hi;
      std::memset(row + lo, 0, hi - lo + 1);
    }
  }

  // The first and last marked row of every scanned column, found row by row
  // without branches: marks along a blurred edge are noise.
  cv::AutoBuffer<int, 2 * 256> firstAndLast(2 * static_cast<size_t>(scannedCols));
  int* firstRow = firstAndLast.data();
  int* lastRow = firstRow + scannedCols;
  std::fill(firstRow, firstRow + scannedCols, INT_MAX);
  std::fill(lastRow, lastRow + scannedCols, -1);
  for (int i = 0; i < scannedRows; ++i) {
    NoteMarkedRow(marks.ptr<uchar>(i), i, scannedCols, firstRow, lastRow);
  }
  for (int j = 0; j < scannedCols; ++j) {
    const bool found = firstRow[j] != INT_MAX;
    const int lo = found ? firstRow[j] : 0;
    const int hi = found ? lastRow[j] : 0;
    if (marks.at<uchar>(lo, j) == 0) {
      columnLo[j] = lo;
      columnHi[j] = hi;
    }
  }
}

}  // namespace dravelon

#include "eye/eye.h"

#include <algorithm>

#include "common/cpu_variants.h"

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

// Row `row` covers `count` columns: the first row to cover a column starts
// its span, the last one so far ends it. Apart, so that the loop runs in
// vector registers.
DRAVELON_WITH_CPU_VARIANTS
void CoverColumns(int row, int count, int* __restrict lo, int* __restrict hi) {
  for (int j = 0; j < count; ++j) {
    lo[j] = hi[j] < 0 ? row : lo[j];
    hi[j] = row;
  }
}

}  // namespace

void SpanPupilFill(const cv::Rect& box, const int* rowFirst, const int* rowLast,
                   const uchar* firstColumnDark, const uchar* firstRowDark, PupilFill* fill) {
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
  // or column with no dark pixel is tested at its first element, which lies
  // in the unscanned part only when the box is one pixel wide (or high).
  const int scannedRows = rows - 1;
  const int scannedCols = cols - 1;
  for (int i = 0; i < scannedRows; ++i) {
    if (rowFirst[i] <= rowLast[i]) {
      rowLo[i] = rowFirst[i];
      rowHi[i] = rowLast[i];
    } else if (scannedCols == 0 && firstColumnDark[i]) {
      rowHi[i] = 0;
    }
  }

  // In the scanned part, a pixel is dark or filled after the row pass
  // exactly when it lies in its row's span (which holds every dark pixel of
  // the row), so each column's span runs from the first to the last row
  // whose span holds it. The rows come in order: the last one to hold a
  // column is its end.
  for (int i = 0; i < scannedRows; ++i) {
    const int hi = std::min(rowHi[i], scannedCols - 1);
    if (rowLo[i] <= hi) CoverColumns(i, hi - rowLo[i] + 1, columnLo + rowLo[i], columnHi + rowLo[i]);
  }
  // A column with no dark pixel is tested at its first row: dark only when
  // the box is one row high, so that row is outside the row pass.
  if (scannedRows == 0) {
    for (int j = 0; j < scannedCols; ++j) {
      if (firstRowDark[j]) columnHi[j] = 0;
    }
  }
}

}  // namespace dravelon

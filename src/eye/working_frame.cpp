/*
 * Shows a frame as if its levels had gone through a 256-entry table and its pupils were painted
 * black, while the frame itself is never written. Read and Copy look pixels up in the table, then
 * zero those that a recorded fill blackens. FillPupil finds the dark extent of each row in a box
 * and has SpanPupilFill turn it into the next fill. Earlier fills count as dark there, so the
 * order of FillPupil calls matters.
 */
#include "eye/eye.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu_variants.h"

namespace dravelon {

namespace {

// Whether any of the `count` levels is at or below `darkest`, and if so the
// first and the last that is; sixteen at a time in vector registers where
// the CPU has them, each scan stopping at the first it meets.
bool FirstAndLastAtMost(const uchar* levels, int count, uchar darkest, int* first, int* last) {
  int from = 0;
  int to = count;  // one past the last
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(darkest));
  const auto darkBits = [&](int at) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + at));
    // SSE2 has no unsigned "at most" for bytes, but min(level, limit) equals the level exactly
    // then: with limit 30, level 12 matches and 200 does not.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, limit), chunk)));
  };
  for (; from + 16 <= count; from += 16) {
    if (const unsigned bits = darkBits(from)) {
      from += __builtin_ctz(bits);
      break;
    }
  }
#endif
  while (from < count && levels[from] > darkest) ++from;
  // Past this point levels[from] is dark, so the backward scans must meet it and the last loop
  // needs no bound of its own.
  if (from == count) return false;
#if defined(__SSE2__)
  for (; to - 16 >= from; to -= 16) {
    if (const unsigned bits = darkBits(to - 16)) {
      // The mask fills the low 16 of 32 bits, so clz is at least 16. Top bit 15 leaves `to` alone;
      // top bit 3 gives clz 28 and moves it back 12, one past that pixel.
      to += 16 - __builtin_clz(bits);
      break;
    }
  }
#endif
  while (levels[to - 1] > darkest) --to;
  *first = from;
  *last = to - 1;
  return true;
}

}  // namespace

// Only the table's data pointer is kept, so its pixels must outlive this object.
WorkingFrame::WorkingFrame(const cv::Mat& frame, const cv::Mat& table)
    : frame_(frame), table_(table.data) {
  CV_Assert(frame.type() == CV_8UC1 && table.type() == CV_8UC1 && table.total() == 256 &&
            table.isContinuous());
  // The dark pixels of a box are found on the frame itself, by one level.
  CV_Assert(std::is_sorted(table_, table_ + 256));
}

namespace {
const uchar* IdentityTable() {
  static const std::array<uchar, 256> identity = [] {
    std::array<uchar, 256> levels{};
    std::iota(levels.begin(), levels.end(), 0);
    return levels;
  }();
  return identity.data();
}
}  // namespace

WorkingFrame::WorkingFrame(const cv::Mat& stretched) : frame_(stretched), table_(IdentityTable()) {
  CV_Assert(stretched.type() == CV_8UC1);
}

void WorkingFrame::Read(const cv::Point* pixels, int count, uchar* levels) const {
  const uchar* data = frame_.data;
  const size_t step = frame_.step[0];
  for (int k = 0; k < count; ++k) levels[k] = table_[data[pixels[k].y * step + pixels[k].x]];
  // Bounding box of the points, to skip fills that none can touch; with no points it stays empty
  // and skips them all.
  cv::Rect reach;
  if (count > 0) {
    int left = pixels[0].x, right = pixels[0].x, top = pixels[0].y, bottom = pixels[0].y;
    for (int k = 1; k < count; ++k) {
      left = std::min(left, pixels[k].x);
      right = std::max(right, pixels[k].x);
      top = std::min(top, pixels[k].y);
      bottom = std::max(bottom, pixels[k].y);
    }
    reach = cv::Rect(left, top, right - left + 1, bottom - top + 1);
  }
  for (int f = 0; f < fillCount_; ++f) {
    const PupilFill& fill = fills_[f];
    if ((fill.box & reach).empty()) continue;
    for (int k = 0; k < count; ++k) {
      const cv::Point inBox = pixels[k] - fill.box.tl();
      // As unsigned, an offset of -1 becomes huge, so one comparison rejects both sides of the
      // box.
      if (static_cast<unsigned>(inBox.x) < static_cast<unsigned>(fill.box.width) &&
          static_cast<unsigned>(inBox.y) < static_cast<unsigned>(fill.box.height) &&
          fill.Blackens(inBox.y, inBox.x)) {
        levels[k] = 0;
      }
    }
  }
}

void WorkingFrame::Copy(const cv::Rect& region, cv::Mat out) const {
  // `out` is a header passed by value: it must already have the region's size, or the caller would
  // not see the pixels.
  CV_Assert(out.type() == CV_8UC1 && out.size() == region.size());
  for (int i = 0; i < region.height; ++i) {
    const uchar* in = frame_.ptr<uchar>(region.y + i) + region.x;
    uchar* levels = out.ptr<uchar>(i);
    for (int j = 0; j < region.width; ++j) levels[j] = table_[in[j]];
    for (int k = 0; k < fillCount_; ++k) {
      const cv::Rect& box = fills_[k].box;
      const int row = region.y + i;
      if (row < box.y || row >= box.y + box.height) continue;
      // Where region and box share no column, first >= last and the loop does not run.
      const int first = std::max(region.x, box.x);
      const int last = std::min(region.x + region.width, box.x + box.width);
      for (int col = first; col < last; ++col) {
        if (fills_[k].Blackens(row - box.y, col - box.x)) levels[col - region.x] = 0;
      }
    }
  }
}

void WorkingFrame::FillPupil(const cv::Rect& box, int darkLevel) {
  CV_Assert(fillCount_ < kMostFills);
  CV_Assert(box.x >= 0 && box.y >= 0 && box.width >= 0 && box.height >= 0 &&
            box.x + box.width <= frame_.cols && box.y + box.height <= frame_.rows);
  // A level of the frame is dark when its stretched level is; the table
  // rises, so the dark levels are those up to one of them.
  int darkLevels = 0;
  while (darkLevels < 256 && table_[darkLevels] <= darkLevel) ++darkLevels;
  // Table 0, 0, 5, 9... with darkLevel 5 gives darkLevels 3 and darkest 2. With no dark level
  // darkest is 0 as well, so each use must check darkLevels > 0 first.
  const uchar darkest = static_cast<uchar>(std::max(darkLevels - 1, 0));
  const auto dark = [&](int row, int col) {
    if (darkLevels > 0 && frame_.ptr<uchar>(row)[col] <= darkest) return true;
    return Blackened(row, col);  // an earlier eye's black pupil is dark here too
  };
  const int scannedRows = std::max(box.height - 1, 0);
  const int scannedCols = std::max(box.width - 1, 0);
  cv::AutoBuffer<int, 2 * 256> firstAndLast(2 * static_cast<size_t>(scannedRows));
  int* rowFirst = firstAndLast.data();
  int* rowLast = rowFirst + scannedRows;
  for (int i = 0; i < scannedRows; ++i) {
    const int row = box.y + i;
    // first > last marks a row without dark pixels; FirstAndLastAtMost leaves both untouched when
    // it finds none.
    int first = scannedCols;
    int last = -1;
    if (darkLevels > 0) FirstAndLastAtMost(frame_.ptr<uchar>(row) + box.x, scannedCols, darkest, &first, &last);
    // Earlier fills are not in the frame's own levels, so their black pixels have to widen the
    // span here.
    for (int k = 0; k < fillCount_; ++k) {
      const PupilFill& earlier = fills_[k];
      if (row < earlier.box.y || row >= earlier.box.y + earlier.box.height) continue;
      const int from = std::max(box.x, earlier.box.x);
      const int to = std::min(box.x + scannedCols, earlier.box.x + earlier.box.width);
      for (int col = from; col < to; ++col) {
        if (earlier.Blackens(row - earlier.box.y, col - earlier.box.x)) {
          first = std::min(first, col - box.x);
          last = std::max(last, col - box.x);
        }
      }
    }
    rowFirst[i] = first;
    rowLast[i] = last;
  }
  // Only boxes one pixel wide or high look at the unscanned part.
  cv::AutoBuffer<uchar, 256> edge(static_cast<size_t>(std::max(box.width, box.height)));
  const uchar* firstColumnDark = nullptr;
  const uchar* firstRowDark = nullptr;
  // The pointers may stay null otherwise: SpanPupilFill reads the column only when scannedCols is
  // 0 and the row only when scannedRows is 0, and it returns early on an empty box.
  if (box.width == 1) {
    for (int i = 0; i < box.height; ++i) edge[i] = dark(box.y + i, box.x);
    firstColumnDark = edge.data();
  } else if (box.height == 1) {
    for (int j = 0; j < box.width; ++j) edge[j] = dark(box.y, box.x + j);
    firstRowDark = edge.data();
  }
  SpanPupilFill(box, rowFirst, rowLast, firstColumnDark, firstRowDark, &fills_[fillCount_]);
  // Counted only once complete, so the loops over earlier fills never meet a half-built one.
  ++fillCount_;
}

}  // namespace dravelon

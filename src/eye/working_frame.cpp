#include "eye/eye.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "common/cpu_variants.h"

namespace dravelon {

namespace {

// 1 for a level above `darkest`, 0 for a dark one; apart, so that the loop
// runs in vector registers, which compare bytes as signed: both sides are
// moved by 128 first.
DRAVELON_WITH_CPU_VARIANTS
void MarkBrighter(const uchar* __restrict levels, uchar* __restrict marks, int count,
                  uchar darkest) {
  const int8_t limit = static_cast<int8_t>(darkest ^ 0x80);
  for (int j = 0; j < count; ++j) marks[j] = static_cast<int8_t>(levels[j] ^ 0x80) > limit;
}

}  // namespace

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
      if (static_cast<unsigned>(inBox.x) < static_cast<unsigned>(fill.box.width) &&
          static_cast<unsigned>(inBox.y) < static_cast<unsigned>(fill.box.height) &&
          fill.Blackens(inBox.y, inBox.x)) {
        levels[k] = 0;
      }
    }
  }
}

void WorkingFrame::Copy(const cv::Rect& region, cv::Mat out) const {
  CV_Assert(out.type() == CV_8UC1 && out.size() == region.size());
  for (int i = 0; i < region.height; ++i) {
    const uchar* in = frame_.ptr<uchar>(region.y + i) + region.x;
    uchar* levels = out.ptr<uchar>(i);
    for (int j = 0; j < region.width; ++j) levels[j] = table_[in[j]];
    for (int k = 0; k < fillCount_; ++k) {
      const cv::Rect& box = fills_[k].box;
      const int row = region.y + i;
      if (row < box.y || row >= box.y + box.height) continue;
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
  cv::AutoBuffer<uchar, 16384> buffer(box.area());
  cv::Mat marks(box.size(), CV_8UC1, buffer.data());
  if (darkLevels == 0) marks.setTo(1);
  const uchar darkest = static_cast<uchar>(darkLevels - 1);
  for (int i = 0; darkLevels > 0 && i < box.height; ++i) {
    MarkBrighter(frame_.ptr<uchar>(box.y + i) + box.x, marks.ptr<uchar>(i), box.width, darkest);
  }
  // An earlier eye's black pupil is dark here too.
  for (int k = 0; k < fillCount_; ++k) {
    const cv::Rect overlap = fills_[k].box & box;
    for (int row = overlap.y; row < overlap.y + overlap.height; ++row) {
      for (int col = overlap.x; col < overlap.x + overlap.width; ++col) {
        if (fills_[k].Blackens(row - fills_[k].box.y, col - fills_[k].box.x)) {
          marks.at<uchar>(row - box.y, col - box.x) = 0;
        }
      }
    }
  }
  FindPupilFill(marks, box, &fills_[fillCount_]);
  ++fillCount_;
}

}  // namespace dravelon

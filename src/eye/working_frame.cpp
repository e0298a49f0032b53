#include "eye/eye.h"

#include <numeric>

namespace dravelon {

WorkingFrame::WorkingFrame(const cv::Mat& frame, const cv::Mat& table) : frame_(frame) {
  CV_Assert(frame.type() == CV_8UC1 && table.type() == CV_8UC1 && table.total() == 256 &&
            table.isContinuous());
  std::copy(table.data, table.data + 256, table_);
  // The dark pixels of a box are found on the frame itself, by one level.
  CV_Assert(std::is_sorted(table_, table_ + 256));
}

WorkingFrame::WorkingFrame(const cv::Mat& stretched) : frame_(stretched) {
  CV_Assert(stretched.type() == CV_8UC1);
  std::iota(table_, table_ + 256, 0);
}

bool WorkingFrame::Blackened(int row, int col) const {
  for (int k = 0; k < fillCount_; ++k) {
    const PupilFill& fill = fills_[k];
    if (fill.box.contains(cv::Point(col, row)) &&
        fill.Blackens(row - fill.box.y, col - fill.box.x)) {
      return true;
    }
  }
  return false;
}

uchar WorkingFrame::at(int row, int col) const {
  return Blackened(row, col) ? 0 : table_[frame_.at<uchar>(row, col)];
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
  int darkest = -1;
  while (darkest < 255 && table_[darkest + 1] <= darkLevel) ++darkest;
  cv::AutoBuffer<uchar, 16384> buffer(box.area());
  cv::Mat marks(box.size(), CV_8UC1, buffer.data());
  for (int i = 0; i < box.height; ++i) {
    const uchar* in = frame_.ptr<uchar>(box.y + i) + box.x;
    uchar* mark = marks.ptr<uchar>(i);
    for (int j = 0; j < box.width; ++j) mark[j] = in[j] > darkest ? 1 : 0;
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

// The mean levels along arcs about a centre, read for many whole-pixel moves
// of the centre at once: the iris boundary's search for the limbus.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "locator/area_sampling.h"

namespace dravelon {

// A point of an arc, read by its bilinear weights in fixed point.
struct ArcTap {
  std::ptrdiff_t offset;  // of the top left pixel from the image's origin
  int w00, w01, w10, w11;
};

constexpr int kArcRow = 8;

// For the moves 0 to kArcRow - 1 pixels to the right of `origin`, each
// tap's weighted pixels added up into sums[0 .. kArcRow - 1]. The same sums
// on any processor: where it has them, on wider vector units.
void SumTapsInRow(const ArcTap* t, const ArcTap* end, const uchar* origin, std::ptrdiff_t step, int32_t* sums);

// The mean levels along arcs about a centre, at radii radius + k for k in
// [-reach, reach], for the centre moved by whole pixels: a whole-pixel move
// keeps every point's bilinear weights, so they are worked out once, in
// fixed point, and each move is only an offset into the image.
class ArcProfiles {
 public:
  ArcProfiles(const cv::Mat& image, const cv::Rect& area, const cv::Point2d& centre, double radius, int reach,
              const std::vector<cv::Point2d>& directions, int shiftX, int shiftY)
      : image_(image), area_(area), centre_(centre), radius_(radius), reach_(reach), directions_(directions) {
    CV_Assert(directions.size() <= kMaxDirections);
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    // Along a direction the points move one way: the ends bound them all.
    for (const cv::Point2d& d : directions) {
      for (const int k : {-reach, reach}) {
        const cv::Point2d p = centre + d * (radius + k);
        const int x0 = FloorToInt(p.x), y0 = FloorToInt(p.y);
        left = std::min(left, x0), top = std::min(top, y0), right = std::max(right, x0 + 1), bottom = std::max(bottom, y0 + 1);
      }
    }
    taps_.resize((2 * reach + 1) * directions.size());
    ArcTap* tap = taps_.data();
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(image.step[0]);
    for (int k = -reach; k <= reach; ++k) {
      const double along = radius + k;
      for (const cv::Point2d& d : directions) {
        const double x = centre.x + d.x * along, y = centre.y + d.y * along;
        const int x0 = FloorToInt(x), y0 = FloorToInt(y);
        const int fx = static_cast<int>((x - x0) * kOne + 0.5), fy = static_cast<int>((y - y0) * kOne + 0.5);
        *tap++ = {static_cast<std::ptrdiff_t>(y0) * step + x0, (kOne - fx) * (kOne - fy), fx * (kOne - fy),
                  (kOne - fx) * fy, fx * fy};
      }
    }
    // Only where every moved point lies wholly inside the image's own pixels;
    // elsewhere each point is read on its own, leaving out those outside.
    fast_ = !directions.empty() && left - shiftX >= area.x && top - shiftY >= area.y &&
            right + shiftX <= area.x + area.width - 1 && bottom + shiftY <= area.y + area.height - 1;
    left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  }

  // Profile(first + j, dy) into rows[j] for j < count (at most kArcRow), the
  // same numbers; where Profile reads by taps and the whole row's pixels lie
  // inside the image, each tap's pixels are read once for all its moves.
  void ProfileRow(int first, int count, int dy, std::array<std::vector<double>, kArcRow>& rows) const {
    const bool inside = fast_ && left_ + first >= area_.x && top_ + dy >= area_.y &&
                        right_ + first + kArcRow - 1 <= area_.x + area_.width - 1 &&
                        bottom_ + dy <= area_.y + area_.height - 1;
    if (!inside) {
      for (int j = 0; j < count; ++j) Profile(first + j, dy, rows[j]);
      return;
    }
    const size_t n = directions_.size();
    const size_t step = image_.step[0];
    const uchar* origin =
        image_.ptr<uchar>(0) + static_cast<std::ptrdiff_t>(dy) * static_cast<std::ptrdiff_t>(step) + first;
    for (int k = 0; k <= 2 * reach_; ++k) {
      int32_t sums[kArcRow];
      SumTapsInRow(&taps_[k * n], &taps_[k * n] + n, origin, static_cast<std::ptrdiff_t>(step), sums);
      for (int j = 0; j < count; ++j) rows[j][k] = static_cast<double>(sums[j]) / (static_cast<double>(kOne * kOne) * n);
    }
  }

  void Profile(int dx, int dy, std::vector<double>& profile) const {
    const size_t n = directions_.size();
    if (!fast_) {
      const cv::Point2d centre = centre_ + cv::Point2d(dx, dy);
      for (int k = -reach_; k <= reach_; ++k) {
        double sum = 0.0;
        int count = 0;
        for (const cv::Point2d& d : directions_) {
          const cv::Point2d p = centre + d * (radius_ + k);
          const double v = LevelInArea(image_, area_, p);
          if (!std::isnan(v)) sum += v, ++count;
        }
        profile[k + reach_] = count > 0 ? sum / count : std::nan("");
      }
      return;
    }
    const size_t step = image_.step[0];
    const uchar* origin = image_.ptr<uchar>(0) + static_cast<std::ptrdiff_t>(dy) * static_cast<std::ptrdiff_t>(step) + dx;
    for (int k = 0; k <= 2 * reach_; ++k) {
      int32_t sum = 0;
      for (const ArcTap* t = &taps_[k * n], *end = t + n; t != end; ++t) {
        const uchar* a = origin + t->offset;
        sum += t->w00 * a[0] + t->w01 * a[1] + t->w10 * a[step] + t->w11 * a[step + 1];
      }
      profile[k] = static_cast<double>(sum) / (static_cast<double>(kOne * kOne) * n);
    }
  }

 private:
  static constexpr int kOne = 256;
  // At most 255 * kOne^2 a point: a 32-bit sum holds this many.
  static constexpr size_t kMaxDirections = INT32_MAX / (255 * kOne * kOne);
  const cv::Mat& image_;
  const cv::Rect area_;
  const cv::Point2d centre_;
  const double radius_;
  const int reach_;
  const std::vector<cv::Point2d>& directions_;
  std::vector<ArcTap> taps_;
  bool fast_ = false;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // the pixels the unmoved taps read
};

}  // namespace dravelon

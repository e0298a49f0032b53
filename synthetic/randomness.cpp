/*
 * Fills a lattice with hashed values once, then reads smooth noise between them. At serves single
 * points and can wrap across; Row serves evenly spaced points of one line and blends the two
 * lattice rows only when it enters a new cell.
 */
#include "synthetic/randomness.h"

#include <algorithm>
#include <cmath>

namespace dravelon::synthetic {

LatticeNoise::LatticeNoise(uint64_t seed, uint64_t stream, int cellsX, int cellsY, bool wrapX)
    : cellsX_(std::max(1, cellsX)),
      cellsY_(std::max(1, cellsY)),
      wrapX_(wrapX),
      values_(static_cast<size_t>(cellsX_ + 1) * (cellsY_ + 1)) {
  for (int j = 0; j <= cellsY_; ++j) {
    for (int i = 0; i <= cellsX_; ++i) {
      // The last column repeats the first, so wrapped noise has no seam.
      const int column = wrapX_ && i == cellsX_ ? 0 : i;
      const uint64_t index = static_cast<uint64_t>(j) * (cellsX_ + 1) + column;
      values_[static_cast<size_t>(j) * (cellsX_ + 1) + i] =
          static_cast<float>(SignedUniform(Hash(seed, stream, index)));
    }
  }
}

double LatticeNoise::At(double x, double y) const {
  if (wrapX_) {
    // fmod keeps the sign: with 8 cells, -0.5 stays -0.5 and becomes 7.5 below.
    x = std::fmod(x, static_cast<double>(cellsX_));
    if (x < 0.0) x += cellsX_;
  }
  // Staying just under the far edge keeps the cell index at most cellsX_ - 1, so the neighbours
  // read below exist.
  x = std::clamp(x, 0.0, cellsX_ - 1e-9);
  y = std::clamp(y, 0.0, cellsY_ - 1e-9);
  const int i = static_cast<int>(x);
  const int j = static_cast<int>(y);
  const double fx = x - i;
  const double fy = y - j;
  // Smoothstep weight, flat at both ends so cells join without a crease; 0.25 gives 0.15625.
  const double sx = fx * fx * (3.0 - 2.0 * fx);
  const double sy = fy * fy * (3.0 - 2.0 * fy);
  const float* top = values_.data() + static_cast<size_t>(j) * (cellsX_ + 1) + i;
  const float* bottom = top + (cellsX_ + 1);
  const double upper = top[0] + (top[1] - top[0]) * sx;
  const double lower = bottom[0] + (bottom[1] - bottom[0]) * sx;
  return upper + (lower - upper) * sy;
}

void LatticeNoise::Row(double y, double step, float* out, int count) const {
  y = std::clamp(y, 0.0, cellsY_ - 1e-9);
  const int j = static_cast<int>(y);
  const double fy = y - j;
  const float sy = static_cast<float>(fy * fy * (3.0 - 2.0 * fy));
  const float* top = values_.data() + static_cast<size_t>(j) * (cellsX_ + 1);
  const float* bottom = top + (cellsX_ + 1);
  // Walks the cells along the row, the fraction within a cell growing by step.
  int i = 0;
  double fx = 0.0;
  float left = top[0] + (bottom[0] - top[0]) * sy;
  float right = top[1] + (bottom[1] - top[1]) * sy;
  for (int k = 0; k < count; ++k, fx += step) {
    // A step above 1 may cross several cells. In the last cell fx grows past 1 and the min below
    // holds the edge value.
    while (fx >= 1.0 && i < cellsX_ - 1) {
      fx -= 1.0;
      ++i;
      left = right;
      right = top[i + 1] + (bottom[i + 1] - top[i + 1]) * sy;
    }
    const float t = static_cast<float>(std::min(fx, 1.0));
    out[k] = left + (right - left) * (t * t * (3.0f - 2.0f * t));
  }
}

}  // namespace dravelon::synthetic

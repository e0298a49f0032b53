#include "synthetic/blur.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace dravelon::synthetic {

namespace {

// One row (dy) of a 2-D kernel: a run of columns of one weight, summed
// through prefix sums so that a wide pillbox costs a few operations a row,
// and single taps.
struct KernelRow {
  int dy = 0;
  int runFirst = 0;
  int runLast = -1;  // empty run
  double runWeight = 0.0;
  std::vector<std::pair<int, float>> taps;
};

using Kernel = std::vector<KernelRow>;

// Rows of a kernel given as weights per (dy, dx), normalised to sum 1;
// columns of the largest weight become the run when they are contiguous.
Kernel NormalisedKernel(const std::map<int, std::map<int, double>>& weights) {
  double total = 0.0;
  double largest = 0.0;
  for (const auto& [dy, row] : weights) {
    for (const auto& [dx, w] : row) {
      total += w;
      largest = std::max(largest, w);
    }
  }
  Kernel kernel;
  for (const auto& [dy, row] : weights) {
    KernelRow out;
    out.dy = dy;
    for (const auto& [dx, w] : row) {
      if (w == largest && (out.runFirst > out.runLast || dx == out.runLast + 1)) {
        if (out.runFirst > out.runLast) out.runFirst = dx;
        out.runLast = dx;
      } else if (w > 0.0) {
        out.taps.emplace_back(dx, static_cast<float>(w / total));
      }
    }
    // A run of one column is an ordinary tap.
    if (out.runFirst == out.runLast) {
      out.taps.emplace_back(out.runFirst, static_cast<float>(largest / total));
      out.runLast = out.runFirst - 1;
    }
    out.runWeight = largest / total;
    kernel.push_back(std::move(out));
  }
  return kernel;
}

std::vector<double> SampledGaussian(double sigma) {
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<double> weights(2 * radius + 1);
  for (int k = -radius; k <= radius; ++k) {
    weights[k + radius] = std::exp(-(k * k) / (2.0 * sigma * sigma));
  }
  return weights;
}

Kernel GaussianAcross(double sigma) {
  const std::vector<double> weights = SampledGaussian(sigma);
  const int radius = static_cast<int>(weights.size() / 2);
  std::map<int, std::map<int, double>> grid;
  for (int k = -radius; k <= radius; ++k) grid[0][k] = weights[k + radius];
  return NormalisedKernel(grid);
}

Kernel GaussianDown(double sigma) {
  const std::vector<double> weights = SampledGaussian(sigma);
  const int radius = static_cast<int>(weights.size() / 2);
  std::map<int, std::map<int, double>> grid;
  for (int k = -radius; k <= radius; ++k) grid[k][0] = weights[k + radius];
  return NormalisedKernel(grid);
}

// Each row of the kernel holds the disc's chord through the row's centre,
// the pixels at its ends weighted by the part of them it covers: a run and
// two taps a row.
Kernel Pillbox(double radius) {
  const int reach = static_cast<int>(std::floor(radius));
  std::map<int, std::map<int, double>> grid;
  for (int dy = -reach; dy <= reach; ++dy) {
    const double half = std::sqrt(radius * radius - dy * dy);
    // Pixel dx covers [dx - 0.5, dx + 0.5]; the chord [-half, half].
    for (int dx = 0; dx - 0.5 < half; ++dx) {
      const double covered = std::min(half, dx + 0.5) - std::max(-half, dx - 0.5);
      grid[dy][dx] = std::min(1.0, covered);
      if (dx > 0) grid[dy][-dx] = grid[dy][dx];
    }
  }
  return NormalisedKernel(grid);
}

// A segment of the given length through the origin, sampled every 1/16
// pixel, each sample spread bilinearly over its four pixels.
Kernel Motion(double length, double angleDegrees) {
  const double angle = angleDegrees * M_PI / 180.0;
  const int steps = std::max(1, static_cast<int>(std::ceil(16.0 * length)));
  std::map<int, std::map<int, double>> grid;
  for (int k = 0; k <= steps; ++k) {
    const double t = length * (static_cast<double>(k) / steps - 0.5);
    const double x = t * std::cos(angle);
    const double y = t * std::sin(angle);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    grid[y0][x0] += (1 - fx) * (1 - fy);
    grid[y0][x0 + 1] += fx * (1 - fy);
    grid[y0 + 1][x0] += (1 - fx) * fy;
    grid[y0 + 1][x0 + 1] += fx * fy;
  }
  return NormalisedKernel(grid);
}

cv::Mat Convolve(const cv::Mat& source, const Kernel& kernel) {
  int pad = 0;
  bool runs = false;
  for (const KernelRow& row : kernel) {
    if (row.runFirst <= row.runLast) {
      runs = true;
      pad = std::max({pad, std::abs(row.runFirst), std::abs(row.runLast)});
    }
    for (const auto& tap : row.taps) pad = std::max(pad, std::abs(tap.first));
  }
  const int rows = source.rows;
  const int cols = source.cols;
  const int width = cols + 2 * pad;
  // Every source row padded by replication (a kernel of one column reads
  // the source itself), and its prefix sums for runs.
  cv::Mat padded = source;
  if (pad > 0) {
    padded.create(rows, width, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
      const float* in = source.ptr<float>(r);
      float* out = padded.ptr<float>(r);
      std::fill(out, out + pad, in[0]);
      std::copy(in, in + cols, out + pad);
      std::fill(out + pad + cols, out + width, in[cols - 1]);
    }
  }
  cv::Mat prefix(runs ? rows : 0, width + 1, CV_64FC1);
  for (int r = 0; r < prefix.rows; ++r) {
    const float* in = padded.ptr<float>(r);
    double* sums = prefix.ptr<double>(r);
    sums[0] = 0.0;
    for (int c = 0; c < width; ++c) sums[c + 1] = sums[c] + in[c];
  }
  cv::Mat result(rows, cols, CV_32FC1);
  struct Tap {
    const float* source;
    float weight;
  };
  struct Run {
    const double* high;
    const double* low;
    double weight;
  };
  std::vector<Tap> taps;
  std::vector<Run> sums;
  for (int r = 0; r < rows; ++r) {
    // The taps and runs of every kernel row, gathered so that the output row
    // is loaded and stored once for every four taps or two runs.
    taps.clear();
    sums.clear();
    for (const KernelRow& row : kernel) {
      const int sourceRow = std::clamp(r + row.dy, 0, rows - 1);
      const float* in = padded.ptr<float>(sourceRow) + pad;
      for (const auto& [dx, w] : row.taps) taps.push_back({in + dx, w});
      if (row.runFirst <= row.runLast) {
        const double* prefixRow = prefix.ptr<double>(sourceRow) + pad;
        sums.push_back({prefixRow + row.runLast + 1, prefixRow + row.runFirst, row.runWeight});
      }
    }
    float* __restrict out = result.ptr<float>(r);
    std::fill(out, out + cols, 0.0f);
    size_t k = 0;
    for (; k + 4 <= taps.size(); k += 4) {
      const float* __restrict a = taps[k].source;
      const float* __restrict b = taps[k + 1].source;
      const float* __restrict d = taps[k + 2].source;
      const float* __restrict e = taps[k + 3].source;
      const float wa = taps[k].weight, wb = taps[k + 1].weight, wd = taps[k + 2].weight, we = taps[k + 3].weight;
      for (int c = 0; c < cols; ++c) out[c] += (wa * a[c] + wb * b[c]) + (wd * d[c] + we * e[c]);
    }
    for (; k < taps.size(); ++k) {
      const float* __restrict a = taps[k].source;
      const float w = taps[k].weight;
      for (int c = 0; c < cols; ++c) out[c] += w * a[c];
    }
    for (k = 0; k + 2 <= sums.size(); k += 2) {
      const double* __restrict highA = sums[k].high;
      const double* __restrict lowA = sums[k].low;
      const double* __restrict highB = sums[k + 1].high;
      const double* __restrict lowB = sums[k + 1].low;
      const double wa = sums[k].weight, wb = sums[k + 1].weight;
      for (int c = 0; c < cols; ++c) out[c] += static_cast<float>(wa * (highA[c] - lowA[c]) + wb * (highB[c] - lowB[c]));
    }
    for (; k < sums.size(); ++k) {
      const double* __restrict high = sums[k].high;
      const double* __restrict low = sums[k].low;
      const double w = sums[k].weight;
      for (int c = 0; c < cols; ++c) out[c] += static_cast<float>(w * (high[c] - low[c]));
    }
  }
  return result;
}

}  // namespace

cv::Mat BlurScene(const cv::Mat& scene, const Blur& blur) {
  CV_Assert(scene.type() == CV_32FC1);
  if (blur.size <= 0.0) return scene;
  switch (blur.kind) {
    case BlurKind::kNone:
      return scene;
    case BlurKind::kGaussian:
      return Convolve(Convolve(scene, GaussianAcross(blur.size)), GaussianDown(blur.size));
    case BlurKind::kPillbox:
      return Convolve(scene, Pillbox(blur.size));
    case BlurKind::kMotion:
      return Convolve(scene, Motion(blur.size, blur.angle));
  }
  return scene;
}

}  // namespace dravelon::synthetic

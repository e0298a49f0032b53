/*
 * Paints what lies behind the eyes into a float scene that already has its size, in the style
 * frame.backdrop selects. Randomness comes from the frame's seed and a stream number for each
 * purpose. The noise styles fill row buffers from lattices and combine them pixel by pixel,
 * without clamping the levels. DrawDarkHole blends into the levels it finds, so DrawSkin has to
 * run before it.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "synthetic/drawing.h"
#include "synthetic/randomness.h"

namespace dravelon::synthetic {

namespace {

// The values count up from 101; inserting a name in the middle renumbers the later streams and
// changes what existing seeds draw.
enum BackdropStream : uint64_t { kGrain = 101, kBlotches, kSpots, kPores, kSheen, kHole, kGrainLines, kKnots };

// Noise of features `cell` pixels wide over the whole scene.
LatticeNoise SceneNoise(const FrameScene& frame, uint64_t stream, double cell) {
  // For 1280 pixels and a cell of 90, 14 + 2 gives 16: the last column lies at 14.2 cells, between
  // indices 14 and 15.
  return LatticeNoise(frame.seed, stream, static_cast<int>(frame.size.width / cell) + 2,
                      static_cast<int>(frame.size.height / cell) + 2, false);
}

// Skin lit from the camera: brightest at the frame centre, with soft
// blotches, fine pores and shiny patches, so that large areas clip at 255.
// Its features scale with the first eye (an iris of 90 pixels, or 90 pixels
// a 1280-wide frame without eyes).
void DrawSkin(const FrameScene& frame, cv::Mat& scene) {
  // The root of the product makes one size of an elliptical iris: 80 by 125 gives 100.
  const double irisRadius = frame.eyes.empty()
                                ? 90.0 * frame.size.width / 1280.0
                                : std::sqrt(frame.eyes.front().iris.major * frame.eyes.front().iris.minor);
  // The floor of 8 keeps the cells from shrinking towards zero, which would blow up the lattice
  // sizes in SceneNoise.
  const double scale = std::max(irisRadius, 8.0) / 90.0;
  const double blotchCell = 90.0 * scale;
  const double poreCell = std::max(1.6, 2.2 * scale);
  const double sheenCell = 160.0 * scale;
  const LatticeNoise blotches = SceneNoise(frame, kBlotches, blotchCell);
  const LatticeNoise pores = SceneNoise(frame, kPores, poreCell);
  const LatticeNoise sheen = SceneNoise(frame, kSheen, sheenCell);
  const PixelWords grain(frame.seed, kGrain);
  const double halfWidth = 0.5 * frame.size.width;
  const double halfHeight = 0.5 * frame.size.height;
  // Squared half diagonal: columnLight + rowLight runs from 0 at the centre to 1 at a corner, so
  // `lit` falls from 1 to 0.72.
  const double corner = halfWidth * halfWidth + halfHeight * halfHeight;
  std::vector<float> blotch(scene.cols), pore(scene.cols), shine(scene.cols);
  std::vector<float> columnLight(scene.cols);
  for (int col = 0; col < scene.cols; ++col) columnLight[col] = static_cast<float>((col - halfWidth) * (col - halfWidth) / corner);
  for (int row = 0; row < scene.rows; ++row) {
    blotches.Row(row / blotchCell, 1.0 / blotchCell, blotch.data(), scene.cols);
    pores.Row(row / poreCell, 1.0 / poreCell, pore.data(), scene.cols);
    sheen.Row(row / sheenCell, 1.0 / sheenCell, shine.data(), scene.cols);
    const float rowLight = static_cast<float>((row - halfHeight) * (row - halfHeight) / corner);
    const float level = static_cast<float>(frame.backdropLevel);
    float* out = scene.ptr<float>(row);
    for (int col = 0; col < scene.cols; ++col) {
      const float lit = 1.0f - 0.28f * (columnLight[col] + rowLight);
      // Hides the lattice of the same name inside this loop. A shine of 0.7 gives 0.5, worth 10
      // levels, and a pore of -0.95 there adds 40 more.
      const float sheen = std::max(0.0f, shine[col] - 0.2f);
      // Pores darken the skin; the tops between them shine where the skin is wet.
      out[col] = level * lit + 5.0f * blotch[col] - 15.0f * std::max(0.0f, pore[col] - 0.4f) + 40.0f * sheen * sheen +
                 400.0f * sheen * std::max(0.0f, -pore[col] - 0.75f) +
                 2.5f * static_cast<float>(SignedUniform(grain.At(row, col)));
    }
  }
}

// Wood-like grain: wavy bands, knots and fine streaks, all above 70.
void DrawTexture(const FrameScene& frame, cv::Mat& scene) {
  const double period = 24.0 * frame.size.width / 1280.0 + 4.0;
  // Cells are in fixed pixels here; the Row calls below must divide by the same 120, 40 and 8.
  const LatticeNoise warp = SceneNoise(frame, kGrainLines, 120.0);
  const LatticeNoise strength = SceneNoise(frame, kBlotches, 40.0);
  const LatticeNoise streaks = SceneNoise(frame, kSpots, 8.0);
  const PixelWords grain(frame.seed, kGrain);
  Draws draws(frame.seed, kKnots);
  const double angle = draws.Uniform(0.0, M_PI);
  cv::Point2d knots[3];
  for (cv::Point2d& knot : knots) {
    // Braces evaluate left to right, so x is drawn before y with every compiler.
    knot = {draws.Uniform(0.0, frame.size.width), draws.Uniform(0.0, frame.size.height)};
  }
  const double knotSize = 0.06 * std::min(frame.size.width, frame.size.height) + 2.0;
  std::vector<float> bend(scene.cols), amount(scene.cols), streak(scene.cols);
  for (int row = 0; row < scene.rows; ++row) {
    warp.Row(row / 120.0, 1.0 / 120.0, bend.data(), scene.cols);
    strength.Row(row / 40.0, 1.0 / 40.0, amount.data(), scene.cols);
    streaks.Row(row / 8.0, 1.0 / 8.0, streak.data(), scene.cols);
    float* out = scene.ptr<float>(row);
    for (int col = 0; col < scene.cols; ++col) {
      // Phase counts whole bands: a bend of 0.2 shifts the grain by one.
      double phase = (col * std::cos(angle) + row * std::sin(angle)) / period + 5.0 * bend[col];
      for (const cv::Point2d& knot : knots) {
        const double d2 = ((col - knot.x) * (col - knot.x) + (row - knot.y) * (row - knot.y)) / (knotSize * knotSize);
        // The push is zero at the knot's centre and peaks near 1.7 bands at 0.7 knot sizes. At the
        // cut, 4 sizes out, it is about 0.000002, so no seam shows.
        if (d2 < 16.0) phase += 4.0 * std::exp(-d2) * std::sqrt(d2);
      }
      out[col] = static_cast<float>(150.0 + 45.0 * std::sin(2.0 * M_PI * phase) * (0.6 + 0.4 * amount[col]) +
                                    12.0 * streak[col] +
                                    6.0 * SignedUniform(grain.At(row, col)));
    }
  }
}

// A dark hole about three times as long as it is wide, with lobes.
void DrawDarkHole(const FrameScene& frame, cv::Mat& scene) {
  Draws draws(frame.seed, kHole);
  // Separate statements fix the order of the draws, which constructor arguments would leave open.
  const double across = draws.Uniform(0.35, 0.65);
  const double down = draws.Uniform(0.35, 0.65);
  const cv::Point2d centre(frame.size.width * across, frame.size.height * down);
  const double size = 0.07 * std::min(frame.size.width, frame.size.height) + 3.0;
  const double turn = draws.Uniform(0.0, M_PI);
  const double lobe3 = draws.Uniform(0.0, 2.0 * M_PI);
  const double lobe5 = draws.Uniform(0.0, 2.0 * M_PI);
  // The outline reaches at most 1 + 0.5 + 0.12 + 0.08 = 1.7 sizes, so 1.8 and two pixels also hold
  // the soft edge.
  const int reach = static_cast<int>(std::ceil(1.8 * size)) + 2;
  for (int row = std::max(0, static_cast<int>(centre.y) - reach); row < std::min(scene.rows, static_cast<int>(centre.y) + reach); ++row) {
    float* out = scene.ptr<float>(row);
    for (int col = std::max(0, static_cast<int>(centre.x) - reach); col < std::min(scene.cols, static_cast<int>(centre.x) + reach); ++col) {
      const double angle = std::atan2(row - centre.y, col - centre.x);
      // The double-angle term makes the radius 1.5 sizes along `turn` and 0.5 across it. It
      // repeats every half turn, so `turn` needs only 0 to pi.
      const double edge = size * (1.0 + 0.5 * std::cos(2.0 * (angle - turn)) + 0.12 * std::cos(3.0 * angle + lobe3) +
                                  0.08 * std::cos(5.0 * angle + lobe5));
      const double cover = Coverage(std::hypot(col - centre.x, row - centre.y) - edge);
      // Half cover over a level of 180 gives 104.
      out[col] = static_cast<float>(out[col] + (28.0 - out[col]) * cover);
    }
  }
}

}  // namespace

void DrawBackdrop(const FrameScene& frame, cv::Mat& scene) {
  const PixelWords grain(frame.seed, kGrain);
  switch (frame.backdrop) {
    case Backdrop::kSkin:
      DrawSkin(frame, scene);
      return;
    case Backdrop::kPlainSkin:
      for (int row = 0; row < scene.rows; ++row) {
        float* out = scene.ptr<float>(row);
        for (int col = 0; col < scene.cols; ++col) {
          // Darkens by one level every 40 rows: the base is 152 at row 720.
          out[col] = static_cast<float>(170.0 - row / 40.0 + 6.0 * SignedUniform(grain.At(row, col)));
        }
      }
      return;
    case Backdrop::kFlat:
      // By hand: setTo may go through a library that runs threads.
      for (int row = 0; row < scene.rows; ++row) {
        float* out = scene.ptr<float>(row);
        std::fill(out, out + scene.cols, static_cast<float>(frame.backdropLevel));
      }
      return;
    case Backdrop::kNoise:
      for (int row = 0; row < scene.rows; ++row) {
        float* out = scene.ptr<float>(row);
        for (int col = 0; col < scene.cols; ++col) {
          // Rounding down gives whole levels of equal share: 0.5 becomes 128 and 0.999 becomes
          // 255.
          out[col] = static_cast<float>(std::floor(256.0 * UnitUniform(grain.At(row, col))));
        }
      }
      return;
    case Backdrop::kTexture:
      DrawTexture(frame, scene);
      return;
    case Backdrop::kDarkHole:
      DrawSkin(frame, scene);
      DrawDarkHole(frame, scene);
      return;
  }
}

}  // namespace dravelon::synthetic

#include "synthetic/eye_series.h"

#include <algorithm>
#include <cmath>

#include "synthetic/drawing.h"
#include "synthetic/randomness.h"

namespace dravelon {

namespace {

enum SeriesStream : uint64_t { kDriftPhases = 401, kJerks, kNoise };

constexpr double kJerkChance = 1.0 / 12.0;
// The lid's margin when closed lies this many pupil radii below the pupil's
// centre.
constexpr double kClosedMargin = 1.3;

// Where every eye of the series has moved by a frame.
cv::Point2d Motion(const EyeSeries& series, int frame) {
  synthetic::Draws phases(series.seed, kDriftPhases);
  const double across = phases.Uniform(0.0, 2.0 * M_PI);
  const double down = phases.Uniform(0.0, 2.0 * M_PI);
  const auto drift = [&](int k) {
    return cv::Point2d(series.drift * std::sin(2.0 * M_PI * k / 97.0 + across),
                       0.6 * series.drift * std::sin(2.0 * M_PI * k / 61.0 + down));
  };
  cv::Point2d moved = drift(frame) - drift(0);
  for (int k = 1; k <= frame; ++k) {
    if (synthetic::UnitUniform(synthetic::Hash(series.seed, kJerks, 2 * k)) >= kJerkChance) continue;
    const double angle = 360.0 * synthetic::UnitUniform(synthetic::Hash(series.seed, kJerks, 2 * k + 1));
    moved += synthetic::Direction(angle) * series.jerk;
  }
  return moved;
}

}  // namespace

EyeSeries TwoEyeSeries(uint64_t seed) {
  EyeSeries series;
  series.seed = seed;
  series.eyes = {{{402.3, 481.7}, 36.5, 2 * seed + 1}, {{880.6, 470.2}, 33.0, 2 * seed + 2}};
  series.blinks = {20, 62};
  return series;
}

double LidClosure(const EyeSeries& series, int frame) {
  for (const int start : series.blinks) {
    const int into = frame - start;
    if (into < 0 || into >= kBlinkFrames) continue;
    return into == 0 || into == kBlinkFrames - 1 ? 0.5 : 1.0;
  }
  return 0.0;
}

FrameScene SeriesFrame(const EyeSeries& series, int frame) {
  FrameScene scene;
  scene.seed = series.seed;
  scene.noiseSeed = synthetic::Hash(series.seed, kNoise, static_cast<uint64_t>(frame));
  const double sigma = std::min(series.maxDefocus, std::abs(frame - series.sharpestFrame) * series.defocusPerFrame);
  if (sigma > 0.0) scene.blur = {BlurKind::kGaussian, sigma};
  const cv::Point2d moved = Motion(series, frame);
  const double closure = LidClosure(series, frame);
  for (const SeriesEye& eye : series.eyes) {
    if (frame < eye.firstFrame || (eye.endFrame >= 0 && frame >= eye.endFrame)) continue;
    // The pupil widens and narrows a little.
    const double radius = eye.pupilRadius * (1.0 + 0.03 * std::sin(2.0 * M_PI * frame / 80.0));
    const cv::Point2d centre = eye.pupilCentre + moved;
    EyeScene drawn = RealisticEye(VariedEyeOptions(centre, radius, eye.seed));
    if (closure > 0.0) {
      // The upper lid's margin, over the iris centre, from where it is open
      // down to below the pupil.
      const double irisRadius = std::sqrt(drawn.iris.major * drawn.iris.minor);
      const double open = drawn.iris.centre.y - drawn.lids.upper * irisRadius;
      const double margin = open + closure * (centre.y + kClosedMargin * radius - open);
      drawn.lids.upper = (drawn.iris.centre.y - margin) / irisRadius;
      // The glints lie on the cornea, which the lid covers.
      drawn.glints.clear();
    }
    scene.eyes.push_back(drawn);
  }
  return scene;
}

}  // namespace dravelon

/*
 * Turns a seed and a few options into the description of an eye; no pixels are drawn here.
 * VariedEyeOptions picks options that RealisticEye can take, and RealisticEye fixes the two
 * ellipses, then levels and lids, and last the glints, which are tested against the finished
 * opening. Each stage draws from its own stream, so a change in one leaves the draws of the others
 * alone, but within a stage the order of the draws decides what a seed looks like.
 */
#include <algorithm>
#include <cmath>

#include "synthetic/drawing.h"
#include "synthetic/eye_frame.h"
#include "synthetic/randomness.h"

namespace dravelon {

namespace {

using synthetic::Direction;
using synthetic::Draws;

enum RealisticStream : uint64_t { kLook = 301, kGlintPlaces, kVariation };

// The ellipse of equal-area radius `radius` whose own shape (minor / major
// = ratio, major axis along `angle`) is seen foreshortened by `shrink` along
// the unit `along`.
Ellipse Foreshortened(const cv::Point2d& centre, double radius, double ratio, double angle, const cv::Point2d& along,
                      double shrink) {
  // M = (I - (1 - shrink) g g^T) R(angle) diag(1, ratio); the ellipse is M's
  // image of the unit disc, its semi-axes the roots of the eigenvalues of M M^T.
  const cv::Point2d major = Direction(angle);
  const cv::Point2d minor(-major.y, major.x);
  // Scales the part of v along the gaze by shrink and leaves the part across it as it is.
  const auto squash = [&](const cv::Point2d& v) { return v - along * ((1.0 - shrink) * along.dot(v)); };
  const cv::Point2d first = squash(major);
  const cv::Point2d second = squash(minor) * ratio;
  // p, q and s are the entries of the symmetric matrix M M^T: p and s on the diagonal, q off it.
  const double p = first.x * first.x + second.x * second.x;
  const double q = first.x * first.y + second.x * second.y;
  const double s = first.y * first.y + second.y * second.y;
  const double middle = 0.5 * (p + s);
  const double spread = std::hypot(0.5 * (p - s), q);
  const double longer = std::sqrt(middle + spread);
  const double shorter = std::sqrt(std::max(0.0, middle - spread));
  // Restores the area lost to the squash, so radius stays the equal-area radius. A circle with
  // shrink 0.5 has axes 1 and 0.5, scale 1.414 radius, and ends with semi-axes 1.414 and 0.707
  // radius, whose product is radius squared. Ratio and shrink must be above 0, or this divides by
  // zero.
  const double scale = radius / std::sqrt(longer * shorter);
  return {centre, scale * longer, scale * shorter, 0.5 * std::atan2(2.0 * q, p - s) * 180.0 / M_PI};
}

// Whether a glint at `at` of radius `radius` lies in the opening, clear of
// both lids.
bool InOpening(const EyeScene& eye, const cv::Point2d& at, double radius) {
  double upper = 0.0;
  double lower = 0.0;
  // Margins has to run first, as it fills the two heights compared after it. With y down, the
  // glint's top must lie more than a pixel below the upper lid and its bottom more than a pixel
  // above the lower one.
  return synthetic::EyeOpening(eye).Margins(at.x, &upper, &lower) && at.y - radius > upper + 1.0 &&
         at.y + radius < lower - 1.0;
}

// A spot in the upper half of the pupil, inside it or centred on its edge,
// where the lid leaves it visible; near the horizontal when it would not.
Glint UpperSpot(const EyeScene& eye, Draws& draws, bool onEdge, double radius) {
  const synthetic::EllipseShape pupil(eye.pupil);
  Glint glint;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Angles from 200 to 340 point up on screen. Seven tries are random; the eighth lies 5 degrees
    // above the horizontal and is returned even if it fails the test too. The number of tries used
    // shifts the later draws of this stream.
    const double angle = attempt < 7 ? draws.Uniform(200.0, 340.0) : (draws.Chance(0.5) ? 185.0 : 355.0);
    const cv::Point2d direction = Direction(angle);
    const double reach = pupil.Reach(eye.pupil.centre, direction);
    const double distance = onEdge ? reach : draws.Uniform(0.15, 0.55) * reach;
    glint = {eye.pupil.centre + direction * distance, radius};
    if (InOpening(eye, glint.centre, radius)) break;
  }
  return glint;
}

std::vector<Glint> PlaceGlints(const EyeScene& eye, const RealisticEyeOptions& options) {
  Draws draws(options.seed, kGlintPlaces);
  const double r = options.pupilRadius;
  std::vector<Glint> glints;
  switch (options.glints) {
    case GlintPattern::kNone:
      break;
    case GlintPattern::kLedRing: {
      const double across = draws.Uniform(-0.06, 0.06);
      const double down = draws.Uniform(-0.06, 0.06);
      const cv::Point2d centre = eye.pupil.centre + cv::Point2d(across, down) * r;
      const double ring = draws.Uniform(0.28, 0.38) * r;
      const double turn = draws.Uniform(0.0, 45.0);
      // The ring repeats every 45 degrees, so a turn below 45 covers every orientation. Centre
      // offset, ring and spot together reach about 0.52 r at most while 0.05 r sets the spot size,
      // well inside the pupil. The lids are not consulted.
      for (int k = 0; k < 8; ++k) glints.push_back({centre + Direction(turn + 45.0 * k) * ring, std::max(1.2, 0.05 * r)});
      break;
    }
    case GlintPattern::kOneSpot:
      glints.push_back(UpperSpot(eye, draws, false, std::max(2.0, draws.Uniform(0.07, 0.12) * r)));
      break;
    case GlintPattern::kTwoSpots:
      glints.push_back(UpperSpot(eye, draws, false, std::max(2.0, draws.Uniform(0.07, 0.12) * r)));
      glints.push_back(UpperSpot(eye, draws, true, std::max(2.0, draws.Uniform(0.06, 0.1) * r)));
      break;
  }
  // Drawn after the pattern, so switching this on leaves the other glints of the seed where they
  // were.
  if (options.glintOnLowerEdge) {
    const cv::Point2d direction = Direction(draws.Uniform(60.0, 120.0));
    const synthetic::EllipseShape pupil(eye.pupil);
    glints.push_back({eye.pupil.centre + direction * pupil.Reach(eye.pupil.centre, direction), std::max(2.0, 0.08 * r)});
  }
  return glints;
}

}  // namespace

EyeScene RealisticEye(const RealisticEyeOptions& options) {
  Draws draws(options.seed, kLook);
  EyeScene eye;
  const double r = options.pupilRadius;
  const double irisRadius = options.irisRadius > 0.0 ? options.irisRadius : 2.5 * r;
  const double tilt = options.gazeTilt * M_PI / 180.0;
  const cv::Point2d gaze = Direction(options.gazeDirection);
  eye.pupil = Foreshortened(options.pupilCentre, r, 1.0 - options.offRound, options.offRoundAngle, gaze, std::cos(tilt));
  // The pupil centre is the fixed point, so the iris moves back against the gaze. At a tilt of 20
  // degrees and an iris radius of 90 that is 0.25 * 90 * 0.342, about 7.7 pixels.
  eye.iris = Foreshortened(options.pupilCentre - gaze * (0.25 * irisRadius * std::sin(tilt)), irisRadius, 1.0, 0.0, gaze,
                           std::cos(tilt));
  // A draw inserted or moved among these changes every later value for the same seed.
  eye.pupilLevel = draws.Uniform(30.0, 40.0);
  eye.irisInnerLevel = draws.Uniform(70.0, 95.0);
  eye.irisOuterLevel = eye.irisInnerLevel + draws.Uniform(12.0, 30.0);
  eye.irisRelief = draws.Uniform(0.8, 1.2);
  eye.scleraLevel = draws.Uniform(215.0, 265.0);
  eye.lashLevel = draws.Uniform(22.0, 40.0);
  eye.lids.upper = options.upperLid;
  eye.lids.lower = options.lowerLid;
  eye.lids.halfWidth = draws.Uniform(2.1, 2.5);
  eye.lids.corners = draws.Uniform(0.0, 0.2);
  eye.lids.tilt = draws.Uniform(-6.0, 6.0);
  eye.lids.innerCorner = options.innerCorner;
  eye.upperLashes = static_cast<int>(draws.Uniform(80.0, 140.0));
  eye.lowerLashes = static_cast<int>(draws.Uniform(20.0, 45.0));
  eye.lashesOverPupil = options.lashesOverPupil;
  eye.seed = synthetic::Mix(options.seed);
  // Has to follow the ellipses and lids above, which decide where a glint is visible.
  eye.glints = PlaceGlints(eye, options);
  return eye;
}

RealisticEyeOptions VariedEyeOptions(cv::Point2d pupilCentre, double pupilRadius, uint64_t seed) {
  Draws draws(seed, kVariation);
  RealisticEyeOptions options;
  options.pupilCentre = pupilCentre;
  options.pupilRadius = pupilRadius;
  options.irisRadius = pupilRadius * draws.Uniform(2.3, 3.3);
  options.offRound = draws.Uniform(0.0, 0.1);
  options.offRoundAngle = draws.Uniform(0.0, 180.0);
  options.gazeTilt = draws.Uniform(0.0, 20.0);
  options.gazeDirection = draws.Uniform(0.0, 360.0);
  // Lid heights are measured from the iris centre, which the gaze moves.
  const double irisY = pupilCentre.y - Direction(options.gazeDirection).y * 0.25 * options.irisRadius *
                                           std::sin(options.gazeTilt * M_PI / 180.0);
  // 1.1 radii covers the longest pupil possible here: off-round 0.1 and a tilt of 20 degrees,
  // aligned, give 1 / sqrt(0.9 * 0.94), about 1.09.
  const double pupilTop = pupilCentre.y - 1.1 * pupilRadius;
  // Both branches make one draw, so the draws after them do not depend on the choice.
  if (draws.Chance(0.35)) {
    options.upperLid = (irisY - (pupilCentre.y - pupilRadius * draws.Uniform(0.67, 0.95))) / options.irisRadius;
  } else {
    // For radius 30, iris 75 and a straight gaze this is 36 / 75 = 0.48, raised to 0.55 below. The
    // cap at 1.0 keeps the range from turning round.
    const double clear = (irisY - pupilTop + 3.0) / options.irisRadius;
    options.upperLid = draws.Uniform(std::min(std::max(clear, 0.55), 1.0), 1.0);
  }
  // Keeps 50 pixels free below the pupil. Radius 30 with iris 75 and a straight gaze needs 83 / 75
  // = 1.11, which overrides any draw; radius 60 with iris 150 needs only 0.77.
  const double clearOfMeasures = (pupilCentre.y + 1.1 * pupilRadius + 50.0 - irisY) / options.irisRadius;
  options.lowerLid = std::max(draws.Uniform(0.75, 1.05), clearOfMeasures);
  const double pattern = draws.Uniform(0.0, 1.0);
  options.glints = pattern < 0.3 ? GlintPattern::kLedRing : pattern < 0.65 ? GlintPattern::kOneSpot : GlintPattern::kTwoSpots;
  // The cast truncates, so this gives 0 to 5 lashes.
  options.lashesOverPupil = static_cast<int>(draws.Uniform(0.0, 6.0));
  options.innerCorner = draws.Chance(0.5) ? 1 : -1;
  options.seed = synthetic::Mix(seed);
  return options;
}

}  // namespace dravelon

// Synthetic near-infrared frames with the exact truth of what they show, for
// the tests, the benchmark, the fuzz seeds, the demo and the pupil locator.
//
// One generator, DrawFrame, draws a FrameScene: a backdrop (skin, or a
// picture without an eye), eyes, a blur, sensor noise, dead pixels and the
// artefacts of real frames. RealisticEye builds the scene of a realistic eye
// (lids, lashes, fibred iris, glints, off-round pupil, off-axis gaze);
// MakeEyeFrame is the plain form the library's own tests use.
//
// Positions are in pixels of the frame: 0-based, x to the right, y down, the
// centre of pixel (column c, row r) at (c, r), as in the library's circles.
// Angles are in degrees from +x toward +y (clockwise on screen), so the
// library's rays across the lower pupil edge lie between 30 and 150 degrees.
// Same scene (seed included), same bytes. Everything runs on the calling
// thread: no OpenCV call that could start its worker pool.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "eye/eye_circle.h"

namespace dravelon {

struct Ellipse {
  cv::Point2d centre;
  double major = 0.0;  // semi-axes, major >= minor >= 0
  double minor = 0.0;
  double angle = 0.0;  // direction of the major axis
};

enum class BlurKind { kNone, kGaussian, kPillbox, kMotion };

// Optical defocus or motion, applied to the scene before the sensor noise.
struct Blur {
  BlurKind kind = BlurKind::kNone;
  // Gaussian: sigma (sampled, truncated at 3 sigma). Pillbox: radius of the
  // disc (each kernel row its chord through the row centre, the end pixels
  // weighted by the part they cover). Motion: length of the segment
  // travelled (sampled every 1/16 pixel, bilinearly). In pixels; 0 leaves
  // the scene sharp.
  double size = 0.0;
  double angle = 0.0;  // motion: direction of travel
};

// A corneal reflection: a saturated disc drawn over everything else.
struct Glint {
  cv::Point2d centre;
  double radius = 0.0;
};

// The eye opening, measured from the iris centre in iris radii.
struct Lids {
  double upper = 0.8;      // upper lid margin above the iris centre, at its column
  double lower = 0.9;      // lower lid margin below it
  double halfWidth = 2.3;  // from the iris centre to either corner
  double corners = 0.1;    // the corners below the iris centre
  double tilt = 0.0;       // of the line through the corners
  int innerCorner = 1;     // where the caruncle fills the corner: -1 left, +1 right, 0 neither
};

struct EyeScene {
  Ellipse pupil;
  Ellipse iris;  // contains the pupil
  // Levels of the scene; above 255 saturates.
  double pupilLevel = 34.0;
  double irisInnerLevel = 72.0;  // next to the pupil: the iris is darker there
  double irisOuterLevel = 96.0;  // towards the limbus
  double irisRelief = 1.0;       // radial fibres, crypts, collarette, furrows; 0: none
  double pupilGrain = 0.0;       // per-pixel scene grain, uniform in +-grain levels
  double irisGrain = 2.0;
  // false: the iris disc lies straight on the backdrop, without sclera, lids
  // or lashes (the plain form).
  bool open = true;
  Lids lids;
  double scleraLevel = 230.0;
  double lashLevel = 42.0;
  int upperLashes = 110;
  int lowerLashes = 35;
  int lashesOverPupil = 3;  // upper lashes that reach down across the pupil edge
  std::vector<Glint> glints;
  double glintLevel = 320.0;
  // A one-pixel ramp at the rim and a faint halo; false: a hard disc of the
  // pixels within the radius.
  bool glintRamp = true;
  uint64_t seed = 1;  // iris texture and lashes
};

enum class Backdrop {
  kSkin,       // bright textured skin, clipped at 255 in places
  kPlainSkin,  // 170 falling by a level every 40 rows, +-6 grain (the plain form)
  kFlat,       // backdropLevel everywhere
  kNoise,      // every pixel uniform in 0..255
  kTexture,    // a grained, knotted picture that is not an eye; nothing below 70
  kDarkHole,   // skin with one dark hole that is far from round
};

enum class Side { kLeft, kRight, kTop, kBottom };

// What real frames carry besides the scene. Drawn after the noise, except the
// combing, which moves the scene.
struct Artefacts {
  int interlaceShift = 0;  // odd rows show the scene moved right by this many columns
  std::string caption;     // burned-in text, light over a grey shadow, along the bottom left
  int paddingWidth = 0;    // a flat strip at one side
  Side paddingSide = Side::kRight;
  int paddingLevel = 128;
  int borderWidth = 0;  // a flat border all around
  int borderLevel = 200;
};

struct FrameScene {
  cv::Size size{1280, 960};
  Backdrop backdrop = Backdrop::kSkin;
  double backdropLevel = 262.0;  // kFlat: the level; kSkin, kDarkHole: skin at the frame centre
  std::vector<EyeScene> eyes;    // drawn in order
  Blur blur;
  // Sensor noise sigma in levels, added after the blur: quiet enough that
  // strongly blurred eyes stay below the library's texture threshold.
  double noise = 0.6;
  // Pixels at 0 in the third row (x = 40 + (97 k mod (width - 80))), away
  // from the eyes; they also hold the library's dark level at 20, which
  // keeps a pupil of 30 or more from being blackened.
  int deadPixels = 4;
  Artefacts artefacts;
  uint64_t seed = 1;  // backdrop and noise
  // The sensor noise alone, as in successive frames of one scene; 0: seed.
  uint64_t noiseSeed = 0;
};

struct EyeTruth {
  // The pupil as drawn, and its circle: the circle of the same area at the
  // ellipse centre, radius sqrt(major * minor).
  Ellipse pupilEllipse;
  cv::Point2d pupilCentre;
  double pupilRadius = 0.0;
  // That circle as the library takes it: centre and radius each rounded to
  // the nearest int, halves away from zero.
  EyeCircle pupilCircle{0, 0, 0};
  Ellipse irisEllipse;
  cv::Point2d irisCentre;
  double irisRadius = 0.0;  // equal area, as for the pupil
  std::vector<Glint> glints;  // the visible ones
  // Shares of the area hidden by the lids, integrated over columns 1/32
  // pixel wide: of the pupil, and of the iris ring around it.
  double pupilHiddenByLids = 0.0;
  double irisHiddenByLids = 0.0;
  // The lashes' mean opacity over the visible pupil, and over the part of
  // the iris ring around it the lids leave visible.
  double pupilHiddenByLashes = 0.0;
  double irisHiddenByLashes = 0.0;
  // The share of the iris ring (the iris outside the pupil) that shows the
  // iris: not under the lids, the lashes (by their opacity) or a glint's disc.
  double irisVisible = 0.0;
};

struct FrameTruth {
  std::vector<EyeTruth> eyes;
  Blur blur;
  // The odd rows show everything moved right by this much.
  int interlaceShift = 0;
};

struct DrawnFrame {
  cv::Mat image;  // CV_8UC1
  FrameTruth truth;
};

DrawnFrame DrawFrame(const FrameScene& scene);

enum class GlintPattern {
  kNone,
  kLedRing,   // 8 small reflections on a ring inside the pupil
  kOneSpot,   // one reflection inside the pupil
  kTwoSpots,  // one inside the pupil, one on its edge
};

struct RealisticEyeOptions {
  cv::Point2d pupilCentre{640.0, 480.0};  // the truth's pupil circle
  double pupilRadius = 36.0;
  double irisRadius = 0.0;  // equal area; 0: 2.5 pupil radii
  double offRound = 0.04;   // 1 - minor / major of the pupil itself, up to 0.1
  double offRoundAngle = 0.0;
  // Off-axis gaze: iris and pupil foreshortened by cos(tilt) along the
  // direction, and the pupil moved off the iris centre by 0.25 sin(tilt)
  // iris radii along it.
  double gazeTilt = 0.0;
  double gazeDirection = 0.0;
  double upperLid = 0.8;  // Lids::upper
  double lowerLid = 0.9;  // Lids::lower
  GlintPattern glints = GlintPattern::kOneSpot;
  // Spots and rings keep clear of the library's lower-edge rays and its iris
  // patch (pupils of radius 24 or more); this adds one spot on the lower
  // pupil edge, across the rays.
  bool glintOnLowerEdge = false;
  int lashesOverPupil = 3;
  int innerCorner = 1;  // Lids::innerCorner: the side of the nose
  uint64_t seed = 1;  // levels, glint places, texture and lashes
};

// The scene of a realistic eye. Its seed draws the levels of a near-infrared
// camera (pupil 30 to 40; iris 70 to 95 next to the pupil, 12 to 30 brighter
// outwards; sclera 215 to 265; lashes 22 to 40), an opening 2.1 to 2.5 iris
// radii either side with its corners tilted up to 6 degrees, 80 to 140 upper
// and 20 to 45 lower lashes, and the iris texture.
EyeScene RealisticEye(const RealisticEyeOptions& options);

// Options varied over the range of real eyes from the seed: off-round up to
// 0.1, gaze up to 20 degrees, iris 2.3 to 3.3 pupil radii, lids from clear of
// the pupil to over its top third, any glint pattern, the nose on either
// side. The lower pupil edge, the rays across it and the rows below that the
// library measures stay clear of lids, lashes and glints (pupils of radius 24
// or more).
RealisticEyeOptions VariedEyeOptions(cv::Point2d pupilCentre, double pupilRadius, uint64_t seed);

// The plain form: 1280 x 960, plain skin, each eye a flat pupil of 15 +-1
// inside a grainy iris disc of 105 +-25 and radius 2.5 r + 20, no noise.
struct SyntheticFrameOptions {
  std::vector<EyeCircle> eyes;
  double blurSigma = 0.0;  // Gaussian; 0: sharp
  bool glint = false;      // a 255 spot of radius max(2, r / 6) at (x + r / 3, y - r / 3)
  int deadPixels = 4;
  uint64_t seed = 1;
};

cv::Mat MakeEyeFrame(const SyntheticFrameOptions& options);

}  // namespace dravelon

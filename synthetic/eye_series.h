// A recorded series of realistic two-eye frames, as a camera delivers them
// while a person sits in front of it and the lens is turned: the head drifts
// and jerks, the eyes blink (the upper lid closes over the pupil for a few
// frames), eyes enter and leave the field, and the focus goes from soft
// through sharp to soft. Every frame is a FrameScene for DrawFrame, so each
// comes with its exact truth; same series, same bytes.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "synthetic/eye_frame.h"

namespace dravelon {

struct SeriesEye {
  cv::Point2d pupilCentre;  // where the motion starts from
  double pupilRadius = 34.0;
  uint64_t seed = 1;        // the eye's look (VariedEyeOptions)
  int firstFrame = 0;       // in the field from this frame on
  int endFrame = -1;        // out of it from this frame on; -1: never
};

struct EyeSeries {
  int frames = 90;
  std::vector<SeriesEye> eyes;
  // All eyes move together: a slow drift up to this far from where they
  // start (pixels) and, now and then, a jerk of this length.
  double drift = 40.0;
  double jerk = 12.0;
  // Frames at which a blink starts: the upper lid halfway down, closed over
  // the pupil for kBlinkClosedFrames, halfway up, open again.
  std::vector<int> blinks;
  // The lens turned through focus: a Gaussian defocus of sigma
  // |frame - sharpestFrame| * defocusPerFrame, at most maxDefocus.
  int sharpestFrame = 45;
  double defocusPerFrame = 0.06;
  double maxDefocus = 3.0;
  uint64_t seed = 1;  // motion and sensor noise
};

constexpr int kBlinkClosedFrames = 2;
constexpr int kBlinkFrames = kBlinkClosedFrames + 2;

// Two eyes 1280 x 960 over 90 frames, blinking at frames 20 and 62, sharpest
// at frame 45: the series the locator's tracking is measured on.
EyeSeries TwoEyeSeries(uint64_t seed);

// How far the lids are closed over the pupils at a frame: 0 open, 0.5
// halfway over the pupil, 1 below it.
double LidClosure(const EyeSeries& series, int frame);

// The scene of one frame of the series; the eyes out of the field are not
// in it.
FrameScene SeriesFrame(const EyeSeries& series, int frame);

}  // namespace dravelon

// The locator and the judgement measured on images whose pupils were
// circled by hand: how far the located pupils lie from the circles, and how
// the verdict, the measures, the second opinion and the iris quality
// components behave under blur and under a halved gain; with iris circles,
// how far the iris boundaries lie from them.
#pragma once

#include <ostream>
#include <string>

#include "dravelon/errors.h"
#include "frames/frame_fit.h"

namespace dravelon::tool {

struct EvaluateOptions {
  std::string folder;   // the images
  std::string circles;  // CSV: file,x,y,r[,note], one pupil an image, in its pixels, numbers with decimals
  std::string irisCircles;  // CSV of the same form, outer iris circles; "" for none
  FitMode fit = FitMode::kPad;
  bool json = false;
};

// The blurs each image is judged under, as Gaussian sigmas in file pixels.
constexpr double kEvaluatedBlurs[] = {0, 1, 2, 3, 4, 5, 6};

// Prints per image and in total; returns 0. A malformed row, a row naming
// a file again and an image that cannot be read are left out, listed on
// standard error after the report (and under "problems" in JSON), and the
// return is 2. Throws InputError if the CSV cannot be read or holds no row.
int RunEvaluate(const EvaluateOptions& options, std::ostream& out);

}  // namespace dravelon::tool

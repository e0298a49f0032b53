#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dravelon/errors.h"
#include "frames/frame_fit.h"

namespace dravelon::tool {

struct CheckOptions {
  std::string frame;
  std::optional<size_t> frameIndex;  // a video's frame; the first without it
  std::vector<std::string> eyes;     // "X,Y,R" each, in the file's pixels; none: the locator finds them
  FitMode fit = FitMode::kNone;
  std::string out;                   // folder for the eye windows; "" for none
  std::string overlay;               // .png to write; "" for none
  bool json = false;
};

// Assesses one frame, prints the report, writes the windows and the
// overlay; returns the exit code. Throws InputError and OutputError.
int RunCheck(const CheckOptions& options, std::ostream& out);

}  // namespace dravelon::tool

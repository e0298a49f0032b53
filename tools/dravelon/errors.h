// Failures the command reports to the user, and its exit codes.
#pragma once

#include <stdexcept>

#include "frames/input_error.h"
#include "outputs/output_file.h"

namespace dravelon::tool {

enum ExitCode {
  kExitSomeEyeInFocus = 0,
  kExitNoEyeInFocus = 1,
  kExitBadInput = 2,
  kExitOutputFailed = 3,
  kExitUnexpected = 4,
};

// The command is built on the frames and outputs layers and names their
// types as its own (OutputError: an output file that could not be written).
using namespace dravelon::frames;
using namespace dravelon::outputs;

}  // namespace dravelon::tool

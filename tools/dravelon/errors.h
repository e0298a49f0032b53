// Failures the command reports to the user, and its exit codes.
#pragma once

#include <stdexcept>

#include "dravelon/errors.h"
#include "frames/input_error.h"

namespace dravelon::tool {

enum ExitCode {
  kExitSomeEyeInFocus = 0,
  kExitNoEyeInFocus = 1,
  kExitBadInput = 2,
  kExitOutputFailed = 3,
  kExitUnexpected = 4,
};

// The command is built on the frames layer and names its types as its own.
using namespace dravelon::frames;

// An output file that could not be written.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dravelon::tool

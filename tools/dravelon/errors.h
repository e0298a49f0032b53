// Failures the command reports to the user, and its exit codes.
#pragma once

#include <stdexcept>

namespace dravelon::tool {

enum ExitCode {
  kExitSomeEyeInFocus = 0,
  kExitNoEyeInFocus = 1,
  kExitBadInput = 2,
  kExitOutputFailed = 3,
  kExitUnexpected = 4,
};

// Input the command refuses: a frame file, an argument, a circle. The
// message names the file or argument and the problem.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output file that could not be written.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dravelon::tool

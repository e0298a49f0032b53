// Input refused on the way from a file to a judged frame.
#pragma once

#include <stdexcept>

namespace dravelon::frames {

// Input that is refused: a frame file, a source, a circle file, a circle.
// The message names the file or the circle and the problem.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dravelon::frames

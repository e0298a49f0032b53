#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dravelon::tool {

struct CheckOptions {
  std::string frame;
  std::vector<std::string> eyes;  // "X,Y,R" each
  std::string out;                // folder for the eye windows; "" for none
  std::string overlay;            // .png to write; "" for none
  bool json = false;
};

// Assesses one frame, prints the report, writes the windows and the
// overlay; returns the exit code. Throws InputError and OutputError.
int RunCheck(const CheckOptions& options, std::ostream& out);

}  // namespace dravelon::tool

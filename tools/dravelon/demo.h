#pragma once

#include <ostream>
#include <string>

namespace dravelon::tool {

struct DemoOptions {
  std::string out = "out/demo";
  unsigned jobs = 0;
};

// Makes a synthetic focus series of a two-eye frame, from sharp to strongly
// blurred, then checks and sweeps it; returns the exit code.
int RunDemo(const DemoOptions& options, std::ostream& out);

}  // namespace dravelon::tool

#pragma once

#include <ostream>
#include <string>

namespace dravelon::tool {

struct DemoOptions {
  std::string out = "out/demo";
  unsigned jobs = 0;
};

// Makes a synthetic focus series of a frame of two realistic eyes, from
// sharp to strongly blurred, locates its pupils, checks the sharp and the
// blurred frame and the blurred one with its dead pixels lifted, and sweeps
// the series;
// returns the exit code.
int RunDemo(const DemoOptions& options, std::ostream& out);

}  // namespace dravelon::tool

// The pupils the locator finds, frame by frame, for recordings without
// circles.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dravelon::tool {

struct LocateOptions {
  std::vector<std::string> frames;  // files, videos, folders, list files, patterns
  bool json = false;
  std::string csv;  // a circle CSV to write, "" for none
  unsigned jobs = 0;  // 0: one a core
};

// Prints the pupils of every frame, in the file's pixels, left to right,
// and writes them as a circle CSV to options.csv when given;
// returns 0 if some frame has a pupil, else 1. Throws InputError, before
// printing anything, if a frame cannot be read.
int RunLocate(const LocateOptions& options, std::ostream& out);

}  // namespace dravelon::tool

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
// and writes them as a circle CSV to options.csv when given; returns 0 if
// some frame has a pupil, else 1. A frame that cannot be read is left out of
// the text and the CSV (in JSON it has its "error"), its message goes to
// standard error after the others are printed, and the return is 2. Throws
// InputError, before printing anything, if a source cannot be opened.
int RunLocate(const LocateOptions& options, std::ostream& out);

}  // namespace dravelon::tool

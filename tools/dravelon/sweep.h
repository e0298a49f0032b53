// Many frames, each with its circles, assessed on all cores.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "dravelon/assessment.h"
#include "dravelon/circles.h"

namespace dravelon::tool {

struct SweepOptions {
  std::string source;   // a folder or a list file of frames; "" for the CSV's own rows
  std::string circles;  // CSV: file,x1,y1,r1[,x2,y2,r2]
  std::string results;  // .csv or .json to write; "" for none
  std::string plot;     // .png to write; "" for none
  bool json = false;    // JSON on stdout instead of text
  unsigned jobs = 0;    // 0: one a core
  int top = 3;          // sharpest frames listed per eye
};

// A frame to assess: where it is, how to name it, its circles or why it
// has none.
struct FrameTask {
  std::string name;
  std::string path;
  std::vector<EyeCircle> eyes;
  std::string problem;
};

struct SweepEntry {
  size_t index = 0;
  std::string name;
  bool ok = false;
  FrameReport report;  // without the windows
  std::string error;
};

// The frames of a sweep in order, matched with their CSV rows. Throws
// InputError if the source or the CSV cannot be read at all.
std::vector<FrameTask> ListFrames(const SweepOptions& options);

// Every task's result at its own index, whatever the number of jobs.
std::vector<SweepEntry> SweepFrames(const std::vector<FrameTask>& tasks, unsigned jobs);

// Per eye (0 and 1), indices of up to `top` entries by falling edge
// sharpness; NaN measures are left out.
std::vector<std::vector<size_t>> SharpestFrames(const std::vector<SweepEntry>& entries, int top);

// One line a frame, the sharpest frames per eye, then the failures.
void PrintSweepText(std::ostream& out, const std::vector<SweepEntry>& entries, int top);

nlohmann::json SweepJson(const std::vector<SweepEntry>& entries, int top);
std::string SweepCsv(const std::vector<SweepEntry>& entries);

// Checks the options, sweeps, prints and writes; returns the exit code.
int RunSweep(const SweepOptions& options, std::ostream& out);

}  // namespace dravelon::tool

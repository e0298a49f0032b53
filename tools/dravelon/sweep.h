// Many frames, each with its circles or the locator's, judged on all
// cores; every result is handed on as its frame finishes, in frame order.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dravelon/errors.h"
#include "frames/sweep_plan.h"
#include "outputs/sweep_summary.h"

namespace dravelon::tool {

struct SweepOptions {
  std::string source;   // frames (folder, list, pattern, video, file); "" for the CSV's own rows
  std::string circles;  // CSV: file,x1,y1,r1[,x2,y2,r2]; "" to locate the pupils in every frame
  FitMode fit = FitMode::kNone;
  RankBy rankBy;
  std::string results;  // .csv, .jsonl or .json to write, "-" for CSV on stdout; "" for none
  std::string plot;     // .png to write; "" for none
  bool json = false;    // JSON on stdout instead of text
  bool quality = true;  // the iris boundary and quality components of every eye
  unsigned jobs = 0;    // 0: one a core
  int top = kSharpestListed;          // sharpest frames listed per eye
  bool noTracking = false;  // locate the pupils of a video or pattern in each frame on its own
};

// Every key --rank-by takes, with what it ranks by.
std::vector<std::pair<std::string, RankBy>> RankByKeys();

// Checks the options and the outputs, sweeps, writes and prints as frames
// finish; returns the exit code.
int RunSweep(const SweepOptions& options, std::ostream& out);

}  // namespace dravelon::tool

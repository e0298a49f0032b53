// Many frames, each with its circles or the locator's, judged on all
// cores; every result is handed on as its frame finishes, in frame order.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dravelon/errors.h"
#include "frames/sweep_plan.h"

namespace dravelon::tool {

// What "the sharpest frames" are sorted by.
enum class RankBy {
  kVerdictEdge,    // the library's edge sharpness, then its texture energy
  kSecondOpinion,  // the second opinion, which is not the library's verdict
};

struct SweepOptions {
  std::string source;   // frames (folder, list, pattern, video, file); "" for the CSV's own rows
  std::string circles;  // CSV: file,x1,y1,r1[,x2,y2,r2]; "" to locate the pupils in every frame
  FitMode fit = FitMode::kNone;
  RankBy rankBy = RankBy::kVerdictEdge;
  std::string results;  // .csv, .jsonl or .json to write, "-" for CSV on stdout; "" for none
  std::string plot;     // .png to write; "" for none
  bool json = false;    // JSON on stdout instead of text
  unsigned jobs = 0;    // 0: one a core
  int top = 3;          // sharpest frames listed per eye
};

// "verdict-edge" or "second-opinion".
const char* RankByKey(RankBy rankBy);

// Checks the options and the outputs, sweeps, writes and prints as frames
// finish; returns the exit code.
int RunSweep(const SweepOptions& options, std::ostream& out);

}  // namespace dravelon::tool

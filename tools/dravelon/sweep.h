// Many frames, each with its circles, assessed on all cores; every result is
// handed on as its frame finishes, in frame order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "dravelon/assessment.h"
#include "dravelon/circles.h"
#include "dravelon/frame_source.h"

namespace dravelon::tool {

struct SweepOptions {
  std::string source;   // a folder or a list file of frames; "" for the CSV's own rows
  std::string circles;  // CSV: file,x1,y1,r1[,x2,y2,r2]
  std::string results;  // .csv, .jsonl or .json to write, "-" for CSV on stdout; "" for none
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

// A row of the circle CSV that gives circles to no frame of the source.
struct UnmatchedRow {
  int line = 0;
  std::string file;
  std::string error;  // names the CSV, the line and why
};

struct SweepPlan {
  std::string circles;                      // the CSV and the source, as named
  std::string source;
  std::vector<FrameTask> tasks;             // in frame order
  std::vector<UnmatchedRow> unmatchedRows;  // folder mode: rows naming no frame of it
  size_t rowsOutsideList = 0;               // list mode: rows naming no frame the list chose
  std::vector<SkippedFile> skipped;         // entries of a folder that are no frames
};

// The frames of a sweep in order. Without a source each CSV row is a frame.
// A folder's or list's frames are matched with the CSV's rows by the path a
// row gives from the CSV's folder, or by a bare file name; a frame whose
// rows give different circles fails, naming two of the lines. A folder's
// frames are all the CSV may name; a list chooses some of them. Throws
// InputError if the source or the CSV cannot be read at all.
SweepPlan ListFrames(const SweepOptions& options);

// A frame's outcome.
struct SweepEntry {
  size_t index = 0;
  std::string name;
  bool ok = false;
  FrameReport report;  // without the windows
  std::string error;
};

// Checks the options and the outputs, sweeps, writes and prints as frames
// finish; returns the exit code.
int RunSweep(const SweepOptions& options, std::ostream& out);

}  // namespace dravelon::tool

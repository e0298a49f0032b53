// Many frames, each with its circles or the locator's, assessed on all
// cores; every result is handed on as its frame finishes, in frame order.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dravelon/circles.h"
#include "dravelon/frame_fit.h"
#include "dravelon/frame_source.h"
#include "dravelon/judgement.h"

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

// A frame to assess: where it is, how to name it, its circles or why it
// has none.
struct FrameTask {
  std::string name;
  std::string path;
  std::vector<EyeCircle> eyes;
  std::string problem;
  bool located = false;  // no circle CSV: the locator finds the pupils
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
  std::vector<FrameTask> tasks;             // in frame order; none for a video
  // For a video, whose frames are known only as they are decoded: the task
  // of each of them; empty for a file series.
  std::function<FrameTask(const SourceItem&)> videoTask;
  size_t videoFrames = 0;                   // the container's count
  std::vector<UnmatchedRow> unmatchedRows;  // folder and video: rows naming no frame of it
  size_t rowsOutsideList = 0;               // list mode: rows naming no frame the list chose
  std::vector<SkippedFile> skipped;         // entries of a folder that are no frames

  bool located() const { return circles.empty(); }
  FrameTask TaskOf(const SourceItem& item) const { return videoTask ? videoTask(item) : tasks.at(item.index); }
};

// The frames of a sweep in order. Without a source each CSV row is a frame;
// without a CSV every frame of the source is to be located. A folder's or
// list's frames are matched with the CSV's rows by the path a row gives from
// the CSV's folder, or by a bare file name; a video's frame by
// "clip.avi#17", or else by the video's own row, which then holds for all
// its frames. A frame whose rows give different circles fails, naming two
// of the lines. A folder's frames are all the CSV may name; a list chooses
// some of them. Throws InputError if the source or the CSV cannot be read
// at all.
SweepPlan ListFrames(const SweepOptions& options);

// A frame's outcome.
struct SweepEntry {
  SourceItem item;
  bool ok = false;
  Judgement judgement;  // without the windows
  std::string error;
};

// A frame of a sweep judged with its task's circles, or those the locator
// finds, placed by `fit`; a problem of the task or of the frame, and every
// refusal, makes it fail with the message. The windows are not kept.
SweepEntry JudgeFrame(const SourceFrame& frame, const FrameTask& task, FitMode fit);

// "verdict-edge" or "second-opinion".
const char* RankByKey(RankBy rankBy);

// Checks the options and the outputs, sweeps, writes and prints as frames
// finish; returns the exit code.
int RunSweep(const SweepOptions& options, std::ostream& out);

}  // namespace dravelon::tool

// The frames of a sweep, each with its circles or the locator's, and one
// frame of it judged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frames/circles.h"
#include "frames/frame_fit.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"

namespace dravelon::frames {

// A frame to judge: where it is, how to name it, its circles or why it
// has none.
struct FrameTask {
  std::string name;
  std::string path;
  std::vector<EyeCircle> eyes;
  std::string problem;
  bool located = false;  // no circles given: the locator finds the pupils
};

// A row of the circles that gives circles to no frame of the source.
struct UnmatchedRow {
  int line = 0;
  std::string file;
  std::string error;  // names the circles, the row and why
};

// The circles of a sweep: the rows of a circle CSV, or a caller's mapping
// from frame names (or file names, or a video's name) to circles, a row a
// key.
struct CircleTable {
  std::string named;   // the CSV as named; "circles" for a mapping
  std::string folder;  // relative file names are from here
  std::vector<CircleRow> rows;
  bool keyed = false;  // a mapping: rows are named by their key, not their line

  // Throws InputError if the file cannot be read.
  static CircleTable ReadFile(const std::string& csv);
  // `keys[i]` gives `circles[i]`; each is checked as a CSV row's are.
  static CircleTable FromMapping(const std::vector<std::string>& keys,
                                 const std::vector<std::vector<EyeCircle>>& circles);

  // "circles.csv line 3", or "circles['f_3.png']" for a mapping.
  std::string RowText(const CircleRow& row) const;
};

struct SweepPlan {
  std::string circles;                      // the circles and the source, as named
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

// The frames of a sweep in order. Without a source each row of the circles
// is a frame; without circles every frame of the source is to be located.
// A folder's or list's frames are matched with the rows by the path a row
// gives from the table's folder, or by a bare file name; a video's frame by
// "clip.avi#17", or else by the video's own row, which then holds for all
// its frames. A frame whose rows give different circles fails, naming two
// of the rows. A folder's frames are all the rows may name; a list chooses
// some of them. Throws InputError if the source cannot be read at all.
SweepPlan ListFrames(const std::string& source, const CircleTable* circles);
// The same with a circle CSV (""for none), which is refused if it cannot be read.
SweepPlan ListFrames(const std::string& source, const std::string& circlesCsv);

// A frame's outcome.
struct SweepEntry {
  SourceItem item;
  bool ok = false;
  Judgement judgement;  // without the windows
  std::string error;
};

// A frame of a sweep judged with its task's circles, or those the locator
// finds, placed by `fit`; a problem of the task or of the frame, and every
// refusal, makes it fail with the message. The windows are not kept; the
// quality components are, unless `quality` is false.
SweepEntry JudgeFrame(const SourceFrame& frame, const FrameTask& task, FitMode fit, bool quality = true);

}  // namespace dravelon::frames

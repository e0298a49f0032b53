// The frames of a sweep, each with its circles or the locator's, and one
// frame of it judged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frames/circles.h"
#include "frames/frame_fit.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"

namespace dravelon::frames {

// A frame to judge: where it is, how to name it, its circles or why it
// has none.
struct FrameTask {
  size_t index = 0;  // in the series: a pattern's file number, else its place; its frame's item's index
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
  std::string lossyVideoWarning;            // LossyVideoWarning of the video; "" for none
  std::vector<UnmatchedRow> unmatchedRows;  // folder and video: rows naming no frame of it
  // Video: the rows naming one frame of it by number, known to name a frame
  // it has only once the video has been read.
  std::vector<std::pair<size_t, UnmatchedRow>> videoFrameRows;
  size_t rowsOutsideList = 0;               // list mode: rows naming no frame the list chose
  std::vector<SkippedFile> skipped;         // entries of a folder that are no frames
  std::vector<std::string> missingNumbers;  // a pattern's, as MissingNumbers gives them
  // Every file the sweep reads: the circle CSV, the source as named (a
  // list file, a video) and each frame's file.
  std::vector<std::string> inputs;
  // A video or a numbered pattern whose pupils are located: the pupils are
  // followed from frame to frame (see SweepTracker).
  bool tracked = false;

  bool located() const { return circles.empty(); }
  // Once a video's `frames` frames have been read (to its end, or to the
  // frame it stopped short at): adds the rows naming frames past them to
  // the unmatched rows.
  void ListRowsPastTheEnd(size_t frames);
  // The task of a video frame, or of the file series' item at place
  // item.index.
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
  // Each judged eye's identity in the series, 1 or 2, as EyeIdentities
  // gives it; empty until then (each eye is then its number in the frame).
  std::vector<int> eyeIds;

  int EyeId(size_t eye) const { return eye < eyeIds.size() ? eyeIds[eye] : static_cast<int>(eye) + 1; }
};

// Consecutive frames of a tracked sweep that one pupil tracker follows: it
// starts afresh at every frame whose index is a multiple of this. So a
// sweep's rows do not hang on how its frames are shared among threads or
// chunks of work.
constexpr size_t kTrackedRunFrames = 64;

// The pupils of one thread's frames of a sweep, handed to it in order. A
// tracker follows them, restarted at each kTrackedRunFrames-th frame and
// wherever a frame does not follow the one before; after a restart, each
// frame is searched whole until two pupils are seen, so that an eye closed
// when the run starts is found again as soon as it opens rather than at
// the tracker's next search of the whole frame.
class SweepTracker {
 public:
  // Not tracked: every frame is searched whole.
  explicit SweepTracker(bool tracked);
  ~SweepTracker();
  SweepTracker(const SweepTracker&) = delete;
  SweepTracker& operator=(const SweepTracker&) = delete;

  PupilCircles Locate(const cv::Mat& image, size_t index);

 private:
  std::unique_ptr<PupilTracker> tracker_;
  std::optional<size_t> last_;
  bool sawTwo_ = false;
};

// A frame of a sweep judged with its task's circles, or those the locator
// finds (or `tracker` follows), placed by `fit`; a problem of the task or
// of the frame, and every refusal, makes it fail with the message. The
// windows are not kept; the quality components are, unless `quality` is
// false.
SweepEntry JudgeFrame(const SourceFrame& frame, const FrameTask& task, FitMode fit, SweepTracker* tracker = nullptr,
                      bool quality = true);

// The first frame of a sweep sets the size: one of a size `fit` does not
// allow refuses the whole sweep with FitFrame's InputError, rather than
// failing frame after frame. A first frame that cannot be read, or whose
// task fails, sets nothing.
void CheckFirstFrameSize(const SourceFrame& first, const FrameTask& task, FitMode fit);

// Which eye each judged eye of a series is, fed its frames in order. In a
// frame with two eyes, eye 1 is the one further left in the picture and
// eye 2 the other; each is remembered where it was last seen. A frame with
// one eye gives it the identity of the remembered eye whose centre is
// nearer; before both were seen, eye 1 if it lies left of the frame's
// middle, else eye 2.
class EyeIdentities {
 public:
  // The identities of eyes centred at `centres` (file pixels) in a frame
  // `width` pixels wide.
  std::vector<int> Next(const std::vector<cv::Point>& centres, int width);
  // Sets entry.eyeIds for a judged frame.
  void Assign(SweepEntry& entry);

 private:
  std::optional<cv::Point> last_[2];
};

}  // namespace dravelon::frames

/*
 * Turns a source of frames, with or without a table of circles, into a plan of one task per frame,
 * then carries out those tasks. Listed files get their tasks at once; a video gets a function that
 * makes each task from its frame, and rows naming single video frames wait until
 * ListRowsPastTheEnd is given the frame count. A task carries given circles, a problem, or the
 * mark that its circles are to be located. JudgeFrame turns a task and its image into an entry,
 * using SweepTracker where one is passed, and EyeIdentities then numbers the entry's eyes from
 * frame to frame.
 */
#include "frames/sweep_plan.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "frames/input_error.h"
#include "locator/pupil_tracker.h"

namespace dravelon::frames {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

// Compares exactly and in order: the same two circles listed the other way round count as
// different, and so do lists of unequal length.
bool SameCircles(const std::vector<EyeCircle>& a, const std::vector<EyeCircle>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EyeCircle& p, const EyeCircle& q) {
    return p.x == q.x && p.y == q.y && p.r == q.r;
  });
}

// The circles of a frame from the rows that name it (in row order), or
// the problem: a malformed row, rows that disagree, or none at all.
void TakeCircles(const std::vector<const CircleRow*>& rows, const CircleTable& table, FrameTask* task) {
  if (rows.empty()) {
    task->problem = task->name + (table.keyed ? ": the circles name no such frame"
                                              : ": " + table.named + " has no circles for it");
    return;
  }
  // The first row is compared with itself, which passes, but its own problem still has to be
  // checked. The first fault in row order is the one reported, and the task's eyes then stay
  // unset.
  for (const CircleRow* row : rows) {
    if (!row->problem.empty()) {
      task->problem = table.RowText(*row) + ": " + row->problem;
      return;
    }
    if (!SameCircles(row->eyes, rows.front()->eyes)) {
      task->problem = task->name + ": " +
                      (table.keyed ? "the circles give it twice, under '" + rows.front()->file + "' and '" +
                                         row->file + "', differently"
                                   : table.named + " lines " + std::to_string(rows.front()->line) + " and " +
                                         std::to_string(row->line) + " give it different circles");
      return;
    }
  }
  task->eyes = rows.front()->eyes;
}

// The rows of a circle CSV by the frames they name: by a path from the
// CSV's folder, or by a file name alone.
class CircleRows {
 public:
  // The maps point into the member rows_, not into `table`, so they stay good after the table is
  // gone.
  explicit CircleRows(const CircleTable& table) : rows_(table.rows) {
    for (const CircleRow& row : rows_) {
      // A row without a file name goes into neither map, so no frame can take it.
      if (row.file.empty()) continue;
      byPath_[Key(PathFrom(table.folder, row.file))].push_back(&row);
      // A bare name such as "a.png" is entered in both maps and can match a frame in any folder;
      // "sub/a.png" matches by path alone.
      if (fs::path(row.file).filename() == fs::path(row.file)) byName_[row.file].push_back(&row);
    }
  }
  // A copy's maps would still point into the rows of the original.
  CircleRows(const CircleRows&) = delete;
  CircleRows& operator=(const CircleRows&) = delete;

  const std::vector<CircleRow>& rows() const { return rows_; }
  // `row` must point into this object's rows_, as the pointers from Naming() do; the index is its
  // distance from the start.
  size_t IndexOf(const CircleRow* row) const { return static_cast<size_t>(row - rows_.data()); }

  // The rows naming the frame at `path`, in line order.
  std::vector<const CircleRow*> Naming(const std::string& path) const {
    std::vector<const CircleRow*> named;
    const auto byPath = byPath_.find(Key(path));
    if (byPath != byPath_.end()) named = byPath->second;
    const auto byName = byName_.find(fs::path(path).filename().string());
    if (byName != byName_.end()) {
      for (const CircleRow* row : byName->second) {
        // A bare name that also matches by path is found through both maps, but is listed once.
        if (std::find(named.begin(), named.end(), row) == named.end()) named.push_back(row);
      }
    }
    std::sort(named.begin(), named.end(), [](const CircleRow* a, const CircleRow* b) { return a->line < b->line; });
    return named;
  }

 private:
  std::vector<CircleRow> rows_;
  std::map<std::string, std::vector<const CircleRow*>> byPath_;
  std::map<std::string, std::vector<const CircleRow*>> byName_;
};

// The rows no frame took, as folder mode reports them.
void ListUnmatched(const CircleRows& rows, const std::vector<bool>& used, const CircleTable& table,
                   const std::string& source, SweepPlan& plan) {
  // Lets a row that names a file the source skipped say why it was skipped.
  std::map<std::string, const SkippedFile*> skippedByPath;
  for (const SkippedFile& skipped : plan.skipped) skippedByPath[Key(skipped.path)] = &skipped;
  for (const CircleRow& row : rows.rows()) {
    if (used[rows.IndexOf(&row)]) continue;
    UnmatchedRow unmatched{row.line, row.file, table.RowText(row)};
    if (row.file.empty()) {
      unmatched.error += ": " + row.problem;
    } else {
      unmatched.error += (table.keyed ? "" : ": " + row.file) + " names no frame of " + source;
      const auto skipped = skippedByPath.find(Key(PathFrom(table.folder, row.file)));
      if (skipped != skippedByPath.end()) {
        unmatched.error += " (" + skipped->second->path + ": " + skipped->second->reason + ")";
      }
    }
    plan.unmatchedRows.push_back(std::move(unmatched));
  }
}

// A pattern's frames are indexed by their files' numbers.
void NumberTasks(const FrameSource& frames, SweepPlan& plan) {
  // Must run after the tasks are listed, as numbers[i] belongs to tasks[i]. Files numbered 3, 4
  // and 6 get those indices in place of 0, 1 and 2; a source without numbers keeps the indices it
  // has.
  const std::vector<long long>& numbers = frames.numbers();
  if (numbers.empty()) return;
  for (size_t i = 0; i < plan.tasks.size(); ++i) plan.tasks[i].index = static_cast<size_t>(numbers[i]);
  plan.missingNumbers = MissingNumbers(numbers);
}

}  // namespace

CircleTable CircleTable::ReadFile(const std::string& csv) {
  return CircleTable{csv, fs::path(csv).parent_path().string(), ReadCircleCsv(csv), false};
}

// A key's position, counted from 1, stands in for a line number, so that rows sort as those of a
// CSV do. `circles` needs an entry for each key: at() throws std::out_of_range when it is shorter.
CircleTable CircleTable::FromMapping(const std::vector<std::string>& keys,
                                     const std::vector<std::vector<EyeCircle>>& circles) {
  CircleTable table{"circles", "", {}, true};
  for (size_t i = 0; i < keys.size(); ++i) {
    CircleRow row;
    row.line = static_cast<int>(i) + 1;
    row.file = keys[i];
    row.eyes = circles.at(i);
    row.problem = CirclesProblem(circles.at(i));
    // Replaces a problem found in the circles, since without a name the row can match no frame.
    if (row.file.empty()) row.problem = "names no file";
    table.rows.push_back(std::move(row));
  }
  return table;
}

std::string CircleTable::RowText(const CircleRow& row) const {
  return keyed ? named + "['" + row.file + "']" : named + " line " + std::to_string(row.line);
}

namespace {

SweepPlan ListTasks(const std::string& source, const CircleTable* table);

}  // namespace

// An empty `circlesCsv` means no table. The table read here dies on return while the plan lives
// on, so ListTasks must leave no pointer to it in the plan.
SweepPlan ListFrames(const std::string& source, const std::string& circlesCsv) {
  if (circlesCsv.empty()) return ListFrames(source, nullptr);
  const CircleTable table = CircleTable::ReadFile(circlesCsv);
  SweepPlan plan = ListFrames(source, &table);
  plan.inputs.insert(plan.inputs.begin(), circlesCsv);
  return plan;
}

// Several rows may name one file, so `inputs` can hold the same path more than once.
SweepPlan ListFrames(const std::string& source, const CircleTable* table) {
  SweepPlan plan = ListTasks(source, table);
  if (!source.empty()) plan.inputs.push_back(source);
  for (const FrameTask& task : plan.tasks) plan.inputs.push_back(task.path);
  return plan;
}

namespace {

SweepPlan ListTasks(const std::string& source, const CircleTable* table) {
  SweepPlan plan;
  plan.circles = table ? table->named : "";
  plan.source = source;
  if (!table) {
    const FrameSource frames = FrameSource::OpenSeries(source);
    plan.skipped = frames.skipped();
    plan.tracked = frames.kind() == SourceKind::kVideo || frames.kind() == SourceKind::kPattern;
    if (frames.kind() == SourceKind::kVideo) {
      plan.videoFrames = frames.ItemCount();
      plan.lossyVideoWarning = LossyVideoWarning(frames, source);
      // Makes the task of a single video frame when called with its item; like the listed tasks
      // below, it has no circles and is marked to be located.
      plan.videoTask = [](const SourceItem& item) { return FrameTask{item.index, item.name, item.path, {}, "", true}; };
    }
    for (const SourceItem& item : frames.files()) plan.tasks.push_back({item.index, item.name, item.path, {}, "", true});
    NumberTasks(frames, plan);
    return plan;
  }

  // Shared, because plan.videoTask keeps using the rows after this function has returned.
  const auto rows = std::make_shared<const CircleRows>(*table);

  if (source.empty()) {
    for (const CircleRow& row : rows->rows()) {
      FrameTask task;
      task.index = plan.tasks.size();
      // A row without a file is named by its place in the table, so that messages about it can
      // still say which one it is.
      task.name = row.file.empty() ? table->RowText(row) : row.file;
      task.path = PathFrom(table->folder, row.file);
      // Each row is a frame of its own, even one that names a file again.
      TakeCircles({&row}, *table, &task);
      plan.tasks.push_back(std::move(task));
    }
    return plan;
  }

  const FrameSource frames = FrameSource::OpenSeries(source);
  plan.skipped = frames.skipped();
  // One flag per row, at its IndexOf(); a row still false at the end was taken by no frame.
  std::vector<bool> used(rows->rows().size());
  if (frames.kind() == SourceKind::kVideo) {
    // Rows naming one frame of the video come before those naming all.
    const std::string video = source;
    plan.videoFrames = frames.ItemCount();
    plan.lossyVideoWarning = LossyVideoWarning(frames, source);
    // A copy without the rows: TakeCircles needs only the table's name and kind for its messages,
    // and the rows are already held by `rows`.
    const auto kept = std::make_shared<const CircleTable>(CircleTable{table->named, table->folder, {}, table->keyed});
    plan.videoTask = [rows, kept, video](const SourceItem& item) {
      FrameTask task{item.index, item.name, item.path, {}, "", false};
      std::vector<const CircleRow*> named = rows->Naming(item.name);
      // Asked only when no row names the frame itself, so a row for one frame overrides the one
      // for the whole video instead of disagreeing with it.
      if (named.empty()) named = rows->Naming(video);
      TakeCircles(named, *kept, &task);
      return task;
    };
    for (const CircleRow* row : rows->Naming(video)) used[rows->IndexOf(row)] = true;
    const std::string frameName = fs::path(video).filename().string() + "#";
    for (const CircleRow& row : rows->rows()) {
      const std::string name = fs::path(row.file).filename().string();
      // At least one digit and nothing else must follow the '#': for clip.avi, "clip.avi#12" names
      // a frame, "clip.avi#" and "clip.avi#1a" do not.
      const bool namesAFrame = name.rfind(frameName, 0) == 0 && name.size() > frameName.size() &&
                               name.find_first_not_of("0123456789", frameName.size()) == std::string::npos;
      if (!namesAFrame) continue;
      // Marked as used to keep it out of ListUnmatched; whether the frame exists is settled in
      // ListRowsPastTheEnd, for which the message is prepared here.
      used[rows->IndexOf(&row)] = true;
      // A number too long for an index names no frame either.
      const std::string digits = name.substr(frameName.size());
      // Eighteen digits stay below 10^18, which stoull can hold. SIZE_MAX is below no frame count,
      // so such a row is always reported.
      const size_t frame = digits.size() > 18 ? SIZE_MAX : std::stoull(digits);
      plan.videoFrameRows.emplace_back(
          frame, UnmatchedRow{row.line, row.file, table->RowText(row) + (table->keyed ? "" : ": " + row.file) +
                                                  " names no frame of " + source});
    }
    ListUnmatched(*rows, used, *table, source, plan);
    return plan;
  }

  for (const SourceItem& item : frames.files()) {
    const std::vector<const CircleRow*> named = rows->Naming(item.path);
    // Counts as used even if TakeCircles then finds fault with the row, so the fault is reported
    // with the frame and not again as an unmatched row.
    for (const CircleRow* row : named) used[rows->IndexOf(row)] = true;
    FrameTask task;
    task.index = item.index;
    task.name = item.path;
    task.path = item.path;
    TakeCircles(named, *table, &task);
    plan.tasks.push_back(std::move(task));
  }
  NumberTasks(frames, plan);
  // For a list file, rows that no frame took are only counted, not reported one by one.
  if (frames.kind() == SourceKind::kListFile) {
    plan.rowsOutsideList = static_cast<size_t>(std::count(used.begin(), used.end(), false));
  } else {
    ListUnmatched(*rows, used, *table, source, plan);
  }
  return plan;
}

}  // namespace

// `frames` is how many frames the video has, and they count from 0: with 100 frames, a row for
// frame 99 is dropped as good and one for frame 100 is reported with "(it has 100 frames)".
void SweepPlan::ListRowsPastTheEnd(size_t frames) {
  for (const auto& [frame, row] : videoFrameRows) {
    if (frame < frames) continue;
    UnmatchedRow unmatched = row;
    unmatched.error += " (it has " + std::to_string(frames) + (frames == 1 ? " frame)" : " frames)");
    unmatchedRows.push_back(std::move(unmatched));
  }
  // The rows just added stand behind those from ListUnmatched; sorting brings them all back into
  // line order.
  std::sort(unmatchedRows.begin(), unmatchedRows.end(),
            [](const UnmatchedRow& a, const UnmatchedRow& b) { return a.line < b.line; });
  // A second call then adds no row twice.
  videoFrameRows.clear();
}

SweepTracker::SweepTracker(bool tracked) : tracker_(tracked ? std::make_unique<PupilTracker>() : nullptr) {}

// Needs the complete PupilTracker, which unique_ptr deletes here.
SweepTracker::~SweepTracker() = default;

// History is used only within a run of consecutive frames. A run starts at each multiple of
// kTrackedRunFrames, at the first call and after any jump in the index, so what is found in a run
// does not depend on frames before it. Without a tracker each frame is located by itself.
PupilCircles SweepTracker::Locate(const cv::Mat& image, size_t index) {
  if (!tracker_) return LocatePupilCircles(image);
  if (index % kTrackedRunFrames == 0 || !last_ || index != *last_ + 1) sawTwo_ = false;
  last_ = index;
  // Until a frame of the run has shown two circles, the tracker starts afresh on every frame.
  // After that it keeps its history, even through frames where an eye is lost.
  if (!sawTwo_) tracker_->Reset();
  PupilCircles pupils = LocatePupilCircles(image, tracker_.get());
  sawTwo_ = sawTwo_ || pupils.circles.size() == 2;
  return pupils;
}

// Gives one id per centre, in the order of `centres`: 1 for the left one in the image, 2 for the
// right. Centres with equal x keep their order. Any count but one or two gives no ids and leaves
// the remembered places alone.
std::vector<int> EyeIdentities::Next(const std::vector<cv::Point>& centres, int width) {
  if (centres.size() == 2) {
    const bool leftFirst = centres[0].x <= centres[1].x;
    last_[0] = centres[leftFirst ? 0 : 1];
    last_[1] = centres[leftFirst ? 1 : 0];
    return leftFirst ? std::vector<int>{1, 2} : std::vector<int>{2, 1};
  }
  if (centres.size() != 1) return {};
  const cv::Point c = centres[0];
  int id = 0;
  // A lone eye takes the id of the nearer remembered place, 1 on a tie, but only once both places
  // are known. Before that the image half decides: at width 640, x = 319 gives 1 and x = 320 gives
  // 2.
  if (last_[0] && last_[1]) {
    const auto distance = [&](const cv::Point& p) { return cv::norm(cv::Point2d(c - p)); };
    id = distance(*last_[0]) <= distance(*last_[1]) ? 1 : 2;
  } else {
    id = 2 * c.x < width ? 1 : 2;
  }
  // Only this eye's place moves; the other stays where it was last seen.
  last_[id - 1] = c;
  return {id};
}

// Call in frame order, since a lone eye is matched against the places left by earlier entries. A
// failed entry changes nothing.
void EyeIdentities::Assign(SweepEntry& entry) {
  if (!entry.ok) return;
  std::vector<cv::Point> centres;
  for (const PupilCircle& pupil : entry.judgement.pupils.circles) centres.emplace_back(pupil.circle.x, pupil.circle.y);
  // Only judged eyes have rows that name an eye.
  centres.resize(std::min(centres.size(), entry.judgement.report.record.eyes.size()));
  entry.eyeIds = Next(centres, entry.judgement.imageSize.width);
}

// Called for what FitFrame may throw, which goes to the caller; any result is dropped. A frame or
// task that already has a problem is passed over, as JudgeFrame reports it in the frame's own
// entry.
void CheckFirstFrameSize(const SourceFrame& first, const FrameTask& task, FitMode fit) {
  if (first.problem.empty() && !first.image.empty() && task.problem.empty()) FitFrame(first.image, fit, first.item.name);
}

// Failures become the entry's error text instead of leaving this function, so one bad frame does
// not end the sweep.
SweepEntry JudgeFrame(const SourceFrame& frame, const FrameTask& task, FitMode fit, SweepTracker* tracker,
                      bool quality) {
  SweepEntry entry;
  entry.item = frame.item;
  try {
    // The task's problem comes first, its row may name no file at all; but
    // a video that stopped short has no frame there to give circles to.
    if (frame.stopped) throw InputError(frame.problem);
    if (!task.problem.empty()) throw InputError(task.problem);
    if (!frame.problem.empty()) throw InputError(frame.problem);
    // Given circles are used as they are, even when a tracker is passed; the tracker then does not
    // see the frame.
    const PupilCircles pupils =
        !task.located ? GivenPupilCircles(task.eyes)
        : tracker     ? tracker->Locate(frame.image, frame.item.index)
                      : LocatePupilCircles(frame.image);
    // A file is named by its path, a video's frame by its index.
    ReportParts parts;
    parts.windows = false;
    parts.quality = quality;
    entry.judgement = JudgeImage(frame.image, frame.item.seconds ? task.name : task.path, fit, pupils, parts);
    // Set last, so that an entry is ok only when JudgeImage has returned.
    entry.ok = true;
  } catch (const InputError& e) {
    entry.error = FrameErrorText(task.name, e);
  } catch (const std::exception& e) {
    // Catches what is not an InputError, such as a cv::Exception out of OpenCV.
    entry.error = task.name + ": " + e.what();
  }
  return entry;
}

}  // namespace dravelon::frames

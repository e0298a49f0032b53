/*
 * Turns the options of a sweep into a plan: the frames to assess, each with its circles or with
 * the problem that stands in their place. The rows of the circle CSV are read once and indexed by
 * path and by bare file name, and each frame then looks up the rows that name it. A video gets a
 * function that makes a task when a frame is at hand, while files and CSV rows become a list of
 * tasks at once. Rows that no frame takes end up in the plan as errors, or as a mere count for a
 * list file.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "dravelon/errors.h"
#include "dravelon/frame_source.h"
#include "dravelon/sweep.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

bool SameCircles(const std::vector<EyeCircle>& a, const std::vector<EyeCircle>& b) {
  // With both end iterators given, lists of different lengths are unequal, so a row with one eye
  // disagrees with a row with two. Order counts as well: the same two circles swapped are a
  // disagreement.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EyeCircle& p, const EyeCircle& q) {
    return p.x == q.x && p.y == q.y && p.r == q.r;
  });
}

// The circles of a frame from the rows that name it (in line order), or
// the problem: a malformed row, rows that disagree, or none at all.
void TakeCircles(const std::vector<const CircleRow*>& rows, const std::string& csv, FrameTask* task) {
  // The caller sets task->name first, since the messages use it.
  if (rows.empty()) {
    task->problem = task->name + ": " + csv + " has no circles for it";
    return;
  }
  for (const CircleRow* row : rows) {
    if (!row->problem.empty()) {
      task->problem = csv + " line " + std::to_string(row->line) + ": " + row->problem;
      return;
    }
    if (!SameCircles(row->eyes, rows.front()->eyes)) {
      task->problem = task->name + ": " + csv + " lines " + std::to_string(rows.front()->line) + " and " +
                      std::to_string(row->line) + " give it different circles";
      return;
    }
  }
  task->eyes = rows.front()->eyes;
}

// The rows of a circle CSV by the frames they name: by a path from the
// CSV's folder, or by a file name alone.
class CircleRows {
 public:
  // The maps point into rows_, so they are filled once the vector is in its final place; rows_
  // must not grow or be replaced afterwards.
  CircleRows(std::vector<CircleRow> rows, const std::string& csvFolder) : rows_(std::move(rows)) {
    for (const CircleRow& row : rows_) {
      // Such a row cannot be looked up, but it stays in rows_ so that its problem can still be
      // reported.
      if (row.file.empty()) continue;
      byPath_[Key(PathFrom(csvFolder, row.file))].push_back(&row);
      // A name without a folder goes into both maps. With the CSV in /d, a row for f1.png is found
      // for /d/f1.png by path and for /e/f1.png by name, while a row for e/f1.png is found by path
      // alone.
      if (fs::path(row.file).filename() == fs::path(row.file)) byName_[row.file].push_back(&row);
    }
  }
  // A copy would keep pointers into the rows of the object it was copied from.
  CircleRows(const CircleRows&) = delete;
  CircleRows& operator=(const CircleRows&) = delete;

  const std::vector<CircleRow>& rows() const { return rows_; }
  // `row` must point into rows_, as the pointers from Naming and the elements of rows() do.
  size_t IndexOf(const CircleRow* row) const { return static_cast<size_t>(row - rows_.data()); }

  // The rows naming the frame at `path`, in line order.
  std::vector<const CircleRow*> Naming(const std::string& path) const {
    std::vector<const CircleRow*> named;
    const auto byPath = byPath_.find(Key(path));
    if (byPath != byPath_.end()) named = byPath->second;
    const auto byName = byName_.find(fs::path(path).filename().string());
    if (byName != byName_.end()) {
      for (const CircleRow* row : byName->second) {
        // A bare name in the CSV's own folder matches by path and by name, and must count once.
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
void ListUnmatched(const CircleRows& rows, const std::vector<bool>& used, const SweepOptions& options,
                   SweepPlan& plan) {
  const std::string csvFolder = fs::path(options.circles).parent_path().string();
  // Keyed like the rows, so a row whose file was skipped can say why.
  std::map<std::string, const SkippedFile*> skippedByPath;
  for (const SkippedFile& skipped : plan.skipped) skippedByPath[Key(skipped.path)] = &skipped;
  for (const CircleRow& row : rows.rows()) {
    if (used[rows.IndexOf(&row)]) continue;
    UnmatchedRow unmatched{row.line, row.file, options.circles + " line " + std::to_string(row.line) + ": "};
    if (row.file.empty()) {
      unmatched.error += row.problem;
    } else {
      unmatched.error += row.file + " names no frame of " + options.source;
      const auto skipped = skippedByPath.find(Key(PathFrom(csvFolder, row.file)));
      if (skipped != skippedByPath.end()) {
        unmatched.error += " (" + skipped->second->path + ": " + skipped->second->reason + ")";
      }
    }
    plan.unmatchedRows.push_back(std::move(unmatched));
  }
}

}  // namespace

SweepPlan ListFrames(const SweepOptions& options) {
  SweepPlan plan;
  plan.circles = options.circles;
  plan.source = options.source;
  if (options.circles.empty()) {
    const FrameSource source = FrameSource::OpenSeries(options.source);
    plan.skipped = source.skipped();
    if (source.kind() == SourceKind::kVideo) {
      plan.videoFrames = source.ItemCount();
      plan.videoTask = [](const SourceItem& item) { return FrameTask{item.name, item.path, {}, "", true}; };
    }
    for (const SourceItem& item : source.files()) plan.tasks.push_back({item.name, item.path, {}, "", true});
    return plan;
  }

  const std::string csvFolder = fs::path(options.circles).parent_path().string();
  const std::string& csv = options.circles;
  // Shared, because the video's task function outlives this call and still looks rows up.
  const auto rows = std::make_shared<const CircleRows>(ReadCircleCsv(options.circles), csvFolder);

  if (options.source.empty()) {
    for (const CircleRow& row : rows->rows()) {
      FrameTask task;
      task.name = row.file.empty() ? csv + " line " + std::to_string(row.line) : row.file;
      task.path = PathFrom(csvFolder, row.file);
      // Each row is a frame of its own, even one that names a file again.
      TakeCircles({&row}, csv, &task);
      plan.tasks.push_back(std::move(task));
    }
    return plan;
  }

  const FrameSource source = FrameSource::OpenSeries(options.source);
  plan.skipped = source.skipped();
  std::vector<bool> used(rows->rows().size());
  if (source.kind() == SourceKind::kVideo) {
    // Rows naming one frame of the video come before those naming all.
    const std::string video = options.source;
    plan.videoFrames = source.ItemCount();
    // `csv` refers to a member of the options, but the capture copies the string, so the plan does
    // not depend on the options staying alive.
    plan.videoTask = [rows, csv, video](const SourceItem& item) {
      FrameTask task{item.name, item.path, {}, "", false};
      std::vector<const CircleRow*> named = rows->Naming(item.name);
      if (named.empty()) named = rows->Naming(video);
      TakeCircles(named, csv, &task);
      return task;
    };
    // The tasks are made later, so the rows they may use are marked here by name alone.
    for (const CircleRow* row : rows->Naming(video)) used[rows->IndexOf(row)] = true;
    const std::string frameName = fs::path(video).filename().string() + "#";
    for (const CircleRow& row : rows->rows()) {
      const std::string name = fs::path(row.file).filename().string();
      // For clip.avi the prefix is "clip.avi#": "clip.avi#17" passes, while "clip.avi#" and
      // "clip.avi#1a" do not.
      const bool namesAFrame = name.rfind(frameName, 0) == 0 && name.size() > frameName.size() &&
                               name.find_first_not_of("0123456789", frameName.size()) == std::string::npos;
      if (namesAFrame) used[rows->IndexOf(&row)] = true;
    }
    ListUnmatched(*rows, used, options, plan);
    return plan;
  }

  for (const SourceItem& item : source.files()) {
    const std::vector<const CircleRow*> named = rows->Naming(item.path);
    // Marked even if TakeCircles then finds a problem, so that a bad row is reported with its
    // frame and not a second time as unmatched.
    for (const CircleRow* row : named) used[rows->IndexOf(row)] = true;
    FrameTask task;
    task.name = item.path;
    task.path = item.path;
    TakeCircles(named, csv, &task);
    plan.tasks.push_back(std::move(task));
  }
  // A list file may be a chosen part of what the CSV covers, so its leftover rows are counted and
  // not made errors.
  if (source.kind() == SourceKind::kListFile) {
    plan.rowsOutsideList = static_cast<size_t>(std::count(used.begin(), used.end(), false));
  } else {
    ListUnmatched(*rows, used, options, plan);
  }
  return plan;
}

}  // namespace dravelon::tool

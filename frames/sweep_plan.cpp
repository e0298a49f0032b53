#include "frames/sweep_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "frames/input_error.h"

namespace dravelon::frames {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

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
  explicit CircleRows(const CircleTable& table) : rows_(table.rows) {
    for (const CircleRow& row : rows_) {
      if (row.file.empty()) continue;
      byPath_[Key(PathFrom(table.folder, row.file))].push_back(&row);
      if (fs::path(row.file).filename() == fs::path(row.file)) byName_[row.file].push_back(&row);
    }
  }
  CircleRows(const CircleRows&) = delete;
  CircleRows& operator=(const CircleRows&) = delete;

  const std::vector<CircleRow>& rows() const { return rows_; }
  size_t IndexOf(const CircleRow* row) const { return static_cast<size_t>(row - rows_.data()); }

  // The rows naming the frame at `path`, in line order.
  std::vector<const CircleRow*> Naming(const std::string& path) const {
    std::vector<const CircleRow*> named;
    const auto byPath = byPath_.find(Key(path));
    if (byPath != byPath_.end()) named = byPath->second;
    const auto byName = byName_.find(fs::path(path).filename().string());
    if (byName != byName_.end()) {
      for (const CircleRow* row : byName->second) {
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

}  // namespace

CircleTable CircleTable::ReadFile(const std::string& csv) {
  return CircleTable{csv, fs::path(csv).parent_path().string(), ReadCircleCsv(csv), false};
}

CircleTable CircleTable::FromMapping(const std::vector<std::string>& keys,
                                     const std::vector<std::vector<EyeCircle>>& circles) {
  CircleTable table{"circles", "", {}, true};
  for (size_t i = 0; i < keys.size(); ++i) {
    CircleRow row{static_cast<int>(i) + 1, keys[i], circles.at(i), CirclesProblem(circles.at(i))};
    if (row.file.empty()) row.problem = "names no file";
    table.rows.push_back(std::move(row));
  }
  return table;
}

std::string CircleTable::RowText(const CircleRow& row) const {
  return keyed ? named + "['" + row.file + "']" : named + " line " + std::to_string(row.line);
}

SweepPlan ListFrames(const std::string& source, const std::string& circlesCsv) {
  if (circlesCsv.empty()) return ListFrames(source, nullptr);
  const CircleTable table = CircleTable::ReadFile(circlesCsv);
  return ListFrames(source, &table);
}

SweepPlan ListFrames(const std::string& source, const CircleTable* table) {
  SweepPlan plan;
  plan.circles = table ? table->named : "";
  plan.source = source;
  if (!table) {
    const FrameSource frames = FrameSource::OpenSeries(source);
    plan.skipped = frames.skipped();
    if (frames.kind() == SourceKind::kVideo) {
      plan.videoFrames = frames.ItemCount();
      plan.videoTask = [](const SourceItem& item) { return FrameTask{item.name, item.path, {}, "", true}; };
    }
    for (const SourceItem& item : frames.files()) plan.tasks.push_back({item.name, item.path, {}, "", true});
    return plan;
  }

  const auto rows = std::make_shared<const CircleRows>(*table);

  if (source.empty()) {
    for (const CircleRow& row : rows->rows()) {
      FrameTask task;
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
  std::vector<bool> used(rows->rows().size());
  if (frames.kind() == SourceKind::kVideo) {
    // Rows naming one frame of the video come before those naming all.
    const std::string video = source;
    plan.videoFrames = frames.ItemCount();
    const auto kept = std::make_shared<const CircleTable>(CircleTable{table->named, table->folder, {}, table->keyed});
    plan.videoTask = [rows, kept, video](const SourceItem& item) {
      FrameTask task{item.name, item.path, {}, "", false};
      std::vector<const CircleRow*> named = rows->Naming(item.name);
      if (named.empty()) named = rows->Naming(video);
      TakeCircles(named, *kept, &task);
      return task;
    };
    for (const CircleRow* row : rows->Naming(video)) used[rows->IndexOf(row)] = true;
    const std::string frameName = fs::path(video).filename().string() + "#";
    for (const CircleRow& row : rows->rows()) {
      const std::string name = fs::path(row.file).filename().string();
      const bool namesAFrame = name.rfind(frameName, 0) == 0 && name.size() > frameName.size() &&
                               name.find_first_not_of("0123456789", frameName.size()) == std::string::npos;
      if (namesAFrame) used[rows->IndexOf(&row)] = true;
    }
    ListUnmatched(*rows, used, *table, source, plan);
    return plan;
  }

  for (const SourceItem& item : frames.files()) {
    const std::vector<const CircleRow*> named = rows->Naming(item.path);
    for (const CircleRow* row : named) used[rows->IndexOf(row)] = true;
    FrameTask task;
    task.name = item.path;
    task.path = item.path;
    TakeCircles(named, *table, &task);
    plan.tasks.push_back(std::move(task));
  }
  if (frames.kind() == SourceKind::kListFile) {
    plan.rowsOutsideList = static_cast<size_t>(std::count(used.begin(), used.end(), false));
  } else {
    ListUnmatched(*rows, used, *table, source, plan);
  }
  return plan;
}

SweepEntry JudgeFrame(const SourceFrame& frame, const FrameTask& task, FitMode fit, bool quality) {
  SweepEntry entry;
  entry.item = frame.item;
  try {
    // The task's problem comes first: its row may name no file at all.
    if (!task.problem.empty()) throw InputError(task.problem);
    if (!frame.problem.empty()) throw InputError(frame.problem);
    const PupilCircles pupils = task.located ? LocatePupilCircles(frame.image) : GivenPupilCircles(task.eyes);
    // A file is named by its path, a video's frame by its index.
    ReportParts parts;
    parts.windows = false;
    parts.quality = quality;
    entry.judgement = JudgeImage(frame.image, frame.item.seconds ? task.name : task.path, fit, pupils, parts);
    entry.ok = true;
  } catch (const InputError& e) {
    entry.error = FrameErrorText(task.name, e);
  } catch (const std::exception& e) {
    entry.error = task.name + ": " + e.what();
  }
  return entry;
}

}  // namespace dravelon::frames

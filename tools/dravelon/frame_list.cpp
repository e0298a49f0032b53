#include <algorithm>
#include <filesystem>
#include <map>

#include "dravelon/errors.h"
#include "dravelon/frame_source.h"
#include "dravelon/sweep.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const std::string& path) { return fs::absolute(path).lexically_normal().string(); }

bool SameCircles(const std::vector<EyeCircle>& a, const std::vector<EyeCircle>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EyeCircle& p, const EyeCircle& q) {
    return p.x == q.x && p.y == q.y && p.r == q.r;
  });
}

// The circles of a frame from the rows that name it (in line order), or
// the problem: a malformed row, rows that disagree, or none at all.
void TakeCircles(const std::vector<const CircleRow*>& rows, const std::string& csv, FrameTask* task) {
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

}  // namespace

SweepPlan ListFrames(const SweepOptions& options) {
  const std::vector<CircleRow> rows = ReadCircleCsv(options.circles);
  const std::string csvFolder = fs::path(options.circles).parent_path().string();
  const std::string& csv = options.circles;
  SweepPlan plan;
  plan.circles = options.circles;
  plan.source = options.source;

  if (options.source.empty()) {
    for (const CircleRow& row : rows) {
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
  if (source.kind() == SourceKind::kVideo) {
    throw InputError(options.source + ": sweep reads image and raw files, not videos");
  }
  plan.skipped = source.skipped();
  // A row names its frame by a path from the CSV's folder, or by its file
  // name alone.
  std::map<std::string, std::vector<const CircleRow*>> byPath;
  std::map<std::string, std::vector<const CircleRow*>> byName;
  for (const CircleRow& row : rows) {
    if (row.file.empty()) continue;
    byPath[Key(PathFrom(csvFolder, row.file))].push_back(&row);
    if (fs::path(row.file).filename() == fs::path(row.file)) byName[row.file].push_back(&row);
  }
  std::vector<bool> used(rows.size());
  for (const SourceItem& item : source.files()) {
    std::vector<const CircleRow*> named = byPath[Key(item.path)];
    for (const CircleRow* row : byName[fs::path(item.path).filename().string()]) {
      if (std::find(named.begin(), named.end(), row) == named.end()) named.push_back(row);
    }
    std::sort(named.begin(), named.end(), [](const CircleRow* a, const CircleRow* b) { return a->line < b->line; });
    for (const CircleRow* row : named) used[static_cast<size_t>(row - rows.data())] = true;
    FrameTask task;
    task.name = item.path;
    task.path = item.path;
    TakeCircles(named, csv, &task);
    plan.tasks.push_back(std::move(task));
  }

  std::map<std::string, const SkippedFile*> skippedByPath;
  for (const SkippedFile& skipped : plan.skipped) skippedByPath[Key(skipped.path)] = &skipped;
  for (const CircleRow& row : rows) {
    if (used[static_cast<size_t>(&row - rows.data())]) continue;
    if (source.kind() == SourceKind::kListFile) {
      ++plan.rowsOutsideList;
      continue;
    }
    UnmatchedRow unmatched{row.line, row.file, csv + " line " + std::to_string(row.line) + ": "};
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
  return plan;
}

}  // namespace dravelon::tool

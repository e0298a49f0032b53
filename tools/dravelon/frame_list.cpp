#include "dravelon/sweep.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "dravelon/errors.h"
#include "dravelon/frame_source.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

FrameTask TaskFromRow(const CircleRow& row, const fs::path& csvFolder, const std::string& csv) {
  FrameTask task;
  task.name = row.file.empty() ? csv + " line " + std::to_string(row.line) : row.file;
  task.path = PathFrom(csvFolder.string(), row.file);
  task.eyes = row.eyes;
  if (!row.problem.empty()) task.problem = csv + " line " + std::to_string(row.line) + ": " + row.problem;
  return task;
}

}  // namespace

std::vector<FrameTask> ListFrames(const SweepOptions& options) {
  const std::vector<CircleRow> rows = ReadCircleCsv(options.circles);
  const fs::path csvFolder = fs::path(options.circles).parent_path();
  std::vector<FrameTask> tasks;
  if (options.source.empty()) {
    for (const CircleRow& row : rows) tasks.push_back(TaskFromRow(row, csvFolder, options.circles));
    return tasks;
  }

  const FrameSource source = FrameSource::OpenSeries(options.source);
  if (source.kind() == SourceKind::kVideo) {
    throw InputError(options.source + ": sweep reads image and raw files, not videos");
  }
  std::vector<std::string> files;
  for (const SourceItem& item : source.files()) files.push_back(item.path);

  // A CSV row names its frame by a path from the CSV's folder, or by its
  // file name alone.
  std::map<std::string, const CircleRow*> byPath;
  std::map<std::string, std::vector<const CircleRow*>> byName;
  for (const CircleRow& row : rows) {
    if (row.file.empty()) continue;
    byPath.emplace(Key(PathFrom(csvFolder.string(), row.file)), &row);
    if (fs::path(row.file).filename() == fs::path(row.file)) byName[row.file].push_back(&row);
  }
  for (const CircleRow& row : rows) {
    if (row.file.empty()) tasks.push_back(TaskFromRow(row, csvFolder, options.circles));
  }
  for (const std::string& file : files) {
    const auto path = byPath.find(Key(file));
    const auto name = byName.find(fs::path(file).filename().string());
    const CircleRow* row = path != byPath.end() ? path->second
                           : name != byName.end() && name->second.size() == 1 ? name->second[0]
                                                                               : nullptr;
    FrameTask task;
    task.name = file;
    task.path = file;
    if (row == nullptr) {
      task.problem = file + ": " + options.circles +
                     (name != byName.end() ? " names it more than once" : " has no circles for it");
    } else {
      task.eyes = row->eyes;
      if (!row->problem.empty()) {
        task.problem = options.circles + " line " + std::to_string(row->line) + ": " + row->problem;
      }
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace dravelon::tool

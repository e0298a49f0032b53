#include "dravelon/sweep.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "dravelon/errors.h"
#include "dravelon/frame_file.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

fs::path Resolve(const fs::path& base, const std::string& file) {
  const fs::path path(file);
  return path.is_absolute() ? path : base / path;
}

std::vector<std::string> FramesInFolder(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && HasFrameExtension(entry.path().string())) {
      files.push_back(entry.path().string());
    }
  }
  if (error) throw InputError(folder.string() + ": cannot list the folder: " + error.message());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> FramesInList(const fs::path& list) {
  std::ifstream in(list);
  if (!in) throw InputError(list.string() + ": cannot be read");
  std::vector<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    files.push_back(Resolve(list.parent_path(), line.substr(first)).string());
  }
  return files;
}

FrameTask TaskFromRow(const CircleRow& row, const fs::path& csvFolder, const std::string& csv) {
  FrameTask task;
  task.name = row.file.empty() ? csv + " line " + std::to_string(row.line) : row.file;
  task.path = Resolve(csvFolder, row.file).string();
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

  std::error_code error;
  const fs::path source(options.source);
  if (!fs::exists(source, error)) throw InputError(options.source + ": no such folder or list file");
  const std::vector<std::string> files =
      fs::is_directory(source, error) ? FramesInFolder(source) : FramesInList(source);

  // A CSV row names its frame by a path from the CSV's folder, or by its
  // file name alone.
  std::map<std::string, const CircleRow*> byPath;
  std::map<std::string, std::vector<const CircleRow*>> byName;
  for (const CircleRow& row : rows) {
    if (row.file.empty()) continue;
    byPath.emplace(Key(Resolve(csvFolder, row.file)), &row);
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

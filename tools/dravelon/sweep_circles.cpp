/*
 * Pairs frames with the pupil circles of a CSV and lists the result as tasks. The rows are either
 * the frames themselves, matched by position, or are looked up by path and then by bare file name.
 * ListFrames builds the circles first, opens the source from them or from the given series, and
 * asks Given for each file. A frame without usable circles stays in the list with its problem as
 * text.
 */
#include <filesystem>

#include "dravelon/errors.h"
#include "dravelon/sweep.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

// Paths compare by their absolute, normalised form.
std::string Key(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

}  // namespace

SweepCircles SweepCircles::ByName(const std::string& csv) {
  SweepCircles circles;
  circles.csv_ = csv;
  circles.folder_ = fs::path(csv).parent_path().string();
  circles.rows_ = ReadCircleCsv(csv);
  for (size_t i = 0; i < circles.rows_.size(); ++i) {
    const std::string& file = circles.rows_[i].file;
    if (file.empty()) continue;
    // A relative name counts from the CSV's folder, not from the working directory.
    circles.byPath_.emplace(Key(PathFrom(circles.folder_, file)), i);
    // Just names without a folder can match a frame elsewhere: "a.png" may, "left/a.png" may not.
    if (fs::path(file).filename() == fs::path(file)) circles.byName_[file].push_back(i);
  }
  return circles;
}

SweepCircles SweepCircles::ByRow(const std::string& csv) {
  SweepCircles circles;
  circles.csv_ = csv;
  circles.folder_ = fs::path(csv).parent_path().string();
  circles.rows_ = ReadCircleCsv(csv);
  circles.byRow_ = true;
  return circles;
}

SweepCircles SweepCircles::Located() { return SweepCircles(); }

// Makes one item per row, even for a row without a file name, because Given uses the item's index
// as the row's index.
std::vector<SourceItem> SweepCircles::RowItems() const {
  std::vector<SourceItem> items;
  for (const CircleRow& row : rows_) {
    const std::string name = row.file.empty() ? csv_ + " line " + std::to_string(row.line) : row.file;
    items.push_back({items.size(), name, PathFrom(folder_, row.file), std::nullopt});
  }
  return items;
}

// The full path wins over the bare name, so a name listed twice is an error just when no path
// matches. Returns null when nothing matches; the pointer refers into rows_ and lives no longer
// than that.
const CircleRow* SweepCircles::Find(const std::string& path) const {
  const auto byPath = byPath_.find(Key(path));
  if (byPath != byPath_.end()) return &rows_[byPath->second];
  const auto byName = byName_.find(fs::path(path).filename().string());
  if (byName == byName_.end()) return nullptr;
  if (byName->second.size() > 1) throw InputError(path + ": " + csv_ + " names it more than once");
  return &rows_[byName->second.front()];
}

// Gives nullopt when the pupils are to be located, and throws InputError when the frame has no
// row, an ambiguous name or a faulty row.
std::optional<PupilCircles> SweepCircles::Given(const SourceItem& item) const {
  if (located()) return std::nullopt;
  const CircleRow* row = nullptr;
  if (byRow_) {
    row = &rows_.at(item.index);
  } else {
    row = Find(item.name);
    if (row == nullptr && item.name != item.path) row = Find(item.path);
    if (row == nullptr) throw InputError(item.name + ": " + csv_ + " has no circles for it");
  }
  // A faulty row is raised when its frame asks for it, so other frames keep their circles.
  if (!row->problem.empty()) throw InputError(csv_ + " line " + std::to_string(row->line) + ": " + row->problem);
  return PupilCircles{row->eyes, false, {}};
}

std::vector<FrameTask> ListFrames(const SweepOptions& options) {
  const SweepCircles circles =
      options.source.empty() ? SweepCircles::ByRow(options.circles) : SweepCircles::ByName(options.circles);
  const FrameSource source = options.source.empty() ? FrameSource::OpenFiles(options.circles, circles.RowItems())
                                                    : FrameSource::OpenSeries(options.source);
  if (source.kind() == SourceKind::kVideo) {
    throw InputError(options.source + ": a video's frames are known only as they are decoded, so none is listed");
  }
  std::vector<FrameTask> tasks;
  for (const SourceItem& item : source.files()) {
    FrameTask task{item.name, item.path, {}, ""};
    // An InputError here costs one frame its circles, not the whole list.
    try {
      task.eyes = circles.Given(item)->circles;
    } catch (const InputError& e) {
      task.problem = e.what();
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

}  // namespace dravelon::tool

#include "module_parts.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/sweep_plan.h"
#include "frames/sweep_row.h"

namespace dravelon::python {

namespace {

py::list CirclesList(py::handle circles) {
  py::list list;
  for (const EyeCircle& eye : CirclesOf(circles)) list.append(CircleTuple(eye));
  return list;
}

// A sweep's task as Python holds it: (index, name, path, circles or None to
// locate them, problem).
py::tuple TaskTuple(size_t index, const frames::FrameTask& task) {
  py::object circles = py::none();
  if (!task.located) {
    py::list eyes;
    for (const EyeCircle& eye : task.eyes) eyes.append(CircleTuple(eye));
    circles = eyes;
  }
  return py::make_tuple(index, task.name, task.path, circles, task.problem);
}

struct IndexedTask {
  size_t index;
  frames::FrameTask task;
};

IndexedTask TaskOf(py::handle object) {
  const auto tuple = py::reinterpret_borrow<py::tuple>(object);
  IndexedTask indexed{tuple[0].cast<size_t>(), {}};
  frames::FrameTask& task = indexed.task;
  task.name = tuple[1].cast<std::string>();
  task.path = tuple[2].cast<std::string>();
  task.problem = tuple[4].cast<std::string>();
  task.located = tuple[3].is_none() && task.problem.empty();
  if (!tuple[3].is_none()) task.eyes = CirclesOf(tuple[3]);
  return indexed;
}

// The frames of a sweep as the command plans them: a file series' tasks, a
// video's task frame by frame, the CSV rows that name no frame, and the
// entries of a folder skipped.
class SweepPlan {
 public:
  // `circles`: None to locate the pupils, a circle CSV, or a list of
  // (key, circles) from a mapping.
  SweepPlan(py::handle source, py::handle circles) {
    const std::string sourcePath = source.is_none() ? "" : PathOf(source);
    std::string csv;
    std::optional<frames::CircleTable> mapping;
    if (py::isinstance<py::list>(circles)) {
      std::vector<std::string> keys;
      std::vector<std::vector<EyeCircle>> given;
      for (py::handle pair : circles) {
        const auto tuple = py::reinterpret_borrow<py::tuple>(pair);
        keys.push_back(tuple[0].cast<std::string>());
        given.push_back(CirclesOf(tuple[1]));
      }
      mapping = frames::CircleTable::FromMapping(keys, given);
    } else if (!circles.is_none()) {
      csv = PathOf(circles);
    }
    try {
      const py::gil_scoped_release release;
      plan_ = mapping ? frames::ListFrames(sourcePath, &*mapping) : frames::ListFrames(sourcePath, csv);
    } catch (const frames::InputError& error) {
      std::vector<std::string> paths;
      for (const std::string& path : {csv, sourcePath}) {
        if (!path.empty()) paths.push_back(path);
      }
      RaiseInputError(error, paths);
    }
  }

  bool IsVideo() const { return static_cast<bool>(plan_.videoTask); }
  size_t VideoFrames() const { return plan_.videoFrames; }

  py::list Tasks() const {
    py::list tasks;
    for (size_t i = 0; i < plan_.tasks.size(); ++i) tasks.append(TaskTuple(i, plan_.tasks[i]));
    return tasks;
  }

  // Frame `index` of the video, named as the command names it.
  py::tuple VideoTask(size_t index) const {
    const frames::SourceItem item{index, plan_.source + "#" + std::to_string(index), plan_.source, std::nullopt};
    return TaskTuple(index, plan_.TaskOf(item));
  }

  // (line, file, error) of each.
  py::list UnmatchedRows() const {
    py::list rows;
    for (const frames::UnmatchedRow& row : plan_.unmatchedRows) rows.append(py::make_tuple(row.line, row.file, row.error));
    return rows;
  }

  // The rows of the sweep's table for them, after the frames'.
  py::list UnmatchedRowValues() const {
    py::list rows;
    for (const frames::UnmatchedRow& row : plan_.unmatchedRows) rows.append(RowTuple(frames::UnmatchedRowValues(row, plan_.circles)));
    return rows;
  }

  size_t RowsOutsideList() const { return plan_.rowsOutsideList; }

  py::list Skipped() const {
    py::list skipped;
    for (const frames::SkippedFile& file : plan_.skipped) skipped.append(py::make_tuple(file.path, file.reason));
    return skipped;
  }

 private:
  frames::SweepPlan plan_;
};

// (name, type) of each column of a sweep's rows, in order: the type is
// "integer", "number", "flag" or "text".
py::tuple SweepColumnsTuple() {
  const std::vector<frames::SweepColumn>& columns = frames::SweepColumns();
  py::tuple tuple(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const char* type = "text";
    switch (columns[i].type) {
      case frames::ColumnType::kInteger: type = "integer"; break;
      case frames::ColumnType::kNumber: type = "number"; break;
      case frames::ColumnType::kFlag: type = "flag"; break;
      case frames::ColumnType::kText:
      case frames::ColumnType::kWord: type = "text"; break;
    }
    tuple[i] = py::make_tuple(columns[i].name, type);
  }
  return tuple;
}

// A chunk of a sweep, read and judged where it runs with the GIL released,
// each frame by the command's own JudgeFrame: the files of `tasks` one
// after the other, or, for a `video`, its consecutive frames from one seek
// to the first task's on. After the tasks, `beyond` (a callable from a
// frame's index to its task, or None) reads on to the video's end, as the
// command finds the end. Every frame after the first is read into the
// memory of the one before. Returns (rows, frames read).
py::tuple JudgeChunk(py::handle video, size_t first, py::handle tasksObject, py::handle beyond, py::handle fit,
                     bool quality) {
  const frames::FitMode mode = FitModeOf(fit);
  std::vector<IndexedTask> tasks;
  for (py::handle task : tasksObject) tasks.push_back(TaskOf(task));
  const std::string videoPath = video.is_none() ? "" : PathOf(video);
  std::vector<frames::SweepEntry> entries;
  {
    const py::gil_scoped_release release;
    std::vector<frames::SourceItem> files;
    for (const IndexedTask& t : tasks) files.push_back({t.index, t.task.name, t.task.path, std::nullopt});
    std::unique_ptr<frames::FrameSource> source;
    try {
      // Neither copied nor moved: made in place from the prvalue.
      source.reset(new frames::FrameSource(videoPath.empty() ? frames::FrameSource::OpenFiles("", files)
                                                           : frames::FrameSource::OpenFrameFile(videoPath)));
      // Past the end the seek succeeds and reading finds the end; a video
      // that cannot seek at all fails the sweep rather than end it there.
      if (!videoPath.empty() && first > 0 && !source->SeekTo(first)) {
        throw frames::InputError(videoPath + ": the video cannot seek to frame " + std::to_string(first));
      }
    } catch (const frames::InputError& error) {
      const py::gil_scoped_acquire acquire;
      RaiseInputError(error, {videoPath});
    }
    cv::Mat reuse;
    for (size_t n = 0;; ++n) {
      if (n == tasks.size() && (videoPath.empty() || beyond.is_none())) break;
      std::optional<frames::SourceFrame> frame = source->Next(std::move(reuse));
      if (!frame) break;
      if (n == tasks.size()) {
        const py::gil_scoped_acquire acquire;
        tasks.push_back(TaskOf(beyond(first + n)));
      }
      // A file's place and name in the whole sweep, not in the chunk.
      frame->item.index = tasks[n].index;
      frame->item.name = tasks[n].task.name;
      entries.push_back(frames::JudgeFrame(*frame, tasks[n].task, mode, quality));
      reuse = std::move(frame->image);
    }
  }
  py::list rows;
  for (const frames::SweepEntry& entry : entries) AppendRows(entry, rows);
  return py::make_tuple(rows, entries.size());
}

}  // namespace

void BindSweep(py::module_& module) {
  py::class_<SweepPlan>(module, "_SweepPlan")
      .def(py::init<py::handle, py::handle>(), py::arg("source"), py::arg("circles"))
      .def_property_readonly("is_video", &SweepPlan::IsVideo)
      .def_property_readonly("video_frames", &SweepPlan::VideoFrames)
      .def_property_readonly("tasks", &SweepPlan::Tasks)
      .def("video_task", &SweepPlan::VideoTask, py::arg("index"))
      .def_property_readonly("unmatched_rows", &SweepPlan::UnmatchedRows)
      .def_property_readonly("unmatched_row_values", &SweepPlan::UnmatchedRowValues)
      .def_property_readonly("rows_outside_list", &SweepPlan::RowsOutsideList)
      .def_property_readonly("skipped", &SweepPlan::Skipped);
  module.attr("SWEEP_COLUMNS") = SweepColumnsTuple();
  module.def("_circles", &CirclesList, py::arg("circles"));
  module.def("_check_fit", [](py::handle fit) { FitModeOf(fit); }, py::arg("fit"));
  module.def("_judge_chunk", &JudgeChunk, py::arg("video"), py::arg("first"), py::arg("tasks"), py::arg("beyond"),
             py::arg("fit"), py::arg("quality") = true);
}

}  // namespace dravelon::python

#include "module_parts.h"

#include <pybind11/stl.h>

#include <memory>
#include <utility>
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
  return py::make_tuple(index, TextOf(task.name), TextOf(task.path), circles, TextOf(task.problem));
}

struct IndexedTask {
  size_t index;
  frames::FrameTask task;
};

IndexedTask TaskOf(py::handle object) {
  const auto tuple = py::reinterpret_borrow<py::tuple>(object);
  IndexedTask indexed{tuple[0].cast<size_t>(), {}};
  frames::FrameTask& task = indexed.task;
  task.index = indexed.index;
  task.name = TextFrom(tuple[1]);
  task.path = TextFrom(tuple[2]);
  task.problem = TextFrom(tuple[4]);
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
        keys.push_back(TextFrom(tuple[0]));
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
  bool Tracked() const { return plan_.tracked; }
  size_t VideoFrames() const { return plan_.videoFrames; }
  std::string LossyVideoWarning() const { return plan_.lossyVideoWarning; }

  py::list Tasks() const {
    py::list tasks;
    for (const frames::FrameTask& task : plan_.tasks) tasks.append(TaskTuple(task.index, task));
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
    for (const frames::UnmatchedRow& row : plan_.unmatchedRows) rows.append(py::make_tuple(row.line, TextOf(row.file), TextOf(row.error)));
    return rows;
  }

  // The rows of the sweep's table for them, after the frames'.
  py::list UnmatchedRowValues() const {
    py::list rows;
    for (const frames::UnmatchedRow& row : plan_.unmatchedRows) rows.append(RowTuple(frames::UnmatchedRowValues(row, plan_.circles)));
    return rows;
  }

  // The same once a video's `frames` frames have been read: also the rows
  // naming frames past its last.
  py::list UnmatchedRowValuesAfter(size_t frames) {
    plan_.ListRowsPastTheEnd(frames);
    return UnmatchedRowValues();
  }

  size_t RowsOutsideList() const { return plan_.rowsOutsideList; }
  py::list Inputs() const {
    py::list inputs;
    for (const std::string& path : plan_.inputs) inputs.append(TextOf(path));
    return inputs;
  }
  std::vector<std::string> MissingNumbers() const { return plan_.missingNumbers; }

  py::list Skipped() const {
    py::list skipped;
    for (const frames::SkippedFile& file : plan_.skipped) skipped.append(py::make_tuple(TextOf(file.path), TextOf(file.reason)));
    return skipped;
  }

  frames::SweepPlan& plan() { return plan_; }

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
// memory of the one before. The first frame of the sweep's first chunk
// (`setsSize`) sets the size, as in the command. Returns (rows, frames read, whether the video
// ended within the chunk: its end, or a frame it stopped short at).
py::tuple JudgeChunk(py::handle video, size_t first, py::handle tasksObject, py::handle beyond, py::handle fit,
                     bool quality, bool tracked, bool setsSize) {
  const frames::FitMode mode = FitModeOf(fit);
  std::vector<IndexedTask> tasks;
  for (py::handle task : tasksObject) tasks.push_back(TaskOf(task));
  const std::string videoPath = video.is_none() ? "" : PathOf(video);
  std::vector<frames::SweepEntry> entries;
  bool ended = false;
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
    frames::SweepTracker tracker(tracked);
    cv::Mat reuse;
    for (size_t n = 0;; ++n) {
      if (n == tasks.size() && (videoPath.empty() || beyond.is_none())) break;
      std::optional<frames::SourceFrame> frame = source->Next(std::move(reuse));
      if (!frame) {
        ended = true;
        break;
      }
      if (n == tasks.size()) {
        const py::gil_scoped_acquire acquire;
        tasks.push_back(TaskOf(beyond(first + n)));
      }
      // A file's place and name in the whole sweep, not in the chunk.
      frame->item.index = tasks[n].index;
      frame->item.name = tasks[n].task.name;
      if (frame->stopped) {
        // Named as the caller named the video, not by the path sent here.
        const std::string& name = frame->item.name;
        frame->problem = name.substr(0, name.rfind('#')) + frame->problem.substr(videoPath.size());
      }
      if (n == 0 && setsSize) {
        try {
          frames::CheckFirstFrameSize(*frame, tasks[n].task, mode);
        } catch (const frames::InputError& error) {
          const py::gil_scoped_acquire acquire;
          RaiseInputError(error, {});
        }
      }
      entries.push_back(frames::JudgeFrame(*frame, tasks[n].task, mode, &tracker, quality));
      if (frame->stopped) {
        ended = true;
        break;
      }
      reuse = std::move(frame->image);
    }
  }
  py::list rows;
  for (const frames::SweepEntry& entry : entries) AppendRows(entry, rows);
  return py::make_tuple(rows, entries.size(), ended);
}

// Each eye's identity in a series, as the command gives it, in the eye
// column of a sweep's rows handed over in frame order, batch after batch:
// the eye rows of a frame (those with an eye) in their order, their centres
// and the frame's width fed to frames::EyeIdentities.
class EyeIdentities {
 public:
  py::list Identify(const py::list& rows) {
    const size_t index = frames::SweepColumnIndex("index"), width = frames::SweepColumnIndex("width"),
                 eye = frames::SweepColumnIndex("eye"), x = frames::SweepColumnIndex("x"),
                 y = frames::SweepColumnIndex("y");
    py::list identified;
    size_t start = 0;
    const size_t count = py::len(rows);
    while (start < count) {
      const py::object frame = py::reinterpret_borrow<py::tuple>(rows[start])[index];
      size_t end = start + 1;
      while (end < count && !frame.is_none() && frame.equal(py::reinterpret_borrow<py::tuple>(rows[end])[index])) ++end;
      std::vector<size_t> eyeRows;
      std::vector<cv::Point> centres;
      int frameWidth = 0;
      for (size_t r = start; r < end; ++r) {
        const auto row = py::reinterpret_borrow<py::tuple>(rows[r]);
        if (row[eye].is_none()) continue;
        eyeRows.push_back(r);
        centres.emplace_back(row[x].cast<int>(), row[y].cast<int>());
        frameWidth = row[width].cast<int>();
      }
      const std::vector<int> ids = identities_.Next(centres, frameWidth);
      for (size_t r = start, e = 0; r < end; ++r) {
        if (e < eyeRows.size() && eyeRows[e] == r) {
          py::list row(rows[r]);
          row[eye] = py::int_(ids[e++]);
          identified.append(py::tuple(row));
        } else {
          identified.append(rows[r]);
        }
      }
      start = end;
    }
    return identified;
  }

 private:
  frames::EyeIdentities identities_;
};

// The rows of a circle CSV for (file, circles) pairs, with paths from the
// folder of `csv`.
std::string CircleCsv(py::handle rows, py::handle csv) {
  std::vector<std::pair<std::string, std::vector<EyeCircle>>> given;
  for (py::handle pair : rows) {
    const auto tuple = py::reinterpret_borrow<py::tuple>(pair);
    given.emplace_back(PathOf(tuple[0]), CirclesOf(tuple[1]));
  }
  return frames::CircleCsvText(given, PathOf(csv));
}

}  // namespace

frames::SweepPlan& ListedPlan(py::handle plan) { return plan.cast<SweepPlan&>().plan(); }

void BindSweep(py::module_& module) {
  py::class_<SweepPlan>(module, "_SweepPlan")
      .def(py::init<py::handle, py::handle>(), py::arg("source"), py::arg("circles"))
      .def_property_readonly("is_video", &SweepPlan::IsVideo)
      .def_property_readonly("tracked", &SweepPlan::Tracked)
      .def_property_readonly("video_frames", &SweepPlan::VideoFrames)
      .def_property_readonly("lossy_video_warning", [](const SweepPlan& plan) { return TextOf(plan.LossyVideoWarning()); })
      .def_property_readonly("tasks", &SweepPlan::Tasks)
      .def("video_task", &SweepPlan::VideoTask, py::arg("index"))
      .def_property_readonly("unmatched_rows", &SweepPlan::UnmatchedRows)
      .def_property_readonly("unmatched_row_values", &SweepPlan::UnmatchedRowValues)
      .def("unmatched_row_values_after", &SweepPlan::UnmatchedRowValuesAfter, py::arg("frames"))
      .def_property_readonly("rows_outside_list", &SweepPlan::RowsOutsideList)
      .def_property_readonly("inputs", &SweepPlan::Inputs)
      .def_property_readonly("missing_numbers", &SweepPlan::MissingNumbers)
      .def_property_readonly("skipped", &SweepPlan::Skipped);
  module.attr("SWEEP_COLUMNS") = SweepColumnsTuple();
  module.def("_circles", &CirclesList, py::arg("circles"));
  module.def("_check_fit", [](py::handle fit) { FitModeOf(fit); }, py::arg("fit"));
  module.def("_judge_chunk", &JudgeChunk, py::arg("video"), py::arg("first"), py::arg("tasks"), py::arg("beyond"),
             py::arg("fit"), py::arg("quality") = true, py::arg("tracked") = false, py::arg("sets_size") = false);
  py::class_<EyeIdentities>(module, "_EyeIdentities")
      .def(py::init<>())
      .def("identify", &EyeIdentities::Identify, py::arg("rows"));
  module.def("_circle_csv", &CircleCsv, py::arg("rows"), py::arg("csv"));
  module.attr("TRACKED_RUN_FRAMES") = frames::kTrackedRunFrames;
}

}  // namespace dravelon::python

// The parts of the compiled module, one file a concept: conversions between
// Python's objects and the frames layer's, the errors raised, and the
// bindings of assessing, reading, locating, sweeping and watching.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "eye/eye.h"
#include "frames/eye_judging.h"
#include "frames/frame_fit.h"
#include "frames/frame_source.h"
#include "frames/input_error.h"
#include "frames/sweep_plan.h"
#include "frames/sweep_row.h"

namespace dravelon::python {

namespace py = pybind11;

// A Python object's type name, for messages.
std::string TypeName(py::handle object);
// An 8-bit gray image over the array's own bytes when its rows lie one after
// the other, or else a packed copy. `rows` and `cols` of 0 take any size.
// The array must outlive the image.
cv::Mat GrayImageOf(py::handle object, int rows, int cols);
// 0 to 2 circles (x, y, r) of ints within the 32-bit range.
std::vector<EyeCircle> CirclesOf(py::handle object);
py::tuple CircleTuple(const EyeCircle& c);
py::tuple RectTuple(const cv::Rect& r);
py::tuple IntTuple(const std::vector<int>& values);
// The image as a new numpy array of its own.
py::array ArrayOfImage(const cv::Mat& image);
// Text that may hold file names which are no UTF-8: their bytes are kept as
// Python's os functions keep them, in surrogates.
py::str TextOf(const std::string& text);
std::string TextFrom(py::handle text);
// A str, bytes or os.PathLike path as text.
std::string PathOf(py::handle path);
frames::FitMode FitModeOf(py::handle fit);
py::object SecondsOf(const frames::SourceItem& item);
// A row of the sweep's table as a tuple, a value a column of
// frames::SweepColumns().
py::tuple RowTuple(const std::vector<frames::SweepValue>& row);
// The DataFrame rows of one frame of a sweep: the command's rows.
void AppendRows(const frames::SweepEntry& entry, py::list& rows);

[[noreturn]] void RaiseRegionError(const frames::RegionLeavingError& error);
// The refusal of input, as the OSError that fits where a named path is
// missing or where a file was expected and a folder found, else as
// ValueError.
[[noreturn]] void RaiseInputError(const frames::InputError& error, const std::vector<std::string>& paths,
                                  bool fileExpected = false);

// The frames layer's plan of a `_SweepPlan`.
frames::SweepPlan& ListedPlan(py::handle plan);

// Each adds its part to the module.
void BindErrors(py::module_& module);
void BindAssessment(py::module_& module);
void BindReading(py::module_& module);
void BindLocating(py::module_& module);
void BindSweep(py::module_& module);
void BindOutputs(py::module_& module);
void BindWatch(py::module_& module);

}  // namespace dravelon::python

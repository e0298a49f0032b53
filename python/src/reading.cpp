/*
 * Reads frames from disk for Python, either one file at a time or as an open series stepped
 * through item by item. Python arguments are converted first, decoding and fitting then run with
 * the GIL released, and arrays and tuples are built once it is held again. A single file that
 * fails raises an exception, while a frame that fails within a series is handed over with its
 * problem as text.
 */
#include "module_parts.h"

#include <memory>
#include <optional>
#include <string>

namespace dravelon::python {

namespace {

py::array ReadFrame(py::handle pathObject, py::handle fit) {
  const frames::FitMode mode = FitModeOf(fit);
  const std::string path = PathOf(pathObject);
  cv::Mat frame;
  try {
    const py::gil_scoped_release release;
    frame = frames::FitFrame(frames::ReadFrameFile(path), mode, path).frame;
  } catch (const frames::InputError& error) {
    // Unwinding has already destroyed the release guard, so the GIL is held here and a Python
    // exception can be raised.
    RaiseInputError(error, {path}, true);
  }
  return ArrayOfImage(frame);
}

// A frame source open for Python: items one at a time, each as
// (index, seconds, name, frame or None, problem); placed on the library's
// frame by `fit`, or else as read, of any size.
class FrameSeries {
 public:
  // Members are initialized in the order they are declared, so a bad fit is reported before a bad
  // path.
  FrameSeries(py::handle named, py::handle fit, bool placed)
      : mode_(FitModeOf(fit)), placed_(placed), named_(PathOf(named)) {
    try {
      const py::gil_scoped_release release;
      // Neither copied nor moved: made in place from the prvalue.
      source_.reset(new frames::FrameSource(frames::FrameSource::OpenSeries(named_)));
    } catch (const frames::InputError& error) {
      RaiseInputError(error, {named_});
    }
  }

  py::object Next() {
    std::optional<frames::SourceFrame> frame;
    cv::Mat image;
    {
      const py::gil_scoped_release release;
      frame = source_->Next();
      // A frame that arrives with a problem is not fitted; its image stays empty and reaches
      // Python as None.
      if (frame && frame->problem.empty()) {
        try {
          image = placed_ ? frames::FitFrame(frame->image, mode_, frame->item.name).frame : frame->image;
        } catch (const frames::InputError& error) {
          // Kept with the item instead of thrown, so one frame that does not fit leaves the series
          // open for the next call.
          frame->problem = error.what();
        }
      }
    }
    // A bare None marks the end of the series, whereas a failed frame still gives a tuple, with
    // None in fourth place.
    if (!frame) return py::none();
    const frames::SourceItem& item = frame->item;
    return py::make_tuple(item.index, SecondsOf(item), TextOf(item.name),
                          image.empty() ? py::object(py::none()) : py::object(ArrayOfImage(image)),
                          TextOf(frame->problem));
  }

  std::string LossyVideoWarning() const { return frames::LossyVideoWarning(*source_, named_); }
  std::vector<std::string> InputFiles() const { return source_->InputFiles(); }

 private:
  frames::FitMode mode_;
  bool placed_;
  std::string named_;
  std::unique_ptr<frames::FrameSource> source_;
};

const char* const kReadFrameDoc = R"(read_frame(path)

Read a 1280 x 960 frame as the command reads it.

Parameters
----------
path : str or os.PathLike
    An 8-bit image OpenCV decodes (PNG, PGM, BMP, TIFF, ...; colour is
    turned gray) or a raw file of exactly 1,228,800 bytes.

Returns
-------
numpy.ndarray
    The frame, uint8, shape (960, 1280), C-contiguous and writeable.

Raises
------
FileNotFoundError
    No file at ``path``.
ValueError
    The file is not a frame; the message names the file and the problem.

Examples
--------
>>> dravelon.read_frame("frame.png").shape
(960, 1280)
)";

}  // namespace

void BindReading(py::module_& module) {
  module.def("read_frame", &ReadFrame, py::arg("path"), py::arg("fit") = py::none(), kReadFrameDoc);
  py::class_<FrameSeries>(module, "_FrameSeries")
      .def(py::init<py::handle, py::handle, bool>(), py::arg("source"), py::arg("fit"), py::arg("placed") = true)
      .def("next", &FrameSeries::Next)
      .def_property_readonly("input_files", [](const FrameSeries& series) {
        // Built by hand because pybind11's own string conversion raises an error on file names
        // that are not UTF-8.
        py::list inputs;
        for (const std::string& path : series.InputFiles()) inputs.append(TextOf(path));
        return inputs;
      })
      .def_property_readonly("lossy_video_warning", [](const FrameSeries& series) { return TextOf(series.LossyVideoWarning()); });
}

}  // namespace dravelon::python

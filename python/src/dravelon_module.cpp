// The compiled part of the Python package. Frames are judged by the frames
// layer the command is built on (JudgeEyes, its path through the library's
// call, and the sweep's JudgeFrame) with the GIL released; the results are
// read lazily from its report.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <opencv2/core.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dravelon.h"
#include "frames/circles.h"
#include "frames/eye_judging.h"
#include "frames/frame_fit.h"
#include "frames/frame_source.h"
#include "frames/input_error.h"
#include "frames/sweep_plan.h"
#include "frames/sweep_row.h"
#include "locator/pupil_locator.h"

namespace py = pybind11;

namespace dravelon::python {

namespace {

using frames::FrameReport;

// Set when the module is imported: dravelon.RegionError, a ValueError.
PyObject* regionErrorType = nullptr;

// The bare class name, without its module, for the "got ..." end of the type errors below.
std::string TypeName(py::handle object) {
  return py::str(py::type::of(object).attr("__name__"));
}

// Follows Python's own spelling, including the comma of a single axis: a flat array of 1228800
// pixels reads "(1228800,)".
std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += (axis ? ", " : "") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// An 8-bit gray image over the array's own bytes when its rows lie one after
// the other, or else a packed copy. `rows` and `cols` of 0 take any size.
// The array must outlive the image.
cv::Mat GrayImageOf(py::handle object, int rows, int cols) {
  // Built before the checks because each refusal below ends in the same description of what was
  // wanted.
  const std::string expected =
      rows ? "a numpy.ndarray of dtype uint8 and shape (" + std::to_string(rows) + ", " +
                 std::to_string(cols) + ")"
           : "a 2-dimensional numpy.ndarray of dtype uint8";
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error("frame must be " + expected + ", got " + TypeName(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::type_error("frame must be " + expected + ", got dtype " +
                         std::string(py::str(array.dtype())));
  }
  // `rows` of 0 skips the size test, as LocatePupilsIn asks; AssessArrays passes 960 and 1280. The
  // axis count comes first, so that shape(0) and shape(1) exist when they are read.
  if (array.ndim() != 2 || (rows && (array.shape(0) != rows || array.shape(1) != cols))) {
    throw py::value_error("frame must be " + expected + ", got shape " + ShapeText(array));
  }
  // cv::Mat holds its sizes as int, so a longer axis is refused before the casts below could cut
  // it short.
  if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) {
    throw py::value_error("frame must be " + expected + ", got shape " + ShapeText(array));
  }
  const int height = static_cast<int>(array.shape(0));
  const int width = static_cast<int>(array.shape(1));
  // cv::Mat has no constructor over const memory. The cast also lets a read-only array in, so the
  // image returned must not be written to.
  auto* data = static_cast<unsigned char*>(const_cast<void*>(array.data()));
  // Without a step OpenCV places row n at n * width bytes, which is true of a C-contiguous array.
  // AssessArrays tells this case from the copy by comparing data pointers.
  if (array.flags() & py::array::c_style) return cv::Mat(height, width, CV_8UC1, data);
  cv::Mat packed(height, width, CV_8UC1);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // data(row, col) goes through the array's strides, so reversed, transposed and stepped views
      // are read in their logical order.
      packed.at<uchar>(row, col) = *static_cast<const uchar*>(array.data(row, col));
    }
  }
  return packed;
}

// Checks one number of a circle. Going through the index protocol lets numpy integers in and keeps
// floats and strings out, so no coordinate is silently rounded.
int32_t CircleValue(py::handle value, int eye, const char* name) {
  const std::string where = "circle " + std::to_string(eye) + ": " + name;
  if (!PyIndex_Check(value.ptr())) {
    throw py::type_error(where + " must be an int, got " + TypeName(value));
  }
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  // An object's own __index__ may raise; that Python error is passed on as it is.
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // The call returns -1 for a failure as well as for the number -1, so only a pending error makes
  // it a failure.
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  // Two tests for two sizes: 2**70 sets `overflow`, while 3000000000 fits a long long and is
  // caught by the range. Both raise the same ValueError with the number in full.
  if (overflow || number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(where + " = " + std::string(py::str(index)) + " does not fit a 32-bit int");
  }
  return static_cast<int32_t>(number);
}

bool IsTextOrBytes(py::handle object) {
  return py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object);
}

// 0 to 2 circles (x, y, r) of ints within the 32-bit range.
std::vector<EyeCircle> CirclesOf(py::handle object) {
  const char* expected = "a sequence of 0 to 2 circles (x, y, r)";
  // Lists, tuples and numpy arrays pass. Text is a sequence to Python as well, and is refused here
  // so that the message speaks of circles and not of its characters.
  if (!PySequence_Check(object.ptr()) || IsTextOrBytes(object)) {
    throw py::type_error(std::string("circles must be ") + expected + ", got " + TypeName(object));
  }
  const auto circles = py::reinterpret_borrow<py::sequence>(object);
  const size_t count = circles.size();
  // The limit of two is relied on elsewhere: Assessment has room for two second opinions, indexed
  // by the eye's place.
  if (count > 2) {
    throw py::value_error(std::string("circles must be ") + expected + ", got " +
                          std::to_string(count) + " circles");
  }
  std::vector<EyeCircle> eyes;
  for (size_t i = 0; i < count; ++i) {
    // Messages count eyes from 1, as the `eye` attribute of RegionError does.
    const int eye = static_cast<int>(i) + 1;
    const py::object item = circles[i];
    if (!PySequence_Check(item.ptr()) || IsTextOrBytes(item)) {
      throw py::type_error("circle " + std::to_string(eye) + " must be a sequence (x, y, r), got " +
                           TypeName(item));
    }
    const auto triple = py::reinterpret_borrow<py::sequence>(item);
    if (triple.size() != 3) {
      throw py::value_error("circle " + std::to_string(eye) + " must be (x, y, r), got " +
                            std::to_string(triple.size()) + " values");
    }
    // The values are read in the order written, so the first bad one of x, y and r is the one
    // named.
    eyes.push_back({CircleValue(triple[0], eye, "x"), CircleValue(triple[1], eye, "y"),
                    CircleValue(triple[2], eye, "r")});
  }
  // The test covers the second circle alone; a first circle with x <= 0 passes here.
  if (count == 2 && eyes[1].x <= 0) {
    throw py::value_error(frames::DescribeEye(2, eyes[1]) +
                          ": a second eye needs x > 0 (the library's call reads x2 <= 0 as fewer eyes)");
  }
  return eyes;
}

// The keys Python sees as RegionError.region; the exception's docstring in the module setup lists
// the same four, so change both together. The last return serves a value outside the enumerators.
const char* RegionKey(EyeRegion region) {
  switch (region) {
    case EyeRegion::kPupilBox: return "pupil-box";
    case EyeRegion::kRays: return "rays";
    case EyeRegion::kIrisPatch: return "iris-patch";
    case EyeRegion::kWindow: return "window";
  }
  return "?";
}

py::tuple CircleTuple(const EyeCircle& c) { return py::make_tuple(c.x, c.y, c.r); }

py::tuple RectTuple(const cv::Rect& r) { return py::make_tuple(r.x, r.y, r.width, r.height); }

py::tuple IntTuple(const std::vector<int>& values) {
  py::tuple tuple(values.size());
  for (size_t i = 0; i < values.size(); ++i) tuple[i] = values[i];
  return tuple;
}

// Calls the exception class for an instance and hangs the details on it before raising, since the
// class itself takes just the message. The GIL must be held: AssessArrays calls it from a handler
// outside the scope that released it.
[[noreturn]] void RaiseRegionError(const frames::RegionLeavingError& error) {
  py::object instance = py::reinterpret_borrow<py::object>(regionErrorType)(error.what());
  instance.attr("eye") = error.eyeNumber;
  instance.attr("circle") = CircleTuple(error.circle);
  instance.attr("region") = RegionKey(error.region);
  // Raising the finished instance, rather than a message, is what carries the attributes to
  // Python; error_already_set then takes the pending error through the C++ frames.
  PyErr_SetObject(regionErrorType, instance.ptr());
  throw py::error_already_set();
}

// One frame judged by `assess`: the report of AssessEyes without the parts
// that cost more than the library's call itself (the second opinions and
// the darkest pixels), which are worked out from the frame, kept for them,
// when first asked for. Shared by the arrays handed out over its memory.
struct Assessment {
  // Filled by AssessArrays except for `darkest`, which Darkest adds later.
  FrameReport report;
  bool judged = false;  // false for a call without circles
  cv::Mat frame;        // over the caller's array, or a packed copy of it
  py::object frameOwner;  // the caller's array, while `frame` lies over it
  // A flag for each lazy result, so reading one eye's second opinion does not compute the other's.
  // Once flags cannot be copied or moved, so neither can an Assessment; it is passed about as a
  // shared pointer.
  std::once_flag darkestFound;
  std::once_flag secondOpinionFound[2];
  double secondOpinions[2]{};

  // The first caller works it out with the GIL released; others wait for
  // it, also without the GIL, which it needs back only once it is done.
  const frames::DarkestPixels& Darkest() {
    // Without circles there is no record to search from, and the report's initial `darkest` is
    // returned without reading the frame.
    if (judged) {
      const py::gil_scoped_release release;
      // If the work throws, call_once leaves the flag unset and the next read tries again.
      std::call_once(darkestFound, [this] { report.darkest = frames::FindDarkestPixels(frame, report.record, kWholeFrame); });
    }
    return report.darkest;
  }

  // `eye` must be an index into the record's eyes, hence 0 or 1. It comes from an EyeAssessment,
  // and those are made one for each eye of the record, so a call without circles does not get
  // here.
  double SecondOpinion(size_t eye) {
    const py::gil_scoped_release release;
    std::call_once(secondOpinionFound[eye], [this, eye] {
      // Stored beside the report rather than in it. The frame is read at this moment, so pixels
      // the caller has changed in a shared array since the judgement count as they are now.
      secondOpinions[eye] = frames::SecondOpinion(frame, report.record.eyes[eye].circle, kWholeFrame);
    });
    return secondOpinions[eye];
  }

  // A Rect takes width before height, so the columns come before the rows, the reverse of a numpy
  // shape.
  static inline const cv::Rect kWholeFrame{0, 0, DRAVELON_FRAME_COLS, DRAVELON_FRAME_ROWS};
};
using SharedAssessment = std::shared_ptr<Assessment>;

// A read-only array over memory of the assessment, keeping it alive.
py::array ArrayOver(const SharedAssessment& owner, const cv::Mat& mat,
                    const py::dtype& dtype, std::vector<py::ssize_t> shape) {
  // Strides are in bytes. The first is the distance between matrix rows, so a one-axis shape walks
  // down the rows and its matrix must hold one value a row, as {kRayCount} needs of the ray
  // kurtosis.
  std::vector<py::ssize_t> strides{static_cast<py::ssize_t>(mat.step[0])};
  py::ssize_t element = static_cast<py::ssize_t>(mat.elemSize());
  if (shape.size() >= 2) strides.push_back(element);
  // The third axis runs over the channels of an element. For pairs of int32 an element is 8 bytes
  // and a channel 4, so a (20, 21, 2) array over unpadded rows gets strides of 168, 8 and 4.
  if (shape.size() == 3) {
    element = static_cast<py::ssize_t>(mat.elemSize1());
    strides.push_back(element);
  }
  // A counted reference of its own on the heap, handed to the capsule below. The array then keeps
  // the assessment alive even after Python has dropped the Assessment object.
  auto* keep = new SharedAssessment(owner);
  // Runs when the array is freed by Python, thus with the GIL held. That matters because dropping
  // the last reference also releases `frameOwner`, a Python object.
  const py::capsule base(keep, [](void* p) { delete static_cast<SharedAssessment*>(p); });
  // Given a base, pybind11 lays the array over `mat.data`; without one it would copy the data.
  py::array array(dtype, shape, strides, mat.data, base);
  // Other arrays may lie over the same memory, and reading a property again gives a new array over
  // it, so a write through one would change the result seen by the rest.
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

// The shape is fixed rather than taken from the matrix, so pass a window that was written and not
// an empty or released one.
py::array WindowArray(const SharedAssessment& owner, const cv::Mat& window) {
  return ArrayOver(owner, window, py::dtype::of<uint8_t>(), {DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS});
}

// One eye as Python sees it: a place in the shared report rather than a copy of the record.
// Holding the assessment keeps the record, the frame and the cached second opinion alive for as
// long as Python holds the eye.
struct EyeAssessment {
  SharedAssessment frame;
  size_t index;
  const EyeRecord& record() const { return frame->report.record.eyes[index]; }
};

// Converts and checks both arguments with the GIL held, judges without it, and returns the report
// for lazy reading. The circles are checked first, so when both arguments are wrong the error is
// about the circles.
SharedAssessment AssessArrays(py::handle frameObject, py::handle circlesObject) {
  const std::vector<EyeCircle> eyes = CirclesOf(circlesObject);
  auto assessment = std::make_shared<Assessment>();
  assessment->frame = GrayImageOf(frameObject, DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS);
  assessment->judged = !eyes.empty();
  // The frame has been checked even so: a wrong shape raises with no circles as well. The report
  // stays as constructed, with no eyes, and its readers go by `judged`.
  if (!assessment->judged) return assessment;
  // Equal pointers mean the image lies over the caller's bytes, so the array must be kept for the
  // lazy results. A packed copy owns its memory and needs no owner.
  if (assessment->frame.data == py::reinterpret_borrow<py::array>(frameObject).data()) {
    assessment->frameOwner = py::reinterpret_borrow<py::object>(frameObject);
  }
  try {
    // Declared inside the try so that unwinding takes the GIL back before the handler runs, which
    // builds a Python exception.
    const py::gil_scoped_release release;
    frames::ReportParts parts;
    // Both parts are left to Assessment::SecondOpinion and Assessment::Darkest, which work them
    // out on first reading.
    parts.secondOpinions = false;
    parts.darkestPixels = false;
    assessment->report = frames::JudgeEyes(assessment->frame, eyes, Assessment::kWholeFrame, parts);
  } catch (const frames::RegionLeavingError& error) {
    RaiseRegionError(error);
  }
  // Only the windows written are kept.
  for (int k = assessment->report.inFocusCount; k < 2; ++k) assessment->report.windows[k].release();
  return assessment;
}

// The image as a new numpy array of its own.
py::array ArrayOfImage(const cv::Mat& image) {
  py::array_t<uint8_t> array({image.rows, image.cols});
  for (int row = 0; row < image.rows; ++row) {
    // The image may have gaps between its rows; the new array has none. One byte is copied for
    // each column, so this is for 8-bit images of one channel.
    std::memcpy(array.mutable_data(row, 0), image.ptr(row), image.cols);
  }
  return std::move(array);
}

// A str, bytes or os.PathLike path as text.
std::string PathOf(py::handle path) {
  const py::module_ os = py::module_::import("os");
  const std::string text = py::str(os.attr("fsdecode")(os.attr("fspath")(path)));
  // File calls take a path up to its first null byte, so a longer one would open a different file
  // from the one named.
  if (text.find('\0') != std::string::npos) throw py::value_error("a path must not hold a null byte");
  return text;
}

// The command's refusal of input, as the OSError that fits where a named
// path is missing or where a file was expected and a folder found, else as
// ValueError.
[[noreturn]] void RaiseInputError(const frames::InputError& error, const std::vector<std::string>& paths,
                                  bool fileExpected = false) {
  // Starts as ValueError and is narrowed by looking at the disk after the failure, since the
  // InputError is used here for its message alone.
  PyObject* type = PyExc_ValueError;
  int number = 0;
  // The first missing path settles the type, and the order in which callers list them has no other
  // effect. An empty path counts as missing, so SweepPlan leaves empty ones out.
  for (const std::string& path : paths) {
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (!std::filesystem::exists(status)) {
      type = PyExc_FileNotFoundError;
      number = ENOENT;
      break;
    }
  }
  // Looks at paths[0], so a caller that expects a file must pass at least one path. ReadFrame
  // passes exactly one.
  if (type == PyExc_ValueError && fileExpected && std::filesystem::is_directory(paths[0])) {
    type = PyExc_IsADirectoryError;
    number = EISDIR;
  }
  // With the message as its only argument, str() of the error is the message.
  py::object instance = py::reinterpret_borrow<py::object>(type)(error.what());
  // Python fills errno only when an OSError is made from two or more arguments, so it is set by
  // hand here.
  if (number != 0) instance.attr("errno") = number;
  PyErr_SetObject(type, instance.ptr());
  throw py::error_already_set();
}

// Compares whole strings, so 'Pad' is refused. The module also offers this check alone as
// _check_fit.
frames::FitMode FitModeOf(py::handle fit) {
  if (fit.is_none()) return frames::FitMode::kNone;
  if (py::isinstance<py::str>(fit)) {
    const std::string mode = py::str(fit);
    if (mode == "pad") return frames::FitMode::kPad;
    if (mode == "scale") return frames::FitMode::kScale;
  }
  throw py::value_error("fit must be None, 'pad' or 'scale', got " + std::string(py::repr(fit)));
}

// Reads the file and places it on the library's frame without the GIL. The mode is converted
// before the path, so a bad `fit` raises even when the file is missing too.
py::array ReadFrame(py::handle pathObject, py::handle fit) {
  const frames::FitMode mode = FitModeOf(fit);
  const std::string path = PathOf(pathObject);
  cv::Mat frame;
  try {
    // Ends with the try block, also when InputError is thrown, so RaiseInputError runs with the
    // GIL held.
    const py::gil_scoped_release release;
    frame = frames::FitFrame(frames::ReadFrameFile(path), mode, path).frame;
  } catch (const frames::InputError& error) {
    RaiseInputError(error, {path}, true);
  }
  // The array gets pixels of its own and so stays writeable and valid after `frame` is gone.
  return ArrayOfImage(frame);
}

// Keeps a time of 0.0 apart from no time at all, which is None.
py::object SecondsOf(const frames::SourceItem& item) {
  return item.seconds ? py::object(py::float_(*item.seconds)) : py::none();
}

// A frame source open for Python: items one at a time, each as
// (index, seconds, name, frame or None, problem); placed on the library's
// frame by `fit`, or else as read, of any size.
class FrameSeries {
 public:
  // Members are initialised in the order they are declared, so a bad `fit` raises before the path
  // is looked at and nothing has been opened by then.
  FrameSeries(py::handle named, py::handle fit, bool placed)
      : mode_(FitModeOf(fit)), placed_(placed), named_(PathOf(named)) {
    try {
      const py::gil_scoped_release release;
      // Neither copied nor moved: made in place from the prvalue.
      source_.reset(new frames::FrameSource(frames::FrameSource::OpenSeries(named_)));
    } catch (const frames::InputError& error) {
      // A folder is as good as a file here, so a missing path is the one case that is not a
      // ValueError.
      RaiseInputError(error, {named_});
    }
  }

  // Gives the next item, or None once the series has ended. A frame that cannot be used still
  // yields an item, with None for its image and the reason as its problem, so one bad file does
  // not stop the series.
  py::object Next() {
    std::optional<frames::SourceFrame> frame;
    cv::Mat image;
    {
      // The block limits the release to reading and fitting; the tuple and array below are Python
      // objects and need the GIL.
      const py::gil_scoped_release release;
      // An InputError thrown by this call is not turned into an item's problem. It leaves Next and
      // reaches Python as ValueError through the translator set up with the module.
      frame = source_->Next();
      // An item that already has a problem is not fitted, so its first message is kept.
      if (frame && frame->problem.empty()) {
        try {
          image = placed_ ? frames::FitFrame(frame->image, mode_, frame->item.name).frame : frame->image;
        } catch (const frames::InputError& error) {
          // The assignment to `image` did not happen, so it is still empty and is returned as None
          // beside this problem.
          frame->problem = error.what();
        }
      }
    }
    if (!frame) return py::none();
    const frames::SourceItem& item = frame->item;
    // The item is picked apart by position in Python, so its order is part of the interface.
    return py::make_tuple(item.index, SecondsOf(item), item.name,
                          image.empty() ? py::object(py::none()) : py::object(ArrayOfImage(image)),
                          frame->problem);
  }

 private:
  frames::FitMode mode_;
  // When false, frames go out at the size read and `mode_` has no effect.
  bool placed_;
  std::string named_;
  // Held by pointer because a FrameSource cannot be moved into a member after the try block has
  // opened it.
  std::unique_ptr<frames::FrameSource> source_;
};

// What Python gets of a LocatedPupil: the circle and the confidence, copied.
struct Pupil {
  EyeCircle circle;
  double confidence;
};

// Takes a frame of any size, unlike AssessArrays. The image may lie over the caller's array, which
// the running call keeps alive, so no owner is stored.
std::vector<Pupil> LocatePupilsIn(py::handle frameObject) {
  const cv::Mat frame = GrayImageOf(frameObject, 0, 0);
  std::vector<LocatedPupil> located;
  {
    const py::gil_scoped_release release;
    located = LocatePupils(frame);
  }
  // Returned as a vector, which pybind11/stl.h turns into a Python list of Pupil objects.
  std::vector<Pupil> pupils;
  for (const LocatedPupil& pupil : located) pupils.push_back({pupil.circle, pupil.confidence});
  return pupils;
}

// Runs the checks of CirclesOf and returns plain tuples of Python ints, so a numpy array [[400,
// 480, 40]] comes back as [(400, 480, 40)].
py::list CirclesList(py::handle circles) {
  py::list list;
  for (const EyeCircle& eye : CirclesOf(circles)) list.append(CircleTuple(eye));
  return list;
}

// A sweep's task as Python holds it: (index, name, path, circles or None to
// locate them, problem).
py::tuple TaskTuple(size_t index, const frames::FrameTask& task) {
  py::object circles = py::none();
  // None and an empty list mean different things: None leaves the circles to the locator, an empty
  // list says that the task has none.
  if (!task.located) {
    py::list eyes;
    for (const EyeCircle& eye : task.eyes) eyes.append(CircleTuple(eye));
    circles = eyes;
  }
  // TaskOf reads these five by position, so a change of order or length must be made in both.
  return py::make_tuple(index, task.name, task.path, circles, task.problem);
}

// `index` is the task's place in the whole sweep, which a chunk must carry along because its own
// tasks are counted from 0.
struct IndexedTask {
  size_t index;
  frames::FrameTask task;
};

// The way back from TaskTuple. The borrow does not check the type, so the object must be a tuple
// of that layout; the casts check its items.
IndexedTask TaskOf(py::handle object) {
  const auto tuple = py::reinterpret_borrow<py::tuple>(object);
  IndexedTask indexed{tuple[0].cast<size_t>(), {}};
  frames::FrameTask& task = indexed.task;
  task.name = tuple[1].cast<std::string>();
  task.path = tuple[2].cast<std::string>();
  task.problem = tuple[4].cast<std::string>();
  // `located` is not in the tuple but follows from it: None for the circles asks for the locator,
  // unless the task has a problem, in which case there is nothing to locate.
  task.located = tuple[3].is_none() && task.problem.empty();
  // Circles that have been through Python are checked again in full, so an altered task raises
  // here rather than reaching the judging.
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
    // No source becomes an empty string, which is passed on to ListFrames as such.
    const std::string sourcePath = source.is_none() ? "" : PathOf(source);
    std::string csv;
    std::optional<frames::CircleTable> mapping;
    // A list is a mapping's pairs, anything else but None is taken as the path of a CSV. The pairs
    // are converted now because the listing below runs without the GIL.
    if (py::isinstance<py::list>(circles)) {
      std::vector<std::string> keys;
      std::vector<std::vector<EyeCircle>> given;
      for (py::handle pair : circles) {
        const auto tuple = py::reinterpret_borrow<py::tuple>(pair);
        // `keys` and `given` are filled in step: the circles at a place belong to the key at the
        // same place.
        keys.push_back(tuple[0].cast<std::string>());
        given.push_back(CirclesOf(tuple[1]));
      }
      mapping = frames::CircleTable::FromMapping(keys, given);
    } else if (!circles.is_none()) {
      csv = PathOf(circles);
    }
    try {
      const py::gil_scoped_release release;
      // At most one of `mapping` and `csv` is set. With neither, the empty CSV path is what asks
      // for located pupils.
      plan_ = mapping ? frames::ListFrames(sourcePath, &*mapping) : frames::ListFrames(sourcePath, csv);
    } catch (const frames::InputError& error) {
      std::vector<std::string> paths;
      // The CSV comes first, so when it and the source are both missing the loop in
      // RaiseInputError stops at the CSV. Empty paths are dropped, since they would look like
      // missing files.
      for (const std::string& path : {csv, sourcePath}) {
        if (!path.empty()) paths.push_back(path);
      }
      RaiseInputError(error, paths);
    }
  }

  // True when the plan holds one task for the video's frames; Python then asks for them by index
  // with VideoTask.
  bool IsVideo() const { return static_cast<bool>(plan_.videoTask); }
  size_t VideoFrames() const { return plan_.videoFrames; }

  // Builds a new list on each call, numbering the tasks by their place in the plan. That number
  // comes back through TaskOf as the index of the frame's rows.
  py::list Tasks() const {
    py::list tasks;
    for (size_t i = 0; i < plan_.tasks.size(); ++i) tasks.append(TaskTuple(i, plan_.tasks[i]));
    return tasks;
  }

  // Frame `index` of the video, named as the command names it.
  py::tuple VideoTask(size_t index) const {
    // Frame 7 of "eye.avi" is named "eye.avi#7", while the path stays that of the video. No time
    // is known before the frame is read, so none is given.
    const frames::SourceItem item{index, plan_.source + "#" + std::to_string(index), plan_.source, std::nullopt};
    return TaskTuple(index, plan_.TaskOf(item));
  }

  // (line, file, error) of each.
  py::list UnmatchedRows() const {
    py::list rows;
    for (const frames::UnmatchedRow& row : plan_.unmatchedRows) rows.append(py::make_tuple(row.line, row.file, row.error));
    return rows;
  }

  size_t RowsOutsideList() const { return plan_.rowsOutsideList; }

  py::list Skipped() const {
    py::list skipped;
    for (const frames::SkippedFile& file : plan_.skipped) skipped.append(py::make_tuple(file.path, file.reason));
    return skipped;
  }

 private:
  // Set once by the constructor; the methods above only read it.
  frames::SweepPlan plan_;
};

// The overload is chosen by the type held, so a flag stays a bool and is not widened to an int. A
// value type added to SweepValue needs an overload here before this compiles.
py::object PythonValue(const frames::SweepValue& value) {
  struct ToPython {
    py::object operator()(std::monostate) const { return py::none(); }
    py::object operator()(long long number) const { return py::int_(number); }
    py::object operator()(double number) const { return py::float_(number); }
    py::object operator()(bool flag) const { return py::bool_(flag); }
    py::object operator()(const std::string& text) const { return py::str(text); }
  };
  return std::visit(ToPython{}, value);
}

// The DataFrame rows of one frame of a sweep: the command's CSV rows, a
// tuple a row with a value a column of frames::SweepColumns().
void AppendRows(const frames::SweepEntry& entry, py::list& rows) {
  // A frame can give more than one row, so the length of `rows` does not count the frames;
  // JudgeChunk returns that number separately.
  for (const std::vector<frames::SweepValue>& row : frames::SweepRows(entry)) {
    py::tuple values(row.size());
    for (size_t i = 0; i < row.size(); ++i) values[i] = PythonValue(row[i]);
    rows.append(values);
  }
}

// (name, type) of each column of a sweep's rows, in order: the type is
// "integer", "number", "flag" or "text".
py::tuple SweepColumnsTuple() {
  const std::vector<frames::SweepColumn>& columns = frames::SweepColumns();
  py::tuple tuple(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // The names tell Python how to type a column whose values may be None. A word column differs
    // from text in C++ alone, and both are "text" here.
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
py::tuple JudgeChunk(py::handle video, size_t first, py::handle tasksObject, py::handle beyond, py::handle fit) {
  // The arguments are converted up front, as the loop below runs without the GIL and must not
  // touch them, `beyond` apart.
  const frames::FitMode mode = FitModeOf(fit);
  std::vector<IndexedTask> tasks;
  for (py::handle task : tasksObject) tasks.push_back(TaskOf(task));
  // An empty path stands for "no video" from here on: it decides how the source is opened and
  // where the loop may stop.
  const std::string videoPath = video.is_none() ? "" : PathOf(video);
  std::vector<frames::SweepEntry> entries;
  {
    const py::gil_scoped_release release;
    std::vector<frames::SourceItem> files;
    // Built for a video as well, though only the file source takes them.
    for (const IndexedTask& t : tasks) files.push_back({t.index, t.task.name, t.task.path, std::nullopt});
    std::unique_ptr<frames::FrameSource> source;
    try {
      // Neither copied nor moved: made in place from the prvalue.
      source.reset(new frames::FrameSource(videoPath.empty() ? frames::FrameSource::OpenFiles("", files)
                                                           : frames::FrameSource::OpenFrameFile(videoPath)));
      // Past the end the seek succeeds and reading finds the end; a video
      // that cannot seek at all fails the sweep rather than end it there.
      if (!videoPath.empty() && first > 0 && !source->SeekTo(first)) {
        // Thrown as an InputError so that it takes the same way out as a failure to open.
        throw frames::InputError(videoPath + ": the video cannot seek to frame " + std::to_string(first));
      }
    } catch (const frames::InputError& error) {
      // This handler lies inside the scope that released the GIL, unlike those of ReadFrame and
      // FrameSeries, so it must take it back before making a Python exception.
      const py::gil_scoped_acquire acquire;
      RaiseInputError(error, {videoPath});
    }
    // Passed from frame to frame so that the next read can use the same memory. It is empty for
    // the first one.
    cv::Mat reuse;
    for (size_t n = 0;; ++n) {
      // Files stop at the last task, and so does a video without `beyond`. With `first` 100, three
      // tasks and no `beyond`, frames 100 to 102 are judged and the test at n = 3 ends the loop
      // before a fourth read.
      if (n == tasks.size() && (videoPath.empty() || beyond.is_none())) break;
      std::optional<frames::SourceFrame> frame = source->Next(std::move(reuse));
      // A video may end before its tasks do. The loop stops quietly, and the count returned is
      // then smaller than the number of tasks, which is how the caller can tell.
      if (!frame) break;
      // One task is added for each frame past the list, so `tasks` grows with `n` and this holds
      // again on the next round. The frame is read first, so `beyond` is asked just for frames
      // that exist: after frames 100 to 102, for 103.
      if (n == tasks.size()) {
        // Calling Python needs the GIL, which is held for this one call and given up again before
        // the judging.
        const py::gil_scoped_acquire acquire;
        tasks.push_back(TaskOf(beyond(first + n)));
      }
      // A file's place and name in the whole sweep, not in the chunk.
      frame->item.index = tasks[n].index;
      // The problem and the image stay those of the reading; the place and the name are the
      // task's.
      frame->item.name = tasks[n].task.name;
      entries.push_back(frames::JudgeFrame(*frame, tasks[n].task, mode));
      // Must follow JudgeFrame, which still reads the image; from here on `frame` no longer has
      // it.
      reuse = std::move(frame->image);
    }
  }
  // Made after the GIL is back, because rows are Python objects. Until here the results are plain
  // C++ entries.
  py::list rows;
  for (const frames::SweepEntry& entry : entries) AppendRows(entry, rows);
  // Counts frames rather than rows, a frame with a problem included.
  return py::make_tuple(rows, entries.size());
}

// Shown to Python users by help(). The signature on its first line is the only one shown, because
// the module turns pybind11's own off, so it must be kept up by hand.
const char* const kAssessDoc = R"(assess(frame, circles)

Judge the focus of one or two eyes of a frame, as the library's call does.

The frame goes through the command's own path into the library's call, so
the count and the windows are those of ``Dravelon`` in libdravelon.so on the
same bytes. The GIL is released while the frame is judged.

Parameters
----------
frame : numpy.ndarray
    The near-infrared gray frame, dtype uint8, shape (960, 1280) (rows,
    columns). Any strides; a frame that is not C-contiguous is copied first.
circles : sequence of (x, y, r)
    0, 1 or 2 pupil circles of ints: centre column, centre row and radius in
    frame pixels. Two circles are judged in order, the second seeing the
    first one's filled pupil; none judges nothing (the call with x2 < 0).

Returns
-------
Assessment
    ``in_focus`` (0, 1 or 2), ``windows`` (the enlarged 480 x 640 windows of
    the eyes in focus, in the library's packing order), ``eyes`` (per circle:
    verdict, rule, both measures, the second opinion and what was read) and
    the frame's dark level and darkest pixel. The second opinions and the
    darkest pixels cost more than the library's call itself, so they are
    worked out when first read, from the frame, which the result keeps: the
    caller's array itself when it is C-contiguous, so write into it only
    once they are read (or were never wanted).

Raises
------
RegionError
    A region of an eye leaves the frame (a ValueError, naming the eye and
    the region). An eye in focus also needs its window region inside.
TypeError
    ``frame`` is not a uint8 numpy array, or ``circles`` is not a sequence
    of (x, y, r) ints.
ValueError
    The frame is not 960 x 1280, more than two circles, a circle without
    three values or with one beyond the 32-bit range, or a second circle
    with x <= 0 (which the library's call cannot take as a second eye).

Examples
--------
>>> frame = dravelon.read_frame("frame.png")
>>> result = dravelon.assess(frame, [(400, 480, 40), (880, 470, 38)])
>>> result.in_focus
1
>>> [eye.rule for eye in result.eyes]
['strong-edge', 'edge-too-weak']
>>> result.eyes[0].window.shape
(480, 640)
)";

// The raw size named in the text is one byte for each pixel: 1280 x 960 = 1,228,800.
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

// The example shows the intended chain: the circles found can be passed to assess as they are,
// provided the frame has the library's size.
const char* const kLocatePupilsDoc = R"(locate_pupils(frame)

Find the pupils in a near-infrared gray frame, for recordings without circles.

Parameters
----------
frame : numpy.ndarray
    An 8-bit gray image of any size: dtype uint8, 2 dimensions, any strides.

Returns
-------
list of Pupil
    0, 1 or 2 pupils, left to right, each with its ``circle`` (x, y, r) in
    the frame's pixels and its ``confidence`` (at least
    MIN_PUPIL_CONFIDENCE). The GIL is released while it looks.

Raises
------
TypeError
    ``frame`` is not a 2-dimensional uint8 numpy array.

Examples
--------
>>> frame = dravelon.read_frame("frame.png")
>>> circles = [pupil.circle for pupil in dravelon.locate_pupils(frame)]
>>> dravelon.assess(frame, circles).in_focus
2
)";

}  // namespace

// Runs once at import. A class must be registered before an object of it is handed to Python,
// which holds here because results are made by calls after the import.
PYBIND11_MODULE(_dravelon, module) {
  module.doc() = "The compiled part of dravelon; use the package `dravelon` itself.";
  // The docstrings carry their own signatures, with Python's types.
  py::options options;
  // Applies to functions defined while `options` exists, so it has to come before the definitions
  // below.
  options.disable_function_signatures();

  // With ValueError as its base, code that catches ValueError also catches a region error. The
  // pointer keeps the reference made here, so RaiseRegionError works even if the module's
  // attribute is deleted.
  regionErrorType = PyErr_NewExceptionWithDoc(
      "dravelon.RegionError",
      "A circle whose region leaves the 1280 x 960 frame.\n\n"
      "A ValueError. ``eye`` is the 1-based number of the eye, ``circle`` its (x, y, r) and\n"
      "``region`` the region that leaves the frame: 'pupil-box', 'rays', 'iris-patch' or\n"
      "'window' (only an eye in focus needs its window region inside the frame).",
      PyExc_ValueError, nullptr);
  if (regionErrorType == nullptr) throw py::error_already_set();
  // add_object takes a reference of its own, which leaves the one in `regionErrorType` untouched.
  module.add_object("RegionError", py::handle(regionErrorType));

  // The net for exceptions that leave a bound function uncaught, such as an OpenCV error during
  // judging. One that matches neither handler goes on to pybind11's other translators.
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const frames::InputError& error) {
      // A plain ValueError: no path is known here, so the closer choice made by RaiseInputError is
      // not possible.
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const cv::Exception& error) {
      // Running out of memory is told apart by OpenCV's error code, so Python sees it as its own
      // MemoryError.
      PyErr_SetString(error.code == cv::Error::StsNoMem ? PyExc_MemoryError : PyExc_RuntimeError,
                      error.what());
    }
  });

  // Rows before columns, (960, 1280), so that it compares directly with a numpy array's shape.
  module.attr("FRAME_SHAPE") = py::make_tuple(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS);
  module.attr("WINDOW_SHAPE") = py::make_tuple(DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS);
  module.attr("STRONG_EDGE_THRESHOLD") = kStrongEdgeThreshold;
  module.attr("WEAK_EDGE_THRESHOLD") = kWeakEdgeThreshold;
  module.attr("TEXTURE_THRESHOLD") = kTextureThreshold;

  // No constructor is bound, so Python gets these objects from Assessment.eyes alone. The getters
  // read the shared report on each access, and the array ones give views that keep the assessment
  // alive.
  py::class_<EyeAssessment>(module, "EyeAssessment",
                            "What the judgement of one eye read and found.")
      .def_property_readonly(
          "circle", [](const EyeAssessment& e) { return CircleTuple(e.record().circle); },
          "The pupil circle (x, y, r) as passed.")
      .def_property_readonly(
          "in_focus", [](const EyeAssessment& e) { return e.record().inFocus; },
          "Whether the eye is in focus.")
      .def_property_readonly(
          "rule", [](const EyeAssessment& e) { return frames::RuleKey(e.record().rule); },
          "The rule that decided: 'strong-edge', 'weak-edge-with-texture',\n"
          "'weak-edge-too-little-texture', 'edge-too-weak' or 'edge-not-a-number'.")
      .def_property_readonly(
          "edge_sharpness", [](const EyeAssessment& e) { return e.record().measures.edgeSharpness; },
          "The mean kurtosis of the steps along the 20 rays across the lower pupil edge\n"
          "(NaN when no ray has one).")
      .def_property_readonly(
          "texture_energy", [](const EyeAssessment& e) { return e.record().measures.textureEnergy; },
          "The texture energy of the iris patch below the pupil.")
      .def_property_readonly(
          "second_opinion", [](const EyeAssessment& e) { return e.frame->SecondOpinion(e.index); },
          "Gradient energy over variance of the window region (shown beside the verdict,\n"
          "never deciding it; NaN for a region without spread). Worked out from the frame\n"
          "when first read.")
      .def_property_readonly(
          "flat_rays", [](const EyeAssessment& e) { return IntTuple(e.record().flatRays); },
          "The rays (0 to 19) whose 21 samples are all equal.")
      .def_property_readonly(
          "rays_without_kurtosis",
          [](const EyeAssessment& e) { return IntTuple(e.record().raysWithoutKurtosis); },
          "The rays that are not flat yet have steps all of one size.")
      .def_property_readonly(
          "ray_kurtosis",
          [](const EyeAssessment& e) {
            // One axis: ArrayOver steps by the matrix's row distance, one ray a row.
            return ArrayOver(e.frame, e.record().rayKurtosis, py::dtype::of<double>(), {kRayCount});
          },
          "The kurtosis of each ray, a read-only (20,) float64 array.")
      .def_property_readonly(
          "ray_samples",
          [](const EyeAssessment& e) {
            // Two axes, a ray a row and a sample a column, matching the positions in
            // sample_pixels.
            return ArrayOver(e.frame, e.record().raySamples, py::dtype::of<uint8_t>(),
                             {kRayCount, kSamplesPerRay});
          },
          "The stretched levels sampled along the rays, a read-only (20, 21) uint8 array.")
      .def_property_readonly(
          "sample_pixels",
          [](const EyeAssessment& e) {
            // The last axis splits each two-channel element into its column and row.
            return ArrayOver(e.frame, e.record().samplePixels, py::dtype::of<int32_t>(),
                             {kRayCount, kSamplesPerRay, 2});
          },
          "The (column, row) each ray sample was read at, a read-only (20, 21, 2) int32 array.")
      .def_property_readonly(
          "pupil_box", [](const EyeAssessment& e) { return RectTuple(e.record().pupilBox); },
          "The pupil box (x, y, width, height) that was filled.")
      .def_property_readonly(
          "iris_patch", [](const EyeAssessment& e) { return RectTuple(e.record().irisPatch); },
          "The iris patch (x, y, width, height) below the pupil.")
      .def_property_readonly(
          "window_region",
          [](const EyeAssessment& e) -> py::object {
            const auto& region = e.record().windowRegion;
            // Both branches are made py::object so that the lambda has one return type for a tuple
            // and None.
            return region ? py::object(RectTuple(*region)) : py::none();
          },
          "The 320 x 240 region (x, y, width, height) the window enlarges, or None where it\n"
          "would leave the frame.")
      .def_property_readonly(
          "window",
          [](const EyeAssessment& e) -> py::object {
            // The array keeps the assessment alive and not this local matrix, so the pixels must
            // belong to the report's own windows. An eye out of focus gives an empty matrix, shown
            // as None.
            const cv::Mat window = e.frame->report.WindowOf(e.index);
            return window.empty() ? py::none() : py::object(WindowArray(e.frame, window));
          },
          "This eye's window, a read-only (480, 640) uint8 array, or None when it is not in\n"
          "focus.")
      .def("__repr__", [](const EyeAssessment& e) {
        const EyeRecord& r = e.record();
        // The measures go through Python's float repr, which prints "nan" and the shortest digits
        // that read back the same, where std::to_string would cut to six decimals.
        return "EyeAssessment(circle=(" + std::to_string(r.circle.x) + ", " +
               std::to_string(r.circle.y) + ", " + std::to_string(r.circle.r) +
               "), in_focus=" + (r.inFocus ? "True" : "False") + ", rule='" +
               frames::RuleKey(r.rule) + "', edge_sharpness=" +
               std::string(py::repr(py::float_(r.measures.edgeSharpness))) +
               ", texture_energy=" + std::string(py::repr(py::float_(r.measures.textureEnergy))) + ")";
      });

  // The shared_ptr holder lets the getters below take a SharedAssessment and share ownership with
  // the windows and eyes they hand out.
  py::class_<Assessment, std::shared_ptr<Assessment>>(
      module, "Assessment", "One frame judged by the library's call, with what it read.")
      .def_property_readonly(
          "in_focus", [](const Assessment& a) { return a.report.inFocusCount; },
          "How many eyes are in focus: 0, 1 or 2 (the library's result).")
      .def_property_readonly(
          "windows",
          [](const SharedAssessment& a) {
            // Sized by the eyes in focus, so the windows released by AssessArrays are not reached.
            py::tuple windows(a->report.inFocusCount);
            for (int k = 0; k < a->report.inFocusCount; ++k) windows[k] = WindowArray(a, a->report.windows[k]);
            return windows;
          },
          "The windows written, in the library's packing order: that of the first eye in\n"
          "focus, then that of the second; read-only (480, 640) uint8 arrays.")
      .def_property_readonly(
          "eyes",
          [](const SharedAssessment& a) {
            py::tuple eyes(a->report.record.eyes.size());
            // Reading `eyes` again makes new objects over the same assessment, so a second opinion
            // already worked out is not computed twice.
            for (size_t i = 0; i < a->report.record.eyes.size(); ++i) eyes[i] = EyeAssessment{a, i};
            return eyes;
          },
          "One EyeAssessment a circle, in the order of the circles.")
      .def_property_readonly(
          "dark_level",
          [](const Assessment& a) -> py::object {
            // Without circles the record was not filled, so None is given in place of a number
            // that would mean nothing.
            return a.judged ? py::object(py::int_(a.report.record.darkLevel)) : py::none();
          },
          "The level at or below which a pupil-box pixel counts as pupil; None when no eye\n"
          "was judged.")
      .def_property_readonly(
          "occupied_levels",
          [](const Assessment& a) -> py::object {
            const OccupiedLevels& levels = a.report.record.levels;
            // The reference above is taken before the test, but it names a member of the report
            // that exists even when nothing was judged.
            return a.judged ? py::object(py::make_tuple(levels.low, levels.high)) : py::none();
          },
          "(darkest level present, brightest level below 255), from which the contrast\n"
          "stretch and the dark level follow; None when no eye was judged.")
      .def_property_readonly(
          "darkest_pixel",
          [](Assessment& a) -> py::object {
            // May run the search, which is why this getter takes the assessment as non-const. A
            // second read, or one of the two getters below, finds it done.
            const frames::DarkestPixels& d = a.Darkest();
            // With a count of 0 there is no darkest pixel, and `nearest` is not handed out.
            if (d.count == 0) return py::none();
            return py::make_tuple(d.nearest.x, d.nearest.y);
          },
          "(x, y) of the pixel at the darkest level nearest to a judged pupil centre; None\n"
          "when no eye was judged or every pixel is 255. Worked out from the frame, with\n"
          "darkest_count and darkest_in_pupil_box, when one of them is first read.")
      .def_property_readonly(
          "darkest_count", [](Assessment& a) { return a.Darkest().count; },
          "How many pixels lie at the darkest level.")
      .def_property_readonly(
          "darkest_in_pupil_box", [](Assessment& a) { return a.Darkest().inAPupilBox; },
          "Whether any pixel at the darkest level lies in a judged pupil box; when none\n"
          "does, the dark level is set by pixels elsewhere (dead pixels, say).")
      .def("__repr__", [](const SharedAssessment& a) {
        std::string text = "Assessment(in_focus=" + std::to_string(a->report.inFocusCount) + ", eyes=[";
        for (size_t i = 0; i < a->report.record.eyes.size(); ++i) {
          // Casting to a Python object reuses the eye's own __repr__ from above, so the two texts
          // cannot drift apart.
          text += (i ? ", " : "") + std::string(py::repr(py::cast(EyeAssessment{a, i})));
        }
        return text + "])";
      });

  module.def("assess", &AssessArrays, py::arg("frame"), py::arg("circles"), kAssessDoc);
  // None for `fit` becomes FitMode::kNone, the same as leaving it out.
  module.def("read_frame", &ReadFrame, py::arg("path"), py::arg("fit") = py::none(), kReadFrameDoc);
  // This name and the others with an underscore are for the package's Python side, not for its
  // users.
  py::class_<FrameSeries>(module, "_FrameSeries")
      .def(py::init<py::handle, py::handle, bool>(), py::arg("source"), py::arg("fit"), py::arg("placed") = true)
      .def("next", &FrameSeries::Next);
  // The properties call the plan's methods on each read and build new lists, so keep the result
  // when going through it more than once.
  py::class_<SweepPlan>(module, "_SweepPlan")
      .def(py::init<py::handle, py::handle>(), py::arg("source"), py::arg("circles"))
      .def_property_readonly("is_video", &SweepPlan::IsVideo)
      .def_property_readonly("video_frames", &SweepPlan::VideoFrames)
      .def_property_readonly("tasks", &SweepPlan::Tasks)
      .def("video_task", &SweepPlan::VideoTask, py::arg("index"))
      .def_property_readonly("unmatched_rows", &SweepPlan::UnmatchedRows)
      .def_property_readonly("rows_outside_list", &SweepPlan::RowsOutsideList)
      .def_property_readonly("skipped", &SweepPlan::Skipped);
  py::class_<Pupil>(module, "Pupil", "A pupil the locator found.")
      .def_property_readonly("circle", [](const Pupil& p) { return CircleTuple(p.circle); },
                             "The pupil circle (x, y, r) in the frame's pixels.")
      .def_readonly("confidence", &Pupil::confidence,
                    "In [0, 1]: how round, dark, sharply bounded and fully seen it is.")
      .def("__repr__", [](const Pupil& p) {
        return "Pupil(circle=(" + std::to_string(p.circle.x) + ", " + std::to_string(p.circle.y) + ", " +
               std::to_string(p.circle.r) + "), confidence=" + std::string(py::repr(py::float_(p.confidence))) + ")";
      });
  // The lower bound that the locate_pupils docstring refers to by name.
  module.attr("MIN_PUPIL_CONFIDENCE") = kMinPupilConfidence;
  module.def("locate_pupils", &LocatePupilsIn, py::arg("frame"), kLocatePupilsDoc);
  // Built once at import; its order is that of the values in each row from AppendRows.
  module.attr("SWEEP_COLUMNS") = SweepColumnsTuple();
  module.def("_circles", &CirclesList, py::arg("circles"));
  // The mode is thrown away: the call is made for the ValueError it raises on a bad `fit`, before
  // any work is begun.
  module.def("_check_fit", [](py::handle fit) { FitModeOf(fit); }, py::arg("fit"));
  // `beyond` takes a frame's index and returns a task tuple, which is the form of
  // _SweepPlan.video_task.
  module.def("_judge_chunk", &JudgeChunk, py::arg("video"), py::arg("first"), py::arg("tasks"), py::arg("beyond"),
             py::arg("fit"));
}

}  // namespace dravelon::python

/*
 * Turns Python arguments into the C++ values the frame code takes, and results back into Python
 * objects. On the way in, an object's kind is tested before it is borrowed as an array or
 * sequence; a wrong kind raises TypeError and a wrong size or value ValueError, with the offending
 * type, shape or number in the text. On the way out, images are copied into new arrays and sweep
 * rows become tuples value by value. The functions touch Python objects, so the caller must hold
 * the GIL.
 */
#include "module_parts.h"

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "dravelon.h"
#include "frames/circles.h"
#include "frames/sweep_row.h"

namespace dravelon::python {

namespace {

// Written as Python prints a shape: (960, 1280) gives "(960, 1280)", one axis of 5 gives "(5,)"
// and no axes give "()".
std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += (axis ? ", " : "") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Takes what Python can use as an index, so a numpy integer passes and a float such as 40.0 is a
// TypeError rather than being rounded. `eye` counts from 1 and is used for the message alone.
int32_t CircleValue(py::handle value, int eye, const char* name) {
  const std::string where = "circle " + std::to_string(eye) + ": " + name;
  if (!PyIndex_Check(value.ptr())) {
    throw py::type_error(where + " must be an int, got " + TypeName(value));
  }
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is also a valid number, so the pending Python error tells a failure from a real -1.
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  // `overflow` covers ints beyond long long; the range test covers the rest, such as 2147483648,
  // one more than INT32_MAX.
  if (overflow || number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(where + " = " + std::string(py::str(index)) + " does not fit a 32-bit int");
  }
  return static_cast<int32_t>(number);
}

bool IsTextOrBytes(py::handle object) {
  return py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object);
}

}  // namespace

std::string TypeName(py::handle object) {
  return py::str(py::type::of(object).attr("__name__"));
}

// An 8-bit gray image over the array's own bytes when its rows lie one after
// the other, or else a packed copy. `rows` and `cols` of 0 take any size.
// The array must outlive the image.
cv::Mat GrayImageOf(py::handle object, int rows, int cols) {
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
  // The number of axes is tested first, since shape(1) is out of range for an array of one axis.
  // `cols` counts only when `rows` is not 0.
  if (array.ndim() != 2 || (rows && (array.shape(0) != rows || array.shape(1) != cols))) {
    throw py::value_error("frame must be " + expected + ", got shape " + ShapeText(array));
  }
  if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) {
    throw py::value_error("frame must be " + expected + ", got shape " + ShapeText(array));
  }
  const int height = static_cast<int>(array.shape(0));
  const int width = static_cast<int>(array.shape(1));
  auto* data = static_cast<unsigned char*>(const_cast<void*>(array.data()));
  // No step is given, so OpenCV takes rows to be exactly `width` bytes apart. That holds for a
  // C-contiguous array but not for a slice such as a[:, ::2], which is packed below through the
  // array's own strides.
  if (array.flags() & py::array::c_style) return cv::Mat(height, width, CV_8UC1, data);
  cv::Mat packed(height, width, CV_8UC1);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      packed.at<uchar>(row, col) = *static_cast<const uchar*>(array.data(row, col));
    }
  }
  return packed;
}

// 0 to 2 circles (x, y, r) of ints within the 32-bit range.
std::vector<EyeCircle> CirclesOf(py::handle object) {
  const char* expected = "a sequence of 0 to 2 circles (x, y, r)";
  // A str or bytes passes Python's sequence test too, so it is turned away by name.
  if (!PySequence_Check(object.ptr()) || IsTextOrBytes(object)) {
    throw py::type_error(std::string("circles must be ") + expected + ", got " + TypeName(object));
  }
  const auto circles = py::reinterpret_borrow<py::sequence>(object);
  const size_t count = circles.size();
  if (count > 2) {
    throw py::value_error(std::string("circles must be ") + expected + ", got " +
                          std::to_string(count) + " circles");
  }
  std::vector<EyeCircle> eyes;
  for (size_t i = 0; i < count; ++i) {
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
    // Braces evaluate left to right, so with several bad values x is reported before y and y
    // before r.
    eyes.push_back({CircleValue(triple[0], eye, "x"), CircleValue(triple[1], eye, "y"),
                    CircleValue(triple[2], eye, "r")});
  }
  if (count == 2 && eyes[1].x <= 0) {
    throw py::value_error(frames::DescribeEye(2, eyes[1]) +
                          ": a second eye needs x > 0 (the library's call reads x2 <= 0 as fewer eyes)");
  }
  return eyes;
}

py::tuple CircleTuple(const EyeCircle& c) { return py::make_tuple(c.x, c.y, c.r); }

py::tuple RectTuple(const cv::Rect& r) { return py::make_tuple(r.x, r.y, r.width, r.height); }

py::tuple IntTuple(const std::vector<int>& values) {
  py::tuple tuple(values.size());
  for (size_t i = 0; i < values.size(); ++i) tuple[i] = values[i];
  return tuple;
}

// The image as a new numpy array of its own.
py::array ArrayOfImage(const cv::Mat& image) {
  py::array_t<uint8_t> array({image.rows, image.cols});
  for (int row = 0; row < image.rows; ++row) {
    // Copied row by row because an image's rows may have padding between them while the new
    // array's do not. The count is in bytes, so the image must have one byte a pixel.
    std::memcpy(array.mutable_data(row, 0), image.ptr(row), image.cols);
  }
  return std::move(array);
}

// Bytes that are not UTF-8 survive as lone surrogates: 0xFF becomes U+DCFF, which TextFrom turns
// back into 0xFF.
py::str TextOf(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// The inverse of TextOf for a str; another object is left to pybind11's own string cast, which
// throws if it cannot convert it.
std::string TextFrom(py::handle text) {
  if (!py::isinstance<py::str>(text)) return text.cast<std::string>();
  PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
  if (encoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(encoded);
}

// A str, bytes or os.PathLike path as text.
std::string PathOf(py::handle path) {
  const py::module_ os = py::module_::import("os");
  // fspath refuses what is not a path, and fsencode gives the bytes of the file system's encoding,
  // so a name that is not valid text still reaches the file calls unchanged.
  const std::string text = py::bytes(os.attr("fsencode")(os.attr("fspath")(path)));
  if (text.find('\0') != std::string::npos) throw py::value_error("a path must not hold a null byte");
  return text;
}

frames::FitMode FitModeOf(py::handle fit) {
  if (fit.is_none()) return frames::FitMode::kNone;
  if (py::isinstance<py::str>(fit)) {
    // A str other than the two modes falls through to the same error as an object of another type;
    // repr keeps its quotes in the message.
    const std::string mode = py::str(fit);
    if (mode == "pad") return frames::FitMode::kPad;
    if (mode == "scale") return frames::FitMode::kScale;
  }
  throw py::value_error("fit must be None, 'pad' or 'scale', got " + std::string(py::repr(fit)));
}

py::object SecondsOf(const frames::SourceItem& item) {
  return item.seconds ? py::object(py::float_(*item.seconds)) : py::none();
}

namespace {

// std::visit picks the overload of the type held, so a flag becomes a Python bool and not an int,
// and an empty value becomes None.
py::object PythonValue(const frames::SweepValue& value) {
  struct ToPython {
    py::object operator()(std::monostate) const { return py::none(); }
    py::object operator()(long long number) const { return py::int_(number); }
    py::object operator()(double number) const { return py::float_(number); }
    py::object operator()(bool flag) const { return py::bool_(flag); }
    py::object operator()(const std::string& text) const { return TextOf(text); }
  };
  return std::visit(ToPython{}, value);
}

}  // namespace

py::tuple RowTuple(const std::vector<frames::SweepValue>& row) {
  py::tuple values(row.size());
  for (size_t i = 0; i < row.size(); ++i) values[i] = PythonValue(row[i]);
  return values;
}

// Adds to the caller's list without clearing it, so the rows of several entries can be gathered by
// calling it in turn.
void AppendRows(const frames::SweepEntry& entry, py::list& rows) {
  for (const std::vector<frames::SweepValue>& row : frames::SweepRows(entry)) rows.append(RowTuple(row));
}

}  // namespace dravelon::python

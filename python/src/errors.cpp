#include "module_parts.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace dravelon::python {

namespace {

// Set when the module is imported: dravelon.RegionError, a ValueError.
PyObject* regionErrorType = nullptr;

const char* RegionKey(EyeRegion region) {
  switch (region) {
    case EyeRegion::kPupilBox: return "pupil-box";
    case EyeRegion::kRays: return "rays";
    case EyeRegion::kIrisPatch: return "iris-patch";
    case EyeRegion::kWindow: return "window";
  }
  return "?";
}

}  // namespace

[[noreturn]] void RaiseRegionError(const frames::RegionLeavingError& error) {
  py::object instance = py::reinterpret_borrow<py::object>(regionErrorType)(error.what());
  instance.attr("eye") = error.eyeNumber;
  instance.attr("circle") = CircleTuple(error.circle);
  instance.attr("region") = RegionKey(error.region);
  PyErr_SetObject(regionErrorType, instance.ptr());
  throw py::error_already_set();
}

// The command's refusal of input, as the OSError that fits where a named
// path is missing or where a file was expected and a folder found, else as
// ValueError.
[[noreturn]] void RaiseInputError(const frames::InputError& error, const std::vector<std::string>& paths,
                                  bool fileExpected) {
  PyObject* type = PyExc_ValueError;
  int number = 0;
  for (const std::string& path : paths) {
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (!std::filesystem::exists(status)) {
      type = PyExc_FileNotFoundError;
      number = ENOENT;
      break;
    }
  }
  if (type == PyExc_ValueError && fileExpected && std::filesystem::is_directory(paths[0])) {
    type = PyExc_IsADirectoryError;
    number = EISDIR;
  }
  // With the message as its only argument, str() of the error is the message.
  py::object instance = py::reinterpret_borrow<py::object>(type)(TextOf(error.what()));
  if (number != 0) instance.attr("errno") = number;
  PyErr_SetObject(type, instance.ptr());
  throw py::error_already_set();
}

void BindErrors(py::module_& module) {
  regionErrorType = PyErr_NewExceptionWithDoc(
      "dravelon.RegionError",
      "A circle whose region leaves the 1280 x 960 frame.\n\n"
      "A ValueError. ``eye`` is the 1-based number of the eye, ``circle`` its (x, y, r) and\n"
      "``region`` the region that leaves the frame: 'pupil-box', 'rays', 'iris-patch' or\n"
      "'window' (only an eye in focus needs its window region inside the frame).",
      PyExc_ValueError, nullptr);
  if (regionErrorType == nullptr) throw py::error_already_set();
  module.add_object("RegionError", py::handle(regionErrorType));

  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const frames::InputError& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const cv::Exception& error) {
      PyErr_SetString(error.code == cv::Error::StsNoMem ? PyExc_MemoryError : PyExc_RuntimeError,
                      error.what());
    }
  });
}

}  // namespace dravelon::python

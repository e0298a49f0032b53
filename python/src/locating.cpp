/*
 * Lets Python search a gray frame for pupils. The array becomes an image while the GIL is held,
 * the search runs on that image with the GIL released, and the results are copied into a small
 * type whose fields Python can read but not set.
 */
#include "module_parts.h"

#include <pybind11/stl.h>

#include <vector>

#include "locator/pupil_locator.h"

namespace dravelon::python {

namespace {

struct Pupil {
  EyeCircle circle;
  double confidence;
};

std::vector<Pupil> LocatePupilsIn(py::handle frameObject) {
  // The zeros accept any height and width. The image may share the array's bytes, so the array has
  // to stay alive until the search is over.
  const cv::Mat frame = GrayImageOf(frameObject, 0, 0);
  std::vector<LocatedPupil> located;
  {
    // Nothing in this block may touch a Python object. The GIL is held again once the block is
    // left, also by an exception.
    const py::gil_scoped_release release;
    located = LocatePupils(frame);
  }
  std::vector<Pupil> pupils;
  for (const LocatedPupil& pupil : located) pupils.push_back({pupil.circle, pupil.confidence});
  return pupils;
}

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

void BindLocating(py::module_& module) {
  py::class_<Pupil>(module, "Pupil", "A pupil the locator found.")
      .def_property_readonly("circle", [](const Pupil& p) { return CircleTuple(p.circle); },
                             "The pupil circle (x, y, r) in the frame's pixels.")
      .def_readonly("confidence", &Pupil::confidence,
                    "In [0, 1]: how round, dark, sharply bounded and fully seen it is.")
      .def("__repr__", [](const Pupil& p) {
        // Going through Python's repr keeps the confidence short: 0.9 prints as 0.9, where
        // std::to_string would give 0.900000.
        return "Pupil(circle=(" + std::to_string(p.circle.x) + ", " + std::to_string(p.circle.y) + ", " +
               std::to_string(p.circle.r) + "), confidence=" + std::string(py::repr(py::float_(p.confidence))) + ")";
      });
  module.attr("MIN_PUPIL_CONFIDENCE") = kMinPupilConfidence;
  module.def("locate_pupils", &LocatePupilsIn, py::arg("frame"), kLocatePupilsDoc);
}

}  // namespace dravelon::python

// The compiled part of the Python package. Frames are judged by the frames
// layer the command is built on (JudgeEyes, its path through the library's
// call, and the sweep's JudgeFrame) with the GIL released; the results are
// read lazily from its report.
#include "module_parts.h"

namespace dravelon::python {

PYBIND11_MODULE(_dravelon, module) {
  module.doc() = "The compiled part of dravelon; use the package `dravelon` itself.";
  // The docstrings carry their own signatures, with Python's types.
  py::options options;
  options.disable_function_signatures();
  BindErrors(module);
  BindAssessment(module);
  BindReading(module);
  BindLocating(module);
  BindSweep(module);
  BindOutputs(module);
  BindWatch(module);
}

}  // namespace dravelon::python

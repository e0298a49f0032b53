#include "module_parts.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "outputs/results_file.h"
#include "outputs/sweep_summary.h"

namespace dravelon::python {

namespace {

frames::SweepValue SweepValueOf(py::handle value) {
  if (value.is_none()) return std::monostate{};
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) return value.cast<long long>();
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  return value.cast<std::string>();
}

// A sweep's results written as the command writes them, by the name's
// extension (CSV without a name: to standard output); a JSON document
// closes with the sharpest frames and totals of the rows added, as the
// command's does.
class ResultsFile {
 public:
  explicit ResultsFile(py::handle path) {
    const std::string name = path.is_none() ? "" : PathOf(path);
    const outputs::ResultsFormat format =
        name.empty() ? outputs::ResultsFormat::kCsv : *outputs::ResultsFormatOf(name);
    writer_ = std::make_unique<outputs::ResultsWriter>(
        format, name.empty() ? outputs::DescriptorSink(1, "standard output") : outputs::ResultsFileSink(name, format));
  }

  void Add(py::handle rows) {
    std::vector<std::vector<frames::SweepValue>> values;
    for (py::handle row : rows) {
      std::vector<frames::SweepValue>& line = values.emplace_back();
      for (py::handle value : row) line.push_back(SweepValueOf(value));
    }
    writer_->Add(values);
    summary_.Add(values);
  }

  // `plan` the sweep's `_SweepPlan`, `stoppedBy` the signal's name or "".
  void Finish(py::handle plan, py::handle fit, const std::string& stoppedBy) {
    writer_->Finish(summary_.DocumentMembers(ListedPlan(plan), FitModeOf(fit), stoppedBy));
    writer_.reset();
  }

  // Without Finish: a JSON document's temporary file goes.
  void Discard() { writer_.reset(); }

 private:
  std::unique_ptr<outputs::ResultsWriter> writer_;
  outputs::SweepSummary summary_{outputs::kSharpestListed, outputs::RankBy::FocusThenOpinion()};
};

}  // namespace

void BindOutputs(py::module_& module) {
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const outputs::OutputError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    }
  });
  py::class_<ResultsFile>(module, "_ResultsFile")
      .def(py::init<py::handle>(), py::arg("path"))
      .def("add", &ResultsFile::Add, py::arg("rows"))
      .def("finish", &ResultsFile::Finish, py::arg("plan"), py::arg("fit"), py::arg("stopped_by"))
      .def("discard", &ResultsFile::Discard);
  module.def("_results_format_known", [](py::handle path) {
    return outputs::ResultsFormatOf(PathOf(path)).has_value();
  });
  // An output that could not be written now, or that is one of the run's
  // inputs, is refused before anything is written, as the command refuses it.
  module.def(
      "_refuse_output",
      [](const std::string& option, py::handle path, py::handle files) {
        const std::string output = PathOf(path);
        std::vector<std::string> inputs;
        for (py::handle file : files) inputs.push_back(TextFrom(file));
        outputs::CheckOutputFile(output);
        try {
          outputs::RefuseOutputThatIsInput(option, output, inputs);
        } catch (const frames::InputError& error) {
          RaiseInputError(error, {});
        }
      },
      py::arg("option"), py::arg("path"), py::arg("inputs"));
  module.def(
      "_write_file", [](py::handle path, const std::string& text) { outputs::WriteFileAtomically(PathOf(path), text); },
      py::arg("path"), py::arg("text"));
}

}  // namespace dravelon::python

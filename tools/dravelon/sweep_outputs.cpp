/*
 * Sends a sweep's entries to its outputs: a results file or stream, a plot, and a report in text
 * or JSON. The constructor opens them through Open, Add passes each entry to those still working,
 * and Finish closes them in the order they were opened. An exception from one output becomes a
 * line in problems_ and the others carry on, so the caller has to look at problems() after Finish.
 */
#include "dravelon/sweep_outputs.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include "dravelon/errors.h"
#include "frames/frame_source.h"
#include "outputs/output_file.h"
#include "dravelon/plot.h"
#include "dravelon/report.h"
#include "dravelon/stop.h"
#include "outputs/results_file.h"

namespace dravelon::tool {

namespace {

// Each unit reaches the stream at once, above the progress bar.
class StreamSink : public ByteSink {
 public:
  // Keeps references, so the stream and the progress bar must outlive the sink.
  StreamSink(std::ostream& out, ProgressBar& progress) : out_(out), progress_(progress) {}
  void Write(std::string_view unit) override {
    progress_.Above([&] { out_.write(unit.data(), static_cast<std::streamsize>(unit.size())).flush(); });
  }

 private:
  std::ostream& out_;
  ProgressBar& progress_;
};

// The rows of every frame, then those of the CSV rows that name no frame;
// a document ends with the totals.
class Results : public SweepOutput {
 public:
  Results(ResultsFormat format, std::unique_ptr<ByteSink> sink) : writer_(format, std::move(sink)) {}
  void Add(const SweepEntry& entry) override { writer_.Add(SweepRows(entry)); }
  // The unmatched rows have to be added before the writer finishes, since the totals close a
  // document. The stop reason is empty when no signal came.
  void Finish(const SweepTotals& totals) override {
    std::vector<std::vector<SweepValue>> unmatched;
    for (const UnmatchedRow& row : totals.plan->unmatchedRows) {
      unmatched.push_back(UnmatchedRowValues(row, totals.plan->circles));
    }
    writer_.Add(unmatched);
    writer_.Finish(totals.summary->DocumentMembers(*totals.plan, totals.options->fit,
                                                   totals.stoppedBy ? SignalName(totals.stoppedBy) : ""));
  }

 private:
  ResultsWriter writer_;
};

// Prints a line per frame as it arrives. Earlier lines cannot be realigned, so the column widths
// are settled in the constructor from the plan, before the first entry.
class TextReport : public SweepOutput {
 public:
  TextReport(std::unique_ptr<ByteSink> sink, const SweepPlan& plan) : sink_(std::move(sink)) {
    const size_t frames = plan.videoTask ? plan.videoFrames : plan.tasks.size();
    // Wide enough for the last index, at least four: 20000 frames end at 19999 and take five. The
    // test for zero keeps frames - 1 from wrapping round.
    indexWidth_ = std::max<size_t>(4, std::to_string(frames == 0 ? 0 : frames - 1).size());
    for (const FrameTask& task : plan.tasks) nameWidth_ = std::max(nameWidth_, DisplayWidth(task.name));
    // A video's frames show as "clip.avi#17 at 0.680 s"; the last one's
    // name is about as wide as any.
    if (plan.videoTask) {
      // The time is made up at 25 frames a second to estimate the width: 500 frames are measured
      // as frame 500 at 20 s.
      nameWidth_ = DisplayWidth(ItemText({0, plan.source + "#" + std::to_string(frames), "", frames / 25.0}));
    }
    const std::string opening = TextOpening(plan);
    if (!opening.empty()) sink_->Write(opening);
  }
  void Add(const SweepEntry& entry) override { sink_->Write(TextLine(entry, indexWidth_, nameWidth_)); }
  void Finish(const SweepTotals& totals) override {
    TextClosing(totals, [&](const std::string& text) { sink_->Write(text); });
  }

 private:
  std::unique_ptr<ByteSink> sink_;
  size_t indexWidth_ = 4;
  size_t nameWidth_ = 4;
};

// Holds a small record of each frame in memory and draws the picture in Finish, so no plot is
// written before the sweep ends.
class PlotFile : public SweepOutput {
 public:
  explicit PlotFile(std::string path) : path_(std::move(path)) {}
  void Add(const SweepEntry& entry) override {
    PlotFrame frame;
    frame.ok = entry.ok;
    if (entry.ok) {
      const FrameReport& report = entry.judgement.report;
      // A plot frame is filled for two eyes at most.
      for (size_t i = 0; i < std::min<size_t>(report.record.eyes.size(), 2); ++i) {
        // Eye ids count from 1 and may differ from the position in the report: a lone eye with id
        // 2 fills slot 1. The ids must therefore be assigned before Add, as RunSweep does.
        const int eye = entry.EyeId(i) - 1;
        frame.judged[eye] = true;
        frame.measures[eye] = report.record.eyes[i].measures;
        frame.secondOpinions[eye] = report.secondOpinions[i];
        frame.inFocus[eye] = report.record.eyes[i].inFocus;
      }
    }
    // A failed frame is kept too, with ok false, so the position in frames_ still follows the
    // order of the entries.
    frames_.push_back(frame);
  }
  void Finish(const SweepTotals&) override { WriteImageAtomically(path_, DrawSweepPlot(frames_)); }

 private:
  std::string path_;
  std::vector<PlotFrame> frames_;
};

}  // namespace

// A null output is one that failed in Add or has been finished; Add and Finish pass over it.
struct SweepOutputs::Output {
  std::string label;  // "results", "plot"; "" for standard output
  std::string path;
  std::unique_ptr<SweepOutput> output;
};

// The report is opened last on purpose: Finish goes in this order, so totals.written already names
// the results file and the plot when the report closes.
SweepOutputs::SweepOutputs(const SweepOptions& options, const SweepPlan& plan, std::ostream& out,
                           ProgressBar& progress) {
  const bool resultsOnStandardOutput = options.results == "-";
  if (!options.results.empty()) {
    // RunSweep has refused names of unknown format before this, so the CSV fallback does not
    // decide anything there.
    const ResultsFormat format =
        resultsOnStandardOutput ? ResultsFormat::kCsv : ResultsFormatOf(options.results).value_or(ResultsFormat::kCsv);
    Open(resultsOnStandardOutput ? "" : "results", options.results, [&]() -> std::unique_ptr<SweepOutput> {
      return std::make_unique<Results>(format, resultsOnStandardOutput
                                                   ? std::make_unique<StreamSink>(out, progress)
                                                   : ResultsFileSink(options.results, format));
    });
  }
  if (!options.plot.empty()) Open("plot", options.plot, [&] { return std::make_unique<PlotFile>(options.plot); });
  // Standard output carries the results themselves when they go there,
  // and the report moves to standard error.
  std::ostream& report = resultsOnStandardOutput ? std::cerr : out;
  // RunSweep refuses JSON together with results on standard output, so the two never mix in one
  // stream.
  if (options.json) {
    Open("", "", [&] {
      return std::make_unique<Results>(ResultsFormat::kJsonDocument, std::make_unique<StreamSink>(out, progress));
    });
  } else {
    Open("", "", [&] { return std::make_unique<TextReport>(std::make_unique<StreamSink>(report, progress), plan); });
  }
}

// Defined here because Output is complete only in this file, and destroying outputs_ needs the
// complete type.
SweepOutputs::~SweepOutputs() = default;

namespace {

// The text of an OutputError is used as it is; other exceptions get the path put in front.
std::string Problem(const std::string& path, const std::exception& e) {
  return dynamic_cast<const OutputError*>(&e) ? e.what() : path + ": cannot write: " + e.what();
}

}  // namespace

// Calls open inside the try, so that a failure to create the output is recorded and nothing is
// added to outputs_. The sweep still runs for the rest, and RunSweep returns kExitOutputFailed at
// the end.
void SweepOutputs::Open(const std::string& label, const std::string& path,
                        const std::function<std::unique_ptr<SweepOutput>()>& open) {
  try {
    outputs_.push_back({label, path, open()});
  } catch (const std::exception& e) {
    problems_.push_back(Problem(path, e));
  }
}

void SweepOutputs::Add(const SweepEntry& entry) {
  for (Output& o : outputs_) {
    if (!o.output) continue;
    try {
      o.output->Add(entry);
    } catch (const std::exception& e) {
      problems_.push_back(Problem(o.path, e));
      // Dropped after its first failure, so it gets no more entries and adds no further problems.
      o.output.reset();
    }
  }
}

void SweepOutputs::Finish(SweepTotals& totals) {
  for (Output& o : outputs_) {
    if (!o.output) continue;
    try {
      o.output->Finish(totals);
      // Reached only if Finish did not throw, so a file that failed is not listed as written.
      // Standard output has no label and is left out.
      if (!o.label.empty()) totals.written.emplace_back(o.label, o.path);
    } catch (const std::exception& e) {
      problems_.push_back(Problem(o.path, e));
    }
    // Destroys the output before the next one finishes, whether or not it succeeded.
    o.output.reset();
  }
}

}  // namespace dravelon::tool

#include "dravelon/sweep.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "dravelon/errors.h"
#include "frames/ordered_work.h"
#include "outputs/output_file.h"
#include "dravelon/progress.h"
#include "dravelon/stop.h"
#include "dravelon/sweep_outputs.h"
#include "dravelon/sweep_results.h"
#include "outputs/results_file.h"

namespace dravelon::tool {

namespace {

// The frames of a file series, each named as its task is.
FrameSource OpenTasks(const SweepPlan& plan) {
  std::vector<SourceItem> items;
  for (const FrameTask& task : plan.tasks) items.push_back({items.size(), task.name, task.path, std::nullopt});
  return FrameSource::OpenFiles(plan.source.empty() ? plan.circles : plan.source, items);
}

// An output that is one of `inputs` is refused before it could replace it.
void RefuseOutputsThatAreInputs(const SweepOptions& options, const std::vector<std::string>& inputs) {
  for (const auto& [option, path] : {std::pair{"--results", options.results}, std::pair{"--plot", options.plot}}) {
    if (path.empty() || path == "-") continue;
    if (const std::optional<std::string> input = InputWrittenBy(path, inputs)) {
      throw InputError(std::string(option) + " " + path + ": it is an input of this sweep, " + *input +
                       "; an output never replaces an input");
    }
  }
}

}  // namespace

std::string RankByKey(RankBy rankBy) {
  switch (rankBy.kind) {
    case RankBy::Kind::kVerdictEdge: return "verdict-edge";
    case RankBy::Kind::kSecondOpinion: return "second-opinion";
    case RankBy::Kind::kComponent: break;
  }
  std::string key = Components(IrisQuality())[rankBy.component].name;
  std::replace(key.begin(), key.end(), '_', '-');
  return key;
}

std::vector<std::pair<std::string, RankBy>> RankByKeys() {
  std::vector<std::pair<std::string, RankBy>> keys;
  for (const RankBy rankBy : {RankBy::VerdictEdge(), RankBy::SecondOpinion()}) keys.emplace_back(RankByKey(rankBy), rankBy);
  for (size_t i = 0; i < Components(IrisQuality()).size(); ++i) {
    keys.emplace_back(RankByKey(RankBy::Component(i)), RankBy::Component(i));
  }
  return keys;
}

int RunSweep(const SweepOptions& options, std::ostream& out) {
  const bool resultsOnStandardOutput = options.results == "-";
  if (resultsOnStandardOutput && options.json) {
    throw InputError("--results - and --json both want standard output; give one of them a file");
  }
  if (!options.results.empty() && !resultsOnStandardOutput && !ResultsFormatOf(options.results)) {
    throw InputError("--results " + options.results + ": the name must end in .csv, .jsonl or .json");
  }
  if (!options.plot.empty() && LowerExtension(options.plot) != ".png") {
    throw InputError("--plot " + options.plot + ": the plot is a PNG; the name must end in .png");
  }
  if (!options.quality && options.rankBy.kind == RankBy::Kind::kComponent) {
    throw InputError("sweep: --no-quality leaves out the quality component --rank-by " + RankByKey(options.rankBy) +
                     " ranks by");
  }
  if (options.source.empty() && options.circles.empty()) {
    throw InputError("sweep needs frames, a circle CSV naming them (--circles), or both");
  }
  if (!options.results.empty() && !resultsOnStandardOutput) CheckOutputFile(options.results);
  if (!options.plot.empty()) CheckOutputFile(options.plot);
  RefuseOutputsThatAreInputs(options, {options.circles, options.source});
  const SweepPlan plan = ListFrames(options.source, options.circles);
  std::vector<std::string> frameFiles;
  for (const FrameTask& task : plan.tasks) frameFiles.push_back(task.path);
  RefuseOutputsThatAreInputs(options, frameFiles);
  if (plan.tasks.empty() && !plan.videoTask) {
    throw InputError((options.source.empty() ? options.circles : options.source) + ": no frames to sweep");
  }
  FrameSource source = plan.videoTask ? FrameSource::OpenSeries(options.source) : OpenTasks(plan);
  // The first frame sets the size: one of another size than --fit allows
  // refuses the whole sweep, before anything is written, rather than
  // failing frame after frame.
  std::optional<SourceFrame> first = source.Next();
  if (first && !first->image.empty() && plan.TaskOf(first->item).problem.empty()) {
    FitFrame(first->image, options.fit, first->item.name);
  }

  ProgressBar progress(source.ItemCount());
  SweepOutputs outputs(options, plan, out, progress);
  SharpestFrames sharpest(options.top, options.rankBy);
  FailureLog failures;
  bool someEyeInFocus = false;
  SweepTotals totals;
  totals.plan = &plan;
  totals.options = &options;
  totals.assessed = ForEachFrameInOrder<SweepEntry>(
      source, std::move(first), JobsOrCores(options.jobs),
      [&](const SourceFrame& frame) { return JudgeFrame(frame, plan.TaskOf(frame.item), options.fit, options.quality); },
      [&](SweepEntry& entry) {
        outputs.Add(entry);
        sharpest.Add(entry);
        totals.Count(entry);
        if (!entry.ok) failures.Add(entry);
        someEyeInFocus = someEyeInFocus || (entry.ok && entry.judgement.report.inFocusCount > 0);
      },
      [&] { progress.Advance(); }, [] { return StopSignal() != 0; });
  progress.Finish();
  totals.stoppedBy = StopSignal();
  totals.sharpest = &sharpest;
  totals.failures = &failures;
  outputs.Finish(totals);

  for (const std::string& problem : outputs.problems()) std::cerr << "dravelon: " << problem << "\n";
  if (!outputs.problems().empty()) return kExitOutputFailed;
  if (failures.size() > 0 || !plan.unmatchedRows.empty()) {
    // The report lists them; this line says why the exit status is 2 even
    // where the report went elsewhere.
    std::cerr << "dravelon: " << failures.size() << " of " << totals.assessed << " frames failed";
    const size_t unmatched = plan.unmatchedRows.size();
    if (unmatched > 0) std::cerr << ", " << unmatched << (unmatched == 1 ? " row of the CSV names" : " rows of the CSV name") << " no frame";
    std::cerr << "\n";
    return kExitBadInput;
  }
  return someEyeInFocus ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace dravelon::tool

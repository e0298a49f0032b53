#include "dravelon/sweep.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "dravelon/errors.h"
#include "dravelon/frame_fit.h"
#include "dravelon/frame_source.h"
#include "dravelon/output_file.h"
#include "dravelon/plot.h"
#include "dravelon/progress.h"
#include "dravelon/report.h"

namespace dravelon::tool {

namespace {

int ExitCodeOf(const std::vector<SweepEntry>& entries) {
  if (std::any_of(entries.begin(), entries.end(), [](const SweepEntry& e) { return !e.ok; })) {
    return kExitBadInput;
  }
  const bool anyInFocus = std::any_of(entries.begin(), entries.end(), [](const SweepEntry& e) {
    return e.report.inFocusCount > 0;
  });
  return anyInFocus ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace

std::vector<SweepEntry> SweepFrames(const std::vector<FrameTask>& tasks, unsigned jobs) {
  std::vector<SweepEntry> entries(tasks.size());
  ProgressBar progress(tasks.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < tasks.size(); i = next++) {
      const FrameTask& task = tasks[i];
      SweepEntry& entry = entries[i];
      entry.index = i;
      entry.name = task.name;
      try {
        if (!task.problem.empty()) throw InputError(task.problem);
        entry.report = AssessEyes(FitFrame(ReadFrameFile(task.path), FitMode::kNone, task.path).frame, task.eyes);
        for (cv::Mat& window : entry.report.windows) window.release();
        entry.ok = true;
      } catch (const InputError& e) {
        entry.error = e.what();
        // Messages about an eye do not say which frame it was in.
        if (entry.error.rfind("eye ", 0) == 0) entry.error = task.name + ": " + entry.error;
      } catch (const std::exception& e) {
        entry.error = task.name + ": " + e.what();
      }
      progress.Advance();
    }
  };
  const unsigned threads = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(tasks.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  progress.Finish();
  return entries;
}

int RunSweep(const SweepOptions& options, std::ostream& out) {
  const bool resultsOnStandardOutput = options.results == "-";
  if (resultsOnStandardOutput && options.json) {
    throw InputError("--results - and --json both want standard output; give one of them a file");
  }
  const std::string resultsType = resultsOnStandardOutput ? ".csv" : LowerExtension(options.results);
  if (!options.results.empty() && resultsType != ".csv" && resultsType != ".json") {
    throw InputError("--results " + options.results + ": the name must end in .csv or .json");
  }
  if (!options.plot.empty() && LowerExtension(options.plot) != ".png") {
    throw InputError("--plot " + options.plot + ": the plot is a PNG; the name must end in .png");
  }
  if (!options.results.empty() && !resultsOnStandardOutput) CheckOutputFile(options.results);
  if (!options.plot.empty()) CheckOutputFile(options.plot);
  const std::vector<FrameTask> tasks = ListFrames(options);
  if (tasks.empty()) {
    throw InputError((options.source.empty() ? options.circles : options.source) + ": no frames to sweep");
  }
  const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  const std::vector<SweepEntry> entries = SweepFrames(tasks, jobs);

  if (resultsOnStandardOutput) {
    out << SweepCsv(entries);
  } else if (!options.results.empty()) {
    WriteFileAtomically(options.results, resultsType == ".csv"
                                             ? SweepCsv(entries)
                                             : DumpJson(SweepJson(entries, options.top)));
  }
  if (!options.plot.empty()) WriteImageAtomically(options.plot, DrawSweepPlot(entries));

  if (options.json) {
    out << DumpJson(SweepJson(entries, options.top));
  } else {
    // Standard output carries the results themselves when they go there.
    std::ostream& report = resultsOnStandardOutput ? std::cerr : out;
    PrintSweepText(report, entries, options.top);
    if (!options.results.empty() && !resultsOnStandardOutput) report << "results: " << options.results << "\n";
    if (!options.plot.empty()) report << "plot: " << options.plot << "\n";
  }
  return ExitCodeOf(entries);
}

}  // namespace dravelon::tool

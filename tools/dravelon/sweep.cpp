#include "dravelon/sweep.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "dravelon/errors.h"
#include "dravelon/frame_fit.h"
#include "dravelon/frame_source.h"
#include "dravelon/output_file.h"
#include "dravelon/progress.h"
#include "dravelon/stop.h"
#include "dravelon/sweep_outputs.h"
#include "dravelon/sweep_results.h"

namespace dravelon::tool {

namespace {

SweepEntry Assess(const FrameTask& task, size_t index) {
  SweepEntry entry;
  entry.index = index;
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
  return entry;
}

// Assesses the tasks on `jobs` threads and hands each entry to `handOn` in
// frame order, one at a time. Frames that finish early wait for those
// before them; a thread takes no frame further ahead than a few per thread,
// so that few wait at once. After a stop is asked for, no new frame is
// taken and those in flight are finished. Returns how many were handed on.
size_t SweepInOrder(const std::vector<FrameTask>& tasks, unsigned jobs, ProgressBar& progress,
                    const std::function<void(const SweepEntry&)>& handOn) {
  const unsigned threads = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(tasks.size())));
  const size_t ahead = 4 * size_t{threads} + 4;
  std::mutex mutex;
  std::condition_variable handedOn;
  size_t nextToTake = 0;
  size_t nextToHandOn = 0;
  std::map<size_t, SweepEntry> waiting;
  // The first exception out of handOn, passed on once every thread is done.
  std::exception_ptr failure;
  const auto work = [&] {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        const auto done = [&] { return nextToTake >= tasks.size() || StopSignal() != 0 || failure; };
        handedOn.wait(lock, [&] { return done() || nextToTake < nextToHandOn + ahead; });
        if (done()) return;
        index = nextToTake++;
      }
      SweepEntry entry = Assess(tasks[index], index);
      progress.Advance();
      std::lock_guard<std::mutex> lock(mutex);
      waiting.emplace(index, std::move(entry));
      try {
        for (auto next = waiting.find(nextToHandOn); next != waiting.end(); next = waiting.find(nextToHandOn)) {
          handOn(next->second);
          waiting.erase(next);
          ++nextToHandOn;
        }
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      handedOn.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  return nextToHandOn;
}

}  // namespace

int RunSweep(const SweepOptions& options, std::ostream& out) {
  const bool resultsOnStandardOutput = options.results == "-";
  if (resultsOnStandardOutput && options.json) {
    throw InputError("--results - and --json both want standard output; give one of them a file");
  }
  const std::string resultsType = resultsOnStandardOutput ? ".csv" : LowerExtension(options.results);
  if (!options.results.empty() && resultsType != ".csv" && resultsType != ".jsonl" && resultsType != ".json") {
    throw InputError("--results " + options.results + ": the name must end in .csv, .jsonl or .json");
  }
  if (!options.plot.empty() && LowerExtension(options.plot) != ".png") {
    throw InputError("--plot " + options.plot + ": the plot is a PNG; the name must end in .png");
  }
  if (!options.results.empty() && !resultsOnStandardOutput) CheckOutputFile(options.results);
  if (!options.plot.empty()) CheckOutputFile(options.plot);
  const SweepPlan plan = ListFrames(options);
  if (plan.tasks.empty()) {
    throw InputError((options.source.empty() ? options.circles : options.source) + ": no frames to sweep");
  }
  const unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());

  ProgressBar progress(plan.tasks.size());
  SweepOutputs outputs(options, plan, out, progress);
  SharpestFrames sharpest(options.top);
  FailureLog failures;
  bool someEyeInFocus = false;
  SweepTotals totals;
  totals.plan = &plan;
  totals.assessed = SweepInOrder(plan.tasks, jobs, progress, [&](const SweepEntry& entry) {
    outputs.Add(entry);
    sharpest.Add(entry);
    if (!entry.ok) failures.Add(entry);
    someEyeInFocus = someEyeInFocus || (entry.ok && entry.report.inFocusCount > 0);
  });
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
    if (!plan.unmatchedRows.empty()) std::cerr << ", " << plan.unmatchedRows.size() << " rows of the CSV name no frame";
    std::cerr << "\n";
    return kExitBadInput;
  }
  return someEyeInFocus ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace dravelon::tool

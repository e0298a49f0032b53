#include "dravelon/sweep.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "dravelon/errors.h"
#include "frames/ordered_work.h"
#include "outputs/output_file.h"
#include "dravelon/progress.h"
#include "dravelon/report.h"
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

// A video that cannot seek, read in order by one reader for every thread:
// each run's frames are decoded in turn, the run after the one before, and
// judged on the thread that took the run.
class InOrderVideo {
 public:
  explicit InOrderVideo(std::string path) : path_(std::move(path)) {}

  // The frames from `first` up to `end` (SIZE_MAX: to the video's end), once
  // those before them have been read; whether the video ended within them.
  // Runs are taken in order, so the one before is being read or will be.
  bool ReadRun(size_t first, size_t end, std::vector<SourceFrame>& frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] { return next_ == first || ended_ || failed_; });
    if (ended_ || failed_) return true;
    try {
      if (!video_) video_.reset(new FrameSource(FrameSource::OpenSeries(path_)));
      while (next_ < end) {
        std::optional<SourceFrame> frame = video_->Next();
        if (!frame) {
          ended_ = true;
          break;
        }
        ++next_;
        frames.push_back(std::move(*frame));
      }
    } catch (...) {
      failed_ = true;
      turn_.notify_all();
      throw;
    }
    turn_.notify_all();
    return ended_;
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::unique_ptr<FrameSource> video_;
  size_t next_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// The frames of a sweep in runs of kTrackedRunFrames, each run read and
// judged in order by one thread. A video's runs are read by a reader of each
// thread's own, which seeks only where its next run does not follow its
// last; so the frames of a video are decoded on all threads at once. One
// that cannot seek is read in order by one reader (InOrderVideo).
class SweepRuns {
 public:
  SweepRuns(const SweepPlan& plan, const SweepOptions& options, bool videoSeeks, std::function<bool()> stopAsked,
            std::function<void()> finished)
      : plan_(plan), options_(options), stopAsked_(std::move(stopAsked)), finished_(std::move(finished)),
        readers_(JobsOrCores(options.jobs)) {
    if (plan_.videoTask && !videoSeeks) inOrder_ = std::make_unique<InOrderVideo>(options_.source);
  }

  size_t count() const {
    const size_t frames = plan_.videoTask ? plan_.videoFrames : plan_.tasks.size();
    return std::max<size_t>(1, (frames + kTrackedRunFrames - 1) / kTrackedRunFrames);
  }

  RunResults<SweepEntry> Judge(size_t run, unsigned slot) {
    const size_t first = run * kTrackedRunFrames;
    // The last run of a video reads on to its end, where the container's
    // count falls short.
    const bool toTheEnd = plan_.videoTask && run + 1 == count();
    const size_t end = toTheEnd ? SIZE_MAX : std::min(first + kTrackedRunFrames, plan_.videoTask ? SIZE_MAX : plan_.tasks.size());
    Reader& reader = readers_[slot];
    std::vector<SourceFrame> readInOrder;
    RunResults<SweepEntry> judged;
    if (inOrder_) {
      judged.last = inOrder_->ReadRun(first, end, readInOrder);
    } else if (plan_.videoTask && (!reader.video || reader.next != first)) {
      // Neither copied nor moved: made in place from the prvalue.
      if (!reader.video) reader.video.reset(new FrameSource(FrameSource::OpenSeries(options_.source)));
      if (!reader.video->SeekTo(first)) {
        throw InputError(options_.source + ": the video cannot seek to frame " + std::to_string(first));
      }
    }
    SweepTracker tracker(plan_.tracked && !options_.noTracking);
    cv::Mat reuse;
    for (size_t index = first; index < end; ++index) {
      if (stopAsked_()) {
        judged.last = true;
        break;
      }
      std::optional<SourceFrame> frame;
      if (inOrder_) {
        if (index - first == readInOrder.size()) break;
        frame = std::move(readInOrder[index - first]);
      } else if (plan_.videoTask) {
        frame = reader.video->Next(std::move(reuse));
        reader.next = index + 1;
        if (!frame) {
          judged.last = true;
          break;
        }
      } else {
        const FrameTask& task = plan_.tasks[index];
        frame = FrameSource::ReadItem({task.index, task.name, task.path, std::nullopt}, std::move(reuse));
      }
      const FrameTask task = plan_.videoTask ? plan_.videoTask(frame->item) : plan_.tasks[index];
      judged.results.push_back(JudgeFrame(*frame, task, options_.fit, &tracker, options_.quality));
      finished_();
      reuse = std::move(frame->image);
    }
    if (plan_.videoTask && toTheEnd) judged.last = true;
    return judged;
  }

 private:
  struct Reader {
    std::unique_ptr<FrameSource> video;
    size_t next = 0;
  };
  const SweepPlan& plan_;
  const SweepOptions& options_;
  std::function<bool()> stopAsked_;
  std::function<void()> finished_;
  std::vector<Reader> readers_;
  std::unique_ptr<InOrderVideo> inOrder_;
};

// An output that is one of `inputs` is refused before it could replace it.
void RefuseOutputsThatAreInputs(const SweepOptions& options, const std::vector<std::string>& inputs) {
  for (const auto& [option, path] : {std::pair{"--results", options.results}, std::pair{"--plot", options.plot}}) {
    if (path.empty() || path == "-") continue;
    RefuseOutputThatIsInput(option, path, inputs);
  }
}

}  // namespace

std::vector<std::pair<std::string, RankBy>> RankByKeys() {
  std::vector<std::pair<std::string, RankBy>> keys;
  for (const RankBy rankBy : {RankBy::FocusThenOpinion(), RankBy::VerdictEdge(), RankBy::SecondOpinion()}) keys.emplace_back(RankByKey(rankBy), rankBy);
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
  SweepPlan plan = ListFrames(options.source, options.circles);
  RefuseOutputsThatAreInputs(options, plan.inputs);
  if (plan.tasks.empty() && !plan.videoTask) {
    throw InputError((options.source.empty() ? options.circles : options.source) + ": no frames to sweep");
  }
  FrameSource source = plan.videoTask ? FrameSource::OpenSeries(options.source) : OpenTasks(plan);
  if (!plan.lossyVideoWarning.empty()) std::cerr << "dravelon: warning: " << plan.lossyVideoWarning << "\n";
  // Before anything is written.
  if (const std::optional<SourceFrame> first = source.Next()) CheckFirstFrameSize(*first, plan.TaskOf(first->item), options.fit);

  ProgressBar progress(source.ItemCount());
  SweepOutputs outputs(options, plan, out, progress);
  SweepSummary summary(options.top, options.rankBy);
  FailureLog failures;
  bool someEyeInFocus = false;
  SweepTotals totals;
  totals.plan = &plan;
  totals.options = &options;
  EyeIdentities identities;
  const auto stopAsked = [] { return StopSignal() != 0; };
  SweepRuns runs(plan, options, source.VideoSeeks(), stopAsked, [&] { progress.Advance(); });
  totals.assessed = ForEachRunInOrder<SweepEntry>(
      runs.count(), JobsOrCores(options.jobs),
      [&](size_t run, unsigned slot) { return runs.Judge(run, slot); },
      [&](SweepEntry& entry) {
        identities.Assign(entry);
        outputs.Add(entry);
        summary.Add(SweepRows(entry));
        if (!entry.ok) failures.Add(entry);
        someEyeInFocus = someEyeInFocus || (entry.ok && entry.judgement.report.inFocusCount > 0);
      },
      stopAsked);
  progress.Finish();
  totals.stoppedBy = StopSignal();
  // A stopped sweep has not read the video to its end.
  if (plan.videoTask && totals.stoppedBy == 0) plan.ListRowsPastTheEnd(totals.assessed);
  totals.summary = &summary;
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

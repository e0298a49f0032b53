#include "dravelon/sweep.h"

#include <algorithm>
#include <optional>

#include "dravelon/errors.h"
#include "dravelon/frame_pool.h"
#include "dravelon/output_file.h"
#include "dravelon/plot.h"
#include "dravelon/report.h"

namespace dravelon::tool {

namespace {

int ExitCodeOf(const std::vector<SweepEntry>& entries) {
  if (std::any_of(entries.begin(), entries.end(), [](const SweepEntry& e) { return !e.ok; })) {
    return kExitBadInput;
  }
  const bool anyInFocus = std::any_of(entries.begin(), entries.end(), [](const SweepEntry& e) {
    return e.judgement.report.inFocusCount > 0;
  });
  return anyInFocus ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

SweepEntry JudgeSourceFrame(const SourceFrame& frame, const SweepCircles& circles, FitMode fit) {
  SweepEntry entry;
  entry.item = frame.item;
  try {
    // A CSV row's problem comes before the frame's: the row may name no file.
    const std::optional<PupilCircles> given = circles.Given(frame.item);
    if (!frame.problem.empty()) throw InputError(frame.problem);
    entry.judgement =
        JudgeImage(frame.image, frame.item.name, fit, given ? *given : LocatePupilCircles(frame.image));
    for (cv::Mat& window : entry.judgement.report.windows) window.release();
    entry.ok = true;
  } catch (const InputError& e) {
    entry.error = FrameErrorText(frame.item.name, e);
  } catch (const std::exception& e) {
    entry.error = frame.item.name + ": " + e.what();
  }
  return entry;
}

}  // namespace

std::vector<SweepEntry> SweepFrames(FrameSource& source, const SweepCircles& circles, FitMode fit,
                                    unsigned jobs) {
  // The first frame sets the size: one of another size than --fit allows
  // refuses the whole sweep rather than failing frame after frame.
  return ForEachFrame<SweepEntry>(
      source, jobs, [&](const SourceFrame& frame) { return JudgeSourceFrame(frame, circles, fit); },
      [&](const SourceFrame& first) {
        if (!first.image.empty()) FitFrame(first.image, fit, first.item.name);
      });
}

int RunSweep(const SweepOptions& options, std::ostream& out) {
  const std::string resultsType = LowerExtension(options.results);
  if (!options.results.empty() && resultsType != ".csv" && resultsType != ".json") {
    throw InputError("--results " + options.results + ": the name must end in .csv or .json");
  }
  if (!options.plot.empty() && LowerExtension(options.plot) != ".png") {
    throw InputError("--plot " + options.plot + ": the plot is a PNG; the name must end in .png");
  }
  if (options.source.empty() && options.circles.empty()) {
    throw InputError("sweep needs frames, a circle CSV naming them (--circles), or both");
  }
  const SweepCircles circles = options.circles.empty()  ? SweepCircles::Located()
                               : options.source.empty() ? SweepCircles::ByRow(options.circles)
                                                        : SweepCircles::ByName(options.circles);
  FrameSource source = options.source.empty() ? FrameSource::OpenFiles(options.circles, circles.RowItems())
                                              : FrameSource::OpenSeries(options.source);
  if (source.ItemCount() == 0 && source.kind() != SourceKind::kVideo) {
    throw InputError((options.source.empty() ? options.circles : options.source) + ": no frames to sweep");
  }
  const std::vector<SweepEntry> entries = SweepFrames(source, circles, options.fit, JobsOrCores(options.jobs));

  if (!options.results.empty()) {
    WriteFileAtomically(options.results,
                        resultsType == ".csv" ? SweepCsv(entries) : DumpJson(SweepJson(entries, options)));
  }
  if (!options.plot.empty()) WriteImageAtomically(options.plot, DrawSweepPlot(entries));

  if (options.json) {
    out << DumpJson(SweepJson(entries, options));
  } else {
    PrintSweepText(out, entries, options);
    if (!options.results.empty()) out << "results: " << options.results << "\n";
    if (!options.plot.empty()) out << "plot: " << options.plot << "\n";
  }
  return ExitCodeOf(entries);
}

}  // namespace dravelon::tool

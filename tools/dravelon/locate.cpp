/*
 * Searches the frames of the given sources for pupils and reports them as text or JSON, and as a
 * circle CSV when one is asked for. The output name is checked and the sources are opened first,
 * then the frames are searched and their results gathered in one list, source by source. The
 * report, the CSV, the error messages and the exit status are all drawn from that list once the
 * search is over.
 */
#include "dravelon/locate.h"

#include <iostream>
#include <memory>

#include "dravelon/errors.h"
#include "outputs/json_text.h"
#include "outputs/output_file.h"
#include "frames/circles.h"
#include "dravelon/progress.h"
#include "dravelon/stop.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"
#include "frames/ordered_work.h"
#include "dravelon/report.h"

namespace dravelon::tool {

namespace {

// What is kept of a frame after its search. A non-empty `problem` marks a frame that could not be
// read, which then has no size and no pupils; the loops below tell the two kinds apart by it.
struct LocatedFrame {
  std::string name;
  cv::Size size;
  PupilCircles pupils;
  std::string problem;
};

}  // namespace

int RunLocate(const LocateOptions& options, std::ostream& out) {
  if (!options.csv.empty()) {
    // The extension is lower-cased before the test, so "eyes.CSV" is accepted.
    if (LowerExtension(options.csv) != ".csv") {
      throw InputError("--csv " + options.csv + ": the circles are a CSV; the name must end in .csv");
    }
    CheckOutputFile(options.csv);
  }
  // Every source is opened before any frame is read, so that a name that
  // is wrong is refused at once.
  std::vector<std::unique_ptr<FrameSource>> sources;
  for (const std::string& named : options.frames) {
    // A source cannot be moved; new takes the one OpenSeries makes as it is.
    sources.emplace_back(new FrameSource(FrameSource::OpenSeries(named)));
    // Done for each source as it is opened, so a CSV that would replace one of the inputs is
    // refused while nothing has been read or written.
    if (!options.csv.empty()) RefuseOutputThatIsInput("--csv", options.csv, sources.back()->InputFiles());
  }
  std::vector<LocatedFrame> frames;
  for (const auto& source : sources) {
    ProgressBar progress(source->ItemCount());
    // The search step captures nothing and returns its result, so it shares no state between
    // frames; the next callback appends to `frames`. The last one is the stop test: after a signal
    // the loop ends early, and the frames done are still reported below.
    ForEachFrameInOrder<LocatedFrame>(
        *source, source->Next(), JobsOrCores(options.jobs),
        [](const SourceFrame& frame) {
          if (!frame.problem.empty()) return LocatedFrame{frame.item.name, {}, {}, frame.problem};
          return LocatedFrame{frame.item.name, frame.image.size(), LocatePupilCircles(frame.image), ""};
        },
        [&](LocatedFrame& frame) { frames.push_back(std::move(frame)); }, [&] { progress.Advance(); },
        [] { return StopSignal() != 0; });
    progress.Finish();
  }
  bool anyPupil = false;
  size_t failed = 0;
  nlohmann::json document = nlohmann::json::array();
  for (const LocatedFrame& frame : frames) {
    if (!frame.problem.empty()) {
      ++failed;
      if (options.json) {
        nlohmann::json entry;
        PutName(entry, "file", frame.name);
        entry["error"] = frame.problem;
        document.push_back(std::move(entry));
      }
      continue;
    }
    const std::vector<EyeCircle> circles = frame.pupils.Circles();
    anyPupil = anyPupil || !circles.empty();
    if (options.json) {
      nlohmann::json pupils = nlohmann::json::array();
      for (size_t i = 0; i < circles.size(); ++i) {
        // Circles() and pupils.circles are read with the same index, so both must keep the same
        // order and length.
        pupils.push_back({{"x", circles[i].x},
                          {"y", circles[i].y},
                          {"r", circles[i].r},
                          {"confidence", frame.pupils.circles[i].confidence}});
      }
      nlohmann::json entry;
      PutName(entry, "file", frame.name);
      entry["width"] = frame.size.width, entry["height"] = frame.size.height, entry["pupils"] = pupils;
      document.push_back(std::move(entry));
      continue;
    }
    out << frame.name << " (" << frame.size.width << " x " << frame.size.height << "): ";
    if (circles.empty()) {
      out << "no pupil found\n";
      continue;
    }
    out << circles.size() << (circles.size() == 1 ? " pupil\n" : " pupils, left to right\n");
    for (size_t i = 0; i < circles.size(); ++i) {
      out << "  pupil " << i + 1 << ": x=" << circles[i].x << ", y=" << circles[i].y << ", r=" << circles[i].r
          << ", confidence " << FormatFixed(frame.pupils.circles[i].confidence, 2) << "\n";
    }
  }
  if (options.json) out << DumpJson(document);
  if (!options.csv.empty()) {
    std::vector<std::pair<std::string, std::vector<EyeCircle>>> rows;
    for (const LocatedFrame& frame : frames) {
      // Frames that failed have no circles either, so this one test leaves out both kinds.
      if (!frame.pupils.circles.empty()) rows.emplace_back(frame.name, frame.pupils.Circles());
    }
    WriteFileAtomically(options.csv, CircleCsvText(rows, options.csv));
  }
  if (failed > 0) {
    // Flushed first so that the messages on standard error follow the report even when `out` is
    // buffered.
    out.flush();
    for (const LocatedFrame& frame : frames) {
      if (!frame.problem.empty()) std::cerr << "dravelon: " << frame.problem << "\n";
    }
    std::cerr << "dravelon: " << failed << " of " << frames.size() << " frames could not be read\n";
    // One unreadable frame decides the status, even if pupils were found in all the others.
    return kExitBadInput;
  }
  return anyPupil ? 0 : 1;
}

}  // namespace dravelon::tool

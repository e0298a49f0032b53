// Many frames, each with its circles or the locator's, assessed on all cores.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dravelon/circles.h"
#include "dravelon/frame_fit.h"
#include "dravelon/frame_source.h"
#include "dravelon/judgement.h"

namespace dravelon::tool {

// What "the sharpest frames" are sorted by.
enum class RankBy {
  kVerdictEdge,    // the library's edge sharpness, then its texture energy
  kSecondOpinion,  // the second opinion, which is not the library's verdict
};

struct SweepOptions {
  std::string source;   // frames (folder, list, pattern, video, file); "" for the CSV's own rows
  std::string circles;  // CSV: file,x1,y1,r1[,x2,y2,r2]; "" to locate the pupils in every frame
  FitMode fit = FitMode::kNone;
  RankBy rankBy = RankBy::kVerdictEdge;
  std::string results;  // .csv or .json to write; "" for none
  std::string plot;     // .png to write; "" for none
  bool json = false;    // JSON on stdout instead of text
  unsigned jobs = 0;    // 0: one a core
  int top = 3;          // sharpest frames listed per eye
};

struct SweepEntry {
  SourceItem item;
  bool ok = false;
  Judgement judgement;  // without the windows
  std::string error;
};

// The circles of a sweep's frames: from a circle CSV, whose rows are the
// frames or name them, or else the locator's.
class SweepCircles {
 public:
  // Rows of `csv` matched to frames by the frame's path from the CSV's
  // folder or its bare file name; a video's frame by "clip.avi#17", or
  // else by the video's own row, which then holds for all its frames.
  static SweepCircles ByName(const std::string& csv);
  // Rows of `csv` that are the frames themselves, item i for row i.
  static SweepCircles ByRow(const std::string& csv);
  // None: the locator finds them in every frame.
  static SweepCircles Located();

  bool located() const { return csv_.empty(); }
  // The frames the rows name, for ByRow: each named as its row writes it.
  std::vector<SourceItem> RowItems() const;
  // The circles given for `item`, none when they are to be located; throws
  // InputError naming the frame or the CSV row and why it has none.
  std::optional<PupilCircles> Given(const SourceItem& item) const;

 private:
  // The row for a path (a frame file, "clip.avi#17" or a video), nullptr
  // for none; throws InputError when its file name alone names several.
  const CircleRow* Find(const std::string& path) const;

  std::string csv_;
  std::string folder_;
  bool byRow_ = false;
  std::vector<CircleRow> rows_;
  std::map<std::string, size_t> byPath_;
  std::map<std::string, std::vector<size_t>> byName_;
};

// A frame of a file series with the circles the CSV gives it, or why it
// has none.
struct FrameTask {
  std::string name;
  std::string path;
  std::vector<EyeCircle> eyes;
  std::string problem;
};

// The frames of a sweep with a circle CSV, in order, each with its circles
// as the sweep matches them, listed without reading a frame. Throws
// InputError if the source or the CSV cannot be read at all, and for a
// video, whose frames are known only as they are decoded.
std::vector<FrameTask> ListFrames(const SweepOptions& options);

// Every frame of `source` judged with its circles, in the source's order,
// whatever the number of jobs.
std::vector<SweepEntry> SweepFrames(FrameSource& source, const SweepCircles& circles, FitMode fit,
                                    unsigned jobs);

// Per eye (0 and 1), positions in `entries` of up to `top` entries, the
// highest first by `rankBy`; entries whose key is not a number are left out.
std::vector<std::vector<size_t>> SharpestFrames(const std::vector<SweepEntry>& entries, int top, RankBy rankBy);

// One line a frame, the sharpest frames per eye, the totals, then the failures.
void PrintSweepText(std::ostream& out, const std::vector<SweepEntry>& entries, const SweepOptions& options);

nlohmann::json SweepJson(const std::vector<SweepEntry>& entries, const SweepOptions& options);
std::string SweepCsv(const std::vector<SweepEntry>& entries);

// "verdict-edge" or "second-opinion".
const char* RankByKey(RankBy rankBy);

// Checks the options, sweeps, prints and writes; returns the exit code.
int RunSweep(const SweepOptions& options, std::ostream& out);

}  // namespace dravelon::tool

/*
 * Turns a live session's results into what is sent and stored: a JSON line per frame, the state
 * object for the page, verdict words, and the files of the best frames. The JSON builders work on
 * the snapshot or result they are given and keep no state of their own. PageStateJson joins the
 * per-eye plots and bests with the latest frame's rows and regions, using the helpers above it.
 * SaveBestFrames asks the session for its bests and writes images first, then the listing that
 * describes them.
 */
#include "dravelon/watch_state.h"

#include <algorithm>
#include <filesystem>

#include "dravelon/report.h"
#include "frames/eye_judging.h"
#include "frames/eye_quality.h"
#include "frames/sweep_row.h"
#include "outputs/output_file.h"
#include "outputs/results_file.h"

namespace dravelon::tool {

namespace {

WatchJson BestJson(const std::optional<LiveBest>& best) {
  if (!best) return nullptr;
  return {{"index", best->index},
          {"frame", best->name},
          {"in_focus", best->eye.inFocus},
          {"edge_sharpness", JsonNumber<WatchJson>(best->eye.edgeSharpness)},
          {"texture_energy", JsonNumber<WatchJson>(best->eye.textureEnergy)},
          {"second_opinion", JsonNumber<WatchJson>(best->eye.secondOpinion)}};
}

// The page's iris quality components (their values are in the rows): each
// one's limit in words and whether it is met, or why it was not measured.
constexpr const char* kShownComponents[] = {"usable_iris_area", "pupil_dilation", "sharpness"};

WatchJson QualityJson(const EyeQuality& quality) {
  WatchJson shown = WatchJson::object();
  for (const NamedComponent& named : Components(quality.components)) {
    // The std::string makes this compare the text; two const char* would be compared by address.
    if (std::find(std::begin(kShownComponents), std::end(kShownComponents), std::string(named.name)) ==
        std::end(kShownComponents)) {
      continue;
    }
    const QualityComponent& c = *named.component;
    // `met` has three outcomes: true, false, and null where the component has no verdict.
    shown[named.name] = {{"limit", LimitText(c.limit)},
                         {"met", c.met ? WatchJson(*c.met) : WatchJson(nullptr)},
                         {"notMeasured", NotMeasuredReason(quality, named.name)}};
  }
  return shown;
}

// Per judged eye, what the page draws and says beyond the rows, in the
// file's pixels: the pupil circle, the box around the rays' samples, the
// window region (null where the library made none), the deciding rule and
// the quality components' limits.
WatchJson RegionsJson(const SweepEntry& entry) {
  WatchJson eyes = WatchJson::array();
  // An entry that failed gives an empty list, and its judgement is not read.
  if (!entry.ok) return eyes;
  const Judgement& j = entry.judgement;
  const auto rect = [](const cv::Rect& r) { return WatchJson{r.x, r.y, r.width, r.height}; };
  for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = j.report.record.eyes[i];
    // The first sample replaces the empty box, so its corner at (0, 0) does not count. Each sample
    // is a 1 by 1 box, so the outermost pixels are included: samples at (10, 5) and (14, 9) give x
    // 10, y 5, width 5, height 5, before ToFile maps the box to the file.
    cv::Rect rays;
    for (int ray = 0; ray < eye.samplePixels.rows; ++ray) {
      for (int sample = 0; sample < eye.samplePixels.cols; ++sample) {
        const cv::Rect pixel(eye.samplePixels.at<cv::Point>(ray, sample), cv::Size(1, 1));
        rays = rays.empty() ? pixel : (rays | pixel);
      }
    }
    // The circles must run parallel to the record's eyes, as the index is not checked. The quality
    // list may be shorter; an eye beyond its end gets null.
    const EyeCircle& circle = j.pupils.circles[i].circle;
    eyes.push_back({{"circle", {circle.x, circle.y, circle.r}},
                    {"rays", rect(j.placement.ToFile(rays))},
                    {"window", eye.windowRegion ? rect(j.placement.ToFile(*eye.windowRegion)) : WatchJson()},
                    {"ruleText", RuleText(eye.rule)},
                    {"quality", i < j.quality.size() ? QualityJson(j.quality[i]) : WatchJson(nullptr)}});
  }
  return eyes;
}

}  // namespace

// Used for both the results line and the page, so the two show the same rows.
WatchJson SweepRowsJson(const SweepEntry& entry) {
  // The rows exactly as the sweep's JSON Lines have them.
  WatchJson rows = WatchJson::array();
  for (const std::vector<SweepValue>& row : SweepRows(entry)) rows.push_back(JsonRowObject(row));
  return rows;
}

// One line per frame, however many rows it has: the rows are nested in an array beside the frame's
// index and times.
std::string LiveResultLine(const LiveResult& result) {
  const WatchJson line = {{"index", result.entry.item.index},
                          {"captured_unix_seconds", result.capturedUnixSeconds},
                          {"latency_seconds", result.latencySeconds},
                          {"rows", SweepRowsJson(result.entry)}};
  // The indent of -1 keeps the object on one line, which a reader going line by line relies on.
  // The replace handler puts a substitute character for bytes that are not valid UTF-8, such as in
  // a file name, where the default would throw.
  return line.dump(-1, ' ', false, WatchJson::error_handler_t::replace) + "\n";
}

WatchJson PageStateJson(const LiveSnapshot& snapshot, bool canSave) {
  WatchJson eyes = WatchJson::array();
  for (const LiveEyeState& state : snapshot.eyes) {
    WatchJson plot = WatchJson::array();
    for (const LiveEyeState::Point& point : state.plot) {
      if (point.eye) {
        plot.push_back({point.time, JsonNumber<WatchJson>(point.eye->edgeSharpness), JsonNumber<WatchJson>(point.eye->textureEnergy),
                        JsonNumber<WatchJson>(point.eye->secondOpinion)});
      } else {
        // The time is kept with null measures, so a stretch where the eye was not seen remains
        // visible as a gap.
        plot.push_back({point.time, nullptr, nullptr, nullptr});
      }
    }
    // The trend is null while the eye is out of sight, but the bests stay, as they belong to the
    // whole session.
    eyes.push_back({{"present", state.present},
                    {"plot", plot},
                    {"trend", state.present ? WatchJson(state.trend) : WatchJson(nullptr)},
                    {"best", BestJson(state.best)},
                    {"bestInFocus", BestJson(state.bestInFocus)}});
  }
  // Stays null until a first frame has been judged, so a reader of the state must allow for that.
  WatchJson frame = nullptr;
  if (const std::shared_ptr<const LiveResult>& latest = snapshot.latest) {
    const SweepEntry& entry = latest->entry;
    frame = {{"index", entry.item.index},
             {"rows", SweepRowsJson(entry)},
             {"regions", RegionsJson(entry)},
             {"slots", latest->slots},
             {"capturedUnixSeconds", latest->capturedUnixSeconds},
             {"latencySeconds", latest->latencySeconds},
             {"time", latest->time},
             {"darkLevelWarning", entry.ok ? DarkLevelWarning(entry.judgement) : ""}};
  }
  return {{"source", snapshot.source},
          {"state", SourceStateKey(snapshot.state)},
          {"attempts", snapshot.attempts},
          {"problem", snapshot.problem},
          {"captured", snapshot.counts.captured},
          {"judged", snapshot.counts.judged},
          {"dropped", snapshot.counts.dropped},
          {"failed", snapshot.counts.failed},
          {"judgedPerSecond", snapshot.judgedLastSecond},
          {"sequence", snapshot.sequence},
          {"canSave", canSave},
          {"frame", frame},
          {"eyes", eyes}};
}

// `eye` counts the eyes in this entry's record, not the session's two; an index beyond them throws
// std::out_of_range.
std::string VerdictText(const SweepEntry& entry, size_t eye) {
  const EyeRecord& record = entry.judgement.report.record.eyes.at(eye);
  return std::string(record.inFocus ? "in focus" : "not in focus") + " (" + RuleText(record.rule) + ")";
}

std::vector<std::string> SaveBestFrames(const LiveSession& session, const std::string& out) {
  if (out.empty()) throw OutputError("no --out folder was given to save the best frames in");
  // All four are fetched before the first write, so the images and best.json agree even if the
  // session finds better frames meanwhile.
  std::optional<LiveBest> bests[2][2];
  for (int eye = 0; eye < 2; ++eye) {
    bests[eye][0] = session.Best(eye, false);
    bests[eye][1] = session.Best(eye, true);
  }
  MakeDirectory(out);
  std::vector<std::string> written;
  nlohmann::ordered_json listing = nlohmann::ordered_json::object();
  for (int eye = 0; eye < 2; ++eye) {
    for (int inFocus = 0; inFocus < 2; ++inFocus) {
      const std::optional<LiveBest>& best = bests[eye][inFocus];
      const std::string stem = "eye" + std::to_string(eye + 1) + (inFocus ? "_best_in_focus" : "_best");
      // Entered before the check, so an eye without a best is listed as null instead of being left
      // out.
      listing[stem] = BestJson(best);
      if (!best) continue;
      const std::filesystem::path frame = std::filesystem::path(out) / (stem + "_frame.png");
      WriteImageAtomically(frame, *best->image);
      written.push_back(frame.string());
      // The window of the eye in that frame, where the library wrote one.
      const std::vector<LiveEye> eyes = LiveEyes(best->entry);
      // The windows are made again from the stored frame and entry, so the fit must be the one the
      // session judged with.
      const std::vector<cv::Mat> windows = EyeWindows(*best->image, best->entry, session.fit());
      const std::filesystem::path window = std::filesystem::path(out) / (stem + "_window.png");
      bool windowWritten = false;
      for (size_t i = 0; i < eyes.size() && i < windows.size(); ++i) {
        // Finds the eye by its circle, since its place in the entry is not stored. Exact equality
        // is meant: both circles come from the same entry. An empty window is passed over and
        // counts as not written.
        if (eyes[i].circle.x != best->eye.circle.x || eyes[i].circle.y != best->eye.circle.y || windows[i].empty()) {
          continue;
        }
        WriteImageAtomically(window, windows[i]);
        written.push_back(window.string());
        windowWritten = true;
      }
      // A window of an earlier best must not pass for this one's.
      std::error_code ignored;
      // The error_code form does not throw, and a file that was not there is no error.
      if (!windowWritten) std::filesystem::remove(window, ignored);
    }
  }
  const std::filesystem::path json = std::filesystem::path(out) / "best.json";
  // Written last, so a failed image write throws before the listing is replaced.
  WriteFileAtomically(json, listing.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  written.push_back(json.string());
  return written;
}

}  // namespace dravelon::tool

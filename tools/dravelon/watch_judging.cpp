/*
 * Passes a live frame to the shared judging and reshapes the outcome for the page and the results.
 * WatchJudge::Judge makes the entry that the other functions take apart; an entry that is not ok
 * carries an error instead of a judgement, so they test `ok` before reading it, except
 * WatchVerdictText, which leaves that to its caller.
 */
#include "dravelon/watch_judging.h"

#include <algorithm>

#include "frames/eye_judging.h"
#include "frames/judgement.h"
#include "dravelon/report.h"
#include "dravelon/sweep_report.h"

namespace dravelon::tool {

WatchEntry WatchJudge::Judge(const cv::Mat& image, const SourceItem& item) {
  SourceFrame frame;
  frame.item = item;
  frame.image = image;
  FrameTask task;
  task.name = item.name;
  task.path = item.name;
  // No circles are given for a live frame, so its pupils have to be located.
  task.located = true;
  return JudgeFrame(frame, task, fit_);
}

std::vector<cv::Mat> WatchWindows(const cv::Mat& image, const WatchEntry& entry, FitMode fit) {
  std::vector<cv::Mat> windows;
  if (!entry.ok) return windows;
  PupilCircles pupils = entry.judgement.pupils;
  // The same circles, given: the same verdicts, and the windows kept.
  pupils.located = false;
  ReportParts parts;
  // Just the windows are wanted from this second judging, so the other parts are turned off.
  parts.secondOpinions = false;
  parts.darkestPixels = false;
  const Judgement judgement = JudgeImage(image, entry.item.name, fit, pupils, parts);
  for (size_t i = 0; i < judgement.report.record.eyes.size(); ++i) {
    // A cv::Mat copy shares its pixels; the clone gives each window its own, independent of the
    // local judgement.
    windows.push_back(judgement.report.WindowOf(i).clone());
  }
  return windows;
}

nlohmann::json WatchRowJson(const WatchEntry& entry) {
  if (entry.ok) return FrameJson(entry.item, entry.judgement);
  nlohmann::json frame = {{"index", entry.item.index},
                          {"seconds", entry.item.seconds ? nlohmann::json(*entry.item.seconds) : nlohmann::json()},
                          {"error", entry.error}};
  PutName(frame, "frame", entry.item.name);
  return frame;
}

nlohmann::json WatchRegionsJson(const WatchEntry& entry) {
  nlohmann::json eyes = nlohmann::json::array();
  if (!entry.ok) return eyes;
  const Judgement& j = entry.judgement;
  const auto rect = [](const cv::Rect& r) { return nlohmann::json{r.x, r.y, r.width, r.height}; };
  for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = j.report.record.eyes[i];
    // Grows to the smallest box around the samples, starting from the first one. Samples at
    // (10,20) and (14,18) give x 10, y 18, width 5, height 3.
    cv::Rect rays;
    for (int ray = 0; ray < eye.samplePixels.rows; ++ray) {
      for (int sample = 0; sample < eye.samplePixels.cols; ++sample) {
        const cv::Rect pixel(eye.samplePixels.at<cv::Point>(ray, sample), cv::Size(1, 1));
        rays = rays.empty() ? pixel : (rays | pixel);
      }
    }
    const EyeCircle& circle = j.pupils.circles[i].circle;
    // The circle is written as it stands, while the rays and the window pass through ToFile to
    // reach the file's pixels.
    eyes.push_back({{"circle", {circle.x, circle.y, circle.r}},
                    {"rays", rect(j.placement.ToFile(rays))},
                    {"window", eye.windowRegion ? rect(j.placement.ToFile(*eye.windowRegion)) : nlohmann::json()}});
  }
  return eyes;
}

std::vector<WatchEye> WatchEyes(const WatchEntry& entry) {
  std::vector<WatchEye> eyes;
  if (!entry.ok) return eyes;
  const Judgement& j = entry.judgement;
  for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = j.report.record.eyes[i];
    eyes.push_back({j.pupils.circles[i].circle, eye.inFocus, eye.measures.edgeSharpness, eye.measures.textureEnergy,
                    j.report.secondOpinions[i]});
  }
  return eyes;
}

std::string WatchDarkLevelWarning(const WatchEntry& entry) {
  return entry.ok ? DarkLevelWarning(entry.judgement) : "";
}

nlohmann::json WatchNumber(double value) { return JsonNumber(value); }

// The entry must be ok; an eye index beyond the judged eyes throws std::out_of_range.
std::string WatchVerdictText(const WatchEntry& entry, size_t eye) {
  const EyeRecord& record = entry.judgement.report.record.eyes.at(eye);
  return std::string(record.inFocus ? "in focus" : "not in focus") + " (" + RuleText(record.rule) + ")";
}

}  // namespace dravelon::tool

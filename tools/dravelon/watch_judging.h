// The one place where `watch` reaches the command's frame judging: locating
// the pupils, the library's verdict, the second opinion, the darkest pixels
// and the sweep's row of a frame. Everything watch shows or writes about a
// frame comes through here, so a live frame is judged exactly as `sweep`
// and `check` judge the same pixels.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "frames/frame_fit.h"
#include "dravelon/errors.h"
#include "frames/sweep_plan.h"

namespace dravelon::tool {

// A frame's outcome as a sweep has it: its item, the judgement (without
// windows) or the error.
using WatchEntry = SweepEntry;

// Judges a session's frames one after the other. Each frame's pupils are
// located and it is judged as a sweep without --circles judges it; the
// object is where what one frame leaves for the next (a pupil tracker's
// hint) is to be kept.
class WatchJudge {
 public:
  explicit WatchJudge(FitMode fit) : fit_(fit) {}
  // `image`: 8-bit gray, any size.
  WatchEntry Judge(const cv::Mat& image, const SourceItem& item);
  FitMode fit() const { return fit_; }

 private:
  FitMode fit_;
};

// The windows of an entry's in-focus eyes, judged again from the same image
// and circles (the per-frame path keeps none); one a judged eye, empty for
// an eye out of focus.
std::vector<cv::Mat> WatchWindows(const cv::Mat& image, const WatchEntry& entry, FitMode fit);

// The frame's record as check --json gives it (the row fields under the
// sweep row's names), or its index, frame and error where it failed.
nlohmann::json WatchRowJson(const WatchEntry& entry);

// Per judged eye, what the page draws, in the file's pixels: the pupil
// circle, the box around the rays' samples and the window region (null
// where the library made none).
nlohmann::json WatchRegionsJson(const WatchEntry& entry);

// The judged eyes of an entry: their circles, second opinions and verdicts.
struct WatchEye {
  EyeCircle circle;
  bool inFocus = false;
  double edgeSharpness = 0;
  double textureEnergy = 0;
  double secondOpinion = 0;
};
std::vector<WatchEye> WatchEyes(const WatchEntry& entry);

// The dark-level warning of a judged frame, or "".
std::string WatchDarkLevelWarning(const WatchEntry& entry);

// A finite number, or null, as the sweep's rows write them.
nlohmann::json WatchNumber(double value);

// "in focus (strong edge)", as the sweep's text says it.
std::string WatchVerdictText(const WatchEntry& entry, size_t eye);

}  // namespace dravelon::tool

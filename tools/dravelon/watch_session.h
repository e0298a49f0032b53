// A live session: frames taken from a source on a thread of their own,
// judged one after the other as fast as judging goes (the latest frame wins
// where the source will not wait), with the session's figures and best
// frames kept for the page, the terminal and the results file. It reports
// through its return values and callbacks only (no exit codes, no writing
// to the terminal), so that another front end can drive it.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dravelon/watch_judging.h"
#include "dravelon/watch_source.h"

namespace dravelon::tool {

struct WatchSettings {
  FitMode fit = FitMode::kNone;
  std::string out;  // where the best frames are saved; "" for nowhere
  Backoff backoff;
};

// One judged frame, as handed to the caller.
struct WatchResult {
  WatchEntry entry;
  double capturedUnixSeconds = 0;
  double latencySeconds = 0;  // from capture to the figures being ready
  // Per judged eye: the eye of the session it was taken for (0 or 1).
  std::vector<int> slots;
};

// The sweep's JSON Lines rows of the frame, each with the capture time and
// latency (captured_unix_seconds, latency_seconds).
std::string WatchResultLines(const WatchResult& result);

// The frame with the highest second opinion of an eye so far.
struct WatchBest {
  size_t index = 0;
  std::string name;
  WatchEye eye;
  std::shared_ptr<const cv::Mat> image;  // the frame, to save it and its window
  WatchEntry entry;
};

struct WatchCounts {
  size_t captured = 0;
  size_t judged = 0;
  size_t dropped = 0;  // taken from the source, never judged: judging was behind
  size_t failed = 0;   // could not be read or judged
  size_t inFocus = 0;  // frames with some eye in focus
};

class WatchSession {
 public:
  WatchSession(std::unique_ptr<LiveSource> source, WatchSettings settings);
  ~WatchSession();
  WatchSession(const WatchSession&) = delete;
  WatchSession& operator=(const WatchSession&) = delete;

  // Throws InputError when the source cannot be opened.
  void Open();
  // Judges frames until the source ends or Stop() is called, calling
  // `onFrame` on this thread after each.
  void Run(const std::function<void(const WatchResult&)>& onFrame);
  // From any thread.
  void Stop();

  WatchCounts Counts() const;
  std::string Describe() const { return description_; }
  // Everything the page shows: the source's state, the counts and rate,
  // the latest frame's row and regions, per eye the trend and the bests.
  nlohmann::json StateJson() const;
  // The latest judged frame's image and its sequence number (0: none yet).
  std::pair<std::shared_ptr<const cv::Mat>, size_t> LatestImage() const;
  // Per eye (0, 1): "sharper", "softer" or "steady" while it is seen, else "".
  std::string Trend(int eye) const;
  // Per eye (0, 1): the best frame of all, and the best in focus.
  std::optional<WatchBest> Best(int eye, bool inFocus) const;
  // Writes each eye's best frames and their windows into --out under names
  // it makes, with best.json describing them; returns the files written.
  // Throws OutputError (no --out, or a write failed).
  std::vector<std::string> SaveBest() const;

 private:
  struct EyeState {
    bool seen = false;
    cv::Point2d centre;
    std::optional<WatchEye> current;
    std::deque<std::pair<double, double>> recent;  // (time, second opinion), the last second or so
    std::string trend = "steady";
    // The last 30 s for the page's plot, a point every 50 ms at most; a
    // point without measures where the eye was not seen.
    struct Point {
      double time;
      std::optional<WatchEye> eye;
    };
    std::deque<Point> plot;
    std::optional<WatchBest> best, bestInFocus;
  };

  void Capture();
  std::vector<int> AssignSlots(const std::vector<WatchEye>& eyes, const cv::Size& size);
  void Account(const CapturedFrame& frame, WatchResult& result);

  std::unique_ptr<LiveSource> source_;
  WatchSettings settings_;
  WatchJudge judge_;
  std::string description_;
  bool paced_ = true;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<CapturedFrame> waiting_;  // taken, not yet judged
  bool ended_ = false;
  bool stopping_ = false;
  SourceState state_ = SourceState::kStarting;
  int attempts_ = 0;
  std::string problem_;
  WatchCounts counts_;
  std::deque<WatchClock::time_point> judgedTimes_;  // the last second's
  EyeState eyes_[2];
  nlohmann::json latest_;  // the latest frame: row, regions, times
  std::shared_ptr<const cv::Mat> latestImage_;
  size_t sequence_ = 0;
  std::thread capture_;
};

}  // namespace dravelon::tool

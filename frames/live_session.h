// A live session: frames taken from a source on a thread of their own,
// judged one after the other on the caller's thread as fast as judging goes
// (the latest frame wins where the source will not wait), with the
// session's figures, trend, 30 s history and best frames kept for whoever
// shows them. It reports through return values, snapshots and exceptions
// only; a stop is a call from any thread.
#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frames/live_judging.h"
#include "frames/live_source.h"

namespace dravelon::frames {

struct LiveSettings {
  FitMode fit = FitMode::kNone;
  Backoff backoff;
};

// One judged frame.
struct LiveResult {
  SweepEntry entry;
  double capturedUnixSeconds = 0;
  double latencySeconds = 0;  // from capture to the figures being ready
  // Per judged eye: the eye of the session it was taken for (0 or 1).
  std::vector<int> slots;
  // The trend's and the plot's time: the video's own where it has one,
  // else the capture's on the wall clock.
  double time = 0;
};

// The frame with the highest second opinion of an eye so far.
struct LiveBest {
  size_t index = 0;
  std::string name;
  LiveEye eye;
  std::shared_ptr<const cv::Mat> image;  // the frame, to save it and its window
  SweepEntry entry;
};

struct LiveCounts {
  size_t captured = 0;
  size_t judged = 0;
  size_t dropped = 0;  // taken from the source, never judged: judging was behind
  size_t failed = 0;   // could not be read or judged
  size_t inFocus = 0;  // frames with some eye in focus
};

// One of the session's two eyes.
struct LiveEyeState {
  bool present = false;  // in the latest frame
  std::string trend;     // "sharper", "softer" or "steady" while present, else ""
  // The last 30 s, a point every 50 ms at most; a point without an eye
  // where the eye was not seen.
  struct Point {
    double time;
    std::optional<LiveEye> eye;
  };
  std::vector<Point> plot;
  std::optional<LiveBest> best, bestInFocus;
};

// Everything the session knows at one moment.
struct LiveSnapshot {
  std::string source;
  SourceState state = SourceState::kStarting;
  int attempts = 0;     // reopening a lost source
  std::string problem;  // why it was lost
  LiveCounts counts;
  size_t judgedLastSecond = 0;
  size_t sequence = 0;  // of the latest judged frame; 0: none yet
  std::shared_ptr<const LiveResult> latest;
  LiveEyeState eyes[2];
};

class LiveSession {
 public:
  LiveSession(std::unique_ptr<LiveSource> source, LiveSettings settings);
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Throws InputError when the source cannot be opened.
  void Open();
  // The next frame judged, once the capture has started (the first call
  // starts it); nothing once the source has ended or Stop() was called.
  // With a `wait`, also nothing when no frame came within it (Ended()
  // tells the two apart), so that a caller can look up in between.
  std::optional<LiveResult> Next(std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // Judges frames until the source ends or Stop() is called, calling
  // `onFrame` on this thread after each.
  void Run(const std::function<void(const LiveResult&)>& onFrame);
  // From any thread; the capture ends soon after. The destructor waits for it.
  void Stop();
  bool Ended() const;

  LiveCounts Counts() const;
  std::string Describe() const { return description_; }
  LiveSnapshot Snapshot() const;
  // The latest judged frame's image and its sequence number (0: none yet).
  std::pair<std::shared_ptr<const cv::Mat>, size_t> LatestImage() const;
  // Per eye (0, 1): "sharper", "softer" or "steady" while it is seen, else "".
  std::string Trend(int eye) const;
  // Per eye (0, 1): the best frame of all, and the best in focus.
  std::optional<LiveBest> Best(int eye, bool inFocus) const;
  FitMode fit() const { return judge_.fit(); }

 private:
  struct EyeState {
    bool seen = false;
    cv::Point2d centre;
    std::optional<LiveEye> current;
    std::deque<std::pair<double, double>> recent;  // (time, second opinion), the last second or so
    std::string trend = "steady";
    std::deque<LiveEyeState::Point> plot;
    std::optional<LiveBest> best, bestInFocus;
  };

  void Capture();
  std::vector<int> AssignSlots(const std::vector<LiveEye>& eyes, const cv::Size& size);
  void Account(const CapturedFrame& frame, LiveResult& result);

  std::unique_ptr<LiveSource> source_;
  LiveSettings settings_;
  LiveJudge judge_;
  std::string description_;
  bool paced_ = true;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<CapturedFrame> waiting_;  // taken, not yet judged
  bool started_ = false;
  bool ended_ = false;
  bool stopping_ = false;
  SourceState state_ = SourceState::kStarting;
  int attempts_ = 0;
  std::string problem_;
  LiveCounts counts_;
  std::deque<LiveClock::time_point> judgedTimes_;  // the last second's
  EyeState eyes_[2];
  std::shared_ptr<const LiveResult> latest_;
  std::shared_ptr<const cv::Mat> latestImage_;
  size_t sequence_ = 0;
  std::thread capture_;
};

}  // namespace dravelon::frames

// Where a live session takes its frames from: a camera, a stream, a video
// file played as if live, a folder a camera's software fills, or raw frames
// on standard input. Each hands out gray frames of the size it delivers;
// a refusal is an InputError, an end or a loss a ReadResult.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frames/frame_source.h"
#include "frames/input_error.h"

namespace dravelon::frames {

using LiveClock = std::chrono::steady_clock;

struct CapturedFrame {
  SourceItem item;  // index in the source's order, name, video time
  cv::Mat image;    // 8-bit gray
  LiveClock::time_point captured;
  double capturedUnixSeconds = 0;  // the same moment on the wall clock, for people
  std::string problem;  // why the frame could not be read (a file that arrived, a damaged video frame); it then fails
};

enum class ReadResult {
  kFrame,
  kEnded,  // the file or stream is over
  kLost,   // the device went away; it may come back
};

class LiveSource {
 public:
  virtual ~LiveSource() = default;
  // "camera /dev/video0", "stream http://...", "video clip.avi", ...
  virtual std::string Describe() const = 0;
  // Throws InputError naming the source when it cannot be opened.
  virtual void Open() = 0;
  // Blocks until a frame, the end or a loss; returns kEnded soon after
  // Interrupt() from any thread.
  virtual ReadResult Read(CapturedFrame& frame) = 0;
  virtual void Interrupt() {}
  // Whether a loss is worth reopening for (a camera), rather than the end.
  virtual bool Reopens() const { return false; }
  // Whether frames come at the source's own pace, so that the ones judging
  // cannot keep up with are dropped; otherwise each one waits its turn.
  virtual bool Paced() const { return true; }
};

struct LiveSourceOptions {
  std::optional<cv::Size> cameraSize;  // asked of a camera
  std::optional<double> fps;           // asked of a camera
  std::optional<cv::Size> raw;         // standard input's frame size; default 1280 x 960
  bool everyFrame = false;             // a video file: every frame, as fast as judging goes
};

// The source `named` names: "-" for standard input, a folder, a number or
// /dev/videoN for a camera, a URL (scheme://) for a stream, any other file
// for a video. Nothing is opened yet.
std::unique_ptr<LiveSource> MakeLiveSource(const std::string& named, const LiveSourceOptions& options);

// Raw frames of `size`, a byte a pixel, read from file descriptor `fd`.
std::unique_ptr<LiveSource> MakeRawSource(int fd, cv::Size size, std::string name);

// Reopening a lost source, waiting longer each time it fails.
struct Backoff {
  std::chrono::milliseconds first{250};
  std::chrono::milliseconds longest{4000};
  std::chrono::milliseconds Wait(int failedAttempts) const;
};

// What a source wrapped by ReopeningSource is doing.
enum class SourceState { kStarting, kRunning, kLost, kEnded };
const char* SourceStateKey(SourceState state);

// A source whose losses are met by reopening it with backoff until it
// delivers again or Interrupt() is called; the state and the attempts are
// published through `report`.
class ReopeningSource : public LiveSource {
 public:
  using Report = std::function<void(SourceState, int attempts, const std::string& problem)>;
  ReopeningSource(std::unique_ptr<LiveSource> inner, Backoff backoff, Report report);
  std::string Describe() const override { return inner_->Describe(); }
  void Open() override;
  ReadResult Read(CapturedFrame& frame) override;
  void Interrupt() override;
  bool Reopens() const override { return inner_->Reopens(); }
  bool Paced() const override { return inner_->Paced(); }

 private:
  std::unique_ptr<LiveSource> inner_;
  Backoff backoff_;
  Report report_;
  std::atomic<bool> interrupted_{false};
};

// The wall clock's seconds now, to the microsecond.
double UnixSecondsNow();

}  // namespace dravelon::frames

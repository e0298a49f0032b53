// A live source that plays a script, for the tests of the live session and
// of the watch page over it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "frames/live_source.h"
#include "synthetic/eye_frame.h"

namespace dravelon::frames::testing {

using namespace std::chrono_literals;

inline const cv::Mat& EyesFrame() {
  static const cv::Mat frame = [] {
    dravelon::SyntheticFrameOptions options;
    options.eyes = {{400, 480, 40}, {880, 480, 40}};
    return dravelon::MakeEyeFrame(options);
  }();
  return frame;
}

// A source that plays a script: 'f' a frame, 'l' the device lost, 'x' an
// open that fails; the end after the last step. Opens beyond the script's
// 'x's succeed.
class ScriptedSource : public LiveSource {
 public:
  ScriptedSource(std::string script, bool camera, bool paced, std::chrono::microseconds pace = 0us)
      : script_(std::move(script)), camera_(camera), paced_(paced), pace_(pace) {}
  std::string Describe() const override { return "scripted"; }
  bool Reopens() const override { return camera_; }
  bool Paced() const override { return paced_; }
  void Open() override {
    ++opens;
    if (at_ < script_.size() && script_[at_] == 'x') {
      ++at_;
      throw InputError("scripted: cannot be opened");
    }
  }
  ReadResult Read(CapturedFrame& frame) override {
    if (pace_ > 0us) std::this_thread::sleep_for(pace_);
    if (at_ >= script_.size()) {
      if (!loop_) return ReadResult::kEnded;
      at_ = 0;
    }
    const char step = script_[at_++];
    if (step == 'l' || step == 'x') {
      if (step == 'x') --at_;  // the reopen meets it
      return ReadResult::kLost;
    }
    frame.image = EyesFrame().clone();
    frame.captured = LiveClock::now();
    frame.capturedUnixSeconds = UnixSecondsNow();
    frame.item = {next_, "scripted#" + std::to_string(next_), "scripted", std::nullopt};
    ++next_;
    return ReadResult::kFrame;
  }
  void Loop() { loop_ = true; }
  std::atomic<int> opens{0};

 private:
  std::string script_;
  bool camera_, paced_;
  std::chrono::microseconds pace_;
  size_t at_ = 0;
  size_t next_ = 0;
  bool loop_ = false;
};

}  // namespace dravelon::frames::testing

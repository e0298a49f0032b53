// What a sweep keeps of its frames as they are handed on: the sharpest
// frames, the failures and the totals.
#pragma once

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dravelon/sweep.h"
#include "dravelon/errors.h"

namespace dravelon::tool {

// Per eye (0 and 1), the `top` sharpest frames so far, by `rankBy`: in
// focus first, then by the falling second opinion; by falling edge
// sharpness, then falling texture energy; or by the falling second opinion
// or quality component alone; then by frame order. Frames whose key is not
// a number, or whose component was not measured, are left out. Keeps `top`
// frames at most.
class SharpestFrames {
 public:
  struct Frame {
    size_t index = 0;
    std::string name;
    EyeMeasures measures{};
    double secondOpinion = 0;
    double component = 0;  // the ranked component's value, when ranked by one
    bool inFocus = false;
  };

  SharpestFrames(int top, RankBy rankBy);
  void Add(const SweepEntry& entry);
  std::vector<Frame> Eye(size_t eye) const;
  RankBy rankBy() const { return rankBy_; }

 private:
  struct Order {
    RankBy rankBy;
    bool operator()(const Frame& a, const Frame& b) const;
  };
  size_t top_;
  RankBy rankBy_;
  std::set<Frame, Order> eyes_[2];
};

// The failed frames, kept in an unnamed temporary file rather than in
// memory; it is gone with the process.
class FailureLog {
 public:
  FailureLog();
  ~FailureLog();
  FailureLog(const FailureLog&) = delete;
  FailureLog& operator=(const FailureLog&) = delete;

  void Add(const SweepEntry& entry);
  size_t size() const { return size_; }
  // Each failure in frame order: its index, frame name and message.
  void ForEach(const std::function<void(size_t, const std::string&, const std::string&)>& visit) const;

 private:
  std::FILE* file_;
  size_t size_ = 0;
};

// The sweep as it ends, whole or stopped.
struct SweepTotals {
  const SweepPlan* plan = nullptr;
  const SweepOptions* options = nullptr;
  size_t assessed = 0;  // frames handed on; all of the plan's unless stopped
  int stoppedBy = 0;    // the signal that stopped it, or 0
  const SharpestFrames* sharpest = nullptr;
  const FailureLog* failures = nullptr;
  // ("results", path) for each output file written so far.
  std::vector<std::pair<std::string, std::string>> written;
  // Of the frames assessed: judged with no pupil found, pupils found but
  // not judged, and frames whose dark level is set outside every pupil.
  size_t withoutPupil = 0;
  size_t unjudgedPupils = 0;
  size_t darkLevelOutsidePupils = 0;

  void Count(const SweepEntry& entry);
  // The frames of the sweep: the plan's, or a video's as far as it went.
  size_t Frames() const;
};

}  // namespace dravelon::tool

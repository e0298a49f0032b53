// What a sweep keeps of its frames as they are handed on: the failures
// and the totals.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dravelon/sweep.h"
#include "dravelon/errors.h"

namespace dravelon::tool {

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
  const SweepSummary* summary = nullptr;  // the sharpest frames and the counts, from the rows
  const FailureLog* failures = nullptr;
  // ("results", path) for each output file written so far.
  std::vector<std::pair<std::string, std::string>> written;
  // The frames of the sweep: the plan's, or a video's as far as it went.
  size_t Frames() const;
};

}  // namespace dravelon::tool

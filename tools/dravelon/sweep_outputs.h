// Where a sweep's results go. Each output takes the frames in frame order as
// they finish, so that what is done is written even when the sweep is
// stopped; one that fails is dropped with its reason and the others go on.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dravelon/progress.h"
#include "dravelon/sweep.h"
#include "dravelon/sweep_report.h"

namespace dravelon::tool {

class SweepOutput {
 public:
  virtual ~SweepOutput() = default;
  virtual void Add(const SweepEntry& entry) = 0;
  // After the last frame handed on, whether or not the sweep was stopped.
  virtual void Finish(const SweepTotals& totals) = 0;
};

class SweepOutputs {
 public:
  // The outputs the options ask for, standard output's last. Every file was
  // checked by CheckOutputFile before; the appended ones start here.
  SweepOutputs(const SweepOptions& options, const SweepPlan& plan, std::ostream& out, ProgressBar& progress);
  ~SweepOutputs();

  void Add(const SweepEntry& entry);
  // Finishes the files first, so that the report on standard output can
  // name those written.
  void Finish(SweepTotals& totals);
  // "path: cannot write: reason" for each output that failed.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  struct Output;
  void Open(const std::string& label, const std::string& path, const std::function<std::unique_ptr<SweepOutput>()>& open);

  std::vector<Output> outputs_;
  std::vector<std::string> problems_;
};

}  // namespace dravelon::tool

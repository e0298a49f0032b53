// What both benchmark programs share: running them, the CPU time of every repetition
// kept besides the runs printed, and ratios of the fastest ones with their
// targets.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace dravelon_bench {

// Prints only the summaries when there are repetitions. The ratios use the
// fastest repetition of each benchmark: the thread's own time, in the run
// that other work on a busy machine disturbed least.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) shown.push_back(run);
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(shown.empty() ? runs : shown);
  }

  bool Has(const std::string& name) const { return times_.count(name) != 0; }

  double Fastest(const std::string& name) const {
    const std::vector<double>& times = times_.at(name);
    return *std::min_element(times.begin(), times.end());
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

struct Ratio {
  std::string numerator;
  std::string denominator;
  double target;  // 0: reported without a target
};

// Runs the registered benchmarks with the options of the command line;
// false on an option it does not know.
inline bool RunRegistered(int& argc, char** argv, RecordingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// Prints the ratios of the benchmarks that ran; returns how many missed
// their target.
inline int PrintRatios(const RecordingReporter& reporter, const std::vector<Ratio>& ratios) {
  int missed = 0;
  std::printf("\n%-30s / %-30s %8s %8s\n", "fastest CPU time of", "to", "ratio", "target");
  for (const Ratio& ratio : ratios) {
    if (!reporter.Has(ratio.numerator) || !reporter.Has(ratio.denominator)) continue;
    const double value =
        reporter.Fastest(ratio.numerator) / reporter.Fastest(ratio.denominator);
    const bool within = ratio.target == 0.0 || value <= ratio.target;
    if (!within) ++missed;
    char target[32] = "";
    if (ratio.target > 0.0) std::snprintf(target, sizeof target, "<= %.2f", ratio.target);
    std::printf("%-30s / %-30s %8.3f %8s%s\n", ratio.numerator.c_str(),
                ratio.denominator.c_str(), value, target, within ? "" : "  MISSED");
  }
  return missed;
}

}  // namespace dravelon_bench

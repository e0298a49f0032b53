// Cost of one Dravelon call against the step-by-step formulation, a plain
// copy of the frame bytes and the variance of the Laplacian, all measured in
// one run on this thread, followed by the ratios and their targets.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "dravelon.h"
#include "support/direct_formulation.h"
#include "synthetic/eye_frame.h"

namespace {

using dravelon::EyeCircle;

const EyeCircle kFirstEye{400, 480, 40};
const EyeCircle kSecondEye{880, 470, 30};

cv::Mat EyeFrame(double blurSigma) {
  dravelon::SyntheticFrameOptions options;
  options.eyes = {kFirstEye, kSecondEye};
  options.blurSigma = blurSigma;
  options.glint = true;
  options.deadPixels = 4;
  return dravelon::MakeEyeFrame(options);
}

struct Kind {
  const char* name;
  cv::Mat frame;
  bool twoEyes;
  int expectedCount;
};

// Frames of the kinds a camera stream delivers, most of them out of focus.
std::vector<Kind> MakeKinds() {
  const cv::Mat blurred = EyeFrame(4.0);
  const cv::Mat sharp = EyeFrame(0.0);
  cv::Mat mixed = blurred.clone();
  // The second eye sharp, the first one blurred.
  sharp.colRange(640, 1280).copyTo(mixed.colRange(640, 1280));
  return {{"no_eye_in_focus", blurred, true, 0},
          {"one_of_two_in_focus", mixed, true, 1},
          {"both_in_focus", sharp, true, 2},
          {"one_eye_not_in_focus", blurred, false, 0}};
}

using Call = int (*)(const unsigned char*, const int32_t*, unsigned char**,
                     unsigned char**);

void MeasureCall(benchmark::State& state, Call call, const Kind& kind) {
  const int32_t circles[6] = {kFirstEye.x, kFirstEye.y, kFirstEye.r,
                              kind.twoEyes ? kSecondEye.x : 0, kSecondEye.y,
                              kSecondEye.r};
  std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES);
  std::vector<unsigned char> second(DRAVELON_WINDOW_BYTES);
  unsigned char* window1 = first.data();
  unsigned char* window2 = second.data();
  if (call(kind.frame.data, circles, &window1, &window2) != kind.expectedCount) {
    state.SkipWithError("the frame is not of its kind");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(kind.frame.data, circles, &window1, &window2));
    benchmark::ClobberMemory();
  }
}

void MeasureMemoryFloor(benchmark::State& state, const cv::Mat& frame) {
  std::vector<unsigned char> copy(DRAVELON_FRAME_BYTES);
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data, DRAVELON_FRAME_BYTES);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void MeasureVarianceOfLaplacian(benchmark::State& state, const cv::Mat& frame) {
  for (auto _ : state) {
    cv::Mat laplacian;
    cv::Laplacian(frame, laplacian, CV_64F);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    benchmark::DoNotOptimize(deviation[0] * deviation[0]);
  }
}

// Drawing one realistic two-eye frame, which tests and the demo do often.
void MeasureRealisticFrame(benchmark::State& state, dravelon::Blur blur) {
  dravelon::FrameScene scene;
  scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({330, 470}, 30, 1)),
                dravelon::RealisticEye(dravelon::VariedEyeOptions({950, 470}, 30, 2))};
  scene.blur = blur;
  for (auto _ : state) benchmark::DoNotOptimize(dravelon::DrawFrame(scene).image.data);
}

// Keeps the CPU time of every repetition besides printing the runs (only
// their summaries when there are repetitions). The ratios use the fastest
// repetition of each benchmark: the thread's own time, in the run that other
// work on a busy machine disturbed least.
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

}  // namespace

int main(int argc, char** argv) {
  // Laplacian and the baseline's histograms would otherwise use OpenCV's
  // worker pool; every figure is for the calling thread alone.
  cv::setNumThreads(0);

  const std::vector<Kind> kinds = MakeKinds();
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark((std::string("Dravelon/") + kind.name).c_str(),
                                 MeasureCall, &Dravelon, kind)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark((std::string("Baseline/") + kind.name).c_str(),
                                 MeasureCall, &dravelon::AssessFrameDirectly, kind)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("MemoryFloor", MeasureMemoryFloor, kinds[0].frame)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("VarianceOfLaplacian", MeasureVarianceOfLaplacian,
                               kinds[0].frame)
      ->Unit(benchmark::kMicrosecond);

  for (const auto& [name, blur] : {std::pair{"sharp", dravelon::Blur{}},
                                    std::pair{"gaussian4", dravelon::Blur{dravelon::BlurKind::kGaussian, 4.0}},
                                    std::pair{"pillbox6", dravelon::Blur{dravelon::BlurKind::kPillbox, 6.0}},
                                    std::pair{"motion15", dravelon::Blur{dravelon::BlurKind::kMotion, 15.0, 30.0}}}) {
    benchmark::RegisterBenchmark((std::string("RealisticFrame/") + name).c_str(), MeasureRealisticFrame, blur)
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::vector<Ratio> ratios = {
      {"Dravelon/no_eye_in_focus", "MemoryFloor", 2.5},
      {"Dravelon/both_in_focus", "Baseline/both_in_focus", 0.2},
      {"Dravelon/no_eye_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/one_of_two_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/both_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/one_eye_not_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/no_eye_in_focus", "Dravelon/one_eye_not_in_focus", 0.0},
      {"Dravelon/no_eye_in_focus", "Baseline/no_eye_in_focus", 0.0},
      {"Dravelon/one_of_two_in_focus", "Baseline/one_of_two_in_focus", 0.0},
  };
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
  return missed == 0 ? 0 : 1;
}

// Cost of one Dravelon call against the step-by-step formulation, a plain
// copy of the frame bytes and the variance of the Laplacian, all measured in
// one run on this thread, followed by the ratios and their targets.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "dravelon.h"
#include "eye/eye.h"
#include "ratio_report.h"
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

// One window region of a frame enlarged into a window buffer.
void MeasureEnlargement(benchmark::State& state, dravelon::Enlargement enlarge,
                        const cv::Mat& frame) {
  const cv::Mat region = frame(dravelon::WindowRegion(frame, kFirstEye));
  cv::Mat window(DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS, CV_8UC1);
  for (auto _ : state) {
    enlarge(region, window);
    benchmark::DoNotOptimize(window.data);
    benchmark::ClobberMemory();
  }
}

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

  benchmark::RegisterBenchmark("Enlargement/FixedPoint", MeasureEnlargement,
                               &dravelon::EnlargeTwiceInFixedPoint, kinds[2].frame)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Enlargement/BandedResize", MeasureEnlargement,
                               &dravelon::EnlargeTwiceByBandedResize, kinds[2].frame)
      ->Unit(benchmark::kMicrosecond);

  dravelon_bench::RecordingReporter reporter;
  if (!dravelon_bench::RunRegistered(argc, argv, reporter)) return 1;

  const std::vector<dravelon_bench::Ratio> ratios = {
      {"Dravelon/no_eye_in_focus", "MemoryFloor", 2.5},
      {"Dravelon/both_in_focus", "Baseline/both_in_focus", 0.2},
      {"Dravelon/no_eye_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/one_of_two_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/both_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/one_eye_not_in_focus", "VarianceOfLaplacian", 0.15},
      {"Dravelon/no_eye_in_focus", "Dravelon/one_eye_not_in_focus", 0.0},
      {"Dravelon/no_eye_in_focus", "Baseline/no_eye_in_focus", 0.0},
      {"Dravelon/one_of_two_in_focus", "Baseline/one_of_two_in_focus", 0.0},
      {"Enlargement/FixedPoint", "Enlargement/BandedResize", 0.0},
  };
  return dravelon_bench::PrintRatios(reporter, ratios) == 0 ? 0 : 1;
}

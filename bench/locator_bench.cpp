// Cost of locating the pupils of one frame against a plain read of the
// frame's bytes, on this thread, followed by the ratios and the time target.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "locator/pupil_locator.h"
#include "ratio_report.h"
#include "synthetic/eye_frame.h"

namespace {

constexpr double kTargetMicroseconds = 5000.0;  // per 1280 x 960 frame

struct Kind {
  const char* name;
  cv::Mat frame;
  size_t pupils;
};

std::vector<Kind> MakeKinds() {
  dravelon::SyntheticFrameOptions options;
  options.eyes = {{400, 480, 40}, {880, 470, 30}};
  options.glint = true;
  const cv::Mat twoEyes = dravelon::MakeEyeFrame(options);
  options.eyes.clear();
  const cv::Mat noEye = dravelon::MakeEyeFrame(options);
  dravelon::FrameScene realistic;
  realistic.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({880.6, 470.2}, 33.0, 1)),
                    dravelon::RealisticEye(dravelon::VariedEyeOptions({402.3, 481.7}, 36.5, 2))};
  dravelon::FrameScene texture;
  texture.backdrop = dravelon::Backdrop::kTexture;
  return {{"two_eyes_1280x960", twoEyes, 2},
          {"no_eye_1280x960", noEye, 0},
          {"realistic_two_eyes_1280x960", dravelon::DrawFrame(realistic).image, 2},
          {"texture_1280x960", dravelon::DrawFrame(texture).image, 0},
          {"one_eye_640x480", twoEyes(cv::Rect(80, 240, 640, 480)).clone(), 1}};
}

void MeasureLocator(benchmark::State& state, const Kind& kind) {
  if (dravelon::LocatePupils(kind.frame).size() != kind.pupils) {
    state.SkipWithError("the frame is not of its kind");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dravelon::LocatePupils(kind.frame));
}

void MeasurePlainRead(benchmark::State& state, const cv::Mat& frame) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int row = 0; row < frame.rows; ++row) {
      const uchar* pixel = frame.ptr<uchar>(row);
      for (int col = 0; col < frame.cols; ++col) sum += pixel[col];
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);
  const std::vector<Kind> kinds = MakeKinds();
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark((std::string("Locator/") + kind.name).c_str(), MeasureLocator,
                                 kind)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("PlainRead", MeasurePlainRead, kinds[0].frame)
      ->Unit(benchmark::kMicrosecond);

  dravelon_bench::RecordingReporter reporter;
  if (!dravelon_bench::RunRegistered(argc, argv, reporter)) return 1;

  int missed = dravelon_bench::PrintRatios(
      reporter, {{"Locator/two_eyes_1280x960", "PlainRead", 0.0},
                 {"Locator/no_eye_1280x960", "PlainRead", 0.0},
                 {"Locator/realistic_two_eyes_1280x960", "PlainRead", 0.0},
                 {"Locator/texture_1280x960", "PlainRead", 0.0},
                 {"Locator/one_eye_640x480", "PlainRead", 0.0}});
  for (const char* name : {"Locator/two_eyes_1280x960", "Locator/no_eye_1280x960",
                           "Locator/realistic_two_eyes_1280x960", "Locator/texture_1280x960"}) {
    if (!reporter.Has(name)) continue;
    const double microseconds = reporter.Fastest(name);
    const bool within = microseconds <= kTargetMicroseconds;
    missed += !within;
    std::printf("%-30s %8.0f us %11s <= %.0f us%s\n", name, microseconds, "",
                kTargetMicroseconds, within ? "" : "  MISSED");
  }
  return missed == 0 ? 0 : 1;
}

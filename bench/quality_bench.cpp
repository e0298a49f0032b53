// Cost of the iris boundary and of the quality components per eye, on this
// thread, on realistic eyes in 1280 x 960 frames, followed by the targets.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "locator/iris_boundary.h"
#include "quality/iris_quality.h"
#include "ratio_report.h"
#include "synthetic/eye_frame.h"

namespace {

constexpr double kBoundaryTargetMicroseconds = 3000.0;
constexpr double kEyeTargetMicroseconds = 5000.0;  // the boundary and every component of the eye

struct Eye {
  std::string name;
  cv::Mat frame;
  dravelon::Circle pupil;
  cv::Rect window;
};

std::vector<Eye> MakeEyes() {
  std::vector<Eye> eyes;
  for (const auto& [name, radius, seed] : {std::tuple<const char*, double, int>{"pupil_30", 30.0, 1},
                                           {"pupil_40", 40.0, 2},
                                           {"pupil_55", 55.0, 3}}) {
    dravelon::FrameScene scene;
    scene.seed = seed;
    scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({640.0, 480.0}, radius, seed))};
    const dravelon::DrawnFrame drawn = dravelon::DrawFrame(scene);
    // The pupil comes from what was drawn and not from the locator, so neither its cost nor its
    // errors enter the figures.
    const dravelon::EyeTruth& truth = drawn.truth.eyes[0];
    // A centre of (640, 480) gives a window over columns 480 to 799 and rows 360 to 599.
    const cv::Point centre(truth.pupilCircle.x, truth.pupilCircle.y);
    eyes.push_back({name, drawn.image, {truth.pupilCentre, truth.pupilRadius},
                    cv::Rect(centre.x - 160, centre.y - 120, 320, 240)});
  }
  return eyes;
}

cv::Rect Whole(const cv::Mat& frame) { return {0, 0, frame.cols, frame.rows}; }

void MeasureBoundary(benchmark::State& state, const Eye& eye) {
  // An untimed search first: a frame without a boundary would time the failing path, so it is
  // reported as an error instead, and main then prints no row for it.
  if (!dravelon::FindIrisBoundary(eye.frame, Whole(eye.frame), eye.pupil)) {
    state.SkipWithError("no iris boundary found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dravelon::FindIrisBoundary(eye.frame, Whole(eye.frame), eye.pupil));
}

// The boundary and every component of the eye, the sharpness of its window
// region included; the whole frame's sharpness is measured once a frame,
// apart.
void MeasureEye(benchmark::State& state, const Eye& eye) {
  // Neither an iris nor a window is given, as only the sharpness over the whole frame is kept from
  // this call. It is computed before the loop and handed in by pointer below, so it has to outlive
  // the loop.
  const dravelon::QualityComponent frameSharpness =
      dravelon::MeasureIrisQuality(eye.frame, Whole(eye.frame), 1.0, eye.pupil, std::nullopt, std::nullopt).sharpness;
  for (auto _ : state) {
    // The boundary search is timed again here, so this figure contains that of IrisBoundary and
    // the two must not be added up. An empty result is passed on and does not stop the run.
    const std::optional<dravelon::IrisBoundary> iris = dravelon::FindIrisBoundary(eye.frame, Whole(eye.frame), eye.pupil);
    benchmark::DoNotOptimize(dravelon::MeasureIrisQuality(eye.frame, Whole(eye.frame), 1.0, eye.pupil, iris,
                                                          eye.window, &frameSharpness));
  }
}

void MeasureFrameSharpness(benchmark::State& state, const cv::Mat& frame) {
  for (auto _ : state) benchmark::DoNotOptimize(dravelon::SharpnessPower(frame, Whole(frame)));
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);
  const std::vector<Eye> eyes = MakeEyes();
  for (const Eye& eye : eyes) {
    benchmark::RegisterBenchmark(("IrisBoundary/" + eye.name).c_str(), MeasureBoundary, eye)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("EyeQuality/" + eye.name).c_str(), MeasureEye, eye)->Unit(benchmark::kMicrosecond);
  }
  // The first eye's frame stands for all three, which are the same size.
  benchmark::RegisterBenchmark("FrameSharpness/1280x960", MeasureFrameSharpness, eyes[0].frame)
      ->Unit(benchmark::kMicrosecond);

  dravelon_bench::RecordingReporter reporter;
  if (!dravelon_bench::RunRegistered(argc, argv, reporter)) return 1;
  int missed = 0;
  std::printf("\n");
  for (const Eye& eye : eyes) {
    // These prefixes have to match the registered names; a mismatch would find no time and drop
    // the row silently, target included.
    for (const auto& [prefix, target] : {std::pair<std::string, double>{"IrisBoundary/", kBoundaryTargetMicroseconds},
                                         {"EyeQuality/", kEyeTargetMicroseconds}}) {
      const std::string name = prefix + eye.name;
      if (!reporter.Has(name)) continue;
      const double microseconds = reporter.Fastest(name);
      const bool within = microseconds <= target;
      missed += !within;
      std::printf("%-30s %8.0f us <= %.0f us%s\n", name.c_str(), microseconds, target, within ? "" : "  MISSED");
    }
  }
  // Printed for information: it has no target and cannot add to missed.
  if (reporter.Has("FrameSharpness/1280x960")) {
    std::printf("%-30s %8.0f us (once a frame)\n", "FrameSharpness/1280x960", reporter.Fastest("FrameSharpness/1280x960"));
  }
  // The exit status is 1 as soon as one recorded time misses its target.
  return missed == 0 ? 0 : 1;
}

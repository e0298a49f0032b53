// Cost of locating the pupils of one frame against a plain read of the
// frame's bytes, of following them from the frame before, and of the whole
// per-frame work of a live view (follow, judge, second opinion), on this
// thread, followed by the ratios and the time targets.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dravelon.h"
#include "entry/entry.h"
#include "eye/eye.h"
#include "frames/second_opinion.h"
#include "locator/pupil_locator.h"
#include "locator/pupil_tracker.h"
#include "ratio_report.h"
#include "synthetic/eye_frame.h"
#include "synthetic/eye_series.h"

namespace {

constexpr double kTargetMicroseconds = 5000.0;  // per 1280 x 960 frame
constexpr double kTrackedTargetMicroseconds = 1000.0;
constexpr double kPipelineTargetFramesPerSecond = 250.0;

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
  // The last frame is a crop of columns 80 to 719 and rows 240 to 719: the eye at (400, 480) lands
  // at its centre, (320, 240), and the one at x 880 falls outside, hence one pupil. The clone
  // gives the crop contiguous pixels of its own instead of a view with the wide frame's row
  // stride.
  return {{"two_eyes_1280x960", twoEyes, 2},
          {"no_eye_1280x960", noEye, 0},
          {"realistic_two_eyes_1280x960", dravelon::DrawFrame(realistic).image, 2},
          {"texture_1280x960", dravelon::DrawFrame(texture).image, 0},
          {"one_eye_640x480", twoEyes(cv::Rect(80, 240, 640, 480)).clone(), 1}};
}

void MeasureLocator(benchmark::State& state, const Kind& kind) {
  // Checked once before timing, as a search that finds the wrong number of pupils may cost less or
  // more than a right one. A skipped run carries an error, so the reporter keeps no time for it
  // and main leaves its rows out.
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

// Successive frames of a realistic two-eye series (moving, the lens turning,
// no blink among them), each with a tracker that has followed the series up
// to the frame before it.
struct TrackedSeries {
  std::vector<cv::Mat> frames;
  // before[k] is the tracker's state just before frames[k], so the two vectors have the same
  // length.
  std::vector<dravelon::PupilTracker> before;
};

TrackedSeries MakeTrackedSeries() {
  // Frames 30 to 41 are drawn. The first only gives the tracker something to follow, so 11 frames
  // are kept for measuring.
  constexpr int kFirst = 30, kFrames = 12;
  const dravelon::EyeSeries series = dravelon::TwoEyeSeries(1);
  TrackedSeries tracked;
  dravelon::PupilTracker tracker;
  for (int k = kFirst; k < kFirst + kFrames; ++k) {
    const cv::Mat frame = dravelon::DrawFrame(dravelon::SeriesFrame(series, k)).image;
    if (k > kFirst) {
      tracked.frames.push_back(frame);
      // The copy has to be taken before Track sees this frame, or the stored tracker would already
      // have followed the frame it is timed on.
      tracked.before.push_back(tracker);
    }
    tracker.Track(frame);
  }
  return tracked;
}

// The tracked pupils of frame k, and whether it took a search of the whole frame.
dravelon::TrackedPupils TrackFrame(const TrackedSeries& series, size_t k) {
  // Works on a copy, so the stored tracker stays as it was and frame k can be followed again in
  // every iteration from the same state. The copy is part of the measured time.
  dravelon::PupilTracker tracker = series.before[k];
  return tracker.Track(series.frames[k]);
}

void MeasureTracker(benchmark::State& state, const TrackedSeries& series) {
  // Each frame is tried untimed first: one fallback to a whole-frame search would mix a different
  // path into the tracking figure.
  for (size_t k = 0; k < series.frames.size(); ++k) {
    const dravelon::TrackedPupils tracked = TrackFrame(series, k);
    if (tracked.pupils.size() != 2 || tracked.fullSearch) {
      state.SkipWithError("a frame of the series is not followed by tracking alone");
      return;
    }
  }
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TrackFrame(series, k));
    // After frame 10, the last, comes 0 again. The tracker does not notice the jump back, as
    // TrackFrame takes the one that belongs to the frame and not the one used last.
    k = (k + 1) % series.frames.size();
  }
}

// A search of the whole frame on the same frames.
void MeasureSeriesSearch(benchmark::State& state, const TrackedSeries& series) {
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dravelon::LocatePupils(series.frames[k]));
    k = (k + 1) % series.frames.size();
  }
}

// What a live view does with each frame: follow the pupils, judge them
// through the library's call, and compute the second opinion of each eye.
void MeasurePipeline(benchmark::State& state, const TrackedSeries& series) {
  std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
  size_t k = 0;
  for (auto _ : state) {
    const cv::Mat& frame = series.frames[k];
    const dravelon::TrackedPupils tracked = TrackFrame(series, k);
    // Three numbers an eye: eye 0 fills entries 0 to 2 and eye 1 entries 3 to 5. Entries of an eye
    // not found stay 0.
    int32_t circles[6] = {0, 0, 0, 0, 0, 0};
    for (size_t eye = 0; eye < tracked.pupils.size(); ++eye) {
      const dravelon::EyeCircle& c = tracked.pupils[eye].circle;
      circles[3 * eye] = c.x, circles[3 * eye + 1] = c.y, circles[3 * eye + 2] = c.r;
    }
    unsigned char* window1 = first.data();
    unsigned char* window2 = second.data();
    dravelon::FrameRecord record;
    benchmark::DoNotOptimize(dravelon::AssessFrame(frame.data, circles, &window1, &window2, &record));
    for (const dravelon::EyeRecord& eye : record.eyes) {
      benchmark::DoNotOptimize(dravelon::frames::GradientEnergyOverVariance(frame(dravelon::WindowRegionWithinFrame(frame, eye.circle))));
    }
    k = (k + 1) % series.frames.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keeps OpenCV's parallel loops on this thread; the CPU time reported is this thread's, and work
  // done by pool threads would be missing from it.
  cv::setNumThreads(0);
  const std::vector<Kind> kinds = MakeKinds();
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark((std::string("Locator/") + kind.name).c_str(), MeasureLocator,
                                 kind)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("PlainRead", MeasurePlainRead, kinds[0].frame)
      ->Unit(benchmark::kMicrosecond);
  const TrackedSeries series = MakeTrackedSeries();
  benchmark::RegisterBenchmark("Locator/realistic_series_1280x960", MeasureSeriesSearch, series)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Tracker/realistic_series_1280x960", MeasureTracker, series)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Pipeline/track_judge_second_opinion", MeasurePipeline, series)
      ->Unit(benchmark::kMicrosecond);

  dravelon_bench::RecordingReporter reporter;
  if (!dravelon_bench::RunRegistered(argc, argv, reporter)) return 1;

  // Every target here is 0.0, so these ratios are only printed and missed starts at 0.
  int missed = dravelon_bench::PrintRatios(
      reporter, {{"Locator/two_eyes_1280x960", "PlainRead", 0.0},
                 {"Locator/no_eye_1280x960", "PlainRead", 0.0},
                 {"Locator/realistic_two_eyes_1280x960", "PlainRead", 0.0},
                 {"Locator/texture_1280x960", "PlainRead", 0.0},
                 {"Locator/one_eye_640x480", "PlainRead", 0.0},
                 {"Tracker/realistic_series_1280x960", "Locator/realistic_series_1280x960", 0.0}});
  // Absolute times of the 1280 x 960 frames only; the 640 x 480 crop is left out because the
  // target is for the larger size.
  for (const char* name : {"Locator/two_eyes_1280x960", "Locator/no_eye_1280x960",
                           "Locator/realistic_two_eyes_1280x960", "Locator/texture_1280x960",
                           "Locator/realistic_series_1280x960"}) {
    // A benchmark that the command line filtered out or that was skipped has no recorded time, and
    // Fastest would throw on it. It does not count as missed.
    if (!reporter.Has(name)) continue;
    // In microseconds because the benchmarks were registered with that unit; another unit there
    // would need another target here.
    const double microseconds = reporter.Fastest(name);
    const bool within = microseconds <= kTargetMicroseconds;
    missed += !within;
    std::printf("%-30s %8.0f us %11s <= %.0f us%s\n", name, microseconds, "",
                kTargetMicroseconds, within ? "" : "  MISSED");
  }
  if (reporter.Has("Tracker/realistic_series_1280x960")) {
    const double microseconds = reporter.Fastest("Tracker/realistic_series_1280x960");
    const bool within = microseconds <= kTrackedTargetMicroseconds;
    missed += !within;
    std::printf("%-30s %8.0f us %11s <= %.0f us%s\n", "Tracker/realistic_series", microseconds, "",
                kTrackedTargetMicroseconds, within ? "" : "  MISSED");
  }
  if (reporter.Has("Pipeline/track_judge_second_opinion")) {
    // A second has 1e6 microseconds: 4000 a frame give 250 frames a second, just at the target.
    const double framesPerSecond = 1e6 / reporter.Fastest("Pipeline/track_judge_second_opinion");
    const bool within = framesPerSecond >= kPipelineTargetFramesPerSecond;
    missed += !within;
    std::printf("%-30s %8.0f frames a second >= %.0f%s\n", "Pipeline", framesPerSecond,
                kPipelineTargetFramesPerSecond, within ? "" : "  MISSED");
  }
  return missed == 0 ? 0 : 1;
}

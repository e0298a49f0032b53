// Cost of one Dravelon call against its floor (one read of the frame, plus
// writing the windows it produces), the step-by-step formulation, a plain
// copy of the frame bytes and the variance of the Laplacian, all measured in
// one run on this thread, followed by the ratios and their targets, and the
// heap allocations of one call of each kind.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "allocation_count.h"
#include "common/cpu_variants.h"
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
  int32_t secondX;  // 0 one eye, -1 none assessed
  int expectedCount;
};

// Frames of the kinds a camera stream delivers, most of them out of focus.
std::vector<Kind> MakeKinds() {
  const cv::Mat blurred = EyeFrame(4.0);
  const cv::Mat sharp = EyeFrame(0.0);
  cv::Mat mixed = blurred.clone();
  // The second eye sharp, the first one blurred.
  sharp.colRange(640, 1280).copyTo(mixed.colRange(640, 1280));
  return {{"no_eye_in_focus", blurred, kSecondEye.x, 0},
          {"one_of_two_in_focus", mixed, kSecondEye.x, 1},
          {"both_in_focus", sharp, kSecondEye.x, 2},
          {"one_eye_not_in_focus", blurred, 0, 0},
          {"no_eye_assessed", sharp, -1, 0}};
}

using Call = int (*)(const unsigned char*, const int32_t*, unsigned char**,
                     unsigned char**);

// A call of its kind, with buffers of its own.
struct Caller {
  const Kind& kind;
  int32_t circles[6];
  std::vector<unsigned char> first = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES);
  std::vector<unsigned char> second = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES);
  unsigned char* window1 = first.data();
  unsigned char* window2 = second.data();

  explicit Caller(const Kind& k)
      : kind(k),
        circles{kFirstEye.x, kFirstEye.y, kFirstEye.r, k.secondX, kSecondEye.y, kSecondEye.r} {}
  int operator()(Call call) { return call(kind.frame.data, circles, &window1, &window2); }
};

void MeasureCall(benchmark::State& state, Call call, const Kind& kind) {
  Caller caller(kind);
  if (caller(call) != kind.expectedCount) {
    state.SkipWithError("the frame is not of its kind");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(caller(call));
    benchmark::ClobberMemory();
  }
}

// The least any call must do: read every byte of the frame once, here for
// its darkest and its brightest level.
DRAVELON_WITH_CPU_VARIANTS
int ReadEveryByte(const unsigned char* pixels, size_t count) {
  unsigned char darkest = 255;
  unsigned char brightest = 0;
  for (size_t k = 0; k < count; ++k) {
    darkest = std::min(darkest, pixels[k]);
    brightest = std::max(brightest, pixels[k]);
  }
  return darkest + brightest;
}

// The floor of a call that writes `windows` windows: one read of the frame
// and the window bytes written.
void MeasureFloor(benchmark::State& state, const cv::Mat& frame, int windows) {
  std::vector<unsigned char> buffers(2 * DRAVELON_WINDOW_BYTES);
  for (auto _ : state) {
    const int level = ReadEveryByte(frame.data, DRAVELON_FRAME_BYTES);
    for (int k = 0; k < windows; ++k) {
      std::memset(buffers.data() + k * DRAVELON_WINDOW_BYTES, level, DRAVELON_WINDOW_BYTES);
    }
    benchmark::DoNotOptimize(buffers.data());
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

// Drawing one realistic two-eye frame, which tests and the demo do often.
void MeasureRealisticFrame(benchmark::State& state, dravelon::Blur blur) {
  dravelon::FrameScene scene;
  scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({330, 470}, 30, 1)),
                dravelon::RealisticEye(dravelon::VariedEyeOptions({950, 470}, 30, 2))};
  scene.blur = blur;
  for (auto _ : state) benchmark::DoNotOptimize(dravelon::DrawFrame(scene).image.data);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A call kind against its floor, measured in alternation on this thread's
// CPU clock: the median of many short rounds' ratios, so that other work on
// a shared machine weighs on both sides alike.
template <typename Call, typename Floor>
double InterleavedRatio(Call call, Floor floor) {
  constexpr int kRounds = 61;
  constexpr int kCallsARound = 100;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double seconds[2];
    for (int side = 0; side < 2; ++side) {
      const bool measuringCall = (side == 0) == (round % 2 == 0);
      const double start = ThreadSeconds();
      for (int k = 0; k < kCallsARound; ++k) measuringCall ? call() : floor();
      seconds[measuringCall ? 0 : 1] = ThreadSeconds() - start;
    }
    ratios.push_back(seconds[0] / seconds[1]);
  }
  std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
  return ratios[kRounds / 2];
}

const char* const kFloors[3] = {"Floor/read_pass", "Floor/read_pass_and_one_window",
                                "Floor/read_pass_and_two_windows"};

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
  for (int windows = 0; windows <= 2; ++windows) {
    benchmark::RegisterBenchmark(kFloors[windows], MeasureFloor, kinds[0].frame, windows)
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
  for (const auto& [name, blur] : {std::pair{"sharp", dravelon::Blur{}},
                                    std::pair{"gaussian4", dravelon::Blur{dravelon::BlurKind::kGaussian, 4.0}},
                                    std::pair{"pillbox6", dravelon::Blur{dravelon::BlurKind::kPillbox, 6.0}},
                                    std::pair{"motion15", dravelon::Blur{dravelon::BlurKind::kMotion, 15.0, 30.0}}}) {
    benchmark::RegisterBenchmark((std::string("RealisticFrame/") + name).c_str(), MeasureRealisticFrame, blur)
        ->Unit(benchmark::kMillisecond);
  }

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
  int missed = dravelon_bench::PrintRatios(reporter, ratios);

  // The floors: one read of the frame, plus the bytes of the windows a call
  // writes. Ratios taken in alternation, medians of short rounds.
  struct Floored {
    const Kind& kind;
    int windows;
    double target;
  };
  std::vector<unsigned char> floorBuffers(2 * DRAVELON_WINDOW_BYTES);
  std::printf("\n%-36s %-16s %8s %8s\n", "median ratio, in alternation, of", "to the floor of", "ratio",
              "target");
  for (const Floored& f : {Floored{kinds[3], 0, 1.3}, Floored{kinds[0], 0, 1.5}, Floored{kinds[1], 1, 2.0},
                           Floored{kinds[2], 2, 2.0}}) {
    Caller caller(f.kind);
    const double ratio = InterleavedRatio(
        [&] { benchmark::DoNotOptimize(caller(&Dravelon)); },
        [&] {
          const int level = ReadEveryByte(f.kind.frame.data, DRAVELON_FRAME_BYTES);
          for (int k = 0; k < f.windows; ++k) {
            std::memset(floorBuffers.data() + k * DRAVELON_WINDOW_BYTES, level, DRAVELON_WINDOW_BYTES);
          }
          benchmark::DoNotOptimize(floorBuffers.data());
        });
    const bool within = ratio <= f.target;
    missed += !within;
    std::printf("Dravelon/%-27s %-16s %8.3f %8s%s\n", f.kind.name,
                f.windows == 0 ? "read" : f.windows == 1 ? "read + 1 window" : "read + 2 windows", ratio,
                ("<= " + std::to_string(f.target).substr(0, 3)).c_str(), within ? "" : "  MISSED");
  }

  // A host's frame loop wants no heap traffic: none for pupils of a radius
  // up to 60 (as the header says), a few small blocks for larger ones.
  std::printf("\n%-36s %8s %8s %8s\n", "heap allocations of one call", "blocks", "bytes", "target");
  const auto countAllocations = [&](const std::string& name, const cv::Mat& frame,
                                    const std::vector<int32_t>& circles, size_t most) {
    std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
    unsigned char* window1 = first.data();
    unsigned char* window2 = second.data();
    Dravelon(frame.data, circles.data(), &window1, &window2);
    const dravelon_bench::Counting counting;
    Dravelon(frame.data, circles.data(), &window1, &window2);
    const dravelon_bench::Allocations allocations = counting.SoFar();
    const bool within = allocations.count <= most;
    missed += !within;
    std::printf("%-36s %8zu %8zu %8s%s\n", name.c_str(), allocations.count, allocations.bytes,
                (most == 0 ? std::string("0") : "<= " + std::to_string(most)).c_str(),
                within ? "" : "  MISSED");
  };
  for (const Kind& kind : kinds) {
    countAllocations("Dravelon/" + std::string(kind.name), kind.frame,
                     {kFirstEye.x, kFirstEye.y, kFirstEye.r, kind.secondX, kSecondEye.y, kSecondEye.r}, 0);
  }
  for (const int radius : {60, 90}) {
    dravelon::SyntheticFrameOptions options;
    options.eyes = {{400, 480, radius}, {880, 470, radius}};
    countAllocations("Dravelon/two_eyes_of_radius_" + std::to_string(radius),
                     dravelon::MakeEyeFrame(options), {400, 480, radius, 880, 470, radius},
                     radius <= 60 ? 0 : 4);
  }
  return missed == 0 ? 0 : 1;
}

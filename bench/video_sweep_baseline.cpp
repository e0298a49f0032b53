// What one thread must at most take to sweep a video, run by hand (or by
// python/bench/video_sweep.py):
//   build/bench/dravelon_video_sweep_baseline VIDEO [REPEAT]
// 1. a plain decode of every frame with the frames layer's reader;
// 2. the judging of the frames as a sweep judges them (located, tracked in
//    runs, the quality components measured): the first runs of the video
//    held in memory and judged in turn as many times as make its frame count.
// 3. the two in one loop, each frame judged as it is decoded, no output.
// Prints the fastest of REPEAT runs of each, in seconds, on one line:
//   frames decode judging together
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "frames/frame_source.h"
#include "frames/sweep_plan.h"

namespace {

using namespace dravelon::frames;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VIDEO [REPEAT]\n", argv[0]);
    return 2;
  }
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  constexpr size_t kHeld = 3 * kTrackedRunFrames;
  double decode = 1e30, judging = 1e30;
  size_t frames = 0;
  std::vector<SourceFrame> held;
  for (int r = 0; r < repeat; ++r) {
    const Clock::time_point start = Clock::now();
    FrameSource source = FrameSource::OpenSeries(argv[1]);
    cv::Mat reuse;
    frames = 0;
    while (std::optional<SourceFrame> frame = source.Next(reuse)) {
      ++frames;
      if (held.size() < kHeld) {
        held.push_back(*frame);
        held.back().image = frame->image.clone();
      }
      reuse = frame->image;
    }
    decode = std::min(decode, Seconds(start));
  }
  // The held frames judged over and over, as many as the video has, so that
  // each timing spans as long as a sweep of it does: the fastest of short
  // timings would be taken in the quietest moments of a busy machine.
  for (int r = 0; r < repeat && !held.empty(); ++r) {
    const Clock::time_point start = Clock::now();
    std::optional<SweepTracker> tracker;
    for (size_t judged = 0; judged < frames; ++judged) {
      const size_t i = judged % held.size();
      if (i % kTrackedRunFrames == 0) tracker.emplace(true);
      const SourceItem& item = held[i].item;
      JudgeFrame(held[i], FrameTask{item.index, item.name, item.path, {}, "", true}, FitMode::kNone, &*tracker, true);
    }
    judging = std::min(judging, Seconds(start));
  }
  // 3. both in one loop, each frame judged as it is decoded, with no output.
  double together = 1e30;
  for (int r = 0; r < repeat; ++r) {
    const Clock::time_point start = Clock::now();
    FrameSource source = FrameSource::OpenSeries(argv[1]);
    cv::Mat reuse;
    std::optional<SweepTracker> tracker;
    for (size_t i = 0;; ++i) {
      std::optional<SourceFrame> frame = source.Next(reuse);
      if (!frame) break;
      if (i % kTrackedRunFrames == 0) tracker.emplace(true);
      const SourceItem& item = frame->item;
      JudgeFrame(*frame, FrameTask{item.index, item.name, item.path, {}, "", true}, FitMode::kNone, &*tracker, true);
      reuse = frame->image;
    }
    together = std::min(together, Seconds(start));
  }
  std::printf("%zu %.3f %.3f %.3f\n", frames, decode, judging, together);
  return 0;
}

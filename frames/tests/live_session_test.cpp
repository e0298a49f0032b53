// The live session's machinery: a lost camera reopened with backoff, frames
// dropped only where the source will not wait, a frame at a time with a
// wait, and a stop or a failing source ending it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "frames/live_session.h"
#include "frames/tests/scripted_source.h"

namespace {

using namespace dravelon::frames;
using namespace dravelon::frames::testing;
using namespace std::chrono_literals;

TEST(LiveSourceTest, BackoffDoublesUpToItsLongestWait) {
  const Backoff backoff{250ms, 4000ms};
  const std::pair<int, long> cases[] = {{1, 250}, {2, 500}, {3, 1000}, {5, 4000}, {6, 4000}, {60, 4000}};
  for (const auto& [attempts, wait] : cases) EXPECT_EQ(backoff.Wait(attempts).count(), wait) << attempts;
}

TEST(LiveSourceTest, ALostCameraIsReopenedUntilItDeliversAgain) {
  // Two frames, lost, two failed reopens, then two more frames and the end.
  auto inner = std::make_unique<ScriptedSource>("fflxxff", true, true);
  ScriptedSource* scripted = inner.get();
  std::vector<std::pair<SourceState, int>> reports;
  ReopeningSource source(std::move(inner), Backoff{1ms, 4ms},
                         [&](SourceState state, int attempts, const std::string&) {
                           reports.emplace_back(state, attempts);
                         });
  source.Open();
  CapturedFrame frame;
  std::vector<size_t> indices;
  ReadResult result;
  while ((result = source.Read(frame)) == ReadResult::kFrame) indices.push_back(frame.item.index);
  EXPECT_EQ(result, ReadResult::kEnded);
  EXPECT_EQ(indices, (std::vector<size_t>{0, 1, 2, 3}));
  // The first open, then three reopens: two refused, one that delivers.
  EXPECT_EQ(scripted->opens, 4);
  const std::vector<std::pair<SourceState, int>> expected = {{SourceState::kRunning, 0},
                                                             {SourceState::kLost, 1},
                                                             {SourceState::kLost, 2},
                                                             {SourceState::kLost, 3},
                                                             {SourceState::kRunning, 0}};
  EXPECT_EQ(reports, expected);
}

TEST(LiveSourceTest, AStreamThatStopsDeliveringHasEndedAndARetryStopsWhenAsked) {
  {
    ReopeningSource stream(std::make_unique<ScriptedSource>("fl", false, true), Backoff{1ms, 1ms},
                           [](SourceState, int, const std::string&) {});
    CapturedFrame frame;
    EXPECT_EQ(stream.Read(frame), ReadResult::kFrame);
    EXPECT_EQ(stream.Read(frame), ReadResult::kEnded);
  }
  // A camera that never comes back: waiting on it ends when interrupted.
  ReopeningSource camera(std::make_unique<ScriptedSource>("lxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true, true),
                         Backoff{20ms, 20ms}, [](SourceState, int, const std::string&) {});
  std::thread interrupter([&] {
    std::this_thread::sleep_for(100ms);
    camera.Interrupt();
  });
  CapturedFrame frame;
  const auto start = LiveClock::now();
  EXPECT_EQ(camera.Read(frame), ReadResult::kEnded);
  EXPECT_LT(LiveClock::now() - start, 5s);
  interrupter.join();
}

TEST(LiveSessionTest, ASnapshotSaysTheCameraIsLostWhileItIsRetried) {
  // One frame, then lost for long enough to look.
  auto session = std::make_unique<LiveSession>(
      std::make_unique<ScriptedSource>("flxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxf", true, true),
      LiveSettings{FitMode::kNone, Backoff{5ms, 5ms}});
  session->Open();
  std::thread run([&] { session->Run(nullptr); });
  SourceState seen = SourceState::kStarting;
  for (int i = 0; i < 200 && seen != SourceState::kLost; ++i) {
    std::this_thread::sleep_for(5ms);
    seen = session->Snapshot().state;
  }
  EXPECT_EQ(seen, SourceState::kLost);
  EXPECT_GE(session->Snapshot().attempts, 1);
  run.join();
  const LiveSnapshot snapshot = session->Snapshot();
  EXPECT_EQ(snapshot.state, SourceState::kEnded);
  EXPECT_EQ(snapshot.counts.judged, 2u);
  EXPECT_EQ(snapshot.counts.dropped, 0u);
  ASSERT_TRUE(snapshot.latest);
  EXPECT_EQ(snapshot.latest->entry.item.index, 1u);
}

TEST(LiveSessionTest, FramesAreDroppedOnlyWhereTheSourceWillNotWait) {
  for (const bool paced : {true, false}) {
    // Twenty frames at once: judging cannot keep up with a paced source.
    LiveSession session(std::make_unique<ScriptedSource>(std::string(20, 'f'), false, paced), LiveSettings{});
    session.Open();
    std::vector<size_t> judged;
    session.Run([&](const LiveResult& result) {
      judged.push_back(result.entry.item.index);
      EXPECT_TRUE(result.entry.ok);
      EXPECT_EQ(result.slots, (std::vector<int>{0, 1}));
      EXPECT_GE(result.latencySeconds, 0);
    });
    const LiveCounts counts = session.Counts();
    EXPECT_EQ(counts.captured, 20u);
    EXPECT_EQ(counts.judged, judged.size());
    EXPECT_EQ(counts.judged + counts.dropped, 20u) << paced;
    EXPECT_TRUE(std::is_sorted(judged.begin(), judged.end()));
    if (paced) {
      EXPECT_GT(counts.dropped, 0u);
    } else {
      EXPECT_EQ(counts.dropped, 0u);
    }
    // The latest frame wins: the last one is always judged.
    EXPECT_EQ(judged.back(), 19u);
  }
}

TEST(LiveSessionTest, AFrameAtATimeWithAWaitAndAStopFromAnotherThread) {
  // A camera lost at once and never back: nothing comes.
  LiveSession session(std::make_unique<ScriptedSource>("l" + std::string(1000, 'x'), true, true),
                      LiveSettings{FitMode::kNone, Backoff{5ms, 5ms}});
  session.Open();
  EXPECT_FALSE(session.Next(20ms));
  EXPECT_FALSE(session.Ended());
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    session.Stop();
  });
  EXPECT_FALSE(session.Next());
  EXPECT_TRUE(session.Ended());
  stopper.join();
}

// A source whose descriptor fails while it is read.
class FailingSource : public ScriptedSource {
 public:
  FailingSource() : ScriptedSource("ff", false, false) {}
  ReadResult Read(CapturedFrame& frame) override {
    if (reads_++ == 2) throw std::runtime_error("poll: bad file descriptor");
    return ScriptedSource::Read(frame);
  }

 private:
  int reads_ = 0;
};

TEST(LiveSessionTest, ASourceThatFailsEndsTheSessionWithItsProblem) {
  LiveSession session(std::make_unique<FailingSource>(), LiveSettings{});
  session.Open();
  size_t judged = 0;
  session.Run([&](const LiveResult&) { ++judged; });
  EXPECT_EQ(judged, 2u);
  const LiveSnapshot snapshot = session.Snapshot();
  EXPECT_EQ(snapshot.state, SourceState::kEnded);
  EXPECT_EQ(snapshot.problem, "scripted: poll: bad file descriptor");
}

}  // namespace

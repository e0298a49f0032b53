// Work on the frames of a source on several threads, handed on in order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "frames/ordered_work.h"

namespace dravelon::frames {
namespace {

// A series of files that are not there: each frame comes with its problem,
// which is all the work below needs.
FrameSource MissingFiles(size_t count) {
  std::vector<SourceItem> items;
  for (size_t i = 0; i < count; ++i) items.push_back({i, "f" + std::to_string(i), "/nonexistent/f", std::nullopt});
  return FrameSource::OpenFiles("missing", items);
}

TEST(ForEachFrameInOrder, HandsResultsOnInFrameOrderWhateverTheJobs) {
  for (const unsigned jobs : {1u, 3u, 8u}) {
    FrameSource source = MissingFiles(40);
    std::optional<SourceFrame> first = source.Next();
    std::vector<size_t> order;
    std::atomic<size_t> finished{0};
    const size_t handed = ForEachFrameInOrder<size_t>(
        source, std::move(first), jobs, [](const SourceFrame& frame) { return frame.item.index; },
        [&](size_t& index) { order.push_back(index); }, [&] { ++finished; }, [] { return false; });
    ASSERT_EQ(handed, 40u) << jobs;
    EXPECT_EQ(finished.load(), 40u);
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << jobs;
  }
}

TEST(ForEachFrameInOrder, TakesNoNewFrameOnceAStopIsAskedFor) {
  FrameSource source = MissingFiles(100);
  std::optional<SourceFrame> first = source.Next();
  std::atomic<bool> stop{false};
  std::vector<size_t> order;
  const size_t handed = ForEachFrameInOrder<size_t>(
      source, std::move(first), 4,
      [&](const SourceFrame& frame) {
        if (frame.item.index == 10) stop = true;
        return frame.item.index;
      },
      [&](size_t& index) { order.push_back(index); }, [] {}, [&] { return stop.load(); });
  // The frames in flight when it was asked are finished, and handed on in order.
  EXPECT_GE(handed, 11u);
  EXPECT_LT(handed, 100u);
  ASSERT_EQ(order.size(), handed);
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
}

TEST(ForEachRunInOrder, HandsRunsOnInOrderUpToTheLastWhateverTheJobs) {
  // Run r gives 3 results; run 5 is the last (a video that ended there).
  for (const unsigned jobs : {1u, 2u, 7u}) {
    std::atomic<size_t> worked{0};
    std::vector<size_t> order;
    const size_t handed = ForEachRunInOrder<size_t>(
        20, jobs,
        [&](size_t run, unsigned slot) {
          EXPECT_LT(slot, jobs);
          ++worked;
          return RunResults<size_t>{{3 * run, 3 * run + 1, 3 * run + 2}, run == 5};
        },
        [&](size_t& result) { order.push_back(result); }, [] { return false; });
    EXPECT_EQ(handed, 18u) << jobs;
    ASSERT_EQ(order.size(), 18u) << jobs;
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << jobs;
    // No run is taken further ahead than two a thread.
    EXPECT_LE(worked.load(), 6u + 2 * jobs) << jobs;
  }
}

TEST(ForEachRunInOrder, PassesOnTheFirstFailureOnceTheThreadsAreDone) {
  std::vector<size_t> order;
  EXPECT_THROW(ForEachRunInOrder<size_t>(
                   10, 4,
                   [](size_t run, unsigned) {
                     if (run == 3) throw std::runtime_error("run 3");
                     return RunResults<size_t>{{run}, false};
                   },
                   [&](size_t& result) { order.push_back(result); }, [] { return false; }),
               std::runtime_error);
  ASSERT_LE(order.size(), 3u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace dravelon::frames

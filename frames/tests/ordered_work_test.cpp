// Work on the frames of a source on several threads, handed on in order.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace dravelon::frames

// Work on every frame of a source, on several threads at once.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dravelon/frame_source.h"
#include "dravelon/progress.h"

namespace dravelon::tool {

// `work` on every frame of `source`, on up to `jobs` threads, with a
// progress bar; the results in the source's order, whatever the number of
// jobs. The first frame is read on the calling thread and handed to
// `checkFirst`, when given, before any work: an exception from it ends the
// whole run.
template <typename Result>
std::vector<Result> ForEachFrame(FrameSource& source, unsigned jobs,
                                 const std::function<Result(const SourceFrame&)>& work,
                                 const std::function<void(const SourceFrame&)>& checkFirst = nullptr) {
  std::optional<SourceFrame> first = source.Next();
  if (first && checkFirst) checkFirst(*first);

  std::vector<std::pair<size_t, Result>> results;
  std::mutex mutex;
  ProgressBar progress(source.ItemCount());
  const auto run = [&](const SourceFrame& frame) {
    Result result = work(frame);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      results.emplace_back(frame.item.index, std::move(result));
    }
    progress.Advance();
  };
  if (first) run(*first);
  first.reset();
  const auto drain = [&] {
    while (std::optional<SourceFrame> frame = source.Next()) run(*frame);
  };
  // A video's count is the container's, 0 when it gives none.
  const size_t count = source.ItemCount();
  const unsigned threads = std::max(1u, count == 0 ? jobs : std::min<unsigned>(jobs, static_cast<unsigned>(count)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(drain);
  drain();
  for (std::thread& thread : pool) thread.join();
  progress.Finish();
  std::sort(results.begin(), results.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Result> ordered;
  ordered.reserve(results.size());
  for (auto& result : results) ordered.push_back(std::move(result.second));
  return ordered;
}

// One job a core, or `jobs` when it is not 0.
inline unsigned JobsOrCores(unsigned jobs) {
  return jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dravelon::tool

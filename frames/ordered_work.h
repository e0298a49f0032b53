// Work on every frame of a source, on several threads at once, each result
// handed on in frame order as soon as those before it are.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "frames/frame_source.h"

namespace dravelon::frames {

// `work` on `first` (the frame the source gave first, taken before, or
// none) and on every later frame of `source`, on up to `jobs` threads; each
// result goes to `handOn` in frame order, one at a time. Frames that finish
// early wait for those before them; a thread takes no frame further ahead
// than a few per thread, so that few wait at once. `finished` is called
// as each frame's work is done (before its result waits its turn). Once
// `stopAsked` is true, no new frame is taken and those in flight are
// finished. Returns how many results were handed on. The first exception out of `work` or
// `handOn` stops the other threads and is passed on once they are done.
template <typename Result>
size_t ForEachFrameInOrder(FrameSource& source, std::optional<SourceFrame> first, unsigned jobs,
                           const std::function<Result(const SourceFrame&)>& work,
                           const std::function<void(Result&)>& handOn, const std::function<void()>& finished,
                           const std::function<bool()>& stopAsked) {
  if (!first) return 0;
  {
    Result result = work(*first);
    finished();
    handOn(result);
  }
  first.reset();
  // A video's count is the container's, 0 when it gives none.
  const size_t count = source.ItemCount();
  const unsigned threads = std::max(1u, count == 0 ? jobs : std::min<unsigned>(jobs, static_cast<unsigned>(count)));
  const size_t ahead = 4 * size_t{threads} + 4;
  std::mutex mutex;
  std::condition_variable handedOn;
  size_t taken = 1;
  size_t nextToHandOn = 1;
  bool exhausted = false;
  std::map<size_t, Result> waiting;
  std::exception_ptr failure;
  const auto fail = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = std::current_exception();
    handedOn.notify_all();
  };
  const auto run = [&] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        const auto done = [&] { return exhausted || stopAsked() || failure; };
        handedOn.wait(lock, [&] { return done() || taken < nextToHandOn + ahead; });
        if (done()) return;
        ++taken;
      }
      try {
        // The source hands its frames out in order, one to each caller.
        std::optional<SourceFrame> frame = source.Next();
        if (!frame) {
          const std::lock_guard<std::mutex> lock(mutex);
          exhausted = true;
          handedOn.notify_all();
          return;
        }
        Result result = work(*frame);
        finished();
        const std::lock_guard<std::mutex> lock(mutex);
        waiting.emplace(frame->item.index, std::move(result));
        for (auto next = waiting.find(nextToHandOn); next != waiting.end(); next = waiting.find(nextToHandOn)) {
          handOn(next->second);
          waiting.erase(next);
          ++nextToHandOn;
        }
        handedOn.notify_all();
      } catch (...) {
        fail();
        return;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  return nextToHandOn;
}

// One job a core, or `jobs` when it is not 0.
inline unsigned JobsOrCores(unsigned jobs) {
  return jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dravelon::frames

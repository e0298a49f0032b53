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

// What the work on one run of consecutive frames gives: its results in
// frame order, and whether the series ends with it (a video that ended,
// a stop asked for).
template <typename Result>
struct RunResults {
  std::vector<Result> results;
  bool last = false;
};

// `work(run, slot)` on runs 0 to `runs` - 1 of a series, on up to `jobs`
// threads, `slot` the calling thread's number (0 to jobs - 1, so that each
// can keep a reader of its own); each run's results go to `handOn` in run
// order, one at a time. No run after a last one is handed on, and no new
// run is taken once one was or `stopAsked` is true; a thread takes no run
// further ahead than two per thread. Returns how many results were handed
// on. The first exception out of `work` or `handOn` stops the other
// threads and is passed on once they are done.
template <typename Result>
size_t ForEachRunInOrder(size_t runs, unsigned jobs,
                         const std::function<RunResults<Result>(size_t run, unsigned slot)>& work,
                         const std::function<void(Result&)>& handOn, const std::function<bool()>& stopAsked) {
  const unsigned threads = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(jobs, runs)));
  const size_t ahead = 2 * size_t{threads};
  std::mutex mutex;
  std::condition_variable handedOn;
  size_t taken = 0;
  size_t nextToHandOn = 0;
  size_t results = 0;
  bool ended = false;
  std::map<size_t, RunResults<Result>> waiting;
  std::exception_ptr failure;
  const auto run = [&](unsigned slot) {
    for (;;) {
      size_t mine = 0;
      {
        std::unique_lock<std::mutex> lock(mutex);
        const auto done = [&] { return ended || taken >= runs || stopAsked() || failure; };
        handedOn.wait(lock, [&] { return done() || taken < nextToHandOn + ahead; });
        if (done()) return;
        mine = taken++;
      }
      try {
        RunResults<Result> finished = work(mine, slot);
        const std::lock_guard<std::mutex> lock(mutex);
        waiting.emplace(mine, std::move(finished));
        for (auto next = waiting.find(nextToHandOn); !ended && next != waiting.end();
             next = waiting.find(nextToHandOn)) {
          for (Result& result : next->second.results) {
            handOn(result);
            ++results;
          }
          ended = next->second.last;
          waiting.erase(next);
          ++nextToHandOn;
        }
        handedOn.notify_all();
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        handedOn.notify_all();
        return;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run, t);
  run(0);
  for (std::thread& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  return results;
}

// One job a core, or `jobs` when it is not 0.
inline unsigned JobsOrCores(unsigned jobs) {
  return jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace dravelon::frames

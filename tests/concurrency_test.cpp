// Eight host threads calling Dravelon at once, each in a rounding mode of its
// own, must get exactly what the same calls give one after another in the
// default environment, and the process must keep only the host's threads:
// the library starts none, nor OpenCV's worker pool.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "dravelon.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

int ThreadsInProcess() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

constexpr int kHostThreads = 8;
const int kRoundingModes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// Calls in all; lowered under the slower sanitizers.
int TotalCalls() {
  const char* value = std::getenv("DRAVELON_CONCURRENCY_CALLS");
  const int calls = value != nullptr ? std::atoi(value) : 0;
  return calls > 0 ? calls : 4000;
}

struct Input {
  cv::Mat frame;
  std::vector<int32_t> circles;
};

// Frames of different eyes, focus and noise, with circles for every mode and
// for errors raised after a first window and before any.
std::vector<Input> MakeInputs() {
  const EyeCircle left{400, 480, 40}, right{880, 470, 30}, low{300, 700, 25}, high{1000, 200, 35};
  std::vector<Input> inputs;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    for (const bool sharp : {true, false}) {
      SyntheticFrameOptions options;
      options.eyes = seed % 2 ? std::vector<EyeCircle>{left, right} : std::vector<EyeCircle>{low, high};
      options.blurSigma = sharp ? 0.0 : 4.0;
      options.glint = seed > 2;
      options.seed = seed;
      const cv::Mat frame = MakeEyeFrame(options);
      const EyeCircle a = options.eyes[0], b = options.eyes[1];
      inputs.push_back({frame, {a.x, a.y, a.r, b.x, b.y, b.r}});
      inputs.push_back({frame, {b.x, b.y, b.r, 0, 0, 0}});
      inputs.push_back({frame, {a.x, a.y, a.r, 1275, b.y, b.r}});
      inputs.push_back({frame, {a.x, a.y, a.r, -1, 0, 0}});
      inputs.push_back({frame, {INT_MAX, a.y, a.r, b.x, b.y, b.r}});
    }
  }
  return inputs;
}

// What one call gave: the count (or -1 and the error code) and a digest of
// both buffers, which start each call filled with the same bytes.
struct Result {
  int count = -1;
  int errorCode = 0;
  size_t firstDigest = 0;
  size_t secondDigest = 0;
  bool operator==(const Result& other) const {
    return count == other.count && errorCode == other.errorCode &&
           firstDigest == other.firstDigest && secondDigest == other.secondDigest;
  }
};

size_t Digest(const std::vector<unsigned char>& bytes) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class Caller {
 public:
  Result Call(const Input& input) {
    std::memset(first_.data(), 0x5A, first_.size());
    std::memset(second_.data(), 0xC3, second_.size());
    unsigned char* first = first_.data();
    unsigned char* second = second_.data();
    Result result;
    try {
      result.count = Dravelon(input.frame.data, input.circles.data(), &first, &second);
    } catch (const cv::Exception& error) {
      result.errorCode = error.code;
    }
    result.firstDigest = Digest(first_);
    result.secondDigest = Digest(second_);
    return result;
  }

 private:
  std::vector<unsigned char> first_ = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES);
  std::vector<unsigned char> second_ = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES);
};

// Call k of host thread t takes input (t * 5 + k) mod n, so that at any
// moment the threads are mostly on different frames and modes.
size_t InputOf(int thread, int call, size_t inputs) {
  return (static_cast<size_t>(thread) * 5 + static_cast<size_t>(call)) % inputs;
}

TEST(Concurrency, EightHostThreadsGetTheResultsOfSequentialCalls) {
  // ThreadSanitizer's runtime starts a helper thread of its own when the
  // process first creates a thread; a first thread started and joined here
  // makes it part of the count before any call.
  std::thread([] {}).join();
  const int hostThreads = ThreadsInProcess();
  ASSERT_GT(hostThreads, 0);
  const std::vector<Input> inputs = MakeInputs();
  const int callsPerThread = (TotalCalls() + kHostThreads - 1) / kHostThreads;

  std::vector<std::vector<Result>> sequential(kHostThreads, std::vector<Result>(callsPerThread));
  Caller caller;
  for (int t = 0; t < kHostThreads; ++t) {
    for (int k = 0; k < callsPerThread; ++k) {
      sequential[t][k] = caller.Call(inputs[InputOf(t, k, inputs.size())]);
    }
  }
  ASSERT_EQ(ThreadsInProcess(), hostThreads) << "sequential calls started threads";

  std::vector<std::vector<Result>> concurrent(kHostThreads, std::vector<Result>(callsPerThread));
  bool roundingKept[kHostThreads] = {};
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, finished = 0;
  bool counted = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return started == kHostThreads; });
      lock.unlock();

      // Each host thread has a floating-point environment of its own.
      const int rounding = kRoundingModes[t % 4];
      std::fesetround(rounding);
      Caller own;
      for (int k = 0; k < callsPerThread; ++k) {
        concurrent[t][k] = own.Call(inputs[InputOf(t, k, inputs.size())]);
      }
      roundingKept[t] = std::fegetround() == rounding;
      std::fesetround(FE_TONEAREST);

      lock.lock();
      ++finished;
      changed.notify_all();
      // Stay alive until the main thread has counted the threads.
      changed.wait(lock, [&] { return counted; });
    });
  }
  int duringCalls = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return finished == kHostThreads; });
    duringCalls = ThreadsInProcess();
    counted = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(duringCalls, hostThreads + kHostThreads);
  EXPECT_EQ(ThreadsInProcess(), hostThreads);
  int counts[4] = {0, 0, 0, 0};  // raised, 0, 1, 2
  for (int t = 0; t < kHostThreads; ++t) {
    EXPECT_TRUE(roundingKept[t]) << "thread " << t << " lost its rounding mode";
    for (int k = 0; k < callsPerThread; ++k) {
      ASSERT_TRUE(concurrent[t][k] == sequential[t][k]) << "thread " << t << ", call " << k;
      ++counts[sequential[t][k].count + 1];
    }
  }
  // The inputs cover every outcome.
  for (int outcome = 0; outcome < 4; ++outcome) EXPECT_GT(counts[outcome], 0) << outcome - 1;
}

}  // namespace
}  // namespace dravelon

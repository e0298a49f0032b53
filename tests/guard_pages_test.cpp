// Every area of a call placed against inaccessible pages: window buffers of
// exactly 307,200 bytes, the frame and the circles end where a PROT_NONE page
// begins, the frame, circles and the caller's window pointers are read-only,
// and a pointer the call must not dereference points into a PROT_NONE page.
// Any stray access is a SIGSEGV, any write to an input a SIGSEGV too. Every
// other call passes the frame and the buffers one byte earlier, at odd
// addresses. Last, calls and the probes behind the choice of enlargement
// under an address-space limit that would let their allocations fail.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravelon.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

// `bytes` usable bytes with an inaccessible page right before the page they
// start in and right after their last byte.
class GuardedBlock {
 public:
  explicit GuardedBlock(size_t bytes) : bytes_(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usableSpan_ = (bytes + page - 1) / page * page;
    if (usableSpan_ == 0) usableSpan_ = page;
    span_ = usableSpan_ + 2 * page;
    void* memory = mmap(nullptr, span_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<unsigned char*>(memory);
    usable_ = base_ + page;
    Protect(PROT_READ | PROT_WRITE);
  }
  ~GuardedBlock() { munmap(base_, span_); }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  unsigned char* data() const { return usable_ + usableSpan_ - bytes_; }
  size_t size() const { return bytes_; }
  // The first byte of the trailing inaccessible page.
  unsigned char* beyond() const { return usable_ + usableSpan_; }
  void MakeReadOnly() { Protect(PROT_READ); }
  void MakeWritable() { Protect(PROT_READ | PROT_WRITE); }

 private:
  void Protect(int protection) {
    if (mprotect(usable_, usableSpan_, protection) != 0) throw std::runtime_error("mprotect failed");
  }

  size_t bytes_;
  size_t usableSpan_ = 0;
  size_t span_ = 0;
  unsigned char* base_ = nullptr;
  unsigned char* usable_ = nullptr;
};

constexpr unsigned char kLeftAlone = 0x5A;

const EyeCircle kLeftEye{400, 480, 40};
const EyeCircle kRightEye{880, 470, 30};
// In focus at the window region's extreme corners.
const EyeCircle kTopLeftEye{100, 100, 20};
const EyeCircle kBottomRightEye{1180, 860, 20};

cv::Mat EyeFrame(std::vector<EyeCircle> eyes, bool sharp, uint64_t seed) {
  SyntheticFrameOptions options;
  options.eyes = std::move(eyes);
  options.blurSigma = sharp ? 0.0 : 4.0;
  options.deadPixels = 4;
  options.glint = seed % 2 == 1;
  options.seed = seed;
  return MakeEyeFrame(options);
}

// Both eyes drawn, defocused everywhere except a square around `sharpEye`.
cv::Mat OneSharpEye(const EyeCircle& sharpEye, uint64_t seed) {
  cv::Mat frame = EyeFrame({kLeftEye, kRightEye}, false, seed);
  const cv::Mat sharp = EyeFrame({kLeftEye, kRightEye}, true, seed);
  const int half = sharpEye.r * 5 / 2 + 40;
  const cv::Rect square(sharpEye.x - half, sharpEye.y - half, 2 * half, 2 * half);
  sharp(square).copyTo(frame(square));
  return frame;
}

enum class Scene { kBothSharp, kBothBlurred, kLeftSharp, kRightSharp, kCornersSharp };

cv::Mat MakeSceneFrame(Scene scene, uint64_t seed) {
  switch (scene) {
    case Scene::kBothSharp: return EyeFrame({kLeftEye, kRightEye}, true, seed);
    case Scene::kBothBlurred: return EyeFrame({kLeftEye, kRightEye}, false, seed);
    case Scene::kLeftSharp: return OneSharpEye(kLeftEye, seed);
    case Scene::kRightSharp: return OneSharpEye(kRightEye, seed);
    case Scene::kCornersSharp: return EyeFrame({kTopLeftEye, kBottomRightEye}, true, seed);
  }
  return cv::Mat();
}

const cv::Mat& SceneFrame(Scene scene, uint64_t seed) {
  static std::map<std::pair<Scene, uint64_t>, cv::Mat> made;
  cv::Mat& frame = made[{scene, seed}];
  if (frame.empty()) frame = MakeSceneFrame(scene, seed);
  return frame;
}

struct GuardCase {
  std::string name;
  Scene scene;
  std::vector<int32_t> circles;  // exactly the ints the mode reads
  int expected;                  // -1: raises cv::Exception
  bool firstWritten;             // a window lands in the first buffer
};

std::vector<int32_t> Circles(const EyeCircle& first) { return {first.x, first.y, first.r, 0}; }
std::vector<int32_t> Circles(const EyeCircle& first, const EyeCircle& second) {
  return {first.x, first.y, first.r, second.x, second.y, second.r};
}

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

// The same call on ordinary heap buffers.
struct Reference {
  int count = -1;
  std::vector<unsigned char> first = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES, kLeftAlone);
  std::vector<unsigned char> second = std::vector<unsigned char>(DRAVELON_WINDOW_BYTES, kLeftAlone);
};

Reference CallOnTheHeap(const cv::Mat& frame, std::vector<int32_t> circles) {
  circles.resize(6, 0);
  Reference reference;
  unsigned char* first = reference.first.data();
  unsigned char* second = reference.second.data();
  try {
    reference.count = Dravelon(frame.data, circles.data(), &first, &second);
  } catch (const cv::Exception&) {
  }
  return reference;
}

class GuardPagesTest : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardPagesTest, CallsTouchNothingBeyondTheirAreas) {
  const GuardCase& c = GetParam();
  const bool twoEyes = c.circles[3] > 0;
  const bool secondWritten = c.expected == 2;

  GuardedBlock circles(c.circles.size() * sizeof(int32_t));
  std::memcpy(circles.data(), c.circles.data(), circles.size());
  circles.MakeReadOnly();
  const int32_t* circleInts = reinterpret_cast<const int32_t*>(circles.data());

  // One spare byte in front of each area: even rounds pass the areas that
  // end where the inaccessible page begins (page-aligned, as their sizes are
  // whole pages), odd rounds the same areas a byte earlier, on odd addresses.
  GuardedBlock firstWindow(DRAVELON_WINDOW_BYTES + 1);
  GuardedBlock secondWindow(DRAVELON_WINDOW_BYTES + 1);
  GuardedBlock frame(DRAVELON_FRAME_BYTES + 1);
  // The caller's pointers, read-only; a pointer the call may not follow is
  // the address of an inaccessible page.
  GuardedBlock pointers(2 * sizeof(unsigned char*));
  unsigned char** cells = reinterpret_cast<unsigned char**>(pointers.data());
  unsigned char** forbidden = reinterpret_cast<unsigned char**>(pointers.beyond());
  unsigned char** window1 = c.firstWritten ? &cells[0] : forbidden;
  unsigned char** window2 = secondWritten ? &cells[1] : forbidden;
  // A buffer the call may reach without writing it: the second one in
  // two-eye mode when only one window comes back.
  if (twoEyes && c.firstWritten && !secondWritten) window2 = &cells[1];

  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const cv::Mat& image = SceneFrame(c.scene, 1 + round % 3);
    const Reference reference = CallOnTheHeap(image, c.circles);
    ASSERT_EQ(reference.count, c.expected) << "the scene does not give the verdicts it was made for";

    const size_t shift = round % 2 == 0 ? 1 : 0;
    unsigned char* const first = firstWindow.data() + shift;
    unsigned char* const second = secondWindow.data() + shift;
    unsigned char* const frameBytes = frame.data() + shift;
    pointers.MakeWritable();
    cells[0] = first;
    cells[1] = second;
    pointers.MakeReadOnly();
    std::memset(first, kLeftAlone, DRAVELON_WINDOW_BYTES);
    std::memset(second, kLeftAlone, DRAVELON_WINDOW_BYTES);
    frame.MakeWritable();
    std::memcpy(frameBytes, image.data, DRAVELON_FRAME_BYTES);
    frame.MakeReadOnly();

    int count = -1;
    try {
      count = Dravelon(frameBytes, circleInts, window1, window2);
    } catch (const cv::Exception&) {
    }
    EXPECT_EQ(count, c.expected);
    EXPECT_EQ(cells[0], first);
    EXPECT_EQ(cells[1], second);
    EXPECT_EQ(0, std::memcmp(first, reference.first.data(), DRAVELON_WINDOW_BYTES));
    EXPECT_EQ(0, std::memcmp(second, reference.second.data(), DRAVELON_WINDOW_BYTES));
    const bool firstLeftAlone =
        first[0] == kLeftAlone && std::memcmp(first, first + 1, DRAVELON_WINDOW_BYTES - 1) == 0;
    const bool secondLeftAlone =
        second[0] == kLeftAlone && std::memcmp(second, second + 1, DRAVELON_WINDOW_BYTES - 1) == 0;
    EXPECT_NE(firstLeftAlone, c.firstWritten);
    EXPECT_NE(secondLeftAlone, secondWritten);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, GuardPagesTest,
    testing::Values(
        GuardCase{"OneEyeSharp", Scene::kBothSharp, Circles(kLeftEye), 1, true},
        GuardCase{"OneEyeBlurred", Scene::kBothBlurred, Circles(kLeftEye), 0, false},
        GuardCase{"OneEyeTopLeftCorner", Scene::kCornersSharp, Circles(kTopLeftEye), 1, true},
        GuardCase{"OneEyeBottomRightCorner", Scene::kCornersSharp, Circles(kBottomRightEye), 1, true},
        GuardCase{"NoEye", Scene::kBothSharp, {kLeftEye.x, kLeftEye.y, kLeftEye.r, -1}, 0, false},
        GuardCase{"NoEyeIntMin", Scene::kBothSharp, {kLeftEye.x, kLeftEye.y, kLeftEye.r, INT_MIN}, 0, false},
        GuardCase{"TwoEyesSharp", Scene::kBothSharp, Circles(kLeftEye, kRightEye), 2, true},
        GuardCase{"TwoEyesSharpSwapped", Scene::kBothSharp, Circles(kRightEye, kLeftEye), 2, true},
        GuardCase{"TwoEyesFirstSharp", Scene::kLeftSharp, Circles(kLeftEye, kRightEye), 1, true},
        GuardCase{"TwoEyesSecondSharp", Scene::kRightSharp, Circles(kLeftEye, kRightEye), 1, true},
        GuardCase{"TwoEyesBlurred", Scene::kBothBlurred, Circles(kLeftEye, kRightEye), 0, false},
        GuardCase{"TwoEyesCorners", Scene::kCornersSharp, Circles(kTopLeftEye, kBottomRightEye), 2, true},
        GuardCase{"SecondEyeLeavesTheFrame", Scene::kBothSharp, Circles(kLeftEye, {1270, 470, 30}), -1, true},
        GuardCase{"FirstEyeLeavesTheFrame", Scene::kBothSharp, Circles({INT_MIN, INT_MAX, INT_MAX}, kRightEye), -1, false},
        GuardCase{"SharpEyeWindowLeavesTheFrame", Scene::kCornersSharp, Circles({kTopLeftEye.x - 1, kTopLeftEye.y, kTopLeftEye.r}), -1, false}),
    [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

TEST(GuardedBlock, TheByteAfterABufferIsInaccessible) {
  GuardedBlock window(DRAVELON_WINDOW_BYTES);
  window.data()[DRAVELON_WINDOW_BYTES - 1] = 1;
  EXPECT_DEATH(static_cast<volatile unsigned char*>(window.data())[DRAVELON_WINDOW_BYTES] = 1, "");
  EXPECT_DEATH(static_cast<void>(static_cast<volatile unsigned char*>(window.data())[-1]), "");
  window.MakeReadOnly();
  EXPECT_DEATH(static_cast<volatile unsigned char*>(window.data())[0] = 1, "");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRAVELON_SANITIZED_ADDRESS_SPACE
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAVELON_SANITIZED_ADDRESS_SPACE
#endif
#ifdef DRAVELON_SANITIZED_ADDRESS_SPACE
constexpr bool kSanitizedAddressSpace = true;  // shadow memory needs the room
#else
constexpr bool kSanitizedAddressSpace = false;
#endif

size_t AddressSpaceInUse() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %zu kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes * 1024;
}

enum class Raised { kNothing, kCvException, kSomethingElse };

// Runs `call` with room for `room` more bytes of address space than the
// process has now. Large blocks come straight from mmap and go back to the
// system when freed, so that the limit tracks the call's own allocations.
template <typename Call>
Raised UnderAddressSpaceLimit(size_t room, Call&& call) {
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 0);
  rlimit unlimited{};
  if (getrlimit(RLIMIT_AS, &unlimited) != 0) throw std::runtime_error("getrlimit failed");
  rlimit limited = unlimited;
  limited.rlim_cur = AddressSpaceInUse() + room;
  if (setrlimit(RLIMIT_AS, &limited) != 0) throw std::runtime_error("setrlimit failed");
  Raised raised = Raised::kNothing;
  try {
    call();
  } catch (const cv::Exception&) {
    raised = Raised::kCvException;
  } catch (...) {
    raised = Raised::kSomethingElse;
  }
  if (setrlimit(RLIMIT_AS, &unlimited) != 0) throw std::runtime_error("setrlimit failed");
  return raised;
}

// Memory running out anywhere inside a call reaches the host as
// cv::Exception, like any other error: no buffer holds part of a window, the
// first holds the first eye's whole window or what the caller left, and the
// next call with room works. A call takes no more than a few small blocks,
// which the heap may hold already, so with no room for new mappings at all
// it may as well complete, exactly.
TEST(AddressSpaceLimit, RunningOutOfMemoryRaisesCvException) {
  if (kSanitizedAddressSpace) GTEST_SKIP() << "the sanitizers reserve the address space themselves";
  const cv::Mat frame = EyeFrame({kLeftEye, kRightEye}, true, 1);
  const std::vector<int32_t> circles = Circles(kLeftEye, kRightEye);
  const Reference reference = CallOnTheHeap(frame, circles);
  ASSERT_EQ(reference.count, 2);
  const std::vector<unsigned char> leftAlone(DRAVELON_WINDOW_BYTES, kLeftAlone);
  std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
  unsigned char* firstData = first.data();
  unsigned char* secondData = second.data();

  int completed = 0;
  // From no room at all to more than a call needs, in steps of 16 KiB.
  for (size_t room = 0; room <= (3u << 20); room += 16384) {
    std::fill(first.begin(), first.end(), kLeftAlone);
    std::fill(second.begin(), second.end(), kLeftAlone);
    int count = -1;
    const Raised outcome = UnderAddressSpaceLimit(
        room, [&] { count = Dravelon(frame.data, circles.data(), &firstData, &secondData); });
    const bool cvError = outcome == Raised::kCvException;
    SCOPED_TRACE("with " + std::to_string(room) + " bytes of room");
    ASSERT_NE(outcome, Raised::kSomethingElse);
    ASSERT_TRUE(cvError || count == 2);
    if (cvError) {
      EXPECT_TRUE(first == leftAlone || first == reference.first);
      EXPECT_TRUE(second == leftAlone);
    } else {
      EXPECT_TRUE(first == reference.first && second == reference.second);
    }
    if (HasFailure()) break;
    completed += count == 2;
  }
  EXPECT_GT(completed, 0) << "no call had room enough";
  EXPECT_EQ(Dravelon(frame.data, circles.data(), &firstData, &secondData), 2);
}

// The probes behind the choice of enlargement, run by the first call that
// writes a window, allocate images of their own: memory running out there
// raises cv::Exception as well, never a verdict against the fixed-point
// enlargement, so a later call with room still chooses it.
TEST(AddressSpaceLimit, ProbesRunningOutOfMemoryRaiseCvException) {
  if (kSanitizedAddressSpace) GTEST_SKIP() << "the sanitizers reserve the address space themselves";
  // A first choice with room, like the reference call above, leaves the heap
  // the small blocks that OpenCV's own error path takes.
  ASSERT_EQ(ChooseEnlargement(&EnlargeTwiceInFixedPoint), &EnlargeTwiceInFixedPoint);
  int raised = 0;
  bool chosen = false;
  for (size_t room = 0; room <= (2u << 20) && !chosen; room += 16384) {
    Enlargement choice = nullptr;
    const Raised outcome =
        UnderAddressSpaceLimit(room, [&] { choice = ChooseEnlargement(&EnlargeTwiceInFixedPoint); });
    SCOPED_TRACE("with " + std::to_string(room) + " bytes of room");
    ASSERT_NE(outcome, Raised::kSomethingElse);
    chosen = outcome == Raised::kNothing;
    if (chosen) {
      ASSERT_EQ(choice, &EnlargeTwiceInFixedPoint);
    }
    raised += outcome == Raised::kCvException;
  }
  EXPECT_GT(raised, 0) << "the limit never bit";
  EXPECT_TRUE(chosen) << "no probe had room enough";
}

// The header promises that a call fits in 32 KiB of the caller's stack:
// calls of every kind on a thread with little more than that, the first
// calls' one-time checks included.
TEST(Stack, CallsFitInTheStackTheHeaderNames) {
  if (kSanitizedAddressSpace) GTEST_SKIP() << "the sanitizers' instrumentation grows every frame";
  struct Calls {
    std::vector<cv::Mat> frames = {EyeFrame({kLeftEye, kRightEye}, true, 1),
                                   EyeFrame({kLeftEye, kRightEye}, false, 2)};
    std::vector<int32_t> circles = Circles(kLeftEye, kRightEye);
    int counts[2] = {-1, -1};
  } calls;
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 48 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* data) -> void* {
    auto* c = static_cast<Calls*>(data);
    std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
    unsigned char* firstData = first.data();
    unsigned char* secondData = second.data();
    for (int k = 0; k < 2; ++k) {
      c->counts[k] = Dravelon(c->frames[k].data, c->circles.data(), &firstData, &secondData);
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &calls), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(calls.counts[0], 2);
  EXPECT_EQ(calls.counts[1], 0);
}

}  // namespace
}  // namespace dravelon

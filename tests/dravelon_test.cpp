/*
 * Calls Dravelon on synthetic frames and checks the count it returns, the bytes it writes and the
 * errors it raises. Frames carry a sharp or blurred eye in each half, and the expected windows are
 * cut from the same frame by CutEyeWindowDirectly. Output buffers are prefilled with a marker and
 * are longer than a window, which exposes writes that should not happen. The fourth circle int
 * selects the mode: negative judges no eye, zero one eye, positive two.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <climits>
#include <cstring>
#include <vector>

#include "conditioning/conditioning.h"
#include "support/conditioning_reference.h"
#include "dravelon.h"
#include "eye/eye.h"
#include "support/direct_formulation.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

// The centres lie on either side of column 640, where TwoEyeFrame joins its halves: the first
// circle ends at column 440 and the second starts at 850, so each eye keeps one focus state.
const EyeCircle kFirst{400, 480, 40};
const EyeCircle kSecond{880, 470, 30};
constexpr uchar kUnwritten = 0xA5;
constexpr size_t kSlack = 64;  // bytes past the window that must stay untouched

// A two-eye frame whose left half (first eye) and right half (second eye)
// are each sharp or strongly defocused.
cv::Mat TwoEyeFrame(bool firstSharp, bool secondSharp, uint64_t seed = 3) {
  SyntheticFrameOptions options;
  options.eyes = {kFirst, kSecond};
  options.glint = true;
  options.seed = seed;
  const cv::Mat sharp = MakeEyeFrame(options);
  options.blurSigma = 4.0;
  const cv::Mat blurred = MakeEyeFrame(options);
  cv::Mat frame = (firstSharp ? sharp : blurred).clone();
  (secondSharp ? sharp : blurred).colRange(640, 1280).copyTo(frame.colRange(640, 1280));
  return frame;
}

std::vector<uchar> WindowBytes(const cv::Mat& frame, const EyeCircle& eye) {
  const cv::Mat window = CutEyeWindowDirectly(frame, eye);
  // datastart to dataend spans the whole allocation, so the window must own continuous storage; a
  // view into the frame would bring along bytes of the frame around it.
  return std::vector<uchar>(window.datastart, window.dataend);
}

// The pointers refer to this object's own vectors, so a copied Buffers would still write into the
// original's. Make a new one for each independent call. The pointers are declared after the
// vectors because members are initialised in declaration order.
struct Buffers {
  std::vector<uchar> first = std::vector<uchar>(DRAVELON_WINDOW_BYTES + kSlack, kUnwritten);
  std::vector<uchar> second = std::vector<uchar>(DRAVELON_WINDOW_BYTES + kSlack, kUnwritten);
  uchar* firstData = first.data();
  uchar* secondData = second.data();

  int Call(const cv::Mat& frame, const std::vector<int32_t>& circles) {
    return Dravelon(frame.data, circles.data(), &firstData, &secondData);
  }
};

bool Unwritten(const std::vector<uchar>& buffer, size_t from = 0) {
  for (size_t k = from; k < buffer.size(); ++k)
    if (buffer[k] != kUnwritten) return false;
  return true;
}

// The window's bytes must open the buffer and the slack behind DRAVELON_WINDOW_BYTES must still
// hold the marker, so a copy that is right but too long also fails.
bool HoldsWindow(const std::vector<uchar>& buffer, const std::vector<uchar>& window) {
  return std::equal(window.begin(), window.end(), buffer.begin()) &&
         Unwritten(buffer, DRAVELON_WINDOW_BYTES);
}

std::vector<int32_t> TwoEyes() { return {kFirst.x, kFirst.y, kFirst.r, kSecond.x, kSecond.y, kSecond.r}; }

struct PackingCase {
  bool firstSharp, secondSharp;
  int expected;
};

void PrintTo(const PackingCase& c, std::ostream* out) {
  *out << (c.firstSharp ? "sharp" : "blurred") << "/" << (c.secondSharp ? "sharp" : "blurred");
}

class PackingTest : public testing::TestWithParam<PackingCase> {};

TEST_P(PackingTest, WindowsArePackedInCircleOrder) {
  const PackingCase c = GetParam();
  const cv::Mat frame = TwoEyeFrame(c.firstSharp, c.secondSharp);
  const cv::Mat before = frame.clone();
  Buffers buffers;
  ASSERT_EQ(buffers.Call(frame, TwoEyes()), c.expected);

  // Windows close up rather than keep a slot for each eye: for blurred/sharp the list holds just
  // the second eye's window, which is then expected in the first buffer while the second buffer
  // keeps its marker.
  std::vector<std::vector<uchar>> windows;
  if (c.firstSharp) windows.push_back(WindowBytes(frame, kFirst));
  if (c.secondSharp) windows.push_back(WindowBytes(frame, kSecond));
  EXPECT_TRUE(windows.size() > 0 ? HoldsWindow(buffers.first, windows[0]) : Unwritten(buffers.first));
  EXPECT_TRUE(windows.size() > 1 ? HoldsWindow(buffers.second, windows[1]) : Unwritten(buffers.second));
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0.0);

  // Same arguments, same outcome.
  Buffers again;
  EXPECT_EQ(again.Call(frame, TwoEyes()), c.expected);
  EXPECT_EQ(again.first, buffers.first);
  EXPECT_EQ(again.second, buffers.second);
}

INSTANTIATE_TEST_SUITE_P(TwoEyeMode, PackingTest,
                         testing::Values(PackingCase{true, true, 2}, PackingCase{true, false, 1},
                                         PackingCase{false, true, 1}, PackingCase{false, false, 0}));

TEST(OneEyeMode, AssessesTheFirstEyeOnly) {
  // x2 = 0: the second circle is never read, window2 never dereferenced.
  for (bool sharp : {true, false}) {
    // The second eye is sharp in both rounds, so judging it by mistake would show as an extra
    // count or as an error on the null window2.
    const cv::Mat frame = TwoEyeFrame(sharp, true);
    std::vector<uchar> first(DRAVELON_WINDOW_BYTES + kSlack, kUnwritten);
    uchar* firstData = first.data();
    const int32_t circles[4] = {kFirst.x, kFirst.y, kFirst.r, 0};
    EXPECT_EQ(Dravelon(frame.data, circles, &firstData, nullptr), sharp ? 1 : 0);
    EXPECT_TRUE(sharp ? HoldsWindow(first, WindowBytes(frame, kFirst)) : Unwritten(first));
  }
}

TEST(NoEyeMode, NegativeFourthIntAssessesNothing) {
  const cv::Mat frame = TwoEyeFrame(true, true);
  // Only circles[3] is read and no buffer pointer is followed.
  const int32_t circles[4] = {INT_MIN, INT_MAX, -7, -1};
  EXPECT_EQ(Dravelon(frame.data, circles, nullptr, nullptr), 0);
}

TEST(TwoEyeMode, SecondEyeSeesTheFirstEyesFilledPupil) {
  // Two overlapping circles: the second lies inside the first's pupil, so its
  // rays read the zeros the first fill wrote, and both windows show the frame.
  SyntheticFrameOptions options;
  options.eyes = {{640, 480, 60}};
  const cv::Mat frame = MakeEyeFrame(options);
  const EyeCircle second{650, 470, 20};
  // One WorkingFrame serves both calls: the first is made for the pupil fill it leaves behind, and
  // its result is dropped. The fresh frame below judges the second eye without that fill.
  WorkingFrame working(StretchContrast(frame, 0));
  const int dark = FindDarkLevel(frame);
  AssessEyeFocus(EyeCircle{640, 480, 60}, working, dark, nullptr);
  const bool secondInFocus = IsInFocus(AssessEyeFocus(second, working, dark, nullptr));
  WorkingFrame fresh(StretchContrast(frame, 0));
  const bool secondAloneInFocus = IsInFocus(AssessEyeFocus(second, fresh, dark, nullptr));
  // With equal verdicts the count below would be the same with or without a shared frame and would
  // prove nothing.
  ASSERT_NE(secondInFocus, secondAloneInFocus) << "fixture must make the shared fill matter";

  Buffers buffers;
  const int count = buffers.Call(frame, {640, 480, 60, second.x, second.y, second.r});
  EXPECT_EQ(count, 1 + (secondInFocus ? 1 : 0));
  EXPECT_TRUE(HoldsWindow(buffers.first, WindowBytes(frame, EyeCircle{640, 480, 60})));
  EXPECT_TRUE(secondInFocus ? HoldsWindow(buffers.second, WindowBytes(frame, second)) : Unwritten(buffers.second));
}

TEST(Errors, SecondEyeLeavingTheFrameRaisesAfterTheFirstWindowIsCopied) {
  const cv::Mat frame = TwoEyeFrame(true, true);
  Buffers buffers;
  // Column 1275 with radius 30 passes the last column, 1279. The first eye is finished before the
  // second is judged, so the caller gets an exception and no count although the first buffer is
  // already filled.
  EXPECT_THROW(buffers.Call(frame, {kFirst.x, kFirst.y, kFirst.r, 1275, 470, 30}), cv::Exception);
  EXPECT_TRUE(HoldsWindow(buffers.first, WindowBytes(frame, kFirst)));
  EXPECT_TRUE(Unwritten(buffers.second));
}

// A null pointer the call would follow raises cv::Exception (StsNullPtr)
// before any byte of that window is written; one it need not follow is fine.
struct NullCase {
  const char* name;
  bool firstSharp, secondSharp;
  int mode;  // circles[3]: 0 one eye, 1 two eyes, -1 none
  // nullWindow1 passes a null uchar**, while nullBuffer1 passes a valid uchar** that points to a
  // null buffer.
  bool nullFrame, nullCircles, nullWindow1, nullBuffer1, nullWindow2;
  int expected;  // the count, or -1 for StsNullPtr
  bool firstWindowWritten;
};

void PrintTo(const NullCase& c, std::ostream* out) { *out << c.name; }

class NullPointerTest : public testing::TestWithParam<NullCase> {};

TEST_P(NullPointerTest, RaisesOnlyWhereThePointerWouldBeFollowed) {
  const NullCase c = GetParam();
  const cv::Mat frame = TwoEyeFrame(c.firstSharp, c.secondSharp);
  std::vector<int32_t> circles = TwoEyes();
  // Mode 1 stands for the real second x; a literal 1 would also mean two eyes but would put the
  // second circle at the left border.
  circles[3] = c.mode == 1 ? kSecond.x : c.mode;
  Buffers buffers;
  uchar* nullBuffer = nullptr;
  uchar** window1 = c.nullWindow1 ? nullptr : c.nullBuffer1 ? &nullBuffer : &buffers.firstData;
  uchar** window2 = c.nullWindow2 ? nullptr : &buffers.secondData;
  const uchar* frameData = c.nullFrame ? nullptr : frame.data;
  const int32_t* circleData = c.nullCircles ? nullptr : circles.data();
  if (c.expected < 0) {
    try {
      Dravelon(frameData, circleData, window1, window2);
      FAIL() << "no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsNullPtr);
    }
  } else {
    EXPECT_EQ(Dravelon(frameData, circleData, window1, window2), c.expected);
  }
  EXPECT_EQ(!Unwritten(buffers.first), c.firstWindowWritten);
  if (c.firstWindowWritten) {
    EXPECT_TRUE(HoldsWindow(buffers.first, WindowBytes(frame, kFirst)));
  }
  // Holds for the whole table: where both eyes are in focus in two-eye mode, a null pointer stops
  // the call before the second copy.
  EXPECT_TRUE(Unwritten(buffers.second));
}

// Neighbouring cases show when a pointer counts. A null window2 raises with both eyes in focus,
// after the first window is written, but gives 1 when just the first is in focus. A null window1
// raises even if the second eye alone is in focus, since its window would be packed first.
INSTANTIATE_TEST_SUITE_P(
    Pointers, NullPointerTest,
    testing::Values(
        NullCase{"circles", true, true, 1, false, true, false, false, false, -1, false},
        NullCase{"frame_two_eyes", true, true, 1, true, false, false, false, false, -1, false},
        NullCase{"frame_one_eye", true, true, 0, true, false, false, false, false, -1, false},
        NullCase{"frame_no_eye", true, true, -1, true, false, true, false, true, 0, false},
        NullCase{"window1_in_focus", true, false, 1, false, false, true, false, false, -1, false},
        NullCase{"buffer1_in_focus", true, false, 0, false, false, false, true, false, -1, false},
        NullCase{"window1_second_in_focus", false, true, 1, false, false, true, false, false, -1, false},
        NullCase{"window1_none_in_focus", false, false, 1, false, false, true, false, true, 0, false},
        NullCase{"window2_both_in_focus", true, true, 1, false, false, false, false, true, -1, true},
        NullCase{"window2_one_in_focus", true, false, 1, false, false, false, false, true, 1, true}),
    [](const testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

TEST(Errors, MessagesNameNoFolderOfTheBuildMachine) {
  const cv::Mat frame = TwoEyeFrame(true, true);
  Buffers buffers;
  try {
    buffers.Call(frame, {kFirst.x, kFirst.y, kFirst.r, 1275, 470, 30});
    FAIL() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_NE(e.file.front(), '/') << e.file;
    EXPECT_EQ(std::string(e.what()).find(DRAVELON_SOURCE_DIR), std::string::npos) << e.what();
  }
}

class ExtremeCircleTest : public testing::TestWithParam<std::vector<int32_t>> {};

TEST_P(ExtremeCircleTest, RaisesLikeAnyCircleLeavingTheFrame) {
  // Both eyes, and a sharp one so near the left edge that its window region
  // leaves the frame.
  SyntheticFrameOptions options;
  options.eyes = {kFirst, kSecond, {60, 480, 30}};
  options.glint = true;
  const cv::Mat frame = MakeEyeFrame(options);
  Buffers buffers;
  try {
    buffers.Call(frame, GetParam());
    FAIL() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsOutOfRange);
  }
}

// The INT_MIN and INT_MAX entries would overflow sums such as x + r in 32-bit arithmetic, so the
// range check must not wrap. Radius -3 raises although its centre lies well inside the frame. In
// the last entry the rays stay inside, since 60 - 30 - 10 is still 20, and it is the window region
// that crosses the border.
INSTANTIATE_TEST_SUITE_P(
    Circles, ExtremeCircleTest,
    testing::Values(std::vector<int32_t>{INT_MAX, INT_MAX, INT_MAX, 0},
                    std::vector<int32_t>{INT_MIN, INT_MIN, INT_MIN, 0},
                    std::vector<int32_t>{400, 480, INT_MAX, 0}, std::vector<int32_t>{400, 480, INT_MIN, 0},
                    std::vector<int32_t>{400, INT_MAX - 1, 40, 0}, std::vector<int32_t>{INT_MIN + 1, 480, 40, 0},
                    std::vector<int32_t>{400, 480, -3, 0}, std::vector<int32_t>{1279, 959, 0, 0},
                    std::vector<int32_t>{400, 480, 40, INT_MAX, INT_MAX, INT_MAX},
                    std::vector<int32_t>{400, 480, 40, 880, INT_MIN, INT_MAX},
                    // In focus, but the window region would leave the frame.
                    std::vector<int32_t>{60, 480, 30, 0}));

TEST(Buffers, InputsAreReadOnlyAndCirclesAreReadNoFurtherThanTheMode) {
  const long page = sysconf(_SC_PAGESIZE);
  // mprotect works on whole pages, so the size is rounded up: with 4096-byte pages, 5000 bytes
  // would become 9095 / 4096 * 4096 = 8192.
  const size_t frameSpan = (DRAVELON_FRAME_BYTES + page - 1) / page * page;
  void* frameMemory = mmap(nullptr, frameSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* circleMemory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(frameMemory, MAP_FAILED);
  ASSERT_NE(circleMemory, MAP_FAILED);
  const cv::Mat frame = TwoEyeFrame(true, true);
  std::memcpy(frameMemory, frame.data, DRAVELON_FRAME_BYTES);
  // Four ints end exactly where an inaccessible page begins.
  int32_t* circles = reinterpret_cast<int32_t*>(static_cast<char*>(circleMemory) + page) - 4;
  const int32_t oneEye[4] = {kFirst.x, kFirst.y, kFirst.r, 0};
  std::memcpy(circles, oneEye, sizeof oneEye);
  // Protection comes after both memcpy calls, which need write access. From here a write to either
  // input, or a read of a fifth int, ends the process with a signal instead of a failed
  // expectation.
  ASSERT_EQ(mprotect(frameMemory, frameSpan, PROT_READ), 0);
  ASSERT_EQ(mprotect(circleMemory, page, PROT_READ), 0);
  ASSERT_EQ(mprotect(static_cast<char*>(circleMemory) + page, page, PROT_NONE), 0);

  std::vector<uchar> first(DRAVELON_WINDOW_BYTES + kSlack, kUnwritten);
  uchar* firstData = first.data();
  EXPECT_EQ(Dravelon(static_cast<const uchar*>(frameMemory), circles, &firstData, nullptr), 1);
  EXPECT_TRUE(HoldsWindow(first, WindowBytes(frame, kFirst)));
  munmap(frameMemory, frameSpan);
  munmap(circleMemory, 2 * page);
}

// The host's floating-point environment must neither change the verdicts nor
// be changed by the call, also when the call raises.
TEST(FloatingPoint, HostEnvironmentIsNeitherUsedNorChanged) {
  const cv::Mat sharp = TwoEyeFrame(true, false);
  const cv::Mat flat(960, 1280, CV_8UC1, cv::Scalar(100));  // its edge sharpness is 0/0
  Buffers reference;
  const int expected = reference.Call(sharp, TwoEyes());
  ASSERT_EQ(expected, 1);

  for (int rounding : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    fenv_t saved;
    std::fegetenv(&saved);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetround(rounding);
    // Once unmasked, an invalid operation delivers SIGFPE and ends the test run. The flat frame's
    // 0/0 would do so if the call computed under the host's settings.
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    Buffers buffers;
    const int count = buffers.Call(sharp, TwoEyes());
    // Reusing buffers does not disturb the comparison further down: the flat frame writes no
    // window, and the raising call copies the same first window again.
    const int flatCount = buffers.Call(flat, TwoEyes());
    bool raised = false;
    try {
      buffers.Call(sharp, {kFirst.x, kFirst.y, kFirst.r, 1275, 470, 30});
    } catch (const cv::Exception&) {
      raised = true;
    }
    // The state is read and the saved environment restored before the expectations run, so that
    // GoogleTest's own work neither alters the flags nor traps.
    const int roundingAfter = std::fegetround();
    const int trapsAfter = fegetexcept();
    const int flagsAfter = std::fetestexcept(FE_ALL_EXCEPT);
    std::fesetenv(&saved);

    EXPECT_EQ(count, expected);
    EXPECT_EQ(buffers.first, reference.first);
    EXPECT_EQ(flatCount, 0);
    EXPECT_TRUE(raised);
    EXPECT_EQ(roundingAfter, rounding);
    EXPECT_EQ(trapsAfter, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    EXPECT_EQ(flagsAfter, 0) << "flags raised inside the call leaked to the host";
  }

  std::feclearexcept(FE_ALL_EXCEPT);
  // A flag the host raised beforehand must survive: the call may neither clear FE_INEXACT nor add
  // FE_INVALID from the 0/0.
  std::feraiseexcept(FE_INEXACT);
  Buffers buffers;
  buffers.Call(flat, TwoEyes());
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace dravelon

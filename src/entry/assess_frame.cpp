#include "entry/entry.h"

#include <algorithm>
#include <cfenv>
#include <cstdlib>

#include "conditioning/conditioning.h"
#include "dravelon.h"
#include "eye/eye.h"

namespace dravelon {

namespace {

// The measures are defined in round-to-nearest with no trap enabled; the
// caller's own environment (rounding, traps, flags) comes back on every exit.
class DefaultFloatingPointEnvironment {
 public:
  DefaultFloatingPointEnvironment() {
    std::fegetenv(&caller_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatingPointEnvironment() { std::fesetenv(&caller_); }
  DefaultFloatingPointEnvironment(const DefaultFloatingPointEnvironment&) = delete;
  DefaultFloatingPointEnvironment& operator=(const DefaultFloatingPointEnvironment&) = delete;

 private:
  std::fenv_t caller_;
};

// The buffer a window is about to be written to.
unsigned char* WindowBuffer(unsigned char** window) {
  if (window == nullptr || *window == nullptr) {
    CV_Error(cv::Error::StsNullPtr, "a window buffer pointer is null");
  }
  return *window;
}

// Judges the eye of `circle` (x, y, r); an in-focus eye's window is enlarged
// straight into the caller's buffer `window`, whose pointer is read only
// once the window region is known to lie inside the frame.
bool AssessEye(const int32_t* circle, const cv::Mat& workingFrame,
               const cv::Mat& untouchedFrame, int darkLevel,
               unsigned char** window, int windowNumber, FrameRecord* record) {
  const EyeCircle eye{circle[0], circle[1], circle[2]};
  EyeRecord* eyeRecord = nullptr;
  if (record != nullptr) {
    eyeRecord = &record->eyes.emplace_back();
    eyeRecord->circle = eye;
  }
  if (!IsInFocus(JudgeEye(eye, workingFrame, darkLevel, eyeRecord))) {
    if (eyeRecord != nullptr) {
      try {
        eyeRecord->windowRegion = WindowRegion(untouchedFrame, eye);
      } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsOutOfRange) throw;
      }
    }
    return false;
  }
  const cv::Rect region = TakeRegion(EyeRegion::kWindow, eyeRecord,
                                     [&] { return WindowRegion(untouchedFrame, eye); });
  EnlargeTwiceOnCallingThread(
      untouchedFrame(region),
      cv::Mat(DRAVELON_WINDOW_ROWS, DRAVELON_WINDOW_COLS, CV_8UC1, WindowBuffer(window)));
  if (eyeRecord != nullptr) {
    eyeRecord->windowRegion = region;
    eyeRecord->windowBuffer = windowNumber;
  }
  return true;
}

// A box that holds every working-frame pixel the measures of the eye of
// `circle` can read, whether or not its regions fit the frame: the pupil box,
// the ray samples (none farther than the farthest sample distance from the
// centre in either direction) and the iris patch. 64-bit, so that any int
// circle fits.
struct Box {
  int64_t left;
  int64_t top;
  int64_t right;   // exclusive
  int64_t bottom;  // exclusive
};

Box MeasuredBox(const int32_t* circle) {
  const int64_t x = circle[0];
  const int64_t y = circle[1];
  const int64_t r = circle[2];
  const int64_t pupilMargin = r + 2;
  const int64_t rayReach = std::max(std::abs(r - 10), std::abs(r + 10));
  const int64_t reach = std::max(pupilMargin, rayReach);
  Box box{x - reach, y - reach, x + reach + 1, y + reach + 1};
  box.left = std::min(box.left, x - 20);
  box.right = std::max(box.right, x + 20);
  box.bottom = std::max(box.bottom, y + r + 25);
  return box;
}

// Stretches the part of `box` inside the frame from the untouched frame into
// the working frame; reads and writes nothing outside the frame.
void StretchBox(const Box& box, const cv::Mat& untouchedFrame,
                const cv::Mat& table, cv::Mat& workingFrame) {
  const int64_t left = std::max<int64_t>(box.left, 0);
  const int64_t top = std::max<int64_t>(box.top, 0);
  const int64_t right = std::min<int64_t>(box.right, untouchedFrame.cols);
  const int64_t bottom = std::min<int64_t>(box.bottom, untouchedFrame.rows);
  if (left >= right || top >= bottom) return;
  const cv::Rect region(static_cast<int>(left), static_cast<int>(top),
                        static_cast<int>(right - left),
                        static_cast<int>(bottom - top));
  cv::Mat destination = workingFrame(region);
  ApplyTableOnCallingThread(untouchedFrame(region), table, destination);
}

}  // namespace

int AssessFrameIn(cv::Mat workingFrame, const unsigned char* frameData,
                  const int32_t* circles, unsigned char** window1,
                  unsigned char** window2, FrameRecord* record) {
  CV_Assert(workingFrame.type() == CV_8UC1 &&
            workingFrame.rows == DRAVELON_FRAME_ROWS &&
            workingFrame.cols == DRAVELON_FRAME_COLS);
  const DefaultFloatingPointEnvironment environment;
  if (record != nullptr) *record = FrameRecord{};
  if (circles == nullptr) CV_Error(cv::Error::StsNullPtr, "the circle array is null");
  const int32_t secondX = circles[3];
  if (secondX < 0) return 0;
  if (frameData == nullptr) CV_Error(cv::Error::StsNullPtr, "the frame is null");

  // Nothing writes the frame as received, so it is read where it lies.
  const cv::Mat untouchedFrame(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1,
                               const_cast<unsigned char*>(frameData));
  const OccupiedLevels levels = FindOccupiedLevels(frameData, DRAVELON_FRAME_BYTES);
  const int darkLevel = DarkLevelForDarkest(levels.low);
  if (record != nullptr) {
    record->levels = levels;
    record->darkLevel = darkLevel;
  }
  const cv::Mat table = StretchTableForLevels(levels);
  // The working frame is stretched only where the measures look, for both
  // eyes before the first pupil fill, so that the second eye still sees the
  // first one's black pupil where their boxes overlap.
  StretchBox(MeasuredBox(circles), untouchedFrame, table, workingFrame);
  if (secondX > 0) StretchBox(MeasuredBox(circles + 3), untouchedFrame, table, workingFrame);

  int inFocusCount = 0;
  if (AssessEye(circles, workingFrame, untouchedFrame, darkLevel, window1, 1, record)) {
    ++inFocusCount;
  }
  if (secondX > 0) {
    const bool packedFirst = inFocusCount == 0;
    if (AssessEye(circles + 3, workingFrame, untouchedFrame, darkLevel,
                  packedFirst ? window1 : window2, packedFirst ? 1 : 2, record)) {
      ++inFocusCount;
    }
  }
  return inFocusCount;
}

int AssessFrame(const unsigned char* frameData, const int32_t* circles,
                unsigned char** window1, unsigned char** window2,
                FrameRecord* record) {
  return AssessFrameIn(cv::Mat(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1),
                       frameData, circles, window1, window2, record);
}

}  // namespace dravelon

#include "entry/entry.h"

#include <cfenv>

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

// Assesses the eye of `circle` (x, y, r); an in-focus eye's window is enlarged
// straight into the caller's buffer `window`, whose pointer is read only
// once the window region is known to lie inside the frame.
bool AssessEye(const int32_t* circle, WorkingFrame& workingFrame,
               const cv::Mat& untouchedFrame, int darkLevel,
               unsigned char** window, int windowNumber, FrameRecord* record) {
  const EyeCircle eye{circle[0], circle[1], circle[2]};
  EyeRecord* eyeRecord = nullptr;
  if (record != nullptr) {
    eyeRecord = &record->eyes.emplace_back();
    eyeRecord->circle = eye;
  }
  if (!IsInFocus(AssessEyeFocus(eye, workingFrame, darkLevel, eyeRecord))) {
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

}  // namespace

int AssessFrame(const unsigned char* frameData, const int32_t* circles,
                unsigned char** window1, unsigned char** window2,
                FrameRecord* record) {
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
  uchar tableEntries[256];
  const cv::Mat table(256, 1, CV_8UC1, tableEntries);
  FillStretchTable(levels, table);
  // The stretched frame is never made: the measures read the few pixels they
  // need through the table, and the pupils filled so far.
  WorkingFrame workingFrame(untouchedFrame, table);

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

}  // namespace dravelon

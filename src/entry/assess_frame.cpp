#include "entry/entry.h"

#include <cstring>

#include "conditioning/conditioning.h"
#include "dravelon.h"
#include "eye/eye.h"

namespace dravelon {

namespace {

void CopyWindow(const cv::Mat& window, unsigned char* buffer) {
  CV_Assert(window.type() == CV_8UC1 && window.isContinuous() &&
            window.cols == DRAVELON_WINDOW_COLS &&
            window.rows == DRAVELON_WINDOW_ROWS);
  std::memcpy(buffer, window.data, DRAVELON_WINDOW_BYTES);
}

// Assesses the eye of `circle` (x, y, r) and returns whether it is in focus;
// its window then goes to *buffer.
bool AssessEye(const int32_t* circle, const cv::Mat& workingFrame,
               const cv::Mat& untouchedFrame, int darkLevel,
               unsigned char** buffer) {
  int inFocus = 0;
  const cv::Mat window = EvaluateEye(circle[1], circle[0], circle[2], workingFrame,
                                     untouchedFrame, darkLevel, &inFocus);
  if (inFocus == 1) CopyWindow(window, *buffer);
  return inFocus == 1;
}

}  // namespace

int AssessFrame(const unsigned char* frameData, const int32_t* circles,
                unsigned char** window1, unsigned char** window2) {
  cv::Mat frame(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
  std::memcpy(frame.data, frameData, DRAVELON_FRAME_BYTES);
  const cv::Mat untouchedFrame = frame.clone();
  const int darkLevel = FindDarkLevel(frame);
  frame = StretchContrast(frame, 0);

  const int32_t secondX = circles[3];
  if (secondX < 0) return 0;
  int inFocusCount = 0;
  if (AssessEye(circles, frame, untouchedFrame, darkLevel, window1)) ++inFocusCount;
  if (secondX > 0 &&
      AssessEye(circles + 3, frame, untouchedFrame, darkLevel,
                inFocusCount == 0 ? window1 : window2)) {
    ++inFocusCount;
  }
  return inFocusCount;
}

}  // namespace dravelon

#include "support/direct_formulation.h"

#include <cstring>

#include "conditioning/conditioning.h"
#include "dravelon.h"
#include "eye/eye.h"

namespace dravelon {

namespace {

bool AssessEyeDirectly(const int32_t* circle, const cv::Mat& workingFrame,
                       const cv::Mat& untouchedFrame, int darkLevel,
                       unsigned char** buffer) {
  int inFocus = 0;
  const cv::Mat window = EvaluateEye(circle[1], circle[0], circle[2],
                                     workingFrame, untouchedFrame, darkLevel,
                                     &inFocus);
  if (inFocus != 1) return false;
  CV_Assert(window.isContinuous() && window.total() == DRAVELON_WINDOW_BYTES);
  std::memcpy(*buffer, window.data, DRAVELON_WINDOW_BYTES);
  return true;
}

}  // namespace

int AssessFrameDirectly(const unsigned char* frameData, const int32_t* circles,
                        unsigned char** window1, unsigned char** window2) {
  cv::Mat frame(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
  std::memcpy(frame.data, frameData, DRAVELON_FRAME_BYTES);
  const cv::Mat untouchedFrame = frame.clone();
  const int darkLevel = FindDarkLevel(frame);
  frame = StretchContrast(frame, 0);

  const int32_t secondX = circles[3];
  if (secondX < 0) return 0;
  int count = 0;
  if (AssessEyeDirectly(circles, frame, untouchedFrame, darkLevel, window1)) {
    ++count;
  }
  if (secondX > 0 &&
      AssessEyeDirectly(circles + 3, frame, untouchedFrame, darkLevel,
                        count == 0 ? window1 : window2)) {
    ++count;
  }
  return count;
}

}  // namespace dravelon

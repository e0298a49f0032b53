#include "eye/eye.h"

#include <opencv2/imgproc.hpp>

#include "common/calling_thread.h"

namespace dravelon {

cv::Rect PupilBox(const cv::Mat& frame, int y, int x, int r) {
  const int64_t margin = static_cast<int64_t>(r) + 2;
  int64_t top = y - margin;
  if (top < 0) top = 0;
  int64_t bottom = y + margin;
  if (bottom > frame.rows - 1) bottom = frame.rows - 1;
  int64_t left = x - margin;
  if (left < 0) left = 0;
  int64_t right = x + margin;
  if (right > frame.cols - 1) right = frame.cols - 1;
  return RegionInside(frame, left, top, right - left, bottom - top);
}

void FillPupil(cv::Mat pupilBox, int darkLevel) {
  CV_Assert(pupilBox.type() == CV_8UC1);
  cv::Mat mask(pupilBox.size(), CV_8UC1);
  ForEachSerialBand(pupilBox.rows, pupilBox.cols, [&](const cv::Range& rows) {
    cv::Mat band = mask.rowRange(rows);
    cv::threshold(pupilBox.rowRange(rows), band, static_cast<double>(darkLevel),
                  255.0, cv::THRESH_BINARY);
  });
  mask.convertTo(mask, CV_32S, 1.0, 0.0);

  // The last row and column of the box are outside the scanned part.
  const int scannedRows = pupilBox.rows - 1;
  const int scannedCols = pupilBox.cols - 1;

  for (int i = 0; i < scannedRows; ++i) {
    int* maskRow = mask.ptr<int>(i);
    int lo = 0;
    int hi = 0;
    bool found = false;
    for (int j = 0; j < scannedCols; ++j) {
      if (maskRow[j] == 0) {
        if (!found) lo = j;
        hi = j;
        found = true;
      }
    }
    if (pupilBox.cols > 0 && maskRow[lo] == 0) {
      uchar* boxRow = pupilBox.ptr<uchar>(i);
      for (int k = lo; k <= hi; ++k) {
        boxRow[k] = 0;
        maskRow[k] = 0;
      }
    }
  }

  for (int j = 0; j < scannedCols; ++j) {
    int lo = 0;
    int hi = 0;
    bool found = false;
    for (int i = 0; i < scannedRows; ++i) {
      if (mask.at<int>(i, j) == 0) {
        if (!found) lo = i;
        hi = i;
        found = true;
      }
    }
    if (pupilBox.rows > 0 && mask.at<int>(lo, j) == 0) {
      for (int k = lo; k <= hi; ++k) pupilBox.at<uchar>(k, j) = 0;
    }
  }
}

}  // namespace dravelon

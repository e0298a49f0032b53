/*
 * Carries out the whole assessment of a frame one plain step at a time. AssessFrameDirectly copies
 * the caller's bytes, keeps an unstretched clone, takes the dark level, stretches the working copy
 * and then assesses the eyes in turn. For an eye the pupil is filled in the working copy, both
 * focus measures are read from that copy, and the window is cut from the clone if the eye is in
 * focus. The eyes share the working copy, so the second is measured after the first one's fill.
 */
#include "support/direct_formulation.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>

#include "common/calling_thread.h"
#include "conditioning/conditioning.h"
#include "support/conditioning_reference.h"
#include "dravelon.h"
#include "eye/eye.h"

namespace dravelon {

// Blackens each scanned row from its first to its last dark pixel, then each scanned column
// likewise. pupilBox is a header over shared pixels, so the writes land in the caller's frame.
// With dark pixels at columns 3 and 9 of a row, all of 3 to 9 become 0.
void FillPupilDirectly(cv::Mat pupilBox, int darkLevel) {
  CV_Assert(pupilBox.type() == CV_8UC1);
  cv::Mat mask(pupilBox.size(), CV_8UC1);
  ForEachSerialBand(pupilBox.rows, pupilBox.cols, [&](const cv::Range& rows) {
    cv::Mat band = mask.rowRange(rows);
    cv::threshold(pupilBox.rowRange(rows), band, static_cast<double>(darkLevel),
                  255.0, cv::THRESH_BINARY);
  });
  mask.convertTo(mask, CV_32S, 1.0, 0.0);

  // The last row and the last column are left out of the search for dark pixels.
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
    // In a box wider than one column, lo is still 0 if no dark pixel was found; maskRow[0] is then
    // nonzero and nothing is filled.
    if (pupilBox.cols > 0 && maskRow[lo] == 0) {
      uchar* boxRow = pupilBox.ptr<uchar>(i);
      for (int k = lo; k <= hi; ++k) {
        boxRow[k] = 0;
        // The column pass reads this mask, so spans filled here count as dark there.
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

cv::Mat RayKurtosisDirectly(const cv::Mat& polarSamples) {
  const int steps = kSamplesPerRay - 1;
  cv::Mat differences(kRayCount, steps, CV_32SC1);
  for (int i = 0; i < kRayCount; ++i) {
    for (int j = 0; j < steps; ++j) {
      differences.at<int>(i, j) = std::abs(polarSamples.at<uchar>(i, j + 1) -
                                           polarSamples.at<uchar>(i, j));
    }
  }
  double largest = 0.0;
  cv::minMaxLoc(differences, nullptr, &largest);
  cv::Mat normalised(kRayCount, steps, CV_64FC1);
  for (int i = 0; i < kRayCount; ++i) {
    for (int j = 0; j < steps; ++j) {
      // If all samples along every ray are equal, largest is 0 and 0 / 0.0 gives NaN, which
      // carries through to the result.
      normalised.at<double>(i, j) = differences.at<int>(i, j) / largest;
    }
  }
  cv::Mat kurtosis(kRayCount, 1, CV_64FC1);
  for (int i = 0; i < kRayCount; ++i) {
    const cv::Mat ray = normalised(cv::Rect(0, i, steps, 1));
    cv::Scalar mean;
    cv::Scalar stdDev;
    cv::meanStdDev(ray, mean, stdDev);
    const double mu = mean[0];
    const double sigma = stdDev[0];
    double m4 = 0.0;
    for (int j = 0; j < steps; ++j) {
      const double a = ray.at<double>(0, j) - mu;
      // The grouping fixes the order of rounding; another one can change the last bits.
      m4 = m4 + ((a * a) * a) * a;
    }
    kurtosis.at<double>(i) = (m4 / 20.0) / (((sigma * sigma) * sigma) * sigma);
  }
  return kurtosis;
}

double MeasureTextureEnergyDirectly(const cv::Mat& irisPatch) {
  cv::Mat patch;
  irisPatch.convertTo(patch, CV_64F, 1.0, 0.0);
  // The one-pixel rim serves only as neighbours. An inner pixel one level above all eight of its
  // neighbours gets the sum 8, and the result is the mean of these sums.
  const cv::Size inner(patch.cols - 2, patch.rows - 2);
  const cv::Mat centre = patch(cv::Rect(cv::Point(1, 1), inner));
  // Clockwise from the upper left, rows growing downwards.
  const cv::Point offsets[8] = {{0, 0}, {1, 0}, {2, 0}, {2, 1},
                                {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  cv::Mat map(inner, CV_64FC1);
  for (int i = 0; i < inner.height; ++i) {
    for (int j = 0; j < inner.width; ++j) {
      double sum = 0.0;
      for (const cv::Point& offset : offsets) {
        // centre starts at (1, 1), so the view at offset (0, 0) holds at (i, j) the upper left
        // neighbour of that centre pixel.
        const double d = centre.at<double>(i, j) - patch(cv::Rect(offset, inner)).at<double>(i, j);
        sum += d * d;
      }
      map.at<double>(i, j) = sum;
    }
  }
  return cv::sum(map)[0] / (static_cast<double>(inner.height) * inner.width);
}

namespace {

// The edge sharpness with every sample placed on its own.
double MeasureEdgeSharpnessDirectly(const cv::Mat& workingFrame, int y, int x, int r) {
  cv::Mat samples(kRayCount, kSamplesPerRay, CV_8UC1);
  for (int i = 0; i < kRayCount; ++i) {
    for (int j = 0; j < kSamplesPerRay; ++j) {
      const cv::Point2d p = RaySamplePosition(y, x, r, i, j);
      // The cast below cuts toward zero, so a coordinate of -0.5 still reads pixel 0 and the lower
      // bound is -1. The negated form turns NaN away as well.
      if (!(p.x > -1.0 && p.x < workingFrame.cols && p.y > -1.0 &&
            p.y < workingFrame.rows)) {
        CV_Error(cv::Error::StsOutOfRange, "eye region leaves the frame");
      }
      samples.at<uchar>(i, j) =
          workingFrame.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x));
    }
  }
  const cv::Mat kurtosis = RayKurtosisDirectly(samples);
  double sum = 0.0;
  for (int i = 0; i < kRayCount; ++i) sum = sum + kurtosis.at<double>(i);
  return sum / 20.0;
}

}  // namespace

cv::Mat CutEyeWindowDirectly(const cv::Mat& untouchedFrame, const EyeCircle& eye) {
  // One whole-image resize: OpenCV may hand it to its worker pool, which
  // changes nothing in the result.
  const cv::Mat region = untouchedFrame(WindowRegion(untouchedFrame, eye)).clone();
  cv::Mat window;
  cv::resize(region, window, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  return window;
}

namespace {

// The eye assessment in its first order of phases, with the pupil fill and
// the edge sharpness above and the window from one resize.
cv::Mat EvaluateEyeDirectly(int y, int x, int r, cv::Mat workingFrame,
                            cv::Mat untouchedFrame, int darkLevel, int* inFocus) {
  // The fill comes first because both measures read the frame it writes to.
  FillPupilDirectly(workingFrame(PupilBox(workingFrame.size(), y, x, r)), darkLevel);
  EyeMeasures measures;
  measures.edgeSharpness = MeasureEdgeSharpnessDirectly(workingFrame, y, x, r);
  measures.textureEnergy =
      MeasureTextureEnergyDirectly(workingFrame(IrisPatch(workingFrame.size(), EyeCircle{x, y, r})));
  if (!IsInFocus(DecideFocus(measures))) return cv::Mat();
  *inFocus = 1;
  return CutEyeWindowDirectly(untouchedFrame, EyeCircle{x, y, r});
}

bool AssessEyeDirectly(const int32_t* circle, const cv::Mat& workingFrame,
                       const cv::Mat& untouchedFrame, int darkLevel,
                       unsigned char** buffer) {
  int inFocus = 0;
  const cv::Mat window = EvaluateEyeDirectly(circle[1], circle[0], circle[2],
                                             workingFrame, untouchedFrame,
                                             darkLevel, &inFocus);
  if (inFocus != 1) return false;
  // Reached only by an eye in focus, so a null buffer is no error for a blurred one.
  if (buffer == nullptr || *buffer == nullptr) {
    CV_Error(cv::Error::StsNullPtr, "a window buffer pointer is null");
  }
  CV_Assert(window.isContinuous() && window.total() == DRAVELON_WINDOW_BYTES);
  std::memcpy(*buffer, window.data, DRAVELON_WINDOW_BYTES);
  return true;
}

}  // namespace

int AssessFrameDirectly(const unsigned char* frameData, const int32_t* circles,
                        unsigned char** window1, unsigned char** window2) {
  if (circles == nullptr) CV_Error(cv::Error::StsNullPtr, "the circle array is null");
  // A negative first x returns before the frame pointer is looked at, so a null frame raises
  // nothing then.
  if (circles[3] < 0) return 0;
  if (frameData == nullptr) CV_Error(cv::Error::StsNullPtr, "the frame is null");
  cv::Mat frame(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
  std::memcpy(frame.data, frameData, DRAVELON_FRAME_BYTES);
  const cv::Mat untouchedFrame = frame.clone();
  // Has to run before the stretch, since it searches the levels as the caller gave them.
  const int darkLevel = FindDarkLevel(frame);
  frame = StretchContrast(frame, 0);

  const int32_t secondX = circles[3];
  int count = 0;
  if (AssessEyeDirectly(circles, frame, untouchedFrame, darkLevel, window1)) {
    ++count;
  }
  // If only the second eye is in focus, its window goes to window1. A second x of 0 or less means
  // there is no second eye.
  if (secondX > 0 &&
      AssessEyeDirectly(circles + 3, frame, untouchedFrame, darkLevel,
                        count == 0 ? window1 : window2)) {
    ++count;
  }
  return count;
}

}  // namespace dravelon

#include "synthetic/eye_frame.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace dravelon {

namespace {

constexpr int kSkin = 170;
constexpr int kIris = 105;
constexpr int kPupil = 14;

// Separable Gaussian done by hand: cv::GaussianBlur would start OpenCV's
// worker pool, and frames are made inside thread-count tests too.
cv::Mat Defocus(const cv::Mat& frame, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  std::vector<double> kernel(2 * radius + 1);
  double total = 0.0;
  for (int k = -radius; k <= radius; ++k) {
    kernel[k + radius] = std::exp(-(k * k) / (2.0 * sigma * sigma));
    total += kernel[k + radius];
  }
  for (double& weight : kernel) weight /= total;

  cv::Mat source;
  frame.convertTo(source, CV_64F);
  cv::Mat across(frame.size(), CV_64F);
  for (int row = 0; row < frame.rows; ++row) {
    const double* in = source.ptr<double>(row);
    double* out = across.ptr<double>(row);
    for (int col = 0; col < frame.cols; ++col) {
      double sum = 0.0;
      for (int k = -radius; k <= radius; ++k) {
        sum += kernel[k + radius] * in[std::clamp(col + k, 0, frame.cols - 1)];
      }
      out[col] = sum;
    }
  }
  cv::Mat blurred(frame.size(), CV_8UC1);
  for (int row = 0; row < frame.rows; ++row) {
    uchar* out = blurred.ptr<uchar>(row);
    for (int col = 0; col < frame.cols; ++col) {
      double sum = 0.0;
      for (int k = -radius; k <= radius; ++k) {
        sum += kernel[k + radius] *
               across.at<double>(std::clamp(row + k, 0, frame.rows - 1), col);
      }
      out[col] = cv::saturate_cast<uchar>(sum);
    }
  }
  return blurred;
}

}  // namespace

cv::Mat MakeEyeFrame(const SyntheticFrameOptions& options) {
  std::mt19937_64 random(options.seed);
  std::uniform_int_distribution<int> skinNoise(-6, 6);
  std::uniform_int_distribution<int> irisNoise(-25, 25);

  cv::Mat frame(960, 1280, CV_8UC1);
  for (int row = 0; row < frame.rows; ++row) {
    uchar* pixel = frame.ptr<uchar>(row);
    for (int col = 0; col < frame.cols; ++col) {
      // A gentle vertical shading keeps the skin from being flat.
      pixel[col] = cv::saturate_cast<uchar>(kSkin - row / 40 + skinNoise(random));
    }
  }
  for (const EyeCircle& eye : options.eyes) {
    const int irisRadius = eye.r * 5 / 2 + 20;
    for (int row = std::max(0, eye.y - irisRadius);
         row <= std::min(frame.rows - 1, eye.y + irisRadius); ++row) {
      uchar* pixel = frame.ptr<uchar>(row);
      for (int col = std::max(0, eye.x - irisRadius);
           col <= std::min(frame.cols - 1, eye.x + irisRadius); ++col) {
        const double dx = col - eye.x;
        const double dy = row - eye.y;
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance <= eye.r) {
          pixel[col] = static_cast<uchar>(kPupil + (random() % 3));
        } else if (distance <= irisRadius) {
          pixel[col] = cv::saturate_cast<uchar>(kIris + irisNoise(random));
        }
      }
    }
    if (options.glint) {
      cv::circle(frame, cv::Point(eye.x + eye.r / 3, eye.y - eye.r / 3),
                 std::max(2, eye.r / 6), cv::Scalar(255), cv::FILLED);
    }
  }
  if (options.blurSigma > 0.0) frame = Defocus(frame, options.blurSigma);
  // Dead pixels along the top rows, away from any eye the tests place.
  for (int k = 0; k < options.deadPixels; ++k) {
    frame.at<uchar>(2, 40 + 97 * k % 1200) = 0;
  }
  return frame;
}

}  // namespace dravelon

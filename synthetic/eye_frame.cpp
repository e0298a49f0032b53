/*
 * Renders whole synthetic camera frames together with the truth about the eyes in them. DrawFrame
 * works on a float scene through backdrop, eyes, blur and interlacing, then converts it once to 8
 * bits with noise and adds dead pixels and overlays. That order matters, because overlays are
 * neither blurred nor noisy. MakeEyeFrame is a simpler entrance that turns circles into lidless
 * eyes on plain skin and returns only the image.
 */
#include "synthetic/eye_frame.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "synthetic/blur.h"
#include "synthetic/drawing.h"
#include "synthetic/randomness.h"

namespace dravelon {

namespace {

using synthetic::Hash;

constexpr uint64_t kSensorStream = 201;

// The odd rows moved right by `shift` columns, as when the two fields of an
// interlaced frame are taken at different moments.
void Comb(int shift, cv::Mat& scene) {
  // Works from a copy, since shifting right in place would read pixels already overwritten. With
  // shift 2, column 5 takes old column 3, and columns 0 and 1 repeat old column 0.
  std::vector<float> row(scene.cols);
  for (int r = 1; r < scene.rows; r += 2) {
    float* pixels = scene.ptr<float>(r);
    std::copy(pixels, pixels + scene.cols, row.begin());
    for (int c = 0; c < scene.cols; ++c) pixels[c] = row[std::clamp(c - shift, 0, scene.cols - 1)];
  }
}

// Sensor noise, then levels rounded to the nearest and clipped to 0..255.
cv::Mat Expose(const cv::Mat& scene, double noise, uint64_t seed) {
  cv::Mat image(scene.size(), CV_8UC1);
  const synthetic::PixelWords sensor(seed, kSensorStream);
  for (int r = 0; r < scene.rows; ++r) {
    const float* in = scene.ptr<float>(r);
    uchar* out = image.ptr<uchar>(r);
    for (int c = 0; c < scene.cols; ++c) {
      double level = in[c];
      if (noise > 0.0) level += noise * synthetic::Normal(sensor.At(r, c));
      // Clamping before adding the half keeps the cast in range: 300 becomes 255.5 and then 255,
      // while 254.6 becomes 255.
      out[c] = static_cast<uchar>(std::clamp(level, 0.0, 255.0) + 0.5);
    }
  }
  return image;
}

// The matrix header is passed by value but shares its pixels, so filling a strip or row range
// changes the caller's image.
void Fill(cv::Mat image, int level) {
  for (int r = 0; r < image.rows; ++r) {
    uchar* row = image.ptr<uchar>(r);
    std::fill(row, row + image.cols, static_cast<uchar>(level));
  }
}

// Later marks cover earlier ones: padding, then border, then caption.
void DrawArtefacts(const Artefacts& artefacts, cv::Mat& image) {
  // Limited by the smaller dimension, so the strip fits whichever side is chosen.
  const int width = std::min(artefacts.paddingWidth, std::min(image.cols, image.rows));
  if (width > 0) {
    const cv::Rect strip = artefacts.paddingSide == Side::kLeft    ? cv::Rect(0, 0, width, image.rows)
                           : artefacts.paddingSide == Side::kRight ? cv::Rect(image.cols - width, 0, width, image.rows)
                           : artefacts.paddingSide == Side::kTop   ? cv::Rect(0, 0, image.cols, width)
                                                                   : cv::Rect(0, image.rows - width, image.cols, width);
    Fill(image(strip), artefacts.paddingLevel);
  }
  // At most half the smaller dimension, which keeps all four bands inside the image.
  const int border = std::min(artefacts.borderWidth, std::min(image.cols, image.rows) / 2);
  if (border > 0) {
    Fill(image.rowRange(0, border), artefacts.borderLevel);
    Fill(image.rowRange(image.rows - border, image.rows), artefacts.borderLevel);
    Fill(image.colRange(0, border), artefacts.borderLevel);
    Fill(image.colRange(image.cols - border, image.cols), artefacts.borderLevel);
  }
  if (!artefacts.caption.empty()) {
    // Light text over a grey shadow, legible on skin that clips.
    const double scale = std::max(0.8, image.rows / 600.0);
    // This is the text's lower left corner. With 900 rows the scale is 1.5, placing it 9 pixels
    // above the border.
    const cv::Point at(border + 6, image.rows - border - static_cast<int>(6 * scale));
    cv::putText(image, artefacts.caption, at + cv::Point(1, 1), cv::FONT_HERSHEY_PLAIN, scale, cv::Scalar(70), 1, cv::LINE_AA);
    cv::putText(image, artefacts.caption, at, cv::FONT_HERSHEY_PLAIN, scale, cv::Scalar(235), 1, cv::LINE_AA);
  }
}

EyeScene PlainEye(const EyeCircle& circle, bool glint, uint64_t seed) {
  EyeScene eye;
  // Integer division comes first: radius 15 gives 75 / 2 = 37, so 57.
  const double irisRadius = circle.r * 5 / 2 + 20;
  eye.pupil = {cv::Point2d(circle.x, circle.y), static_cast<double>(circle.r), static_cast<double>(circle.r), 0.0};
  eye.iris = {cv::Point2d(circle.x, circle.y), irisRadius, irisRadius, 0.0};
  eye.pupilLevel = 15.0;
  eye.pupilGrain = 1.0;
  // Equal levels and no relief let DrawEye skip the iris geometry; only the grain varies.
  eye.irisInnerLevel = eye.irisOuterLevel = 105.0;
  eye.irisRelief = 0.0;
  eye.irisGrain = 25.0;
  // Leaves out lids, white and lashes, so the discs lie straight on the backdrop.
  eye.open = false;
  if (glint) {
    // Offsets and radius use integer division: a pupil of 20 puts the glint 6 right and 6 up, with
    // radius 3.
    eye.glints = {{cv::Point2d(circle.x + circle.r / 3, circle.y - circle.r / 3), static_cast<double>(std::max(2, circle.r / 6))}};
  }
  eye.glintLevel = 255.0;
  eye.glintRamp = false;
  eye.seed = seed;
  return eye;
}

}  // namespace

DrawnFrame DrawFrame(const FrameScene& frame) {
  CV_Assert(frame.size.width > 0 && frame.size.height > 0);
  cv::Mat scene(frame.size, CV_32FC1);
  synthetic::DrawBackdrop(frame, scene);
  DrawnFrame drawn;
  // Eyes are drawn in list order onto one scene, so a later one covers an earlier one, and truths
  // keep the same order.
  for (const EyeScene& eye : frame.eyes) drawn.truth.eyes.push_back(synthetic::DrawEye(eye, scene));
  scene = synthetic::BlurScene(scene, frame.blur);
  if (frame.artefacts.interlaceShift != 0) Comb(frame.artefacts.interlaceShift, scene);
  // A noise seed of 0 means the frame's own seed, so a non-zero one varies the noise without
  // changing the drawing.
  drawn.image = Expose(scene, frame.noise, frame.noiseSeed != 0 ? frame.noiseSeed : frame.seed);
  if (drawn.image.rows > 2 && drawn.image.cols > 80) {
    // Spreads the pixels over row 2, at least 40 columns from either side. In 640 columns, k = 6
    // gives 582 % 560 = 22, hence column 62. The test above keeps the divisor positive and the row
    // inside the image.
    for (int k = 0; k < frame.deadPixels; ++k) drawn.image.at<uchar>(2, 40 + 97 * k % (drawn.image.cols - 80)) = 0;
  }
  DrawArtefacts(frame.artefacts, drawn.image);
  drawn.truth.blur = frame.blur;
  drawn.truth.interlaceShift = frame.artefacts.interlaceShift;
  return drawn;
}

cv::Mat MakeEyeFrame(const SyntheticFrameOptions& options) {
  FrameScene frame;
  frame.backdrop = Backdrop::kPlainSkin;
  frame.noise = 0.0;
  frame.deadPixels = options.deadPixels;
  frame.seed = options.seed;
  frame.blur = {BlurKind::kGaussian, options.blurSigma, 0.0};
  for (size_t k = 0; k < options.eyes.size(); ++k) {
    // Hashing the index gives each eye its own seed, so their grain differs.
    frame.eyes.push_back(PlainEye(options.eyes[k], options.glint, Hash(options.seed, 0, k)));
  }
  return DrawFrame(frame).image;
}

}  // namespace dravelon

// Writes a realistic synthetic focus sweep as a video: both eyes, the lens
// turned from soft through sharp to soft, and a blink on the way back.
// watch_clip OUT.avi [FRAMES] [FPS]
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synthetic/eye_frame.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: watch_clip OUT.avi [FRAMES] [FPS]\n");
    return 2;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 48;
  const double fps = argc > 3 ? std::atof(argv[3]) : 12;
  cv::VideoWriter writer(argv[1], cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(1280, 960), false);
  if (!writer.isOpened()) {
    std::fprintf(stderr, "watch_clip: cannot write %s\n", argv[1]);
    return 1;
  }
  const int sharpest = frames * 2 / 5;
  const double softest = 4.5;
  for (int i = 0; i < frames; ++i) {
    dravelon::FrameScene scene;
    // The head sways a little while the lens turns.
    const double sway = 6.0 * std::sin(i * 0.21);
    dravelon::RealisticEyeOptions left = dravelon::VariedEyeOptions({380 + sway, 470}, 32, 11);
    dravelon::RealisticEyeOptions right = dravelon::VariedEyeOptions({900 + sway, 476}, 33, 12);
    // Three frames of a blink, after the sharpest.
    const bool blink = i >= frames * 3 / 4 && i < frames * 3 / 4 + 3;
    if (blink) left.upperLid = right.upperLid = -0.95;
    scene.eyes = {dravelon::RealisticEye(left), dravelon::RealisticEye(right)};
    scene.blur.kind = dravelon::BlurKind::kGaussian;
    scene.blur.size = softest * std::abs(i - sharpest) / (i < sharpest ? sharpest : frames - 1 - sharpest);
    scene.seed = static_cast<uint64_t>(i) + 1;
    writer.write(dravelon::DrawFrame(scene).image);
  }
  return 0;
}

#include <gtest/gtest.h>
#include "synthetic/eye_frame.h"
#include "conditioning/conditioning.h"
#include <cstdio>
using namespace dravelon;
TEST(Tune, Frames) {
  for (double sigma : {0.0, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0}) {
    for (int dead : {0, 4}) {
      SyntheticFrameOptions o; o.eyes = {{400, 480, 40}, {880, 470, 30}}; o.blurSigma = sigma; o.deadPixels = dead; o.glint = true;
      cv::Mat f = MakeEyeFrame(o);
      cv::Mat w = f.clone();
      int dark = FindDarkLevel(f);
      cv::Mat s = StretchContrast(f, 0);
      for (auto& e : o.eyes) { auto m = MeasureEye(e.y, e.x, e.r, s, dark);
        printf("sigma %.1f dead %d dark %d eye r%d: edge %.3f tex %.1f\n", sigma, dead, dark, e.r, m.edgeSharpness, m.textureEnergy); }
    }
  }
}

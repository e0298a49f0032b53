// Prints how many realistic eyes the library finds in focus under each kind
// and size of blur: two-eye 1280 x 960 frames, each eye varied from its own
// seed, the truth's int circles passed to Dravelon.
//   dravelon_focus_series [FRAMES [PUPIL_RADIUS [NOISE]]]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dravelon.h"
#include "synthetic/eye_frame.h"

// Tallies, row by row, how one set of eyes fares as only the blur changes. For each blur it draws
// the frames, hands Dravelon the image and the true pupil circles in place of located ones, and
// adds up the return values, printed out of two eyes per frame. The buffers are reused from call
// to call.
int main(int argc, char** argv) {
  using namespace dravelon;
  const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
  const double radius = argc > 2 ? std::atof(argv[2]) : 30.0;
  const double noise = argc > 3 ? std::atof(argv[3]) : FrameScene().noise;
  std::vector<Blur> blurs = {{}};
  for (double sigma : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 6.0, 8.0, 12.0}) blurs.push_back({BlurKind::kGaussian, sigma});
  for (double r : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 12.0}) blurs.push_back({BlurKind::kPillbox, r});
  for (double angle : {0.0, 90.0}) {
    for (double length : {4.0, 8.0, 12.0, 20.0}) blurs.push_back({BlurKind::kMotion, length, angle});
  }
  // Indexed by the BlurKind value, so the names must keep the order of that enum.
  const char* kinds[] = {"none", "gaussian", "pillbox", "motion"};
  std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
  std::printf("%d frames of two eyes of pupil radius %.0f, noise %.2f\nblur      size  angle  in focus\n", frames, radius, noise);
  for (const Blur& blur : blurs) {
    int inFocus = 0;
    for (int k = 0; k < frames; ++k) {
      FrameScene scene;
      // Scene and eye seeds depend on k alone, so every blur meets the same eyes, skin and noise
      // and the rows compare directly.
      scene.seed = 1000 + k;
      scene.noise = noise;
      scene.blur = blur;
      scene.eyes = {RealisticEye(VariedEyeOptions({330, 470}, radius, 2 * k + 1)),
                    RealisticEye(VariedEyeOptions({950, 470}, radius, 2 * k + 2))};
      const DrawnFrame drawn = DrawFrame(scene);
      const EyeCircle a = drawn.truth.eyes[0].pupilCircle, b = drawn.truth.eyes[1].pupilCircle;
      const int32_t circles[6] = {a.x, a.y, a.r, b.x, b.y, b.r};
      unsigned char* window1 = first.data();
      unsigned char* window2 = second.data();
      // Only the data pointer is passed, without size or stride, so the scene keeps its default
      // size.
      inFocus += Dravelon(drawn.image.data, circles, &window1, &window2);
    }
    std::printf("%-8s %5.1f %6.0f  %3d / %d\n", kinds[static_cast<int>(blur.kind)], blur.size, blur.angle, inFocus, 2 * frames);
  }
  return 0;
}

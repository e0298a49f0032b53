// Runs in a process of its own: the thread count before the first call is the
// host's, and must be the same after drawing plain and realistic frames,
// after calls that exercise every OpenCV step, both eyes in focus, a huge
// pupil box and an eye that raises, and after the pupil locator on frames of
// every size it meets.
#include <dirent.h>

#include <cstdio>
#include <vector>

#include "dravelon.h"
#include "locator/pupil_locator.h"
#include "synthetic/eye_frame.h"

namespace {

int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

}  // namespace

int main() {
  const int before = ThreadCount();
  if (before != 1) {
    std::printf("expected a single-threaded process to start with, found %d threads\n", before);
    return 1;
  }
  dravelon::SyntheticFrameOptions options;
  options.eyes = {{400, 480, 40}, {880, 470, 30}};
  options.glint = true;
  const cv::Mat twoEyes = dravelon::MakeEyeFrame(options);
  options.eyes = {{640, 480, 400}};
  const cv::Mat hugePupil = dravelon::MakeEyeFrame(options);
  // Realistic frames under every blur, with the artefacts drawn in.
  std::vector<cv::Mat> realistic;
  for (const dravelon::BlurKind kind : {dravelon::BlurKind::kGaussian, dravelon::BlurKind::kPillbox,
                                        dravelon::BlurKind::kMotion}) {
    dravelon::FrameScene scene;
    scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({400, 480}, 40, 1)),
                  dravelon::RealisticEye(dravelon::VariedEyeOptions({880, 470}, 30, 2))};
    scene.blur = {kind, 3.0, 30.0};
    scene.artefacts.interlaceShift = 1;
    scene.artefacts.caption = "CAM 1";
    scene.artefacts.borderWidth = 4;
    realistic.push_back(dravelon::DrawFrame(scene).image);
  }

  std::vector<unsigned char> first(DRAVELON_WINDOW_BYTES), second(DRAVELON_WINDOW_BYTES);
  unsigned char* firstData = first.data();
  unsigned char* secondData = second.data();
  const int32_t bothEyes[6] = {400, 480, 40, 880, 470, 30};
  const int32_t hugeEye[4] = {640, 480, 400, 0};
  const int32_t leaving[6] = {400, 480, 40, 1275, 470, 30};
  int failures = 0;
  for (int round = 0; round < 3; ++round) {
    if (Dravelon(twoEyes.data, bothEyes, &firstData, &secondData) != 2) ++failures;
    Dravelon(hugePupil.data, hugeEye, &firstData, &secondData);
    for (const cv::Mat& frame : realistic) Dravelon(frame.data, bothEyes, &firstData, &secondData);
    try {
      Dravelon(twoEyes.data, leaving, &firstData, &secondData);
      ++failures;
    } catch (const cv::Exception&) {
    }
    if (dravelon::LocatePupils(twoEyes).size() != 2) ++failures;
    for (const cv::Rect& part : {cv::Rect(80, 240, 640, 480), cv::Rect(240, 340, 320, 280)}) {
      if (dravelon::LocatePupils(twoEyes(part)).size() != 1) ++failures;
    }
    dravelon::LocatePupils(hugePupil);
  }
  const int after = ThreadCount();
  std::printf("threads before %d, after %d; %d unexpected results\n", before, after, failures);
  return after == before && failures == 0 ? 0 : 1;
}

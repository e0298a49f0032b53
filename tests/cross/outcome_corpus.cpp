// A fixed corpus of synthetic frames and circles run through Dravelon,
// written to the file named by the one argument, one line a case: the circles, then the count or the raised error, then a hash
// of each window buffer (filled with a pattern before the call, so a buffer
// left alone hashes the same every time). Every frame's hash comes first on
// a line of its own: the same output from builds for different CPUs means the
// same results, and a difference in a frame line puts the blame on the frame
// maker rather than on the library. Every case is also run through the
// step-by-step formulation (tests/support), which shares no fill, lookup or
// enlargement with the library: fails where the two give other counts,
// errors or window bytes (a fault every architecture has alike), and where
// the corpus no longer holds every kind of outcome.
#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dravelon.h"
#include "support/direct_formulation.h"
#include "synthetic/eye_frame.h"

namespace {

using dravelon::Blur;
using dravelon::BlurKind;
using dravelon::EyeCircle;

uint64_t Fnv1a(const unsigned char* bytes, size_t count) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t k = 0; k < count; ++k) hash = (hash ^ bytes[k]) * 1099511628211ull;
  return hash;
}

struct Frame {
  std::string name;
  cv::Mat pixels;
  std::vector<EyeCircle> eyes;
};

// Plain eyes apart, overlapping, near the borders, with regions leaving the
// frame, a single one; each sharp, slightly and strongly defocused.
std::vector<Frame> MakeFrames() {
  const std::vector<std::vector<EyeCircle>> layouts = {
      {{400, 480, 40}, {880, 470, 30}},  {{600, 480, 40}, {650, 500, 35}},
      {{130, 110, 30}, {1150, 840, 28}}, {{45, 480, 30}, {1240, 920, 20}},
      {{300, 700, 25}, {1000, 200, 35}}, {{640, 480, 60}},
  };
  std::vector<Frame> frames;
  uint64_t seed = 1;
  for (size_t layout = 0; layout < layouts.size(); ++layout) {
    for (const double sigma : {0.0, 1.5, 4.0}) {
      dravelon::SyntheticFrameOptions options;
      options.eyes = layouts[layout];
      options.blurSigma = sigma;
      options.glint = seed % 2 == 0;
      options.deadPixels = seed % 3 == 0 ? 0 : 4;
      options.seed = seed++;
      char name[48];
      std::snprintf(name, sizeof name, "layout %zu, sigma %.1f", layout, sigma);
      frames.push_back({name, dravelon::MakeEyeFrame(options), layouts[layout]});
    }
  }
  // Realistic eyes (lids, lashes, glints, off-round pupils, gaze), sharp and
  // under every kind of blur, with sensor noise: the frame maker's long path.
  const std::vector<Blur> blurs = {
      {BlurKind::kNone, 0.0, 0.0}, {BlurKind::kGaussian, 1.2, 0.0},
      {BlurKind::kGaussian, 3.5, 0.0}, {BlurKind::kPillbox, 2.5, 0.0},
      {BlurKind::kMotion, 6.0, 30.0}};
  for (size_t blur = 0; blur < blurs.size(); ++blur) {
    dravelon::FrameScene scene;
    scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({400.0, 480.0}, 36.0, seed)),
                  dravelon::RealisticEye(dravelon::VariedEyeOptions({880.0, 470.0}, 30.0, seed + 1))};
    scene.blur = blurs[blur];
    scene.seed = seed;
    seed += 2;
    const dravelon::DrawnFrame drawn = dravelon::DrawFrame(scene);
    char name[48];
    std::snprintf(name, sizeof name, "realistic eyes, blur %zu", blur);
    frames.push_back({name, drawn.image,
                      {drawn.truth.eyes[0].pupilCircle, drawn.truth.eyes[1].pupilCircle}});
  }
  // No edge at all (the edge measure is 0/0), and nothing below 255.
  frames.push_back({"flat 100", cv::Mat(960, 1280, CV_8UC1, cv::Scalar(100)), {{640, 480, 40}}});
  frames.push_back({"flat 255", cv::Mat(960, 1280, CV_8UC1, cv::Scalar(255)), {{640, 480, 40}}});
  return frames;
}

using Random = std::mt19937_64;

// The engine's raw output is fixed by the standard, the distributions' are
// not.
int Draw(Random& random, int low, int high) {
  return low + static_cast<int>(random() % static_cast<uint64_t>(high - low + 1));
}

EyeCircle Jittered(Random& random, const EyeCircle& eye) {
  return {eye.x + Draw(random, -8, 8), eye.y + Draw(random, -8, 8),
          std::max(0, eye.r + Draw(random, -6, 6))};
}

// Anywhere from well outside the frame to well inside it.
EyeCircle Anywhere(Random& random) {
  return {Draw(random, -60, 1340), Draw(random, -60, 1020), Draw(random, 0, 130)};
}

std::vector<int32_t> TwoEyes(const EyeCircle& first, const EyeCircle& second) {
  return {first.x, first.y, first.r, second.x, second.y, second.r};
}

std::vector<int32_t> OneEye(const EyeCircle& eye) { return {eye.x, eye.y, eye.r, 0, 0, 0}; }

// Every mode on the drawn eyes, on eyes moved a little and on circles drawn
// anywhere, with the second circle in column 0, at the border and negative.
std::vector<std::vector<int32_t>> MakeCircles(const Frame& frame, Random& random) {
  const EyeCircle first = frame.eyes.front();
  const EyeCircle second = frame.eyes.back();
  std::vector<std::vector<int32_t>> cases = {
      TwoEyes(first, second),
      TwoEyes(second, first),
      OneEye(first),
      OneEye(second),
      {first.x, first.y, first.r, -1, 0, 0},
      {first.x, first.y, first.r, INT_MIN, INT_MAX, INT_MAX},
      TwoEyes(first, {1275, second.y, second.r}),
      TwoEyes({first.x, 960 - first.r, first.r}, second),
      TwoEyes(first, {first.r + 10, 935 - first.r, first.r}),
      TwoEyes(first, {first.r + 9, 935 - first.r, first.r}),
      TwoEyes({99, first.y, first.r}, {100, second.y, second.r}),
  };
  // One draw a statement: the order in which function arguments are
  // evaluated differs between compilers for different CPUs.
  for (int k = 0; k < 8; ++k) {
    const EyeCircle moved = Jittered(random, first);
    cases.push_back(TwoEyes(moved, Jittered(random, second)));
  }
  for (int k = 0; k < 4; ++k) cases.push_back(OneEye(Jittered(random, first)));
  for (int k = 0; k < 4; ++k) {
    const EyeCircle somewhere = Anywhere(random);
    cases.push_back(TwoEyes(somewhere, Anywhere(random)));
  }
  for (int k = 0; k < 2; ++k) cases.push_back(OneEye(Anywhere(random)));
  return cases;
}

// What one call gave: its count, or the error it raised, and both window
// buffers, filled with a pattern before the call so that a buffer left alone
// reads the same every time.
struct Outcome {
  int count = -1;  // -1 when the call raised
  std::string text;
  std::vector<unsigned char> first, second;
};

template <typename Call>
Outcome Observe(Call call, const cv::Mat& frame, const std::vector<int32_t>& circles) {
  constexpr unsigned char kPattern = 0xA5;
  Outcome outcome;
  outcome.first.assign(DRAVELON_WINDOW_BYTES, kPattern);
  outcome.second.assign(DRAVELON_WINDOW_BYTES, kPattern);
  unsigned char* first = outcome.first.data();
  unsigned char* second = outcome.second.data();
  try {
    outcome.count = call(frame.data, circles.data(), &first, &second);
    outcome.text = std::to_string(outcome.count);
  } catch (const cv::Exception& error) {
    outcome.text = "raised " + std::to_string(error.code) + " (" + error.err + ")";
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  FILE* output = std::fopen(argv[1], "w");
  if (output == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  Random random(20240601);
  int cases = 0, raised = 0, disagreements = 0;
  int counts[3] = {0, 0, 0};
  const std::vector<Frame> frames = MakeFrames();
  for (size_t index = 0; index < frames.size(); ++index) {
    const Frame& frame = frames[index];
    std::fprintf(output, "frame %zu (%s) %016llx\n", index, frame.name.c_str(),
                 static_cast<unsigned long long>(Fnv1a(frame.pixels.data, DRAVELON_FRAME_BYTES)));
    for (const std::vector<int32_t>& circles : MakeCircles(frame, random)) {
      const Outcome outcome = Observe(Dravelon, frame.pixels, circles);
      if (outcome.count >= 0 && outcome.count <= 2) ++counts[outcome.count];
      if (outcome.count < 0) ++raised;
      char what[160];
      std::snprintf(what, sizeof what, "frame %zu circles %d,%d,%d,%d,%d,%d", index, circles[0], circles[1],
                    circles[2], circles[3], circles[4], circles[5]);
      std::fprintf(output, "%s: %s, windows %016llx %016llx\n", what, outcome.text.c_str(),
                   static_cast<unsigned long long>(Fnv1a(outcome.first.data(), outcome.first.size())),
                   static_cast<unsigned long long>(Fnv1a(outcome.second.data(), outcome.second.size())));
      const Outcome reference = Observe(dravelon::AssessFrameDirectly, frame.pixels, circles);
      if (reference.text != outcome.text || reference.first != outcome.first || reference.second != outcome.second) {
        if (++disagreements <= 20) {
          std::fprintf(stderr, "%s (%s): Dravelon gives %s, the step-by-step formulation %s%s%s\n", what,
                       frame.name.c_str(), outcome.text.c_str(), reference.text.c_str(),
                       reference.first != outcome.first ? "; the first window differs" : "",
                       reference.second != outcome.second ? "; the second window differs" : "");
        }
      }
      ++cases;
    }
  }
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "%d cases: %d with no eye in focus, %d with one, %d with two, %d raised", cases,
                counts[0], counts[1], counts[2], raised);
  std::fprintf(output, "%s\n", summary);
  std::printf("%s\n", summary);
  if (std::fclose(output) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  if (disagreements > 0) {
    std::fprintf(stderr, "%d of %d cases differ from the step-by-step formulation\n", disagreements, cases);
  }
  const bool everyKind = cases >= 400 && counts[0] > 0 && counts[1] > 0 && counts[2] > 0 && raised > 0;
  if (!everyKind) std::fprintf(stderr, "the corpus no longer holds every kind of outcome\n");
  return everyKind && disagreements == 0 ? 0 : 1;
}

// The entry point against the step-by-step formulation on thousands of
// random frames and circles: the same count or the same raised error, the
// same bytes in both buffers (written or left alone), and an untouched frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "conditioning/conditioning.h"
#include "support/conditioning_reference.h"
#include "dravelon.h"
#include "entry/entry.h"
#include "support/direct_formulation.h"
#include "synthetic/eye_frame.h"

namespace dravelon {
namespace {

constexpr size_t kSlack = 64;  // bytes past a window that no call may write

int Iterations() {
  const char* text = std::getenv("DRAVELON_EQUIVALENCE_ITERATIONS");
  return text != nullptr ? std::atoi(text) : 2000;
}

// Eye layouts of the synthetic frames: apart, overlapping, close to the
// borders (with regions that leave the frame) and a single eye.
const std::vector<std::vector<EyeCircle>> kLayouts = {
    {{400, 480, 40}, {880, 470, 30}},
    {{600, 480, 40}, {650, 500, 35}},
    {{130, 110, 30}, {1150, 840, 28}},
    {{45, 480, 30}, {1240, 920, 20}},
    {{640, 480, 60}},
};

struct BaseFrame {
  cv::Mat frame;
  std::vector<EyeCircle> eyes;
};

std::vector<BaseFrame> MakeBaseFrames() {
  std::vector<BaseFrame> frames;
  uint64_t seed = 11;
  for (const auto& eyes : kLayouts) {
    for (double sigma : {0.0, 1.5, 4.0}) {
      SyntheticFrameOptions options;
      options.eyes = eyes;
      options.blurSigma = sigma;
      options.glint = seed % 2 == 0;
      options.deadPixels = seed % 3 == 0 ? 0 : 4;
      options.seed = seed++;
      frames.push_back({MakeEyeFrame(options), eyes});
    }
  }
  return frames;
}

using Random = std::mt19937_64;

int Uniform(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

// Maps every pixel through `map`, one row after the other.
template <typename Map>
cv::Mat MapPixels(const cv::Mat& frame, Map map) {
  cv::Mat mapped(frame.size(), CV_8UC1);
  for (int row = 0; row < frame.rows; ++row) {
    const uchar* in = frame.ptr<uchar>(row);
    uchar* out = mapped.ptr<uchar>(row);
    for (int col = 0; col < frame.cols; ++col) out[col] = map(in[col]);
  }
  return mapped;
}

// A frame of one of the kinds a camera can deliver, or a degenerate one.
cv::Mat RandomFrame(Random& random, const BaseFrame& base) {
  const int kind = Uniform(random, 0, 9);
  switch (kind) {
    case 0:
    case 1:
    case 2:
      return base.frame.clone();
    case 3: {  // glints at 255 scattered over the frame
      cv::Mat frame = base.frame.clone();
      for (int k = Uniform(random, 1, 12); k > 0; --k) {
        const int x = Uniform(random, 0, 1275);
        const int y = Uniform(random, 0, 955);
        const int width = Uniform(random, 1, 5);
        const int height = Uniform(random, 1, 5);
        frame(cv::Rect(x, y, width, height)).setTo(255);
      }
      return frame;
    }
    case 4: {  // no pixel below some level of 70 or more
      const int floor = Uniform(random, 70, 140);
      return MapPixels(base.frame, [floor](uchar v) { return std::max<uchar>(v, floor); });
    }
    case 5: {  // the levels squeezed and shifted
      const int scale = Uniform(random, 40, 256);
      const int shift = Uniform(random, 0, 120);
      return MapPixels(base.frame, [=](uchar v) {
        return cv::saturate_cast<uchar>(v * scale / 256 + shift);
      });
    }
    case 6: {  // one gray level, 255 included
      const int levels[] = {0, 1, 69, 70, 100, 254, 255, Uniform(random, 0, 255)};
      return cv::Mat(960, 1280, CV_8UC1, cv::Scalar(levels[Uniform(random, 0, 7)]));
    }
    case 7: {  // one level and 255
      cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(Uniform(random, 0, 254)));
      const int x = Uniform(random, 0, 1200);
      const int y = Uniform(random, 0, 900);
      frame(cv::Rect(x, y, 40, 30)).setTo(255);
      return frame;
    }
    default: {  // noise over a random range
      const int low = Uniform(random, 0, 200);
      const int high = Uniform(random, low, 255);
      cv::Mat frame(960, 1280, CV_8UC1);
      cv::RNG noise(random());
      noise.fill(frame, cv::RNG::UNIFORM, low, high + 1);
      return frame;
    }
  }
}

const int32_t kExtremes[] = {INT_MIN, INT_MIN + 1, -1000000, -100, -11, -10, -1,
                             0, 1, 9, 10, 19, 20, 99, 100, 119, 120, 859, 860,
                             935, 949, 959, 960, 1179, 1180, 1259, 1260, 1269,
                             1279, 1280, 1000000, INT_MAX - 1, INT_MAX};

int32_t Extreme(Random& random) {
  return kExtremes[Uniform(random, 0, static_cast<int>(std::size(kExtremes)) - 1)];
}

// Within `margin` of a border of a frame side `size` long.
int32_t NearBorder(Random& random, int size, int margin) {
  const int offset = Uniform(random, -margin / 4, margin);
  return Uniform(random, 0, 1) == 0 ? offset : size - 1 - offset;
}

// `value` moved by `delta`, held to the int range (the first eye may be extreme).
int32_t Shifted(int32_t value, int delta) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{value} + delta, INT_MIN, INT_MAX));
}

EyeCircle RandomCircle(Random& random, const BaseFrame& base, const EyeCircle* first) {
  const int kind = Uniform(random, 0, 9);
  if (kind <= 3 && !base.eyes.empty()) {  // one of the frame's eyes, a little off
    const EyeCircle& eye = base.eyes[Uniform(random, 0, static_cast<int>(base.eyes.size()) - 1)];
    return {eye.x + Uniform(random, -3, 3), eye.y + Uniform(random, -3, 3),
            eye.r + Uniform(random, -4, 4)};
  }
  if (kind == 4 && first != nullptr) {  // overlapping the first eye
    return {Shifted(first->x, Uniform(random, -40, 40)),
            Shifted(first->y, Uniform(random, -40, 40)), Uniform(random, 0, 60)};
  }
  if (kind == 5 || kind == 6) {  // near a border in one or both directions
    const bool nearX = Uniform(random, 0, 2) != 0;
    const bool nearY = !nearX || Uniform(random, 0, 1) == 0;
    return {nearX ? NearBorder(random, 1280, 130) : Uniform(random, 0, 1279),
            nearY ? NearBorder(random, 960, 130) : Uniform(random, 0, 959),
            Uniform(random, -3, 70)};
  }
  if (kind == 7) return {Extreme(random), Extreme(random), Extreme(random)};
  if (kind == 8) {  // a large pupil somewhere
    return {Uniform(random, -20, 1300), Uniform(random, -20, 980), Uniform(random, 60, 700)};
  }
  return {Uniform(random, -30, 1310), Uniform(random, -30, 990), Uniform(random, -12, 120)};
}

std::vector<int32_t> RandomCircles(Random& random, const BaseFrame& base) {
  const EyeCircle first = RandomCircle(random, base, nullptr);
  const EyeCircle second = RandomCircle(random, base, &first);
  std::vector<int32_t> circles = {first.x, first.y, first.r, second.x, second.y, second.r};
  const int mode = Uniform(random, 0, 9);
  if (mode == 0) circles[3] = 0;                       // one eye
  if (mode == 1) circles[3] = -Uniform(random, 1, 5);  // no eye
  if (mode == 2 && circles[3] <= 0) circles[3] = Uniform(random, 1, 1279);  // two eyes
  return circles;
}

// What one call did: its count or its error, and both buffers entire.
struct Outcome {
  bool raised = false;
  int count = -1;
  int errorCode = 0;
  std::string errorText;
  std::vector<uchar> first;
  std::vector<uchar> second;
};

template <typename Call>
Outcome Observe(Call call, const std::vector<uchar>& firstFill, const std::vector<uchar>& secondFill) {
  Outcome outcome;
  outcome.first = firstFill;
  outcome.second = secondFill;
  uchar* window1 = outcome.first.data();
  uchar* window2 = outcome.second.data();
  try {
    outcome.count = call(&window1, &window2);
  } catch (const cv::Exception& e) {
    outcome.raised = true;
    outcome.errorCode = e.code;
    outcome.errorText = e.err;
  }
  EXPECT_EQ(window1, outcome.first.data());
  EXPECT_EQ(window2, outcome.second.data());
  return outcome;
}

std::string Describe(const std::vector<int32_t>& circles) {
  std::string text;
  for (int32_t value : circles) text += std::to_string(value) + " ";
  return text;
}

void ExpectSame(const Outcome& reference, const Outcome& fast, const std::string& what) {
  EXPECT_EQ(reference.raised, fast.raised) << what;
  EXPECT_EQ(reference.count, fast.count) << what;
  EXPECT_EQ(reference.errorCode, fast.errorCode) << what;
  EXPECT_EQ(reference.errorText, fast.errorText) << what;
  EXPECT_TRUE(reference.first == fast.first) << "first buffer differs: " << what;
  EXPECT_TRUE(reference.second == fast.second) << "second buffer differs: " << what;
}

TEST(Equivalence, EntryPointMatchesTheStepByStepFormulation) {
  const std::vector<BaseFrame> bases = MakeBaseFrames();
  Random random(20240611);
  int counts[3] = {0, 0, 0};
  int raised = 0;
  int raisedAfterAWindow = 0;
  const int iterations = Iterations();
  for (int iteration = 0; iteration < iterations; ++iteration) {
    const BaseFrame& base = bases[Uniform(random, 0, static_cast<int>(bases.size()) - 1)];
    const cv::Mat frame = RandomFrame(random, base);
    const std::vector<int32_t> circles = RandomCircles(random, base);
    const cv::Mat received = frame.clone();
    std::vector<uchar> firstFill(DRAVELON_WINDOW_BYTES + kSlack);
    std::vector<uchar> secondFill(DRAVELON_WINDOW_BYTES + kSlack);
    cv::RNG fill(random());
    fill.fill(cv::Mat(1, static_cast<int>(firstFill.size()), CV_8UC1, firstFill.data()),
              cv::RNG::UNIFORM, 0, 256);
    fill.fill(cv::Mat(1, static_cast<int>(secondFill.size()), CV_8UC1, secondFill.data()),
              cv::RNG::UNIFORM, 0, 256);

    const Outcome reference = Observe([&](uchar** w1, uchar** w2) {
      return AssessFrameDirectly(frame.data, circles.data(), w1, w2);
    }, firstFill, secondFill);
    const Outcome exported = Observe([&](uchar** w1, uchar** w2) {
      return Dravelon(frame.data, circles.data(), w1, w2);
    }, firstFill, secondFill);
    // Keeping a record changes nothing, and the record agrees with the call.
    FrameRecord record;
    const Outcome recorded = Observe([&](uchar** w1, uchar** w2) {
      return AssessFrame(frame.data, circles.data(), w1, w2, &record);
    }, firstFill, secondFill);

    const std::string what = "iteration " + std::to_string(iteration) + ", circles " + Describe(circles);
    ExpectSame(reference, exported, what);
    ExpectSame(reference, recorded, what + " (with a record)");
    const size_t judged = circles[3] < 0 ? 0 : circles[3] == 0 ? 1 : 2;
    if (!reference.raised) {
      EXPECT_EQ(record.eyes.size(), judged) << what;
      int inFocus = 0;
      for (const EyeRecord& eye : record.eyes) inFocus += eye.inFocus;
      EXPECT_EQ(inFocus, reference.count) << what;
    } else if (reference.errorCode == cv::Error::StsOutOfRange) {
      ASSERT_FALSE(record.eyes.empty()) << what;
      EXPECT_TRUE(record.eyes.back().regionLeavingFrame.has_value()) << what;
    }
    ASSERT_EQ(std::memcmp(frame.data, received.data, frame.total()), 0) << "frame written: " << what;
    if (HasFailure()) break;

    if (reference.raised) {
      ++raised;
      if (reference.first != firstFill) ++raisedAfterAWindow;
    } else {
      ++counts[reference.count];
    }
  }
  // The cases must reach every outcome, or the comparison proves little.
  if (iterations >= 1000) {
    EXPECT_GT(counts[0], iterations / 20);
    EXPECT_GT(counts[1], iterations / 50);
    EXPECT_GT(counts[2], iterations / 100);
    EXPECT_GT(raised, iterations / 20);
    EXPECT_GT(raisedAfterAWindow, 0);
  }
}

// What the histogram with noiseCount 0 sees, pixel by pixel.
OccupiedLevels LevelsOneByOne(const uchar* pixels, size_t count) {
  OccupiedLevels levels{256, -1};
  for (size_t k = 0; k < count; ++k) {
    if (pixels[k] == 255) continue;
    levels.low = std::min<int>(levels.low, pixels[k]);
    levels.high = std::max<int>(levels.high, pixels[k]);
  }
  return levels;
}

// The one-pass levels give the dark level and the table that the histograms
// give, on the same random frames, and on spans of any length.
TEST(Equivalence, OnePassLevelsMatchTheHistograms) {
  const std::vector<BaseFrame> bases = MakeBaseFrames();
  Random random(77);
  const int iterations = std::max(1, Iterations() / 10);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    const cv::Mat frame =
        RandomFrame(random, bases[Uniform(random, 0, static_cast<int>(bases.size()) - 1)]);
    const OccupiedLevels levels = FindOccupiedLevels(frame.data, frame.total());
    const cv::Mat histogram = GrayHistogram(frame);
    EXPECT_EQ(DarkLevelForDarkest(levels.low), FindDarkLevel(frame)) << iteration;
    cv::Mat table(256, 1, CV_8UC1);
    FillStretchTable(levels, table);
    EXPECT_EQ(cv::norm(table, BuildStretchTable(histogram, 0), cv::NORM_INF), 0.0)
        << iteration << ": low " << levels.low << " high " << levels.high;
    const size_t start = Uniform(random, 0, 1000);
    const size_t count = Uniform(random, 0, 3000);
    const OccupiedLevels span = FindOccupiedLevels(frame.data + start, count);
    const OccupiedLevels expected = LevelsOneByOne(frame.data + start, count);
    EXPECT_EQ(span.low, expected.low) << iteration << ": " << start << "+" << count;
    EXPECT_EQ(span.high, expected.high) << iteration << ": " << start << "+" << count;
  }
}

// The pupil fill against its first formulation, on views of every small
// shape (one pixel wide or high, empty) and dark levels beyond 0..255; the
// pixels around the view must stay as they were.
TEST(Equivalence, PupilFillMatchesItsFirstFormulation) {
  Random random(3);
  const int darkLevels[] = {INT_MIN, -1, 0, 20, 25, 35, 79, 254, 255, 300, INT_MAX};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const int rows = Uniform(random, 0, iteration % 10 == 0 ? 90 : 12);
    const int cols = Uniform(random, 0, iteration % 10 == 0 ? 90 : 12);
    cv::Mat around(rows + 4, cols + 4, CV_8UC1);
    // Mostly two levels either side of the dark level, so that spans form.
    const int darkLevel = darkLevels[Uniform(random, 0, static_cast<int>(std::size(darkLevels)) - 1)];
    const int darkShare = Uniform(random, 0, 100);
    for (size_t k = 0; k < around.total(); ++k) {
      const bool dark = Uniform(random, 0, 99) < darkShare;
      around.data[k] = static_cast<uchar>(dark ? Uniform(random, 0, 40) : Uniform(random, 30, 255));
    }
    cv::Mat expected = around.clone();
    const int left = Uniform(random, 0, 4);
    const int top = Uniform(random, 0, 4);
    const cv::Rect view(left, top, cols, rows);
    FillPupilDirectly(expected(view), darkLevel);
    WorkingFrame working(around);
    working.FillPupil(view, darkLevel);
    cv::Mat filled(around.size(), CV_8UC1);
    working.Copy(cv::Rect(cv::Point(), around.size()), filled);
    ASSERT_EQ(std::memcmp(expected.data, filled.data, around.total()), 0)
        << rows << " x " << cols << " at dark level " << darkLevel;
  }
}

}  // namespace
}  // namespace dravelon

// Following pupils through a series of frames: what a search of the whole
// frame finds, found again as soon as a blink ends, eyes coming into the
// field and leaving it, and trackers that share nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "locator/pupil_locator.h"
#include "locator/pupil_tracker.h"
#include "synthetic/eye_frame.h"
#include "synthetic/eye_series.h"

namespace dravelon {
namespace {

// Tracked pupils lie this close to those of a whole-frame search, on centre
// and radius, before rounding.
constexpr double kAgreement = 0.5;
// And this close to the truth where only one of the two finds a pupil.
constexpr double kTruthTolerance = 1.5;

double Apart(const LocatedPupil& a, const LocatedPupil& b) {
  return std::max(cv::norm(a.centre - b.centre), std::abs(a.radius - b.radius));
}

// The drawn pupil the located one is, if any: within the tolerance of its
// truth on centre and radius.
bool IsADrawnPupil(const LocatedPupil& pupil, const FrameTruth& truth) {
  for (const EyeTruth& eye : truth.eyes) {
    if (cv::norm(pupil.centre - eye.pupilCentre) <= kTruthTolerance &&
        std::abs(pupil.radius - eye.pupilRadius) <= kTruthTolerance) {
      return true;
    }
  }
  return false;
}

std::string Describe(const std::vector<LocatedPupil>& pupils) {
  std::string text;
  for (const LocatedPupil& p : pupils) {
    text += " (" + std::to_string(p.centre.x) + ", " + std::to_string(p.centre.y) + ", r " +
            std::to_string(p.radius) + ")";
  }
  return text.empty() ? " none" : text;
}

class TrackedSeries : public testing::TestWithParam<uint64_t> {};

TEST_P(TrackedSeries, FindsWhatAWholeFrameSearchFindsAndEachPupilTheFrameABlinkEnds) {
  const EyeSeries series = TwoEyeSeries(GetParam());
  PupilTracker tracker;
  for (int k = 0; k < series.frames; ++k) {
    const DrawnFrame drawn = DrawFrame(SeriesFrame(series, k));
    const TrackedPupils tracked = tracker.Track(drawn.image);
    const std::vector<LocatedPupil> full = LocatePupils(drawn.image);
    SCOPED_TRACE("frame " + std::to_string(k) + ": tracked" + Describe(tracked.pupils) + ", whole frame" +
                 Describe(full));
    const bool open = LidClosure(series, k) == 0.0;
    const bool wasOpen = k > 0 && LidClosure(series, k - 1) == 0.0;
    if (open) {
      ASSERT_EQ(tracked.pupils.size(), 2u);
      ASSERT_EQ(full.size(), 2u);
    }
    // Open eyes that were open a frame ago are followed, not searched for.
    if (open && wasOpen) {
      EXPECT_FALSE(tracked.fullSearch);
    }
    // The frame a blink ends, both pupils are there again.
    if (open && k > 0 && !wasOpen) {
      for (const LocatedPupil& pupil : tracked.pupils) EXPECT_TRUE(IsADrawnPupil(pupil, drawn.truth));
    }
    // Where a lid covers part of a pupil, one of the two may hold a pupil the
    // other gives up on: it must be one that is there.
    for (const LocatedPupil& pupil : tracked.pupils) {
      bool inBoth = false;
      for (const LocatedPupil& other : full) {
        if (cv::norm(pupil.centre - other.centre) > pupil.radius) continue;
        inBoth = true;
        EXPECT_LE(Apart(pupil, other), kAgreement);
        EXPECT_LE(std::abs(pupil.circle.x - other.circle.x), 1);
        EXPECT_LE(std::abs(pupil.circle.y - other.circle.y), 1);
        EXPECT_LE(std::abs(pupil.circle.r - other.circle.r), 1);
      }
      if (!inBoth) {
        EXPECT_TRUE(IsADrawnPupil(pupil, drawn.truth));
      }
    }
    if (tracked.pupils.size() != full.size()) {
      EXPECT_FALSE(open);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TrackedSeries, testing::Values(1, 2, 3),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

TEST(PupilTracker, PicksUpAnEyeComingIntoTheFieldAndDropsOneLeavingIt) {
  EyeSeries series;
  series.frames = 26;
  series.defocusPerFrame = 0.0;
  constexpr int kEnters = 5, kLeaves = 18;
  series.eyes = {{{402.3, 481.7}, 36.5, 11}, {{880.6, 470.2}, 33.0, 12, kEnters, kLeaves}};
  PupilTracker tracker;
  int followed = 0;
  for (int k = 0; k < series.frames; ++k) {
    const DrawnFrame drawn = DrawFrame(SeriesFrame(series, k));
    const TrackedPupils tracked = tracker.Track(drawn.image);
    SCOPED_TRACE("frame " + std::to_string(k) + ":" + Describe(tracked.pupils));
    followed += !tracked.fullSearch;
    for (const LocatedPupil& pupil : tracked.pupils) EXPECT_TRUE(IsADrawnPupil(pupil, drawn.truth));
    // Seen by the first whole-frame search after it came in, and no later.
    const bool seen = k >= kEnters + kTrackerSearchInterval - 1 && k < kLeaves;
    if (seen) {
      EXPECT_EQ(tracked.pupils.size(), 2u);
    }
    if (k < kEnters || k >= kLeaves) {
      EXPECT_EQ(tracked.pupils.size(), 1u);
    }
  }
  // Most frames were followed; the searches for an eye coming in are few.
  EXPECT_GE(followed, series.frames / 2);
}

TEST(PupilTracker, TrackersShareNothing) {
  // Two series of their own, each tracked alone, then both interleaved on
  // one thread and side by side on two.
  EyeSeries left;
  left.frames = 8;
  left.eyes = {{{402.3, 481.7}, 36.5, 21}, {{880.6, 470.2}, 33.0, 22}};
  EyeSeries right = left;
  right.seed = 7;
  right.eyes = {{{640.0, 420.0}, 30.0, 23}};
  std::vector<cv::Mat> frames[2];
  for (int k = 0; k < left.frames; ++k) {
    frames[0].push_back(DrawFrame(SeriesFrame(left, k)).image);
    frames[1].push_back(DrawFrame(SeriesFrame(right, k)).image);
  }
  using Results = std::vector<TrackedPupils>;
  const auto trackAlone = [&](int which) {
    PupilTracker tracker;
    Results results;
    for (const cv::Mat& frame : frames[which]) results.push_back(tracker.Track(frame));
    return results;
  };
  const Results alone[2] = {trackAlone(0), trackAlone(1)};
  Results interleaved[2];
  PupilTracker trackers[2];
  for (int k = 0; k < left.frames; ++k) {
    for (int which = 0; which < 2; ++which) interleaved[which].push_back(trackers[which].Track(frames[which][k]));
  }
  Results threaded[2];
  std::thread first([&]() { threaded[0] = trackAlone(0); });
  std::thread second([&]() { threaded[1] = trackAlone(1); });
  first.join();
  second.join();
  for (int which = 0; which < 2; ++which) {
    for (const Results* other : {&interleaved[which], &threaded[which]}) {
      ASSERT_EQ(other->size(), alone[which].size());
      for (size_t k = 0; k < alone[which].size(); ++k) {
        const TrackedPupils& a = alone[which][k];
        const TrackedPupils& b = (*other)[k];
        EXPECT_EQ(a.fullSearch, b.fullSearch) << which << " frame " << k;
        ASSERT_EQ(a.pupils.size(), b.pupils.size()) << which << " frame " << k;
        for (size_t p = 0; p < a.pupils.size(); ++p) {
          EXPECT_EQ(a.pupils[p].centre, b.pupils[p].centre);
          EXPECT_EQ(a.pupils[p].radius, b.pupils[p].radius);
        }
      }
    }
  }
  EXPECT_EQ(alone[0].back().pupils.size(), 2u);
  EXPECT_EQ(alone[1].back().pupils.size(), 1u);
}

TEST(LocatePupilsNear, FindsAPupilThatMovedPastItsRaysWithinAnEyesWidthAndNoneFarther) {
  FrameScene scene;
  scene.eyes = {RealisticEye(VariedEyeOptions({640.4, 480.3}, 34.0, 5))};
  const DrawnFrame drawn = DrawFrame(scene);
  const EyeTruth& truth = drawn.truth.eyes[0];
  struct Case {
    cv::Point offset;
    bool found;
  };
  // Up to a few pixels the rays from the hint find it; at 30 the region
  // around the hint does; past four radii it is not looked for.
  for (const Case& c : {Case{{0, 0}, true}, Case{{6, -4}, true}, Case{{-30, 12}, true}, Case{{150, 90}, false}}) {
    SCOPED_TRACE("hint moved by " + std::to_string(c.offset.x) + ", " + std::to_string(c.offset.y));
    LocatedPupil hint{truth.pupilCircle, 1.0, {}, 0.0};
    hint.circle.x += c.offset.x;
    hint.circle.y += c.offset.y;
    const std::vector<LocatedPupil> near = LocatePupilsNear(drawn.image, {hint});
    ASSERT_EQ(near.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_TRUE(IsADrawnPupil(near[0], drawn.truth)) << Describe(near);
    }
  }
  EXPECT_TRUE(LocatePupilsNear(drawn.image, {}).empty());
  const LocatedPupil there{truth.pupilCircle, 1.0, truth.pupilCentre, truth.pupilRadius};
  EXPECT_TRUE(LocatePupilsNear(cv::Mat(), {there}).empty());
  EXPECT_THROW(LocatePupilsNear(cv::Mat(960, 1280, CV_8UC3), {there}), cv::Exception);
}

TEST(PupilTracker, SearchesTheWholeFrameFirstAndAgainAfterAReset) {
  const EyeSeries series = TwoEyeSeries(4);
  const cv::Mat first = DrawFrame(SeriesFrame(series, 0)).image;
  const cv::Mat second = DrawFrame(SeriesFrame(series, 1)).image;
  PupilTracker tracker;
  EXPECT_TRUE(tracker.Track(first).fullSearch);
  EXPECT_FALSE(tracker.Track(second).fullSearch);
  tracker.Reset();
  EXPECT_TRUE(tracker.Track(second).fullSearch);
  // An empty frame has no pupils and forgets them.
  EXPECT_TRUE(tracker.Track(cv::Mat()).pupils.empty());
  EXPECT_TRUE(tracker.Track(second).fullSearch);
}

}  // namespace
}  // namespace dravelon

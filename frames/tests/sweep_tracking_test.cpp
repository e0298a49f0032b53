// Tracked sweeps: a numbered series swept with the tracker finds what a
// sweep locating every frame on its own finds, and each eye keeps its
// identity when the other is out of the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frames/sweep_plan.h"
#include "frames/sweep_row.h"
#include "synthetic/eye_series.h"
#include "temporary_folder.h"

namespace {

using namespace dravelon;
using namespace dravelon::frames;

class SweepTrackingTest : public testing_support::TemporaryFolderTest {
 protected:
  // The series as f_000.png, f_001.png, ...; the pattern naming them.
  std::string SaveSeries(const EyeSeries& series) {
    for (int k = 0; k < series.frames; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "series/f_%03d.png", k);
      Save(name, DrawFrame(SeriesFrame(series, k)).image);
    }
    return Path("series/f_%03d.png");
  }

  // Every frame of the plan judged in order, tracked or not, with each
  // eye's identity assigned.
  static std::vector<SweepEntry> Sweep(const SweepPlan& plan, bool tracked) {
    SweepTracker tracker(tracked);
    EyeIdentities identities;
    std::vector<SweepEntry> entries;
    for (size_t index = 0; index < plan.tasks.size(); ++index) {
      const FrameTask& task = plan.tasks[index];
      const SourceFrame frame = FrameSource::ReadItem({index, task.name, task.path, std::nullopt});
      entries.push_back(JudgeFrame(frame, task, FitMode::kNone, &tracker));
      identities.Assign(entries.back());
    }
    return entries;
  }

  static long long Column(const std::vector<SweepValue>& row, const std::string& name) {
    return std::get<long long>(row[SweepColumnIndex(name)]);
  }
};

TEST_F(SweepTrackingTest, ATrackedSeriesEqualsOneLocatedFrameByFrame) {
  // Blinks, motion and a focus sweep, past the first run of frames that
  // one tracker follows.
  EyeSeries series = TwoEyeSeries(4);
  series.frames = static_cast<int>(kTrackedRunFrames) + 16;
  series.blinks = {20, 62, 70};
  const SweepPlan plan = ListFrames(SaveSeries(series), "");
  ASSERT_TRUE(plan.tracked);
  const std::vector<SweepEntry> tracked = Sweep(plan, true);
  const std::vector<SweepEntry> located = Sweep(plan, false);
  int differing = 0;
  for (size_t k = 0; k < tracked.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    ASSERT_TRUE(tracked[k].ok && located[k].ok) << tracked[k].error << located[k].error;
    const std::vector<EyeCircle> a = tracked[k].judgement.pupils.Circles();
    const std::vector<EyeCircle> b = located[k].judgement.pupils.Circles();
    // Where a lid covers part of a pupil, one of the two may give up on it.
    if (a.size() != b.size()) {
      EXPECT_NE(LidClosure(series, static_cast<int>(k)), 0.0);
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < a.size(); ++i) {
      // Circles within half a pixel round to whole pixels at most one apart.
      EXPECT_LE(std::abs(a[i].x - b[i].x), 1);
      EXPECT_LE(std::abs(a[i].y - b[i].y), 1);
      EXPECT_LE(std::abs(a[i].r - b[i].r), 1);
      const bool apart = a[i].x != b[i].x || a[i].y != b[i].y || a[i].r != b[i].r;
      differing += apart;
      same = same && !apart;
    }
    if (LidClosure(series, static_cast<int>(k)) == 0.0) {
      EXPECT_EQ(tracked[k].eyeIds, located[k].eyeIds);
    }
    const auto& verdictsA = tracked[k].judgement.report.record.eyes;
    const auto& verdictsB = located[k].judgement.report.record.eyes;
    ASSERT_EQ(verdictsA.size(), verdictsB.size());
    // The same circles are judged alike.
    for (size_t i = 0; i < verdictsA.size() && same; ++i) {
      EXPECT_EQ(verdictsA[i].inFocus, verdictsB[i].inFocus);
    }
  }
  EXPECT_LE(differing, series.frames / 10);
}

TEST_F(SweepTrackingTest, AnEyeAloneInTheFrameKeepsItsIdentity) {
  // Both eyes, then the left one leaves the field and the right one is
  // alone, further left than where it was, though still right of where
  // the left one was; then a frame whose only eye starts left of the
  // middle with no eye seen before.
  EyeSeries series;
  series.frames = 8;
  series.defocusPerFrame = 0.0;
  series.drift = 0.0;
  series.jerk = 0.0;
  series.eyes = {{{402.3, 481.7}, 36.5, 11, 0, 4}, {{880.6, 470.2}, 33.0, 12}};
  const SweepPlan plan = ListFrames(SaveSeries(series), "");
  const std::vector<SweepEntry> entries = Sweep(plan, true);
  for (size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const std::vector<std::vector<SweepValue>> rows = SweepRows(entries[k]);
    ASSERT_EQ(rows.size(), k < 4 ? 2u : 1u);
    if (k < 4) {
      EXPECT_EQ(Column(rows[0], "eye"), 1);
      EXPECT_EQ(Column(rows[1], "eye"), 2);
    } else {
      EXPECT_EQ(Column(rows[0], "eye"), 2);
      EXPECT_EQ(Column(rows[0], "eye_in_frame"), 1);
    }
  }
  EyeIdentities fresh;
  EXPECT_EQ(fresh.Next({{880, 470}}, 1280), std::vector<int>{2});
  EXPECT_EQ(fresh.Next({{402, 480}}, 1280), std::vector<int>{1});
  // Once both are known, a lone eye is the one nearer where each was last.
  EXPECT_EQ(fresh.Next({{700, 470}}, 1280), std::vector<int>{2});
  EXPECT_EQ(fresh.Next({{880, 470}, {402, 480}}, 1280), (std::vector<int>{2, 1}));
}

}  // namespace

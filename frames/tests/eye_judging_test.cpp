// The command's report of a judged frame: the parts a caller leaves out are
// the same when worked out later from the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frames/eye_judging.h"
#include "synthetic/eye_frame.h"

namespace dravelon::frames {
namespace {

TEST(JudgeEyes, PartsLeftOutAreWhatTheyAreWorkedOutLater) {
  for (const double blur : {0.0, 6.0}) {
    SyntheticFrameOptions options;
    options.eyes = {{400, 480, 40}, {880, 470, 38}};
    options.blurSigma = blur;
    const cv::Mat frame = MakeEyeFrame(options);
    const std::vector<EyeCircle> eyes = {{400, 480, 40}, {880, 470, 38}};
    const cv::Rect area(0, 0, frame.cols, frame.rows);
    const FrameReport whole = JudgeEyes(frame, eyes);
    const FrameReport bare = JudgeEyes(frame, eyes, area, ReportParts{false, false, false});
    EXPECT_EQ(bare.inFocusCount, whole.inFocusCount);
    ASSERT_EQ(bare.record.eyes.size(), 2u);
    EXPECT_TRUE(bare.secondOpinions.empty());
    EXPECT_EQ(bare.darkest.count, 0u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(bare.windows[i].empty());
      EXPECT_TRUE(bare.WindowOf(i).empty());
      EXPECT_EQ(bare.record.eyes[i].inFocus, whole.record.eyes[i].inFocus);
      EXPECT_EQ(SecondOpinion(frame, eyes[i], area), whole.secondOpinions[i]);
    }
    const DarkestPixels darkest = FindDarkestPixels(frame, bare.record, area);
    EXPECT_EQ(darkest.level, whole.darkest.level);
    EXPECT_EQ(darkest.count, whole.darkest.count);
    EXPECT_EQ(darkest.nearest, whole.darkest.nearest);
    EXPECT_EQ(darkest.inAPupilBox, whole.darkest.inAPupilBox);
    EXPECT_GT(whole.darkest.count, 0u);
  }
}

}  // namespace
}  // namespace dravelon::frames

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
  // The agreement is checked on two frames that differ only in blurSigma.
  for (const double blur : {0.0, 6.0}) {
    SyntheticFrameOptions options;
    options.eyes = {{400, 480, 40}, {880, 470, 38}};
    options.blurSigma = blur;
    const cv::Mat frame = MakeEyeFrame(options);
    const std::vector<EyeCircle> eyes = {{400, 480, 40}, {880, 470, 38}};
    const cv::Rect area(0, 0, frame.cols, frame.rows);
    const FrameReport whole = JudgeEyes(frame, eyes);
    // The area is the whole frame, given here because the parts come after it in the argument
    // list; the counts can match only if the call above judges the same area.
    const FrameReport bare = JudgeEyes(frame, eyes, area, ReportParts{false, false, false});
    EXPECT_EQ(bare.inFocusCount, whole.inFocusCount);
    ASSERT_EQ(bare.record.eyes.size(), 2u);
    EXPECT_TRUE(bare.secondOpinions.empty());
    // A count of 0 marks the darkest pixels as left out.
    EXPECT_EQ(bare.darkest.count, 0u);
    for (size_t i = 0; i < 2; ++i) {
      // The entries for both eyes are still there to index; each is just empty.
      EXPECT_TRUE(bare.windows[i].empty());
      EXPECT_TRUE(bare.WindowOf(i).empty());
      EXPECT_EQ(bare.record.eyes[i].inFocus, whole.record.eyes[i].inFocus);
      EXPECT_EQ(SecondOpinion(frame, eyes[i], area), whole.secondOpinions[i]);
    }
    // Worked out from the bare record, which shows that leaving parts out loses nothing this step
    // needs.
    const DarkestPixels darkest = FindDarkestPixels(frame, bare.record, area);
    EXPECT_EQ(darkest.level, whole.darkest.level);
    EXPECT_EQ(darkest.count, whole.darkest.count);
    EXPECT_EQ(darkest.nearest, whole.darkest.nearest);
    EXPECT_EQ(darkest.inAPupilBox, whole.darkest.inAPupilBox);
    // Keeps the comparisons above from passing on two empty results.
    EXPECT_GT(whole.darkest.count, 0u);
  }
}

TEST(JudgeEyes, TheDarkestPixelsAreTheImagesLowestLevelNearestAPupilAndInAnyPupilBox) {
  const EyeCircle left{300, 480, 30};
  const EyeCircle right{900, 480, 30};
  const struct {
    std::vector<EyeCircle> eyes;
    std::vector<cv::Point> dark;  // at level 3 on a frame of 100
    // Distance is to the closest pupil: in the last case (640, 100) lies about 460 from the right
    // eye and (640, 900) about 494, so the first wins. In the second case 550 columns beat 600
    // rows, although that pixel is listed first.
    cv::Point nearest;
    bool inAPupilBox;
  } cases[] = {
      // 500 rows above the centre is nearer than 550 columns beside it.
      {{{200, 800, 30}}, {{200, 300}, {750, 800}}, {200, 300}, false},
      {{{200, 800, 30}}, {{750, 800}, {200, 200}}, {750, 800}, false},
      // In either eye's box, whichever eye comes last.
      {{left, right}, {{300, 480}, {640, 100}}, {300, 480}, true},
      {{left, right}, {{640, 100}, {905, 470}}, {905, 470}, true},
      {{left, right}, {{640, 100}, {640, 900}}, {640, 100}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dark));
    // With everything else at 100, the pixels set to 3 are the whole lowest level, so the expected
    // count is the length of the list.
    cv::Mat frame(960, 1280, CV_8UC1, cv::Scalar(100));
    for (const cv::Point& pixel : c.dark) frame.at<uchar>(pixel) = 3;
    const DarkestPixels darkest = JudgeEyes(frame, c.eyes).darkest;
    EXPECT_EQ(darkest.level, 3);
    EXPECT_EQ(darkest.count, c.dark.size());
    EXPECT_EQ(darkest.nearest, c.nearest);
    EXPECT_EQ(darkest.inAPupilBox, c.inAPupilBox);
  }
}

}  // namespace
}  // namespace dravelon::frames

// dravelon demo: the files it leaves agree with the library.
#include "command_test_support.h"

namespace {

using namespace dravelon::command_testing;
namespace fs = std::filesystem;
using dravelon::EyeCircle;
using nlohmann::json;

TEST_F(CommandTest, DemoIgnoresStrayFilesInItsFolder) {
  const fs::path out = dir_ / "demo";
  fs::create_directories(out / "frames");
  SavePng(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)), "demo/frames/stray.png");
  const Outcome run = Command({"demo", "--out", out.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::exists(out / "frames" / "stray.png"));
}

TEST_F(CommandTest, DemoLeavesFramesWindowsOverlaysAndPlotThatAgreeWithTheLibrary) {
  const fs::path out = dir_ / "demo";
  const Outcome run = Command({"demo", "--out", out.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* file : {"circles.csv", "overlay_sharp.png", "overlay_blurred.png", "overlay_dead_pixels_lifted.png",
                           "plot.png", "sweep.csv", "windows/frame_0_blur0_eye1.png", "windows/frame_0_blur0_eye2.png"}) {
    EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
    EXPECT_NE(run.out.find((out / file).parent_path().string()), std::string::npos) << file;
  }
  // Every frame of the series, with the circles the demo wrote for it.
  std::istringstream csv(ReadFile(out / "circles.csv"));
  std::string line;
  std::getline(csv, line);
  int frames = 0;
  int inFocusFrames = 0;
  std::vector<EyeCircle> eyes(2);
  while (std::getline(csv, line)) {
    char name[256];
    ASSERT_EQ(std::sscanf(line.c_str(), "%255[^,],%d,%d,%d,%d,%d,%d", name, &eyes[0].x, &eyes[0].y,
                          &eyes[0].r, &eyes[1].x, &eyes[1].y, &eyes[1].r), 7) << line;
    SCOPED_TRACE(line);
    ExpectAgreesWithLibrary(out / name, eyes);
    const cv::Mat frame = cv::imread((out / name).string(), cv::IMREAD_UNCHANGED);
    const int inFocus = CallDravelon(frame, eyes).count;
    // The sharp frame passes with both eyes.
    if (frames++ == 0) {
      EXPECT_EQ(inFocus, 2);
    }
    inFocusFrames += inFocus > 0;
  }
  EXPECT_EQ(frames, 6);
  // Sharp and slightly blurred frames pass, the more blurred ones do not.
  EXPECT_EQ(inFocusFrames, 2);
  // The most blurred frame passes once its dead pixels no longer set the
  // dark level.
  const fs::path lifted = out / "frame_5_blur6_dead_pixels_lifted.png";
  EXPECT_EQ(CallDravelon(cv::imread(lifted.string(), cv::IMREAD_UNCHANGED), eyes).count, 2);
  EXPECT_NE(run.out.find(lifted.string() + ": 2 of 2 eyes in focus"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frame_5_blur6.png: 0 of 2 eyes in focus"), std::string::npos) << run.out;
}

}  // namespace

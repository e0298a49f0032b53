// dravelon check: its verdicts and measures against the library's call, and its report.
#include "command_test_support.h"

namespace {

using namespace dravelon::command_testing;
namespace fs = std::filesystem;
using dravelon::EyeCircle;
using nlohmann::json;

TEST_F(CommandTest, CheckAgreesWithLibraryAcrossAFocusSeries) {
  // Sharp to strongly blurred, two eyes and one.
  const struct {
    double blur;
    std::vector<EyeCircle> eyes;
  } cases[] = {
      {0, {kLeftEye, kRightEye}}, {1, {kLeftEye, kRightEye}}, {2, {kLeftEye, kRightEye}},
      {3, {kLeftEye, kRightEye}}, {4, {kLeftEye, kRightEye}}, {6, {kLeftEye, kRightEye}},
      {0, {kRightEye}},           {6, {kLeftEye}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index));
    // The index goes up only here, after the trace has read it, so the trace and the file name
    // agree: "case 0" is case0.png.
    ExpectAgreesWithLibrary(SavePng(Frame(c.blur, c.eyes), "case" + std::to_string(index++) + ".png"), c.eyes);
  }
}

TEST_F(CommandTest, SecondEyeIsMeasuredWithTheFirstPupilFilled) {
  const EyeCircle first{640, 480, 30};
  // Its iris patch covers the first pupil's glint, which the first eye's
  // pupil fill blackens.
  const EyeCircle second{650, 436, 10};
  dravelon::SyntheticFrameOptions options;
  // Only the first eye is drawn. The second circle marks no pupil: its centre lies about 45 pixels
  // from the first, more than the 40 of both radii together, so the two circles do not overlap and
  // only the patch around the second meets the glint.
  options.eyes = {first};
  options.glint = true;
  const fs::path frame = SavePng(dravelon::MakeEyeFrame(options), "glint.png");
  const json both = CheckJson(frame, {first, second});
  const json alone = CheckJson(frame, {second});
  // The second circle is entry 1 when both are given and entry 0 when it is alone. The comparison
  // is strict because equal energies would mean that the first pupil was not filled before the
  // second eye was measured.
  EXPECT_LT(both["eyes"][1]["texture_energy"].get<double>(), alone["eyes"][0]["texture_energy"].get<double>());
  ExpectAgreesWithLibrary(frame, {first, second});
}

TEST_F(CommandTest, ReadsEveryFrameFormatAlike) {
  const cv::Mat frame = Frame(0);
  const json reference = CheckJson(SavePng(frame, "frame.png"), {kLeftEye, kRightEye});
  std::vector<fs::path> files;
  for (const char* name : {"frame.pgm", "frame.bmp", "frame.tiff"}) files.push_back(SavePng(frame, name));
  cv::Mat colour;
  // Three equal channels turn back into the same grey value, so the colour file must give the same
  // figures to the last digit.
  cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
  files.push_back(SavePng(colour, "colour.png"));
  // Copies the pixels in one piece, which needs a one-channel frame whose rows lie in memory
  // without gaps.
  const std::string raw(reinterpret_cast<const char*>(frame.data), DRAVELON_FRAME_BYTES);
  for (const char* name : {"frame.raw", "frame_without_extension"}) {
    WriteFile(dir_ / name, raw);
    files.push_back(dir_ / name);
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    json report = CheckJson(file, {kLeftEye, kRightEye});
    // Only the eyes are compared, since the report also carries the frame's name, which differs
    // from file to file.
    EXPECT_EQ(report["eyes"], reference["eyes"]);
  }
}

TEST_F(CommandTest, TextReportNamesTheDecidingRuleAndWritesWindowsAndOverlay) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "sharp.png");
  const fs::path blurred = SavePng(Frame(6, {kLeftEye}), "blurred.png");
  const fs::path out = dir_ / "out";
  Outcome run = Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--out", out.string(),
                     "--overlay", (dir_ / "overlay.png").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("IN FOCUS, decided by: strong edge"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("dark level"), std::string::npos);
  // The window is named after the frame's stem and the eye's number counted from 1.
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"sharp_eye1.png"});
  EXPECT_NE(run.out.find("sharp_eye1.png (640 x 480: the window region enlarged two times)"), std::string::npos)
      << run.out;
  const cv::Mat overlay = cv::imread((dir_ / "overlay.png").string());
  EXPECT_EQ(overlay.cols, 1280);
  EXPECT_GE(overlay.rows, 960);

  run = Command({"check", blurred.string(), "--eye", EyeArg(kLeftEye), "--out", (dir_ / "none").string()});
  // Exit code 1 is a verdict here, not a failure: the frame was read and judged, and its one eye
  // is not in focus.
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.out.find("NOT IN FOCUS, decided by: edge too weak"), std::string::npos) << run.out;
  // Holds whether or not the folder was made: what counts is that an eye out of focus leaves no
  // window behind.
  EXPECT_FALSE(fs::exists(dir_ / "none" / "blurred_eye1.png"));
}

TEST_F(CommandTest, ReportsFlatRaysAndANotANumberEdge) {
  cv::Mat frame = Frame(0, {kLeftEye});
  // Ray 5 made flat: every one of its samples 0, like the filled pupil.
  for (int sample = 0; sample < dravelon::kSamplesPerRay; ++sample) {
    // The position is asked for with y before x, and the fraction is cut off to reach the pixel,
    // which is again addressed by row first.
    const cv::Point2d p = dravelon::RaySamplePosition(kLeftEye.y, kLeftEye.x, kLeftEye.r, 5, sample);
    frame.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x)) = 0;
  }
  const fs::path path = SavePng(frame, "flat.png");
  const json report = CheckJson(path, {kLeftEye});
  const json& eye = report["eyes"][0];
  EXPECT_EQ(eye["rule"], "edge-not-a-number");
  // JSON has no not-a-number, so such a value arrives as null. One flat ray is enough to make the
  // whole edge null, while its neighbour, ray 4, keeps a number of its own.
  EXPECT_TRUE(eye["edge_sharpness"].is_null());
  EXPECT_EQ(eye["flat_rays"], json::array({5}));
  EXPECT_TRUE(eye["ray_kurtosis"][5].is_null());
  EXPECT_TRUE(eye["ray_kurtosis"][4].is_number());
  EXPECT_EQ(CallDravelon(frame, {kLeftEye}).count, 0);

  const Outcome run = Command({"check", path.string(), "--eye", EyeArg(kLeftEye)});
  EXPECT_NE(run.out.find("edge not a number"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("flat rays       5 "), std::string::npos) << run.out;

  // A vertical ramp: the near-vertical rays step evenly, so they have no
  // kurtosis though none is flat.
  cv::Mat ramp(960, 1280, CV_8UC1);
  // Level 0 down to row 300, then one level more a row up to 255 at row 555. The circle's centre
  // at row 480 lies on level 180, well inside the even slope, so neither clamped end flattens the
  // rays near it.
  for (int row = 0; row < ramp.rows; ++row) ramp.row(row).setTo(std::clamp(row - 300, 0, 255));
  const fs::path rampPath = SavePng(ramp, "ramp.png");
  const json rampReport = CheckJson(rampPath, {{640, 480, 30}});
  EXPECT_EQ(rampReport["eyes"][0]["rule"], "edge-not-a-number");
  EXPECT_TRUE(rampReport["eyes"][0]["flat_rays"].empty());
  EXPECT_EQ(rampReport["eyes"][0]["rays_without_kurtosis"], json::array({8, 9, 10, 11}));
  const Outcome rampRun = Command({"check", rampPath.string(), "--eye", "640,480,30"});
  EXPECT_NE(rampRun.out.find("no kurtosis     rays 8, 9, 10, 11"), std::string::npos) << rampRun.out;

  // A uniform frame: every ray flat.
  const json uniform = CheckJson(SavePng(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(90)), "uniform.png"), {kLeftEye});
  EXPECT_EQ(uniform["eyes"][0]["flat_rays"].size(), 20u);
}

}  // namespace

// The command's check and sweep, run in-process: frames of other sizes
// placed with --fit and reported in the file's pixels, videos swept like
// their frames as images, the rankings, and the dark level's warning.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frames/eye_judging.h"
#include "dravelon/check.h"
#include "dravelon/errors.h"
#include "dravelon/evaluate.h"
#include "frames/frame_fit.h"
#include "frames/second_opinion.h"
#include "frames/sweep_row.h"
#include "dravelon/locate.h"
#include "dravelon/overlay.h"
#include "dravelon/report.h"
#include "dravelon/sweep.h"
#include "locator/pupil_locator.h"
#include "synthetic/eye_frame.h"
#include "frames/tests/temporary_folder.h"
#include "sweep_rows.h"

namespace {

namespace fs = std::filesystem;
using dravelon::EyeCircle;
using namespace dravelon::tool;
using dravelon::command_testing::SweepRow;
using nlohmann::json;

// Gives "x,y,r", for example "420,460,36". The tests use it both as a check's eye argument and as
// three fields of a circles file's row, so both must keep to this form.
std::string EyeArg(const EyeCircle& c) {
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
}

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string rather than an error, so the caller's parsing or comparison is what fails.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splits at each comma without regard to quotes: a quoted field keeps its quote marks, and one
// with a comma inside would come apart. Expected values in the tests therefore include the quotes.
std::vector<std::vector<std::string>> CsvRows(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    // Reading up to a comma yields nothing after the last one, so a line ending in a comma would
    // lose its empty last field: "a,," gives "a" and "", and this adds the third.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

// The value of `column` in every data row of a CSV written by sweep.
std::vector<std::string> CsvColumn(const std::string& csv, const std::string& column) {
  const auto rows = CsvRows(csv);
  // The first row must be the header. For a column that is not there the index equals the header's
  // length, and the checked access below throws for a data row of that length instead of returning
  // a wrong field.
  const size_t at = std::find(rows[0].begin(), rows[0].end(), column) - rows[0].begin();
  std::vector<std::string> values;
  for (size_t i = 1; i < rows.size(); ++i) values.push_back(rows[i].at(at));
  return values;
}

const EyeCircle kLeftEye{420, 460, 36};
const EyeCircle kRightEye{860, 460, 36};

cv::Mat TwoEyeFrame(double blur) {
  dravelon::SyntheticFrameOptions options;
  options.eyes = {kLeftEye, kRightEye};
  options.blurSigma = blur;
  return dravelon::MakeEyeFrame(options);
}

// The demo's most blurred frame: its dead pixels at 0 in row 2 set the
// dark level, so neither eye is in focus. Lifted to 150 (`lifted`), they
// no longer do, and both eyes pass.
cv::Mat DeadPixelsFrame(bool lifted) {
  dravelon::SyntheticFrameOptions options;
  options.eyes = {kLeftEye, kRightEye};
  options.blurSigma = 6;
  options.deadPixels = 4;
  cv::Mat frame = dravelon::MakeEyeFrame(options);
  // The row is a view of the frame's own pixels, so the write lands in the frame. The mask picks
  // the pixels at 0 and leaves the rest of the row as drawn.
  if (lifted) frame.row(2).setTo(150, frame.row(2) == 0);
  return frame;
}

// Runs the commands in-process and hands back what they print or write. The helpers take their
// options by value, so they can force the output's form without changing the options a test goes
// on using. Each sweep helper writes to one fixed name, so a later call replaces the file of an
// earlier one; that is why they return the content and not the path.
class CommandOutputsTest : public dravelon::testing_support::TemporaryFolderTest {
 protected:
  json CheckJson(CheckOptions options, int* code = nullptr) {
    options.json = true;
    std::ostringstream out;
    const int exit = RunCheck(options, out);
    if (code != nullptr) *code = exit;
    return json::parse(out.str());
  }
  std::string CheckText(CheckOptions options) {
    std::ostringstream out;
    RunCheck(options, out);
    return out.str();
  }
  json SweepJsonOf(SweepOptions options, std::string* text = nullptr) {
    options.json = false;
    // The ending of the results file chooses its form: this one is parsed as JSON, while the CSV
    // helper sets nothing but a name ending in .csv. The text report still goes to the stream, so
    // one run yields both.
    options.results = Path("sweep.json");
    std::ostringstream out;
    RunSweep(options, out);
    if (text != nullptr) *text = out.str();
    return json::parse(ReadFile(options.results));
  }
  std::string SweepCsvOf(SweepOptions options) {
    options.results = Path("sweep.csv");
    std::ostringstream out;
    RunSweep(options, out);
    return ReadFile(options.results);
  }
};

TEST_F(CommandOutputsTest, FitPlacesSmallFramesAndEveryOutputStaysInTheFilesPixels) {
  const struct {
    cv::Size size;
    FitMode fit;
    EyeCircle eye;  // in the small file's pixels
    // Here the largest whole factor that keeps the file within 1280 x 960: 640 x 480 doubles
    // exactly, and 320 x 280 goes to 960 x 840, as four times 280 rows would be 1120.
    int shown;      // the overlay's enlargement of the file
    // The window region is 320 x 240 around the pupil. Padded, the eye at x=150 has its region
    // start 10 pixels left of the image, hence true. Enlarged, the region spans fewer file pixels
    // and stays inside. At x=300 in a 640 pixel wide file it starts at 140.
    bool windowHoldsPadding;
  } cases[] = {
      {{640, 480}, FitMode::kPad, {300, 230, 36}, 2, false},
      {{640, 480}, FitMode::kScale, {300, 230, 36}, 2, false},
      {{320, 280}, FitMode::kPad, {150, 130, 30}, 3, true},
      {{320, 280}, FitMode::kScale, {150, 130, 30}, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height) + " " + FitKey(c.fit));
    // An eye drawn on a full frame, cut out so that it lies at c.eye.
    dravelon::SyntheticFrameOptions drawn;
    // The cut starts at 640 - x, 480 - y, which puts the pupil's centre at the case's circle: for
    // (300, 230) it starts at (340, 250). The cut must stay inside the full frame, here ending at
    // (980, 730).
    drawn.eyes = {{640, 480, c.eye.r}};
    const cv::Mat image =
        dravelon::MakeEyeFrame(drawn)(cv::Rect(cv::Point(640 - c.eye.x, 480 - c.eye.y), c.size)).clone();
    const std::string file = Save("small.png", image);

    // What the library says on the placed frame, with the circle placed.
    const FittedFrame fitted = FitFrame(image, c.fit, file);
    const EyeCircle placed = fitted.placement.ToCanvas(c.eye);
    // The rectangle is the part of the canvas that the file's image fills, so that the judging can
    // tell image from padding.
    const FrameReport library =
        JudgeEyes(fitted.frame, {placed}, cv::Rect(fitted.placement.offset, c.size * fitted.placement.scale));

    CheckOptions check;
    check.frame = file;
    check.eyes = {EyeArg(c.eye)};
    check.fit = c.fit;
    check.overlay = Path("overlay.png");
    const json report = CheckJson(check);
    const json& eye = report["eyes"][0];
    EXPECT_EQ(eye["x"], c.eye.x);
    EXPECT_EQ(eye["y"], c.eye.y);
    EXPECT_EQ(eye["r"], c.eye.r);
    // Compared without a tolerance: the report must carry enough digits for the parsed number to
    // be the very same double.
    EXPECT_EQ(eye["edge_sharpness"].get<double>(), library.record.eyes[0].measures.edgeSharpness);
    // The second opinion reads the image alone, also where the window
    // region takes in padding.
    const cv::Rect imageArea(fitted.placement.offset, c.size * fitted.placement.scale);
    // The region is optional and is dereferenced next, so the test has to stop here when there is
    // none.
    ASSERT_TRUE(library.record.eyes[0].windowRegion);
    const double secondOpinion = GradientEnergyOverVariance(fitted.frame(*library.record.eyes[0].windowRegion & imageArea));
    EXPECT_EQ(eye["second_opinion"].get<double>(), secondOpinion);
    EXPECT_TRUE(eye["in_focus"].get<bool>());
    EXPECT_EQ(eye["window_holds_padding"], c.windowHoldsPadding);
    EXPECT_EQ(report["width"], c.size.width);
    EXPECT_EQ(report["placement"]["scale"], fitted.placement.scale);
    EXPECT_EQ(report["fit"], FitKey(c.fit));
    // The darkest pixel nearest the pupil is the library's, in file pixels.
    const cv::Point nearest(report["darkest_x"].get<int>(), report["darkest_y"].get<int>());
    // Once the file is enlarged, several canvas pixels belong to one file pixel. The library's
    // point is therefore mapped back as a 1 x 1 rectangle, and the comparison is made in file
    // pixels.
    EXPECT_EQ(fitted.placement.ToFile(cv::Rect(library.darkest.nearest, cv::Size(1, 1))).tl(), nearest);
    EXPECT_TRUE(cv::Rect(cv::Point(), c.size).contains(nearest));

    EXPECT_NE(CheckText(check).find("eye 1 (x=" + std::to_string(c.eye.x) + ", y=" + std::to_string(c.eye.y) +
                                    ", r=" + std::to_string(c.eye.r) + "): IN FOCUS"),
              std::string::npos);

    // The overlay shows the file's pixels enlarged `shown` times, with the
    // pupil box's upper left corner where the placement puts it.
    const cv::Mat overlay = cv::imread(check.overlay);
    // The overlay does not get narrower than 1280: the file of 320 pixels enlarged three times is
    // 960 wide, yet the picture keeps the full width.
    EXPECT_EQ(overlay.cols, std::max(1280, c.size.width * c.shown));
    EXPECT_GT(overlay.rows, c.size.height * c.shown);
    // Taking off the offset leaves canvas pixels counted from the image's corner; dividing by the
    // placement's scale gives file pixels, and multiplying by the enlargement gives overlay
    // pixels. With scale 1 and an enlargement of 2, a box 100 pixels into the image is drawn 200
    // pixels in.
    const cv::Point corner =
        (library.record.eyes[0].pupilBox.tl() - fitted.placement.offset) * (c.shown / fitted.placement.scale);
    EXPECT_EQ(overlay.at<cv::Vec3b>(corner), cv::Vec3b(0, 215, 255));

    // No source folder is set for this sweep, so the row itself has to name the frame.
    Write("circles.csv", "small.png," + EyeArg(c.eye) + "\n");
    SweepOptions sweep;
    sweep.circles = Path("circles.csv");
    sweep.fit = c.fit;
    const std::string csv = SweepCsvOf(sweep);
    EXPECT_EQ(CsvColumn(csv, "x"), std::vector<std::string>{std::to_string(c.eye.x)});
    EXPECT_EQ(CsvColumn(csv, "r"), std::vector<std::string>{std::to_string(c.eye.r)});
    EXPECT_EQ(CsvColumn(csv, "darkest_x"), std::vector<std::string>{std::to_string(nearest.x)});
    EXPECT_EQ(CsvColumn(csv, "second_opinion"), std::vector<std::string>{ExactNumber(secondOpinion)});
    EXPECT_EQ(CsvColumn(csv, "width"), std::vector<std::string>{std::to_string(c.size.width)});
  }
}

TEST_F(CommandOutputsTest, AVideoIsSweptLikeItsFramesAsImagesWithIndexAndTime) {
  // Neither rising nor falling, and no two alike, so that frames swapped or handed out in the
  // wrong order show up as different measures.
  const double blurs[] = {0, 2, 1, 6};
  const std::string video = Path("clip.avi");
  {
    // The last argument announces one-channel frames, which is what the drawer makes. At 25 frames
    // a second, frame i is at i / 25 seconds. The writer lives in a block of its own so that the
    // file is finished and closed before it is read.
    cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(1280, 960), false);
    ASSERT_TRUE(writer.isOpened());
    for (const double blur : blurs) writer.write(TwoEyeFrame(blur));
  }
  // The codec is lossy: the images are the video's frames as decoded.
  std::string frameRows;
  {
    cv::VideoCapture capture(video, cv::CAP_FFMPEG);
    cv::Mat frame;
    for (int i = 0; capture.read(frame); ++i) {
      // The decoder hands out three channels. The grey frame is then stored as PNG, which loses
      // nothing, so no difference between the two sweeps can come from the storing.
      cv::cvtColor(frame, frame, cv::COLOR_BGR2GRAY);
      const std::string name = "f" + std::to_string(i) + ".png";
      Save("frames/" + name, frame);
      frameRows += "frames/" + name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
    }
  }
  Write("frames.csv", frameRows);
  Write("video.csv", "clip.avi," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n");

  SweepOptions fromImages;
  fromImages.source = Path("frames");
  fromImages.circles = Path("frames.csv");
  SweepOptions fromVideo;
  fromVideo.source = video;
  fromVideo.circles = Path("video.csv");
  // With three jobs, frames may finish out of order; the rows must still come out as with one.
  for (const unsigned jobs : {1u, 3u}) {
    fromVideo.jobs = jobs;
    const std::string imageCsv = SweepCsvOf(fromImages);
    const std::string videoCsv = SweepCsvOf(fromVideo);
    auto imageRows = CsvRows(imageCsv);
    auto videoRows = CsvRows(videoCsv);
    // One header and a row for each of the two eyes in each of the four frames: nine rows.
    ASSERT_EQ(videoRows.size(), 1 + 2 * std::size(blurs));
    ASSERT_EQ(imageRows.size(), videoRows.size());
    for (size_t row = 1; row < videoRows.size(); ++row) {
      // Name and time aside, every column is the same.
      EXPECT_EQ(videoRows[row][1], "\"" + video + "#" + std::to_string((row - 1) / 2) + "\"");
      // The index is worked out in whole numbers before the division by 25.0: row 7 gives 3, then
      // 0.12 seconds.
      EXPECT_EQ(std::stod(videoRows[row][2]), ((row - 1) / 2) / 25.0);
      EXPECT_EQ(imageRows[row][2], "");
      // Removes fields 1 and 2, the name and the time, as the end of the range is not included.
      // Both sets of rows are parsed afresh in each round, so nothing is removed twice.
      for (auto* rows : {&imageRows, &videoRows}) (*rows)[row].erase((*rows)[row].begin() + 1, (*rows)[row].begin() + 3);
      EXPECT_EQ(imageRows[row], videoRows[row]) << "row " << row;
    }
  }
  std::string text;
  const json document = SweepJsonOf(fromVideo, &text);
  EXPECT_EQ(SweepRow(document, 3, 1)["seconds"].get<double>(), 3 / 25.0);
  EXPECT_NE(text.find(video + "#2 at 0.080 s"), std::string::npos) << text;

  // check --frame picks the same frame.
  CheckOptions check;
  check.frame = video;
  check.frameIndex = 2;
  check.eyes = {EyeArg(kLeftEye), EyeArg(kRightEye)};
  const json picked = CheckJson(check);
  EXPECT_EQ(picked["frame"], video + "#2");
  EXPECT_EQ(picked["index"], 2);
  EXPECT_EQ(picked["eyes"][0]["edge_sharpness"], SweepRow(document, 2, 1)["edge_sharpness"]);
  // So does the name the sweep gives the frame.
  CheckOptions named = check;
  named.frame = video + "#2";
  named.frameIndex.reset();
  EXPECT_EQ(CheckJson(named), picked);
  // Now the name asks for frame 2 and the option for frame 1. A contradiction has to be refused,
  // not settled in favour of either.
  named.frameIndex = 1;
  std::ostringstream out;
  EXPECT_THROW(RunCheck(named, out), InputError);
  // The sweep's text shows the locator's confidence beside each eye it
  // located, as the CSV has it.
  fromVideo.circles.clear();
  const std::vector<std::vector<std::string>> located = CsvRows(SweepCsvOf(fromVideo));
  SweepJsonOf(fromVideo, &text);
  // Row 7 is the first eye of frame 3, provided that two pupils were located in each frame before
  // it. The CSV's figure is rounded to two decimals because the text shows it so.
  const std::string confidence = FormatFixed(std::stod(located[7][11]), 2);
  ASSERT_EQ(located[0][11], "confidence");
  EXPECT_NE(text.find("#3 at 0.120 s  eye 1 (located, confidence " + confidence + "): "), std::string::npos)
      << text;
}

TEST_F(CommandOutputsTest, SharpestFramesAreRankedByTheChosenKey) {
  // Frame 1 is blurred, but noise in the top rows of its window regions,
  // where no measure of the library looks, lifts its second opinion above
  // that of the sharp frame 0.
  cv::Mat noisy = TwoEyeFrame(4);
  // A view into the noisy frame, so the noise is written into the frame itself. It spans x 260 to
  // 1020 and y 340 to 390: the left window region begins at 420 - 160 = 260, the right one ends at
  // 860 + 160 = 1020, and both begin at row 340, so their top 50 rows are covered.
  cv::Mat band = noisy(cv::Rect(kLeftEye.x - 160, kLeftEye.y - 120, 760, 50));
  cv::randu(band, 60, 250);
  // Frames 3 and 4: the same second opinion, not the same verdict.
  const cv::Mat frames[] = {TwoEyeFrame(0), noisy, TwoEyeFrame(1), DeadPixelsFrame(false), DeadPixelsFrame(true)};
  std::string csv;
  for (int i = 0; i < 5; ++i) {
    Save("frames/f" + std::to_string(i) + ".png", frames[i]);
    csv += "f" + std::to_string(i) + ".png," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  }
  Write("circles.csv", csv);
  SweepOptions sweep;
  sweep.source = Path("frames");
  sweep.circles = Path("circles.csv");
  // As many as there are frames, so that the whole order is seen and not just the winner.
  sweep.top = 5;
  const struct {
    RankBy rankBy;
    std::vector<int> order;
    std::string heading;
  } cases[] = {
      {RankBy::FocusThenOpinion(), {1, 0, 2, 4, 3}, "sharpest frames (in focus first, then by the second opinion), eye 1:  "},
      // The most blurred frame has the highest edge sharpness of all.
      {RankBy::VerdictEdge(), {4, 0, 2, 1, 3}, "sharpest frames by edge sharpness, eye 1:  "},
      {RankBy::SecondOpinion(), {1, 0, 2, 3, 4}, "sharpest frames by the second opinion (not the library's verdict), eye 1:  "},
      // The quality sharpness of the whole image: the noisy band outdoes the
      // sharp frame, which outdoes the blurred one.
      {RankBy::Component(11), {1, 0, 2, 3, 4}, "frames of the highest sharpness (not the library's verdict), eye 1:  "},
  };
  // The case above picks the component by its position. This stops the test with a clear reason if
  // the components are reordered, instead of letting it rank by another measure.
  ASSERT_STREQ(dravelon::Components(dravelon::IrisQuality())[11].name, "sharpness");
  for (const auto& c : cases) {
    sweep.rankBy = c.rankBy;
    std::string text;
    const json document = SweepJsonOf(sweep, &text);
    EXPECT_EQ(document["rank_by"], RankByKey(c.rankBy));
    for (const char* eye : {"eye1", "eye2"}) {
      std::vector<int> order;
      for (const json& entry : document["sharpest"][eye]) order.push_back(entry["index"]);
      EXPECT_EQ(order, c.order) << RankByKey(c.rankBy) << " " << eye;
    }
    // The heading runs straight into the index of the best frame, so this also ties the text's
    // first place to the one in the JSON.
    EXPECT_NE(text.find(c.heading + std::to_string(c.order[0])),
              std::string::npos)
        << text;
  }
}

TEST_F(CommandOutputsTest, DarkPixelsOutsideThePupilsAreShownToSetTheDarkLevel) {
  const cv::Mat dead = DeadPixelsFrame(false);
  const cv::Mat lifted = DeadPixelsFrame(true);
  CheckOptions check;
  check.eyes = {EyeArg(kLeftEye), EyeArg(kRightEye)};

  check.frame = Save("frames/dead.png", dead);
  int code = -1;
  json report = CheckJson(check, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(report["in_focus_count"], 0);
  EXPECT_TRUE(report["dark_level_outside_pupils"].get<bool>());
  EXPECT_EQ(report["darkest_level"], 0);
  EXPECT_EQ(report["darkest_count"], 4);
  EXPECT_EQ(report["darkest_y"], 2);
  EXPECT_FALSE(report["darkest_in_a_pupil_box"].get<bool>());
  // The row is fixed by how the frame is drawn, but the column is taken from the report, so the
  // test does not depend on where along the row the dead pixels lie.
  const std::string nearest = "(" + std::to_string(report["darkest_x"].get<int>()) + ", 2)";
  EXPECT_NE(CheckText(check).find("WARNING: the dark level is set by 4 pixels at level 0 outside every pupil, e.g. at " +
                                  nearest + ": the verdict hangs on pixels the eyes do not own"),
            std::string::npos);

  check.frame = Save("frames/lifted.png", lifted);
  report = CheckJson(check, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(report["in_focus_count"], 2);
  EXPECT_FALSE(report["dark_level_outside_pupils"].get<bool>());
  // The counterpart of the dead frame: with row 2 lifted, the darkest pixel is one inside a
  // pupil's box, so the level is the eyes' own and no warning may appear.
  EXPECT_TRUE(report["darkest_in_a_pupil_box"].get<bool>());
  EXPECT_EQ(CheckText(check).find("WARNING"), std::string::npos);

  Write("frames/circles.csv", "dead.png," + check.eyes[0] + "," + check.eyes[1] + "\nlifted.png," + check.eyes[0] +
                                  "," + check.eyes[1] + "\n");
  SweepOptions sweep;
  sweep.source = Path("frames");
  sweep.circles = Path("frames/circles.csv");
  std::string text;
  const json swept = SweepJsonOf(sweep, &text);
  // The total counts frames, not eyes: the dead frame has two rows with the flag set but adds one.
  EXPECT_EQ(swept["totals"]["dark_level_outside_pupils"], 1);
  EXPECT_TRUE(SweepRow(swept, 0, 1)["dark_level_outside_pupils"].get<bool>());
  EXPECT_FALSE(SweepRow(swept, 1, 1)["dark_level_outside_pupils"].get<bool>());
  EXPECT_NE(text.find("dead.png  "), std::string::npos);
  EXPECT_NE(text.find("[dark level set outside every pupil]\n"), std::string::npos);
  EXPECT_NE(text.find("\nthe dark level is set outside every pupil in 1 frame: their verdicts hang on pixels the "
                      "eyes do not own\n2 frames, 0 failed"),
            std::string::npos)
      << text;
  // The flag belongs to the frame and is repeated on the row of each of its eyes: twice 1 for
  // dead.png, twice 0 for lifted.png.
  EXPECT_EQ(CsvColumn(SweepCsvOf(sweep), "dark_level_outside_pupils"), (std::vector<std::string>{"1", "1", "0", "0"}));
}

TEST_F(CommandOutputsTest, LocatePrintsTheLocatorsOwnPupilsPerFrame) {
  // Realistic eyes: two on a full frame, one on a 640 x 480 frame; and a
  // 320 x 280 frame without any.
  dravelon::FrameScene two;
  two.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({330, 470}, 36, 1)),
              dravelon::RealisticEye(dravelon::VariedEyeOptions({950, 470}, 36, 2))};
  dravelon::FrameScene one;
  one.size = {640, 480};
  one.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({300, 250}, 40, 3))};
  const cv::Mat images[] = {dravelon::DrawFrame(two).image, dravelon::DrawFrame(one).image,
                            cv::Mat(280, 320, CV_8UC1, cv::Scalar(120))};
  LocateOptions options;
  for (int i = 0; i < 3; ++i) options.frames.push_back(Save("f" + std::to_string(i) + ".png", images[i]));
  options.json = true;
  std::ostringstream out;
  // One frame in which pupils are found is enough for exit code 0, although the third has none.
  EXPECT_EQ(RunLocate(options, out), 0);
  const json document = json::parse(out.str());
  ASSERT_EQ(document.size(), 3u);
  options.json = false;
  std::ostringstream text;
  RunLocate(options, text);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& frame = document[i];
    EXPECT_EQ(frame["file"], options.frames[i]);
    EXPECT_EQ(frame["width"], images[i].cols);
    EXPECT_EQ(frame["height"], images[i].rows);
    // Run on the image in memory. PNG keeps the pixels exactly, so the command reading the file
    // must find the same circles and the very same confidence.
    const std::vector<dravelon::LocatedPupil> located = dravelon::LocatePupils(images[i]);
    // The pupils are indexed by the locator's count below, so a differing count has to stop the
    // test here.
    ASSERT_EQ(frame["pupils"].size(), located.size());
    EXPECT_EQ(located.size(), i == 0 ? 2u : i == 1 ? 1u : 0u);
    for (size_t k = 0; k < located.size(); ++k) {
      EXPECT_EQ(frame["pupils"][k]["x"], located[k].circle.x);
      EXPECT_EQ(frame["pupils"][k]["y"], located[k].circle.y);
      EXPECT_EQ(frame["pupils"][k]["r"], located[k].circle.r);
      EXPECT_EQ(frame["pupils"][k]["confidence"].get<double>(), located[k].confidence);
      EXPECT_NE(text.str().find("  pupil " + std::to_string(k + 1) + ": x=" + std::to_string(located[k].circle.x) +
                                ", y=" + std::to_string(located[k].circle.y) +
                                ", r=" + std::to_string(located[k].circle.r) + ", confidence "),
                std::string::npos);
    }
  }
  EXPECT_NE(text.str().find(options.frames[2] + " (320 x 280): no pupil found\n"), std::string::npos) << text.str();
  options.frames = {options.frames[2]};
  // The last frame alone: when no frame at all has a pupil the exit code is 1, which sets it apart
  // from the run over all three.
  EXPECT_EQ(RunLocate(options, text), 1);
}

TEST_F(CommandOutputsTest, WithoutCirclesCheckAndSweepJudgeTheLocatedPupilsAndSaySo) {
  const cv::Mat frame = TwoEyeFrame(1);
  const std::vector<dravelon::LocatedPupil> located = dravelon::LocatePupils(frame);
  ASSERT_EQ(located.size(), 2u);
  CheckOptions check;
  check.frame = Save("frames/f0.png", frame);
  json found = CheckJson(check);
  EXPECT_TRUE(found["located"].get<bool>());
  EXPECT_NE(CheckText(check).find("circles         found by the pupil locator"), std::string::npos);
  // Hands the locator's circles back as if they had been typed in. The judging must not depend on
  // where a circle came from, so both reports have to agree on everything but the confidence.
  for (const auto& pupil : located) check.eyes.push_back(EyeArg(pupil.circle));
  json given = CheckJson(check);
  EXPECT_FALSE(given["located"].get<bool>());
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(found["eyes"][k]["confidence"].get<double>(), located[k].confidence);
    // A given circle has no confidence, and the report says so with null rather than a made-up
    // number. The key is then removed from both sides because it is the one expected difference.
    EXPECT_TRUE(given["eyes"][k]["confidence"].is_null());
    found["eyes"][k].erase("confidence");
    given["eyes"][k].erase("confidence");
  }
  EXPECT_EQ(found["eyes"], given["eyes"]);

  // A pupil found by the bottom of a padded 640 x 480 frame, whose rays
  // would reach into the padding, is listed but not judged.
  const std::string low = Save("low.png", TwoEyeFrame(0)(cv::Rect(100, 20, 640, 480)).clone());
  check.frame = low;
  check.eyes.clear();
  check.fit = FitMode::kPad;
  int code = -1;
  const json unjudged = CheckJson(check, &code);
  // A pupil found but not judged counts as not in focus for the exit code.
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(unjudged["eyes"].empty());
  ASSERT_EQ(unjudged["unjudged"].size(), 1u);
  EXPECT_EQ(unjudged["unjudged"][0]["y"], 440);
  EXPECT_EQ(unjudged["unjudged"][0]["not_judged"],
            "its rays across the lower pupil edge reach outside the 640 x 480 image");
  // The sweep's CSV gives it a row of its own: its circle and why it is not
  // judged, but no eye and no error.
  SweepOptions lowSweep;
  // The source may be a single image as well as a folder or a video.
  lowSweep.source = low;
  lowSweep.fit = FitMode::kPad;
  const std::string lowRows = SweepCsvOf(lowSweep);
  const std::pair<std::string, std::string> expected[] = {
      {"located", "1"}, {"eye", ""}, {"y", "440"}, {"in_focus", ""},
      {"not_judged", "\"its rays across the lower pupil edge reach outside the 640 x 480 image\""}, {"error", ""}};
  // Comparing the whole column with one value also checks that the file has exactly one data row.
  for (const auto& [column, value] : expected) {
    EXPECT_EQ(CsvColumn(lowRows, column), std::vector<std::string>{value}) << column;
  }

  // A frame without a pupil is reported as such, not as a failure.
  Save("frames/f1.png", cv::Mat(960, 1280, CV_8UC1, cv::Scalar(120)));
  // The folder still holds f0.png from the start of the test, so the sweep sees two frames: index
  // 0 with two pupils and index 1 with none.
  SweepOptions sweep;
  sweep.source = Path("frames");
  std::string text;
  const json swept = SweepJsonOf(sweep, &text);
  EXPECT_TRUE(swept["located"].get<bool>());
  EXPECT_TRUE(SweepRow(swept, 0, 1)["located"].get<bool>());
  EXPECT_EQ(SweepRow(swept, 0, 2)["x"], located[1].circle.x);
  EXPECT_TRUE(SweepRow(swept, 1)["error"].is_null());
  EXPECT_TRUE(SweepRow(swept, 1)["x"].is_null());
  EXPECT_EQ(swept["totals"]["failed"], 0);
  EXPECT_EQ(swept["totals"]["without_pupil"], 1);
  EXPECT_NE(text.find("circles: found in every frame by the pupil locator"), std::string::npos);
  EXPECT_NE(text.find("f1.png  no pupil found\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\npupils located: 1 frame without a pupil found, 0 pupils found but not judged\n"),
            std::string::npos)
      << text;
}

TEST_F(CommandOutputsTest, EvaluateMeasuresTheLocatorAndTheJudgementAgainstHandCircles) {
  // Drawn eyes with circles given to a tenth of a pixel, as a hand would.
  dravelon::SyntheticFrameOptions drawn;
  drawn.eyes = {{640, 480, 40}};
  const cv::Mat eye = dravelon::MakeEyeFrame(drawn);
  // The two cuts put the pupil drawn at (640, 480) at (320, 240) in a.png and at (160, 140) in
  // b.png, which are the centres the circles file gives to within a few tenths.
  Save("images/a.png", eye(cv::Rect(320, 240, 640, 480)).clone());
  Save("images/b.png", eye(cv::Rect(480, 340, 320, 280)).clone());
  // The header and the extra note column have to be accepted, also where the note is empty, as in
  // the second row.
  Write("circles.csv", "file,x,y,r,note\na.png,320.2,239.9,40.1,drawn\nb.png,160.0,140.3,39.8,\n");
  // The drawer's iris: radius 2.5 r + 20 around the pupil; b.png has none.
  Write("iris.csv", "file,x,y,r\na.png,320,240,120\n");
  EvaluateOptions options;
  options.folder = Path("images");
  options.circles = Path("circles.csv");
  options.irisCircles = Path("iris.csv");
  options.json = true;
  std::ostringstream out;
  EXPECT_EQ(RunEvaluate(options, out), 0);
  const json document = json::parse(out.str());
  ASSERT_EQ(document["images"].size(), 2u);
  // The hand circles rounded to whole pixels, which is what gets judged: 320.2, 239.9, 40.1
  // becomes 320, 240, 40, and 39.8 becomes 40.
  const EyeCircle judged[] = {{320, 240, 40}, {160, 140, 40}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const json& image = document["images"][i];
    EXPECT_TRUE(image["located"]["withinTolerance"].get<bool>());
    EXPECT_LT(image["located"]["centreError"].get<double>(), 1.0);
    // Unblurred, the verdict and figures are check's on the rounded circle.
    CheckOptions check;
    check.frame = Path(i == 0 ? "images/a.png" : "images/b.png");
    check.eyes = {EyeArg(judged[i])};
    check.fit = FitMode::kPad;
    const json checked = CheckJson(check)["eyes"][0];
    const json& sharp = image["blurred"][0];
    EXPECT_EQ(sharp["in_focus"], checked["in_focus"]);
    EXPECT_EQ(sharp["edge_sharpness"], checked["edge_sharpness"]);
    EXPECT_EQ(sharp["second_opinion"], checked["second_opinion"]);
    // The series starts with the unblurred image, used above, and must have all seven steps before
    // its last one, sigma 6, is read.
    ASSERT_EQ(image["blurred"].size(), 7u);
    EXPECT_EQ(image["blurred"][6]["sigma"], 6.0);
    EXPECT_TRUE(image["secondOpinionFallsStrictly"].get<bool>());
    EXPECT_LT(std::abs(image["halfGainChange"].get<double>()), 0.05);
    // The quality is check's too, every component of it.
    for (const auto& [name, component] : checked["quality"]["components"].items()) {
      EXPECT_EQ(sharp["quality"][name], component["value"]) << name;
    }
    // An image without an iris circle gets null, which keeps "not measured" apart from "outside
    // the tolerance". The totals below therefore count one iris, not two.
    EXPECT_EQ(image["irisWithinTolerance"], i == 0 ? json(true) : json(nullptr));
  }
  EXPECT_EQ(document["totals"]["irisCircles"], 1);
  EXPECT_EQ(document["totals"]["irisWithinTolerance"], 1);
  EXPECT_LT(document["totals"]["irisCentreErrorMax"].get<double>(), 1.5);
  EXPECT_EQ(document["totals"]["quality"]["sharpness"]["fallsStrictly"], 2);
  EXPECT_EQ(document["totals"]["withinTolerance"], 2);
  EXPECT_EQ(document["totals"]["secondOpinionFallsStrictly"], 2);

  Write("empty.csv", "file,x,y,r\n");
  options.circles = Path("empty.csv");
  // Caught by hand because the message is checked too, not just the type. The failure inside the
  // block reports a call that returns instead of throwing.
  try {
    RunEvaluate(options, out);
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), Path("empty.csv") + ": holds no circle");
  }
}

// A bad row, a missing image and a row naming an image again are listed and
// left out; the other images are measured, once each, and the exit is 2.
TEST_F(CommandOutputsTest, EvaluateGoesOnPastRowsItCannotMeasureAndListsThem) {
  dravelon::SyntheticFrameOptions drawn;
  drawn.eyes = {{640, 480, 40}};
  Save("images/a.png", dravelon::MakeEyeFrame(drawn)(cv::Rect(320, 240, 640, 480)).clone());
  Write("images/broken.png", "not an image");
  Write("circles.csv",
        "file,x,y,r\na.png,320,240,40\na.png;320;240;40\nmissing.png,320,240,40\nbroken.png,1,1,40\n"
        "./a.png,321,240,40\na.png,5,5,40\n");
  EvaluateOptions options;
  options.folder = Path("images");
  options.circles = Path("circles.csv");
  std::ostringstream text;
  // Only one capture can be open at a time, so each has to be fetched before the next begins. The
  // second is fetched just to close it and keep the messages out of the test's output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunEvaluate(options, text), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dravelon: 5 rows left out\n"),
            std::string::npos);
  EXPECT_NE(text.str().find("totals over 1 images"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("the second opinion falls strictly with blur"), std::string::npos) << text.str();
  options.json = true;
  std::ostringstream out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunEvaluate(options, out), 2);
  testing::internal::GetCapturedStderr();
  const json document = json::parse(out.str());
  ASSERT_EQ(document["images"].size(), 1u);
  const std::string csv = Path("circles.csv");
  const std::vector<std::string> problems = {
      csv + " line 3: has 1 field; a row is file,x1,y1,r1 or file,x1,y1,r1,x2,y2,r2; is ';' the separator? The "
            "fields of a row are separated by commas",
      csv + " line 6: ./a.png again, as on line 2; counted once",
      csv + " line 7: a.png again, as on line 2; counted once",
      csv + " line 4: " + Path("images/missing.png") + ": no such file or directory",
      csv + " line 5: " + Path("images/broken.png") + ": is not an image OpenCV can decode (corrupt or truncated?)",
  };
  EXPECT_EQ(document["problems"].get<std::vector<std::string>>(), problems);
}

// An eye that is never judged (its regions leave the image at every blur)
// has no line about how its second opinion moves with blur.
TEST_F(CommandOutputsTest, EvaluateSaysNothingOfTheBlurSeriesOfAnEyeNeverJudged) {
  dravelon::SyntheticFrameOptions drawn;
  drawn.eyes = {{640, 480, 40}};
  Save("images/a.png", dravelon::MakeEyeFrame(drawn)(cv::Rect(320, 240, 640, 480)).clone());
  // The circle's lower edge would lie at row 510 in an image of 480 rows, and with no fitting
  // there is no padding to reach into. The eye drawn in the middle of the image does not matter,
  // since the given circle is the one judged.
  Write("circles.csv", "file,x,y,r\na.png,320,470,40\n");
  EvaluateOptions options;
  options.folder = Path("images");
  options.circles = Path("circles.csv");
  options.fit = FitMode::kNone;
  std::ostringstream text;
  // An eye that cannot be judged is a result and not a row left out, so the exit code stays 0.
  EXPECT_EQ(RunEvaluate(options, text), 0);
  EXPECT_NE(text.str().find("not judged: "), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("strictly with blur\n"), std::string::npos) << text.str();
  options.json = true;
  std::ostringstream out;
  RunEvaluate(options, out);
  // Null and not false: false would say that a series was measured and did not fall.
  EXPECT_TRUE(json::parse(out.str())["images"][0]["secondOpinionFallsStrictly"].is_null());
}

// An eye low in the left corner, where the legend goes: its verdict is
// drawn in its own colour (its smoothed edges aside), not dimmed under the legend,
// which moves to the other corner.
TEST_F(CommandOutputsTest, TheOverlaysLegendNeverHidesAVerdict) {
  dravelon::SyntheticFrameOptions drawn;
  drawn.eyes = {{150, 880, 30}};
  drawn.blurSigma = 5;
  const cv::Mat frame = dravelon::MakeEyeFrame(drawn);
  const Judgement judgement =
      JudgeImage(frame, "low.png", FitMode::kNone, GivenPupilCircles({drawn.eyes[0]}));
  // The colour sought below is that of a failed verdict, so the test means something only if the
  // blur has really put this eye out of focus.
  ASSERT_FALSE(judgement.report.record.eyes[0].inFocus);
  const cv::Mat overlay = DrawOverlay(frame, judgement, "low.png");
  // The verdict's line starts left of the legend's right edge, 820 to 850
  // rows down, just above the pupil box.
  const cv::Mat underLegend = overlay(cv::Rect(100, 815, 200, 40));
  cv::Mat inVerdictColour;
  // The channels are in the order blue, green, red, so this is the range of a red. The pupil box's
  // line, with blue at 0, falls below the lower bound and cannot be counted as text.
  cv::inRange(underLegend, cv::Scalar(50, 50, 200), cv::Scalar(110, 110, 255), inVerdictColour);
  EXPECT_GT(cv::countNonZero(inVerdictColour), 50);
}

// A frame that cannot be read fails alone: the others are printed.
TEST_F(CommandOutputsTest, LocatePrintsTheFramesItReadsAndFailsTheOneItCannot) {
  Save("frames/a.png", TwoEyeFrame(0));
  Write("frames/b.png", "not an image");
  Save("frames/c.png", TwoEyeFrame(1));
  LocateOptions options;
  // A folder stands for the images in it, here taken in the order of their names.
  options.frames = {Path("frames")};
  std::ostringstream text;
  testing::internal::CaptureStderr();
  // The one unreadable file decides the exit code even though the other two are located and
  // printed.
  EXPECT_EQ(RunLocate(options, text), kExitBadInput);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.str().find(Path("frames/a.png") + " (1280 x 960): 2 pupils"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(Path("frames/c.png") + " (1280 x 960): 2 pupils"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("b.png"), std::string::npos) << text.str();
  EXPECT_NE(errors.find("dravelon: " + Path("frames/b.png") + ": is not an image OpenCV can decode"),
            std::string::npos) << errors;
  options.json = true;
  std::ostringstream out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunLocate(options, out), kExitBadInput);
  testing::internal::GetCapturedStderr();
  const json document = json::parse(out.str());
  // In JSON the failed file keeps its place in the list, with an error instead of pupils, so c.png
  // is still entry 2. In the text it is missing and is named on the error stream alone.
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document[1]["file"], Path("frames/b.png"));
  EXPECT_NE(document[1]["error"].get<std::string>().find("is not an image OpenCV can decode"), std::string::npos);
  EXPECT_EQ(document[2]["pupils"].size(), 2u);
}

}  // namespace

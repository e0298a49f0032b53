// The dravelon command, run as a program on files made here.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <clocale>
#include <cwchar>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravelon.h"
#include "eye/eye.h"
#include "synthetic/eye_frame.h"
#include "frames/tests/temporary_folder.h"

// Runs the command as a child process on files each test makes in its own folder, then checks the
// exit status, the two output streams and the files left behind. CommandTest starts the child with
// its streams going to two files, waits for it, reads them and removes them, so a test runs one
// such child at a time. Expected verdicts come from calling Dravelon directly on the same pixels,
// and for sweeps also from what check reports of the same frame. The tests hold the command to 0
// for some eye in focus, 1 for none, 2 for refused or failed input and 3 for output that cannot be
// written.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using dravelon::EyeCircle;
using nlohmann::json;

// The code stays -1 when the command could not be started. An exit status lies in 0 to 255, so -1
// cannot be mistaken for one that a test expects.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Gives an empty string for a file that does not exist, because the unopened stream is at its end
// at once. Finish relies on this when standard output went elsewhere, and so does the
// stopped-sweep test, which polls a results file before the command has made it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary that is closed at the end of the
// statement, so the bytes are in the file before a command started next reads it.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lists folders as well as files, at any depth and relative to dir. Directory order is
// unspecified, so the names are sorted to let tests compare the result with a literal list. Such a
// comparison proves that nothing else was left, hidden names included.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The two pupils mirror each other about the middle of a 1280 pixel wide frame: 420 is 220 left of
// column 640 and 860 is 220 right of it. A test can therefore treat the left and right halves of a
// frame as one eye each.
const EyeCircle kLeftEye{420, 460, 36};
const EyeCircle kRightEye{860, 460, 36};

// Gives "420,460,36" for the left eye. The same text serves as the value of --eye and as three
// columns of a circles CSV.
std::string EyeArg(const EyeCircle& c) {
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
}

// Draws the eyes at the same circles that tests later hand to the command, so drawing and
// measuring must be given the same list. A blur of 0 is the sharpest frame. The four dead pixels
// matter to the verdicts, since the demo test shows a blurred frame passing once they are lifted.
cv::Mat Frame(double blur, std::vector<EyeCircle> eyes = {kLeftEye, kRightEye}) {
  dravelon::SyntheticFrameOptions options;
  options.eyes = std::move(eyes);
  options.blurSigma = blur;
  options.deadPixels = 4;
  return dravelon::MakeEyeFrame(options);
}

// The windows are packed, not tied to an eye number: with only the second eye in focus, its window
// is in window1 and count is 1.
struct LibraryResult {
  int count;
  std::vector<unsigned char> window1;
  std::vector<unsigned char> window2;
};

// Takes at most two eyes, because circles has room for two triples. With one eye, entries 3 to 5
// stay 0, which is how the missing second eye is passed on.
LibraryResult CallDravelon(const cv::Mat& frame, const std::vector<EyeCircle>& eyes) {
  int32_t circles[6] = {};
  for (size_t i = 0; i < eyes.size(); ++i) {
    circles[3 * i] = eyes[i].x;
    circles[3 * i + 1] = eyes[i].y;
    circles[3 * i + 2] = eyes[i].r;
  }
  LibraryResult result{0, std::vector<unsigned char>(DRAVELON_WINDOW_BYTES),
                       std::vector<unsigned char>(DRAVELON_WINDOW_BYTES)};
  // Dravelon gets bare pointers without lengths, so both vectors must already have their full
  // DRAVELON_WINDOW_BYTES here.
  unsigned char* w1 = result.window1.data();
  unsigned char* w2 = result.window2.data();
  // Only the data pointer is handed over, without a row stride. A view into a larger image has
  // gaps between its rows and would be read askew.
  CV_Assert(frame.isContinuous());
  result.count = Dravelon(frame.data, circles, &w1, &w2);
  return result;
}

// The span from datastart to dataend is the whole image because imread allocates it in one piece.
// An unreadable file gives an empty vector, which then differs from a full window in the
// comparison.
std::vector<unsigned char> GrayBytes(const fs::path& png) {
  const cv::Mat image = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(image.type(), CV_8UC1) << png;
  return std::vector<unsigned char>(image.datastart, image.dataend);
}

// How the command is started, where that differs from the usual.
struct Launch {
  // Empty leaves the command in the directory the test runs in. It matters for tests that pass
  // relative names.
  fs::path workingDirectory;
  // A file to get the standard output instead of the captured one, or "-"
  // to start with the descriptor closed.
  std::string standardOutput;
  // Larger files fail with EFBIG, as on a full disk.
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

// This and the two makers below each set one field and leave the others at their defaults, so a
// call to Command shows just what is unusual about the start.
Launch InFolder(const fs::path& folder) {
  Launch launch;
  launch.workingDirectory = folder;
  return launch;
}

Launch WithStandardOutput(const std::string& file) {
  Launch launch;
  launch.standardOutput = file;
  return launch;
}

// The limit holds for every regular file the child writes, the captured output streams included,
// so it must leave room for the report and the messages the test wants to read.
Launch WithFileSizeLimit(rlim_t bytes) {
  Launch launch;
  launch.fileSizeLimit = bytes;
  return launch;
}

// The fixture adds process handling to the temporary folder dir_. The captured streams have fixed
// names in that folder, so each Start must be paired with a Finish before the next Start, or the
// second child would truncate the first one's output.
class CommandTest : public dravelon::testing_support::TemporaryFolderTest {
 protected:
  // The command with stdin from /dev/null and its output captured.
  Outcome Command(const std::vector<std::string>& args, const Launch& launch = Launch()) {
    // When the spawn fails, Start has already recorded the failure, and the default Outcome with
    // code -1 lets the test run on without waiting for a child that does not exist.
    const pid_t pid = Start(args, launch);
    return pid > 0 ? Finish(pid) : Outcome();
  }

  // The command started, with stdin from /dev/null and its output going to
  // files that Finish reads; 0 if it could not be.
  pid_t Start(const std::vector<std::string>& args, const Launch& launch = Launch()) {
    const fs::path& workingDirectory = launch.workingDirectory;
    const std::string& standardOutput = launch.standardOutput;
    // The arguments are copied because posix_spawn wants pointers to mutable characters. The
    // program's own path comes first, as argv[0].
    std::vector<std::string> argv = {DRAVELON_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // Pointers are taken only after argv has stopped growing. Inserting later could reallocate the
    // vector and move short strings, whose characters live inside the string objects, and the
    // pointers would dangle.
    for (std::string& arg : argv) pointers.push_back(arg.data());
    // The null pointer marks the end of the argument list, which has no separate count.
    pointers.push_back(nullptr);
    const fs::path out = dir_ / ".stdout";
    const fs::path err = dir_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child, in the order they are added and before the program is loaded.
    // The test's own descriptors are not touched.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (standardOutput == "-") {
      // The open for descriptor 2 that follows may briefly get number 1, the lowest free one, but
      // it is then moved to 2 and 1 is closed again. The command thus starts with 1 closed, and
      // its writes fail with "Bad file descriptor".
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      // A named file is opened here in the same way, so a device such as /dev/full can stand in.
      // Finish then finds no captured output file and reports an empty out.
      posix_spawn_file_actions_addopen(&actions, 1, standardOutput.empty() ? out.c_str() : standardOutput.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the opens, so a relative name for a stream is resolved from the test's own
    // directory. The program is loaded after the change, so a relative DRAVELON_COMMAND would be
    // looked up from the new directory.
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = 0;
    // The child inherits the limit, and SIGXFSZ ignored, so that writing
    // past it fails instead of killing.
    rlimit usual{};
    // The old limit is saved because posix_spawn has no attribute for resource limits: the test
    // process has to lower its own and let the child inherit it.
    getrlimit(RLIMIT_FSIZE, &usual);
    rlimit limited = usual;
    // Only the soft limit changes. The hard limit stays, so the test can raise its own limit back
    // afterwards without special rights.
    limited.rlim_cur = launch.fileSizeLimit;
    // An ignored signal stays ignored across the start of a new program, whereas a handler would
    // be reset to the default, which kills. With it ignored, a write past the limit returns EFBIG,
    // and the command can report it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    // SIGINT and SIGTERM as a terminal would give them, even if this test
    // runs with them ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGXFSZ is deliberately absent from this set. Putting it in would restore its default in the
    // child and undo the ignoring above.
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    // The set of signals has no effect without this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // Returns an error number instead of setting errno, which is why the check below passes the
    // result itself to strerror.
    const int spawned = posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    // The child has its own copies of the limit and of the ignored signal by now. Both are put
    // back at once, before any check can return, or files the test writes later would be cut at
    // the same limit.
    setrlimit(RLIMIT_FSIZE, &usual);
    std::signal(SIGXFSZ, previousHandler);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    return spawned == 0 ? pid : 0;
  }

  // Waits for the command Start started and collects what it printed.
  Outcome Finish(pid_t pid) {
    const fs::path out = dir_ / ".stdout";
    const fs::path err = dir_ / ".stderr";
    Outcome run;
    int status = 0;
    waitpid(pid, &status, 0);
    // Follows the shell's convention, so a child killed by SIGTERM (15) gives 143. A command that
    // catches the signal and exits with 143 itself looks the same to a test.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    // The stream files are removed so that a later FilesIn(dir_) shows what the test and the
    // command made and nothing of the capture. Removing a file that is not there is no error.
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  // For input that check accepts: the run must print nothing to stderr and a JSON document to
  // stdout. The extra arguments go last, after the eyes. Output that is not JSON makes the parser
  // throw, which fails the test.
  json CheckJson(const fs::path& frame, const std::vector<EyeCircle>& eyes,
                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"check", frame.string(), "--json"};
    for (const EyeCircle& eye : eyes) {
      args.push_back("--eye");
      args.push_back(EyeArg(eye));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = Command(args);
    EXPECT_TRUE(run.err.empty()) << run.err;
    json document = json::parse(run.out);
    // The exit status must tell the same as the document: 0 for a count of 1 or 2, and 1 for a
    // count of 0.
    EXPECT_EQ(run.code, document.at("inFocusCount").get<int>() > 0 ? 0 : 1);
    return document;
  }

  // The extension in name chooses the format, so despite the method's name "frame.bmp" gives a BMP
  // file. A folder in the name must exist already, since imwrite does not make it.
  fs::path SavePng(const cv::Mat& frame, const std::string& name) {
    const fs::path path = dir_ / name;
    EXPECT_TRUE(cv::imwrite(path.string(), frame));
    return path;
  }

  // The command's verdicts and windows equal Dravelon's on the bytes of
  // the file the command read.
  void ExpectAgreesWithLibrary(const fs::path& frame, const std::vector<EyeCircle>& eyes) {
    // The file is read back so that the library sees exactly what the command saw. The type is
    // asserted because CallDravelon passes bare bytes: three channels would be taken for pixels.
    // The ASSERT macros return on failure, so this method has to return void.
    const cv::Mat bytes = cv::imread(frame.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(bytes.type(), CV_8UC1);
    const LibraryResult library = CallDravelon(bytes, eyes);
    // Each frame gets a folder named after its stem, so a test that calls this for a series keeps
    // the windows of different frames apart.
    const fs::path windows = dir_ / ("windows-" + frame.stem().string());
    const json report = CheckJson(frame, eyes, {"--out", windows.string()});
    ASSERT_EQ(report.at("inFocusCount").get<int>(), library.count);
    // Keeps the loop below within its two buffers: with at most two eyes, next is at most 1 when
    // it is used.
    ASSERT_EQ(report.at("eyes").size(), eyes.size());
    // Dravelon packs the in-focus windows into its buffers in eye order.
    std::vector<const std::vector<unsigned char>*> buffers = {&library.window1, &library.window2};
    // Advances for in-focus eyes alone. If eye 1 is out of focus and eye 2 is in focus, the first
    // iteration skips and the second compares eye 2's file with window1.
    size_t next = 0;
    for (const json& eye : report.at("eyes")) {
      // An eye out of focus has a null window even though --out was given.
      if (!eye.at("inFocus").get<bool>()) {
        EXPECT_TRUE(eye.at("window").is_null());
        continue;
      }
      EXPECT_EQ(GrayBytes(eye.at("window").get<std::string>()), *buffers[next++]);
    }
  }
};

// Pairs blurs from 0 to 6 with the eyes drawn, and passes those same eyes to the command and the
// library. The two cases with one eye also cover the call in which the second circle is all zeros.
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
    ExpectAgreesWithLibrary(SavePng(Frame(c.blur, c.eyes), "case" + std::to_string(index++) + ".png"), c.eyes);
  }
}

// The second circle is measured twice in one file, with and without the first eye. The pupils
// themselves do not overlap: their centres are about 41 pixels apart and the radii add up to 36.
// Any difference thus comes from the first pupil being filled before the second eye is measured.
TEST_F(CommandTest, SecondEyeIsMeasuredWithTheFirstPupilFilled) {
  const EyeCircle first{640, 480, 30};
  // Its iris patch covers the first pupil's glint, which the first eye's
  // pupil fill blackens.
  const EyeCircle second{650, 440, 6};
  dravelon::SyntheticFrameOptions options;
  options.eyes = {first};
  options.glint = true;
  const fs::path frame = SavePng(dravelon::MakeEyeFrame(options), "glint.png");
  const json both = CheckJson(frame, {first, second});
  const json alone = CheckJson(frame, {second});
  // The same circle is entry 1 of one report and entry 0 of the other. Alone, the bright glint
  // inside its patch adds texture; with the first pupil filled the glint is gone, so the energy
  // must be lower.
  EXPECT_LT(both["eyes"][1]["textureEnergy"].get<double>(), alone["eyes"][0]["textureEnergy"].get<double>());
  ExpectAgreesWithLibrary(frame, {first, second});
}

// The PNG report is the reference that each other file is held to. The formats chosen are
// lossless, so equal pixels must give equal measurements to the last digit.
TEST_F(CommandTest, ReadsEveryFrameFormatAlike) {
  const cv::Mat frame = Frame(0);
  const json reference = CheckJson(SavePng(frame, "frame.png"), {kLeftEye, kRightEye});
  std::vector<fs::path> files;
  for (const char* name : {"frame.pgm", "frame.bmp", "frame.tiff"}) files.push_back(SavePng(frame, name));
  cv::Mat colour;
  // Three equal channels turn back into the same grey level, so the colour file must measure
  // exactly as the grey one.
  cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
  files.push_back(SavePng(colour, "colour.png"));
  // A raw frame is the bare pixels without a header, DRAVELON_FRAME_BYTES of them. A name without
  // an extension is read in the same way.
  const std::string raw(reinterpret_cast<const char*>(frame.data), DRAVELON_FRAME_BYTES);
  for (const char* name : {"frame.raw", "frame_without_extension"}) {
    WriteFile(dir_ / name, raw);
    files.push_back(dir_ / name);
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    json report = CheckJson(file, {kLeftEye, kRightEye});
    // Only the eyes are compared, because the document also holds the frame's path, which differs
    // from file to file.
    EXPECT_EQ(report["eyes"], reference["eyes"]);
  }
}

// Checks the text form of the report with one frame that passes and one that does not. The wording
// is matched in pieces, so the measured numbers may change without breaking the test.
TEST_F(CommandTest, TextReportNamesTheDecidingRuleAndWritesWindowsAndOverlay) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "sharp.png");
  const fs::path blurred = SavePng(Frame(6, {kLeftEye}), "blurred.png");
  const fs::path out = dir_ / "out";
  Outcome run = Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--out", out.string(),
                     "--overlay", (dir_ / "overlay.png").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("IN FOCUS, decided by: strong edge"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("dark level"), std::string::npos);
  // The window is named after the frame's stem and the eye's number, and the command makes the
  // missing output folder itself.
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"sharp_eye1.png"});
  EXPECT_NE(run.out.find("sharp_eye1.png (640 x 480: the window region enlarged two times)"), std::string::npos)
      << run.out;
  const cv::Mat overlay = cv::imread((dir_ / "overlay.png").string());
  // The overlay keeps the frame's width but may be taller than its 960 rows, so only a lower bound
  // on the height is checked.
  EXPECT_EQ(overlay.cols, 1280);
  EXPECT_GE(overlay.rows, 960);

  run = Command({"check", blurred.string(), "--eye", EyeArg(kLeftEye), "--out", (dir_ / "none").string()});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.out.find("NOT IN FOCUS, decided by: edge too weak"), std::string::npos) << run.out;
  // No window is written for an eye out of focus. The check names the file and leaves open whether
  // the folder itself was made.
  EXPECT_FALSE(fs::exists(dir_ / "none" / "blurred_eye1.png"));
}

TEST_F(CommandTest, ReportsFlatRaysAndANotANumberEdge) {
  cv::Mat frame = Frame(0, {kLeftEye});
  // Ray 5 made flat: every one of its samples 0, like the filled pupil.
  for (int sample = 0; sample < dravelon::kSamplesPerRay; ++sample) {
    // The position takes y before x. Cutting it to whole numbers picks the pixel that belongs to
    // the sample; painting a neighbouring pixel would leave the ray uneven.
    const cv::Point2d p = dravelon::RaySamplePosition(kLeftEye.y, kLeftEye.x, kLeftEye.r, 5, sample);
    frame.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x)) = 0;
  }
  const fs::path path = SavePng(frame, "flat.png");
  const json report = CheckJson(path, {kLeftEye});
  const json& eye = report["eyes"][0];
  // A flat ray has no spread, so its kurtosis is undefined, and that one ray is enough to leave
  // the whole edge measure undefined. JSON has no such number, so the document holds null in its
  // place.
  EXPECT_EQ(eye["rule"], "edge-not-a-number");
  EXPECT_TRUE(eye["edgeSharpness"].is_null());
  EXPECT_EQ(eye["flatRays"], json::array({5}));
  EXPECT_TRUE(eye["rayKurtosis"][5].is_null());
  // The neighbouring ray still has a value, which shows that the painted pixels disturbed ray 5
  // and not the rays around it.
  EXPECT_TRUE(eye["rayKurtosis"][4].is_number());
  EXPECT_EQ(CallDravelon(frame, {kLeftEye}).count, 0);

  const Outcome run = Command({"check", path.string(), "--eye", EyeArg(kLeftEye)});
  EXPECT_NE(run.out.find("edge not a number"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("flat rays       5 "), std::string::npos) << run.out;

  // A vertical ramp: the near-vertical rays step evenly, so they have no
  // kurtosis though none is flat.
  cv::Mat ramp(960, 1280, CV_8UC1);
  // Levels rise by one per row from 0 at row 300 to 255 at row 555. The pupil below spans rows 450
  // to 510, which hold levels 150 to 210, so it lies well inside the slope, where the clamp does
  // not flatten anything.
  for (int row = 0; row < ramp.rows; ++row) ramp.row(row).setTo(std::clamp(row - 300, 0, 255));
  const fs::path rampPath = SavePng(ramp, "ramp.png");
  const json rampReport = CheckJson(rampPath, {{640, 480, 30}});
  EXPECT_EQ(rampReport["eyes"][0]["rule"], "edge-not-a-number");
  // Flat rays and rays without kurtosis are separate lists: here the first must be empty although
  // the rule is the same as for a flat ray.
  EXPECT_TRUE(rampReport["eyes"][0]["flatRays"].empty());
  EXPECT_EQ(rampReport["eyes"][0]["raysWithoutKurtosis"], json::array({8, 9, 10, 11}));
  const Outcome rampRun = Command({"check", rampPath.string(), "--eye", "640,480,30"});
  EXPECT_NE(rampRun.out.find("no kurtosis     rays 8, 9, 10, 11"), std::string::npos) << rampRun.out;

  // A uniform frame: every ray flat.
  const json uniform = CheckJson(SavePng(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(90)), "uniform.png"), {kLeftEye});
  EXPECT_EQ(uniform["eyes"][0]["flatRays"].size(), 20u);
}

// Each case must end with status 2, one line on stderr that holds all the expected parts, and
// neither report nor output files. All outputs are requested in each run, so a command that made
// one before finding the fault would be caught.
TEST_F(CommandTest, BadInputGetsOneMessageNamingTheProblemAndNoOutput) {
  const fs::path good = SavePng(Frame(0), "good.png");
  // Drawn with its pupil at x = 60. The eye itself is sharp, and the message expected for it
  // speaks of an eye in focus and its window region, unlike the cases that fail on the circle's
  // rays or iris patch.
  const fs::path nearBorder = SavePng(Frame(0, {{60, 460, 36}}), "border.png");
  SavePng(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)), "small.png");
  SavePng(cv::Mat(960, 1280, CV_16UC1, cv::Scalar(1000)), "deep.png");
  // The file starts with a valid PNG signature and goes on with filler, so it is recognised by its
  // first bytes and fails in decoding.
  WriteFile(dir_ / "corrupt.png", std::string("\x89PNG\r\n\x1a\n") + std::string(5000, 'x'));
  // One byte short of a frame: 1280 x 960 is 1228800. The message must name both the size needed
  // and the size found.
  WriteFile(dir_ / "short.raw", std::string(1228799, '\x40'));
  WriteFile(dir_ / "short_without_extension", std::string(1000, '\x40'));
  fs::create_directory(dir_ / "folder.png");

  // Several circles sit just past a border. Row 960 is one past the last row, 959, so the pupil
  // centre is outside. With x = 1270 the centre is inside, but 1270 + 36 = 1306 passes the last
  // column, 1279, so the rays leave the frame.
  const struct {
    std::string frame;
    std::vector<std::string> eyes;
    std::vector<std::string> expected;  // all in the one message
  } cases[] = {
      {"missing.png", {"420,460,36"}, {"missing.png", "no such file"}},
      {"folder.png", {"420,460,36"}, {"folder.png", "directory"}},
      {"corrupt.png", {"420,460,36"}, {"corrupt.png", "not an image OpenCV can decode"}},
      {"small.png", {"420,460,36"}, {"small.png", "640 x 480", "1280 x 960"}},
      {"deep.png", {"420,460,36"}, {"deep.png", "16-bit", "8-bit"}},
      {"short.raw", {"420,460,36"}, {"short.raw", "1228800", "1228799"}},
      {"short_without_extension", {"420,460,36"}, {"short_without_extension", "1000"}},
      {"good.png", {"420,460"}, {"--eye '420,460'", "X,Y,R"}},
      {"good.png", {"420,460,36,1"}, {"--eye '420,460,36,1'", "4 fields"}},
      {"good.png", {"420,a,36"}, {"'a' is not a whole number"}},
      {"good.png", {"420,460,"}, {"empty"}},
      {"good.png", {"99999999999,460,36"}, {"does not fit"}},
      {"good.png", {"420,460,36", "860,460,36", "1,2,3"}, {"at most two eyes"}},
      {"good.png", {"420,460,36", "0,460,36"}, {"eye 2", "pupil centre"}},
      {"good.png", {"420,960,36"}, {"eye 1", "pupil centre"}},
      {"good.png", {"420,460,-3"}, {"eye 1", "radius"}},
      {"good.png", {"420,460,36", "1270,460,36"}, {"good.png", "eye 2 (x=1270", "rays"}},
      {"good.png", {"15,460,3"}, {"eye 1 (x=15", "iris patch"}},
      {"good.png", {"420,920,20"}, {"eye 1", "iris patch"}},
      {"border.png", {"60,460,36"}, {"border.png", "eye 1", "in focus", "window region"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check", (dir_ / c.frame).string(), "--out", (dir_ / "out").string(),
                                     "--overlay", (dir_ / "overlay.png").string(), "--json"};
    for (const std::string& eye : c.eyes) {
      args.push_back("--eye");
      args.push_back(eye);
    }
    const Outcome run = Command(args);
    SCOPED_TRACE(c.frame + " " + c.eyes.front() + ": " + run.err);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.out.empty());
    // Counts the line ends: one message, one line, and no usage text after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    for (const std::string& part : c.expected) EXPECT_NE(run.err.find(part), std::string::npos) << part;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "overlay.png"));
  }
}

// Covers a missing command, missing arguments, an unknown command, a job count of 0 and an overlay
// that is not a PNG. These must exit with 2, apart from the 1 that means no eye in focus, so that
// a script can tell them apart.
TEST_F(CommandTest, UsageErrorsExitWithTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"check"}, {"check", "x.png"}, {"frobnicate"}, {"sweep"}, {"sweep", "--circles", "c.csv", "--jobs", "0"},
           {"check", (dir_ / "x.png").string(), "--eye", "1,2,3", "--overlay", (dir_ / "o.jpg").string()}}) {
    const Outcome run = Command(args);
    EXPECT_EQ(run.code, 2) << (args.empty() ? "" : args[0]) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  // Help that was asked for is a success, and it goes to standard output.
  const Outcome help = Command({"check", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

// The name has to reach the command bare. An absolute path would start with a slash and not look
// like an option, so these runs use the test folder as working directory.
TEST_F(CommandTest, AFrameNamedWithALeadingDashFollowsTheEndOfOptions) {
  const cv::Mat frame = Frame(0, {kLeftEye});
  WriteFile(dir_ / "-dash.raw", std::string(reinterpret_cast<const char*>(frame.data), DRAVELON_FRAME_BYTES));
  const Outcome refused = Command({"check", "-dash.raw", "--eye", EyeArg(kLeftEye)}, InFolder(dir_));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("'-dash.raw'"), std::string::npos) << refused.err;
  // The refusal spells out the call that works, with the options first and the name after the
  // double dash. The run below makes that very call.
  EXPECT_NE(refused.err.find("check --eye X,Y,R -- -dash.raw"), std::string::npos) << refused.err;
  const Outcome read = Command({"check", "--eye", EyeArg(kLeftEye), "--", "-dash.raw"}, InFolder(dir_));
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_NE(read.out.find("-dash.raw: 1 of 1 eye in focus"), std::string::npos) << read.out;
}

// /dev/full opens normally and fails when written to, whereas "-" starts the command with the
// descriptor closed. The two therefore reach the command as different errors, and the message must
// give the right reason for each.
TEST_F(CommandTest, AFailedStandardOutputExitsWithThreeAndSaysWhy) {
  const fs::path frame = SavePng(Frame(0), "frame.png");
  fs::create_directory(dir_ / "frames");
  SavePng(Frame(0), "frames/f.png");
  WriteFile(dir_ / "circles.csv", "frames/f.png," + EyeArg(kLeftEye) + "\n");
  const std::vector<std::string> check = {"check", frame.string(), "--eye", EyeArg(kLeftEye)};
  const std::vector<std::string> sweep = {"sweep", "--circles", (dir_ / "circles.csv").string(), "--json"};
  const struct {
    std::vector<std::string> args;
    std::string standardOutput;
    std::string reason;
  } cases[] = {
      {check, "/dev/full", "No space left on device"},
      {check, "-", "Bad file descriptor"},
      {sweep, "/dev/full", "No space left on device"},
      {sweep, "-", "Bad file descriptor"},
      {{"demo", "--out", (dir_ / "demo").string()}, "/dev/full", "No space left on device"},
      {{"sweep", "--help"}, "/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    const Outcome run = Command(c.args, WithStandardOutput(c.standardOutput));
    SCOPED_TRACE(c.args[0] + " > " + c.standardOutput);
    // The frames are sharp, so these runs would otherwise end with 0. The failed write must win
    // over the verdict, or a caller would take a truncated report for a good one.
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("dravelon: standard output: cannot write: " + c.reason), std::string::npos) << run.err;
  }
}

// Two ways for an output to be impossible: a plain file stands where its parent folder should be,
// or a folder already has its name.
TEST_F(CommandTest, UnwritableOutputExitsWithThreeAndLeavesNothing) {
  const fs::path frame = SavePng(Frame(0), "frame.png");
  WriteFile(dir_ / "blocker", "a file where a folder should be");
  fs::create_directory(dir_ / "taken.png");
  for (const fs::path& overlay : {dir_ / "blocker" / "overlay.png", dir_ / "taken.png"}) {
    const Outcome run = Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay", overlay.string()});
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_NE(run.err.find(overlay.string()), std::string::npos) << run.err;
  }
  // The full listing shows that no temporary file was left and that the blocking file and folder
  // still exist. Finish has removed the captured streams by this point.
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"blocker", "frame.png", "taken.png"}));
}

// Goes through what can already stand at an output's path: a FIFO, a device behind a link, a link
// to a file, a plain file and a link whose target is missing. The first two are refused with
// status 3; the others are written.
TEST_F(CommandTest, OutputsAreRegularFilesAndLinksAreWrittenThrough) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "frame.png");
  const auto check = [&](const fs::path& overlay) {
    return Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay", overlay.string()});
  };
  // The files are first filled with the text "old", which does not decode and so has width 0. A
  // width of 1280 proves that the overlay replaced it.
  const auto isOverlay = [](const fs::path& file) { return cv::imread(file.string()).cols == 1280; };
  // Opening a FIFO for writing without a reader blocks, so the command has to look at the kind of
  // file first. This run would hang otherwise.
  ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir_ / "null.png");
  for (const auto& [name, kind] : {std::pair<std::string, std::string>{"fifo.png", "it is a FIFO"},
                                   {"null.png", "it is a character device (the target of its link, /dev/null)"}}) {
    const Outcome run = check(dir_ / name);
    EXPECT_EQ(run.code, 3) << name;
    EXPECT_NE(run.err.find(name + ": cannot write: " + kind), std::string::npos) << run.err;
  }
  // Refusing must also leave things in place: neither the FIFO nor the link may have been replaced
  // by a regular file.
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.png"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null.png"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A link to a private file elsewhere: the target is written and keeps
  // its mode, the link stays.
  fs::create_directory(dir_ / "real");
  WriteFile(dir_ / "real" / "private.png", "old");
  fs::permissions(dir_ / "real" / "private.png", fs::perms::owner_read | fs::perms::owner_write);
  // The target is relative to the link's own folder, not to the directory the command runs in.
  // Resolving it from the wrong place would miss real/private.png.
  fs::create_symlink("real/private.png", dir_ / "link.png");
  EXPECT_EQ(check(dir_ / "link.png").code, 0);
  EXPECT_EQ(fs::read_symlink(dir_ / "link.png"), "real/private.png");
  EXPECT_TRUE(isOverlay(dir_ / "real" / "private.png"));
  EXPECT_EQ(fs::status(dir_ / "real" / "private.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A plain file keeps its mode; a dangling link gets its target made.
  WriteFile(dir_ / "plain.png", "old");
  // Group may read and others may not, a mode unlike the usual one of a new file. A file created
  // afresh and put in place without copying the mode would show up here.
  const fs::perms groupReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir_ / "plain.png", groupReadable);
  EXPECT_EQ(check(dir_ / "plain.png").code, 0);
  EXPECT_TRUE(isOverlay(dir_ / "plain.png"));
  EXPECT_EQ(fs::status(dir_ / "plain.png").permissions(), groupReadable);
  // Neither the target nor its folder exists, so the command has to follow the link and make both.
  fs::create_symlink("made/new.png", dir_ / "dangling.png");
  EXPECT_EQ(check(dir_ / "dangling.png").code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
  EXPECT_TRUE(isOverlay(dir_ / "made" / "new.png"));
  // Looks through the whole tree, because a temporary file might be left beside a link's target
  // instead of beside the link.
  for (const std::string& file : FilesIn(dir_)) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

TEST_F(CommandTest, AFailedWriteLeavesNeitherTemporaryFilesNorTheFoldersItMade) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "frame.png");
  // The overlay, over 2 MB, fails at 1 MB.
  const Outcome run = Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay",
                               (dir_ / "made" / "deeper" / "overlay.png").string()},
                              WithFileSizeLimit(1 << 20));
  EXPECT_EQ(run.code, 3);
  // 1 << 20 is 1048576 bytes. Start makes the child ignore the signal for passing the limit, so
  // the command lives on to print this reason.
  EXPECT_NE(run.err.find("overlay.png: cannot write: File too large"), std::string::npos) << run.err;
  // Both folders, made and made/deeper, were created for this one file and must be gone again
  // along with the partial overlay.
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"frame.png"});
}

// Adds a ready-made series and the sweep subcommand to CommandTest. MakeSeries has to run before a
// test uses circles.csv or the frames, since the fixture does not call it by itself.
class SweepTest : public CommandTest {
 protected:
  // Frames 0..5 blurred more and more, their circles in circles.csv.
  void MakeSeries() {
    fs::create_directory(dir_ / "frames");
    std::string csv = "file,x1,y1,r1,x2,y2,r2\n";
    // The blur is looked up by frame number, so index order and sharpness order differ: f1 is the
    // sharpest, then f3, f5, f0, f4 and f2. A ranking that merely kept the input order would be
    // noticed.
    const double blurs[] = {3, 0, 6, 1, 4, 2};
    for (int i = 0; i < 6; ++i) {
      const std::string name = "f" + std::to_string(i) + ".png";
      SavePng(Frame(blurs[i]), "frames/" + name);
      csv += "frames/" + name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
    }
    WriteFile(dir_ / "circles.csv", csv);
  }

  Outcome Sweep(std::vector<std::string> args) {
    args.insert(args.begin(), "sweep");
    return Command(args);
  }
};

// Nine runs: three job counts, each with three result formats. Frames may finish in any order when
// several jobs run, so identical files show that the results are put back into frame order.
TEST_F(SweepTest, ResultsDoNotDependOnTheNumberOfJobs) {
  MakeSeries();
  const std::string circles = (dir_ / "circles.csv").string();
  std::vector<std::string> results;
  for (const char* jobs : {"1", "3", "8"}) {
    for (const char* type : {".csv", ".json", ".jsonl"}) {
      const fs::path path = dir_ / (std::string("results-") + jobs + type);
      const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", circles, "--jobs", jobs,
                             "--results", path.string()});
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_TRUE(run.err.empty()) << "no progress bar off a terminal: " << run.err;
      results.push_back(ReadFile(path));
    }
  }
  // Results are stored in the order csv, json, jsonl for each job count, so i % 3 is the
  // single-job file of the same format. For example, entry 7 is the JSON of 8 jobs and is compared
  // with entry 1.
  for (size_t i = 3; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 3]);
  // JSON Lines hold the document's frames, one a line.
  std::istringstream lines(results[2]);
  const json document = json::parse(results[1]);
  size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) EXPECT_EQ(json::parse(line), document["frames"][index]);
  // Guards against a file with too few lines, for which the loop above would pass without
  // comparing all the frames.
  EXPECT_EQ(index, 6u);
}

TEST_F(SweepTest, ResultsGoToStandardOutputForADash) {
  MakeSeries();
  const std::string frames = (dir_ / "frames").string();
  const std::string circles = (dir_ / "circles.csv").string();
  const Outcome file = Sweep({frames, "--circles", circles, "--results", (dir_ / "r.csv").string()});
  const Outcome dash = Sweep({frames, "--circles", circles, "--results", "-"});
  EXPECT_EQ(dash.code, 0) << dash.err;
  // The output must match the results file byte for byte, so no line of the report may be mixed
  // into it.
  EXPECT_EQ(dash.out, ReadFile(dir_ / "r.csv"));
  // The report moves to stderr.
  EXPECT_NE(dash.err.find("6 frames, 0 failed"), std::string::npos) << dash.err;
  // Both options claim standard output, so the combination is refused as a usage error before a
  // sweep starts.
  const Outcome both = Sweep({frames, "--circles", circles, "--results", "-", "--json"});
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("--results - and --json"), std::string::npos) << both.err;
}

TEST_F(SweepTest, AStoppedSweepWritesWhatIsDoneInFrameOrder) {
  // Many links to one raw frame: a sweep long enough to stop halfway.
  const cv::Mat frame = Frame(1);
  fs::create_directory(dir_ / "frames");
  WriteFile(dir_ / "frame.raw", std::string(reinterpret_cast<const char*>(frame.data), DRAVELON_FRAME_BYTES));
  std::string csv;
  // Large enough that the sweep is still running when the signal arrives. Hard links keep the disk
  // use to one frame of pixels.
  constexpr int kFrames = 3000;
  for (int i = 0; i < kFrames; ++i) {
    const std::string name = "f" + std::to_string(i) + ".raw";
    fs::create_hard_link(dir_ / "frame.raw", dir_ / "frames" / name);
    // The bare file name is enough here: rows are matched to the frames of the folder given on the
    // command line. This CSV has no header, so row i is frame i.
    csv += name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  }
  WriteFile(dir_ / "circles.csv", csv);
  const std::vector<std::string> sweep = {"sweep", (dir_ / "frames").string(), "--circles",
                                          (dir_ / "circles.csv").string(), "--plot", (dir_ / "out" / "plot.png").string()};
  // Stopped once a few rows are in the file that grows as frames finish.
  const auto stopped = [&](const std::vector<std::string>& extra, const fs::path& growing, int signal) {
    std::vector<std::string> args = sweep;
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = Start(args);
    // Must return before the kill below: with a pid of 0 the signal would go to the test's own
    // process group.
    if (pid <= 0) return Outcome();
    const auto lines = [&] {
      const std::string text = ReadFile(growing);
      return std::count(text.begin(), text.end(), '\n');
    };
    // Polls every 10 ms for up to 60 seconds. If the rows do not appear the signal is sent anyway,
    // and the row counts checked afterwards tell of it.
    for (int wait = 0; wait < 6000 && lines() < 8; ++wait) usleep(10000);
    kill(pid, signal);
    return Finish(pid);
  };

  const fs::path csvResults = dir_ / "out" / "results.csv";
  Outcome run = stopped({"--results", csvResults.string(), "--jobs", "3"}, csvResults, SIGINT);
  EXPECT_EQ(run.code, 130) << run.err;
  EXPECT_EQ(run.err, "dravelon: stopped by SIGINT\n");
  std::istringstream rows(ReadFile(csvResults));
  std::string row;
  std::getline(rows, row);
  int rowCount = 0;
  // Each frame has two eyes and so two rows: rows 0 and 1 carry index 0, rows 2 and 3 carry index
  // 1. Dividing by two checks that the frames done are a gapless run from the start.
  for (; std::getline(rows, row); ++rowCount) {
    EXPECT_EQ(row.substr(0, row.find(',')), std::to_string(rowCount / 2)) << row;
  }
  // The wait ended at 8 lines, the header and 7 rows. Frames are complete pairs of rows, so the
  // finished file must have at least 8. The upper bound proves that the sweep was really cut
  // short.
  EXPECT_GE(rowCount, 8);
  EXPECT_LT(rowCount, 2 * kFrames);
  EXPECT_EQ(rowCount % 2, 0);
  // The report is still printed after the signal, and its count must match the rows in the file.
  // If the text is missing, the last 600 characters of the report are shown.
  EXPECT_NE(run.out.find("stopped by SIGINT after " + std::to_string(rowCount / 2) + " of 3000 frames, 0 failed"),
            std::string::npos)
      << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 600));
  // The plot is drawn after the stop, from the frames that were done.
  EXPECT_FALSE(cv::imread((dir_ / "out" / "plot.png").string()).empty());

  // The whole JSON document and JSON Lines: each holds the frames done.
  const fs::path lines = dir_ / "out" / "results.jsonl";
  run = stopped({"--results", lines.string(), "--json"}, lines, SIGTERM);
  // 128 + 15 for SIGTERM, as the first run gave 128 + 2 for SIGINT.
  EXPECT_EQ(run.code, 143) << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(document["totals"]["stoppedBy"], "SIGTERM");
  // The count in the totals is the yardstick for both outputs: the document on stdout and the
  // lines file must hold exactly that many frames, in the same order.
  const size_t done = document["totals"]["assessed"].get<size_t>();
  EXPECT_EQ(document["frames"].size(), done);
  EXPECT_LT(done, static_cast<size_t>(kFrames));
  std::istringstream jsonLines(ReadFile(lines));
  size_t index = 0;
  for (std::string line; std::getline(jsonLines, line); ++index) {
    ASSERT_LT(index, done);
    EXPECT_EQ(json::parse(line), document["frames"][index]);
  }
  EXPECT_EQ(index, done);
  // The second run rewrote the plot and left the first run's results.csv alone. No temporary file
  // of either interrupted sweep may remain.
  EXPECT_EQ(FilesIn(dir_ / "out"), (std::vector<std::string>{"plot.png", "results.csv", "results.jsonl"}));
}

TEST_F(SweepTest, OneOutputThatFailsLeavesTheOthersAndTheReport) {
  MakeSeries();
  const std::string frames = (dir_ / "frames").string();
  const std::string circles = (dir_ / "circles.csv").string();
  const fs::path results = dir_ / "results.json";
  const fs::path plot = dir_ / "plot.png";
  // The plot, over 100 KB, fails at 64 KB; results of 6 frames do not.
  const Outcome run = Command({"sweep", frames, "--circles", circles, "--results", results.string(), "--plot",
                               plot.string()},
                              WithFileSizeLimit(64 << 10));
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find(plot.string() + ": cannot write: File too large"), std::string::npos) << run.err;
  // The results were written and are named in the report, while the failed plot must not be listed
  // as if it existed. Status 3 still tells the caller that something is missing.
  EXPECT_NE(run.out.find("6 frames, 0 failed\nresults: " + results.string() + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("plot: "), std::string::npos) << run.out;
  EXPECT_EQ(json::parse(ReadFile(results))["frames"].size(), 6u);
  EXPECT_FALSE(fs::exists(plot));

  // An output that cannot be written at all stops the sweep before any
  // frame is read, so the others are not touched.
  WriteFile(dir_ / "blocker", "a file where a folder should be");
  WriteFile(dir_ / "old.csv", "kept");
  // The two outputs differ: old.csv could be written and the plot could not. Its text "kept" shows
  // that every output is tried before any existing one is replaced.
  const Outcome refused = Sweep({frames, "--circles", circles, "--results", (dir_ / "old.csv").string(), "--plot",
                                 (dir_ / "blocker" / "plot.png").string()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_TRUE(refused.out.empty()) << refused.out;
  EXPECT_EQ(ReadFile(dir_ / "old.csv"), "kept");
  for (const std::string& file : FilesIn(dir_)) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

// Needs a real terminal on the command's stderr, which Start cannot give because it sends the
// streams to files. The test therefore forks on a pseudo-terminal and does the waiting itself.
TEST_F(SweepTest, DrawsAProgressBarOnlyOnATerminal) {
  MakeSeries();
  const std::string frames = (dir_ / "frames").string();
  const std::string circles = (dir_ / "circles.csv").string();
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // The child may do nothing but load the command. If that fails, _exit ends it at once; returning
  // would let a second copy of the test program run on.
  if (pid == 0) {
    execl(DRAVELON_COMMAND, DRAVELON_COMMAND, "sweep", frames.c_str(), "--circles", circles.c_str(), nullptr);
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  ssize_t n = 0;
  // Reading ends with EIO once the command has closed the terminal.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) screen.append(buffer, static_cast<size_t>(n));
  close(terminal);
  int status = 0;
  // Comes after the reading. Waiting first could hang both sides, since the command blocks when
  // the terminal's buffer is full and nobody empties it.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A count in the middle shows that the bar is drawn as frames finish, not just once at the end.
  // Both streams arrive mixed on the terminal, so the report is searched for in the same text.
  EXPECT_NE(screen.find("] 3/6 frames"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[########################################] 6/6 frames"), std::string::npos);
  EXPECT_NE(screen.find("6 frames, 0 failed"), std::string::npos);

  // The same sweep with its streams in files must leave stderr empty, so logs do not fill with
  // redrawn bars.
  const Outcome piped = Sweep({frames, "--circles", circles});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find("/6 frames"), std::string::npos);
}

// The fields of one CSV line; quoted fields may hold commas and doubled
// quotes.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field, and a comma at the end of a
  // line gives an empty last field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // A doubled quote counts as a literal one only inside quotes, so this case must be tried
    // before the one that toggles them. For example, a,"b,""c""" gives the two fields a and b,"c".
    if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      // Skips the second quote of the pair, which would otherwise be taken for the closing one.
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

TEST_F(SweepTest, EveryCsvColumnIsWhatCheckSaysOfTheFrame) {
  MakeSeries();
  cv::Mat flat = Frame(0, {kLeftEye});
  // Rays 5 and 12 flat: every sample 0, like the filled pupil.
  for (const int ray : {5, 12}) {
    for (int sample = 0; sample < dravelon::kSamplesPerRay; ++sample) {
      const cv::Point2d p = dravelon::RaySamplePosition(kLeftEye.y, kLeftEye.x, kLeftEye.r, ray, sample);
      flat.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x)) = 0;
    }
  }
  SavePng(flat, "frames/flat.png");
  SavePng(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)), "frames/small.png");
  // The two added rows become frames 6 and 7: one with two flat rays, and one whose size is
  // refused. With the six blurred frames they cover measured, undefined and failed rows.
  WriteFile(dir_ / "circles.csv", ReadFile(dir_ / "circles.csv") + "frames/flat.png," + EyeArg(kLeftEye) +
                                      "\nframes/small.png," + EyeArg(kRightEye) + "\n");
  const fs::path results = dir_ / "results.csv";
  const Outcome run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--results", results.string()});
  // One failed frame is enough for status 2, although the others were assessed and some passed.
  // The results file is still complete.
  EXPECT_EQ(run.code, 2) << run.err;

  std::istringstream rows(ReadFile(results));
  std::string line;
  std::getline(rows, line);
  const std::vector<std::string> columns = CsvFields(line);
  // Pins the names and their order, since readers of the file may go by position. The loop below
  // also relies on width being column 3 and error the last.
  ASSERT_EQ(columns, (std::vector<std::string>{
                         "index", "frame", "seconds", "width", "height", "located", "eye", "x", "y", "r",
                         "confidence", "in_focus", "rule", "edge_sharpness", "texture_energy", "second_opinion",
                         "dark_level", "darkest_level", "darkest_count", "darkest_x", "darkest_y",
                         "dark_level_outside_pupils", "window_holds_padding", "flat_rays", "not_judged", "error"}));
  // Bridges the two formats: a measure that is not a number is null in JSON and "nan" in CSV.
  // Other values must match digit for digit as printed.
  const auto measure = [](const json& value) { return value.is_null() ? "nan" : json(value).dump(); };
  size_t rowCount = 0;
  std::set<std::string> rules;
  for (; std::getline(rows, line); ++rowCount) {
    SCOPED_TRACE(line);
    const std::vector<std::string> fields = CsvFields(line);
    ASSERT_EQ(fields.size(), columns.size());
    std::map<std::string, std::string> f;
    for (size_t i = 0; i < columns.size(); ++i) f[columns[i]] = fields[i];
    const size_t index = std::stoul(f["index"]);
    EXPECT_EQ(f["frame"], index < 6 ? "frames/f" + std::to_string(index) + ".png"
                          : index == 6 ? "frames/flat.png"
                                       : "frames/small.png");
    EXPECT_EQ(f["seconds"], "");
    const std::vector<EyeCircle> eyes = index < 6 ? std::vector<EyeCircle>{kLeftEye, kRightEye}
                                        : index == 6 ? std::vector<EyeCircle>{kLeftEye}
                                                     : std::vector<EyeCircle>{kRightEye};
    // The refused frame has one row. Its error must be the message check gives, without the
    // leading "dravelon: ", and the columns from width up to the one before error must be empty,
    // not 0.
    if (index == 7) {
      const Outcome check = Command({"check", (dir_ / f["frame"]).string(), "--eye", EyeArg(eyes[0])});
      EXPECT_EQ(check.code, 2);
      EXPECT_EQ(check.err, "dravelon: " + f["error"] + "\n");
      for (size_t column = 3; column + 1 < columns.size(); ++column) EXPECT_EQ(fields[column], "") << columns[column];
      continue;
    }
    const json checked = CheckJson(dir_ / f["frame"], eyes);
    // Counts from 1 in the CSV, so 1 is taken off to index the JSON array. The asserts keep a
    // wrong number from reaching past it.
    const size_t eye = std::stoul(f["eye"]);
    ASSERT_GE(eye, 1u);
    ASSERT_LE(eye, eyes.size());
    const json& e = checked["eyes"][eye - 1];
    EXPECT_EQ(f["width"], checked["width"].dump());
    EXPECT_EQ(f["height"], checked["height"].dump());
    EXPECT_EQ(f["located"], "0");
    EXPECT_EQ(f["x"], e["x"].dump());
    EXPECT_EQ(f["y"], e["y"].dump());
    EXPECT_EQ(f["r"], e["r"].dump());
    EXPECT_EQ(f["confidence"], "");
    EXPECT_EQ(f["in_focus"], e["inFocus"].get<bool>() ? "1" : "0");
    EXPECT_EQ(f["rule"], e["rule"].get<std::string>());
    EXPECT_EQ(f["edge_sharpness"], measure(e["edgeSharpness"]));
    EXPECT_EQ(f["texture_energy"], measure(e["textureEnergy"]));
    EXPECT_EQ(f["second_opinion"], measure(e["secondOpinion"]));
    EXPECT_EQ(f["dark_level"], checked["darkLevel"].dump());
    EXPECT_EQ(f["darkest_level"], checked["darkest"]["level"].dump());
    EXPECT_EQ(f["darkest_count"], checked["darkest"]["count"].dump());
    EXPECT_EQ(f["darkest_x"], checked["darkest"]["nearest"]["x"].dump());
    EXPECT_EQ(f["darkest_y"], checked["darkest"]["nearest"]["y"].dump());
    EXPECT_EQ(f["dark_level_outside_pupils"], checked["darkLevelOutsidePupils"].get<bool>() ? "1" : "0");
    EXPECT_EQ(f["window_holds_padding"], e["windowHoldsPadding"].get<bool>() ? "1" : "0");
    // Ray numbers are joined by single spaces, so the frame with two flat rays gives "5 12" and a
    // frame without any gives an empty field.
    std::string flatRays;
    for (const json& ray : e["flatRays"]) flatRays += (flatRays.empty() ? "" : " ") + ray.dump();
    EXPECT_EQ(f["flat_rays"], flatRays);
    EXPECT_EQ(f["not_judged"], "");
    EXPECT_EQ(f["error"], "");
    rules.insert(f["rule"]);
  }
  // 14 rows: two eyes in each of the six frames, one eye in flat.png, and one row for the refused
  // small.png.
  EXPECT_EQ(rowCount, 6u * 2 + 1 + 1);
  // The rows cover each rule but the weak edge with texture, which the
  // series does not reach, and the flat rays' edge that is not a number.
  EXPECT_EQ(rules, (std::set<std::string>{"strong-edge", "weak-edge-too-little-texture", "edge-too-weak",
                                          "edge-not-a-number"}));
}

TEST_F(SweepTest, SharpestFramesTieOnEdgeAreRankedByTextureThenOrder) {
  // One frame three times: as it is twice, and once with the pixels of its
  // iris patch sorted, which keeps every ray sample and the frame's levels
  // but smooths the texture.
  const cv::Mat frame = Frame(1, {kLeftEye});
  // A plain copy of a Mat shares its pixels, so the clone is needed to leave the sharp frame as it
  // was.
  cv::Mat smooth = frame.clone();
  const cv::Rect patch = dravelon::IrisPatch(frame.size(), kLeftEye);
  // Pixels that the rays read, as x and y. A set is used because several samples can fall on the
  // same pixel.
  std::set<std::pair<int, int>> samples;
  for (int ray = 0; ray < dravelon::kRayCount; ++ray) {
    for (int sample = 0; sample < dravelon::kSamplesPerRay; ++sample) {
      const cv::Point2d p = dravelon::RaySamplePosition(kLeftEye.y, kLeftEye.x, kLeftEye.r, ray, sample);
      samples.insert({static_cast<int>(p.x), static_cast<int>(p.y)});
    }
  }
  std::vector<cv::Point> free;
  std::vector<uchar> levels;
  for (int y = patch.y; y < patch.br().y; ++y) {
    for (int x = patch.x; x < patch.br().x; ++x) {
      // A pixel that a ray reads keeps its level. Changing one could alter the edge measure and so
      // break the tie the test needs.
      if (samples.count({x, y})) continue;
      free.emplace_back(x, y);
      levels.push_back(frame.at<uchar>(y, x));
    }
  }
  // The free pixels were collected row by row, so writing the sorted levels back gives a smooth
  // rise down the patch. For example, levels 90, 40, 70 become 40, 70, 90. The same levels are
  // still present, so the frame's darkest ones do not change.
  std::sort(levels.begin(), levels.end());
  for (size_t i = 0; i < free.size(); ++i) smooth.at<uchar>(free[i]) = levels[i];
  fs::create_directory(dir_ / "frames");
  // The names put the smooth frame first, at index 0. Ranking by order alone would let it win, so
  // it can end up last only through its texture.
  const fs::path paths[] = {SavePng(smooth, "frames/a_smooth.png"), SavePng(frame, "frames/b_first.png"),
                            SavePng(frame, "frames/c_second.png")};
  const json smoothEye = CheckJson(paths[0], {kLeftEye})["eyes"][0];
  const json sharpEye = CheckJson(paths[1], {kLeftEye})["eyes"][0];
  // Preconditions of the test, not its subject: the edges must be exactly equal and the textures
  // must differ, or the ranking below would prove nothing about ties.
  ASSERT_EQ(smoothEye["edgeSharpness"], sharpEye["edgeSharpness"]);
  ASSERT_LT(smoothEye["textureEnergy"].get<double>(), sharpEye["textureEnergy"].get<double>());

  std::string csv;
  for (const char* name : {"a_smooth.png", "b_first.png", "c_second.png"}) csv += std::string(name) + "," + EyeArg(kLeftEye) + "\n";
  WriteFile(dir_ / "circles.csv", csv);
  const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  const json ranked = json::parse(run.out)["sharpest"]["eye1"];
  ASSERT_EQ(ranked.size(), 3u);
  // All three tie on the edge. Texture puts 1 and 2 ahead of 0, and since those two are the same
  // frame, their order in the input decides between them.
  EXPECT_EQ(ranked[0]["index"], 1);
  EXPECT_EQ(ranked[1]["index"], 2);
  EXPECT_EQ(ranked[2]["index"], 0);
  const Outcome text = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string(), "--top", "2"});
  EXPECT_NE(text.out.find("sharpest frames, eye 1:  1 " + paths[1].string() + " (edge "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(")  2 " + paths[2].string() + " (edge "), std::string::npos) << text.out;
  // With --top 2 the third in rank is left out, and that is frame 0.
  EXPECT_EQ(text.out.find(")  0 "), std::string::npos) << text.out;
}

TEST_F(SweepTest, ExitStatusFollowsTheBestFrame) {
  // The left half sharp, the right half blurred: eye 1 in focus, eye 2 not.
  cv::Mat halfSharp = Frame(6);
  // Columns 0 to 639 come from the sharp frame, which takes in the left pupil at x = 420 and
  // leaves the right one at 860 blurred. Copying into the view changes halfSharp itself.
  Frame(0).colRange(0, 640).copyTo(halfSharp.colRange(0, 640));
  fs::create_directory(dir_ / "frames");
  const fs::path half = SavePng(halfSharp, "frames/half.png");
  SavePng(Frame(6), "frames/blurred.png");
  SavePng(Frame(4), "frames/blurred_less.png");
  ASSERT_EQ(CheckJson(half, {kLeftEye, kRightEye})["inFocusCount"], 1);
  const std::string two = "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  WriteFile(dir_ / "one_eye.csv", "frames/blurred.png" + two + "frames/half.png" + two);
  WriteFile(dir_ / "none.csv", "frames/blurred.png" + two + "frames/blurred_less.png" + two);
  // A single eye in focus in a single frame gives 0, even though the frame before it has none. The
  // other list has no eye in focus at all, and gives 1.
  EXPECT_EQ(Sweep({"--circles", (dir_ / "one_eye.csv").string()}).code, 0);
  EXPECT_EQ(Sweep({"--circles", (dir_ / "none.csv").string()}).code, 1);
}

TEST_F(SweepTest, JsonListsEveryFrameAndTheSharpestPerEye) {
  MakeSeries();
  const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string(),
                         "--json", "--top", "2", "--plot", (dir_ / "plot.png").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  const json document = json::parse(run.out);
  ASSERT_EQ(document["frames"].size(), 6u);
  EXPECT_TRUE(document["failures"].empty());
  for (size_t i = 0; i < 6; ++i) {
    const json& frame = document["frames"][i];
    EXPECT_EQ(frame["index"], i);
    EXPECT_EQ(fs::path(frame["frame"].get<std::string>()).filename(), "f" + std::to_string(i) + ".png");
    // Each frame as check and Dravelon see it.
    const fs::path file = frame["frame"].get<std::string>();
    EXPECT_EQ(frame["inFocusCount"], CallDravelon(cv::imread(file.string(), cv::IMREAD_UNCHANGED),
                                                  {kLeftEye, kRightEye}).count);
    json eyes = CheckJson(file, {kLeftEye, kRightEye})["eyes"];
    for (json& eye : eyes) {
      // The two keys that check adds to each eye are removed, because a sweep's entries do not
      // have them. What remains must be equal field by field.
      eye.erase("darkLevel");
      eye.erase("window");
    }
    EXPECT_EQ(frame["eyes"], eyes);
  }
  // Blur 0 then blur 1 (frames 1 and 3) are the sharpest for both eyes.
  for (const char* eye : {"eye1", "eye2"}) {
    ASSERT_EQ(document["sharpest"][eye].size(), 2u);
    EXPECT_EQ(document["sharpest"][eye][0]["index"], 1);
    EXPECT_EQ(document["sharpest"][eye][1]["index"], 3);
  }
  const cv::Mat plot = cv::imread((dir_ / "plot.png").string());
  EXPECT_FALSE(plot.empty());
}

TEST_F(SweepTest, FramesFromAListFileOrTheCsvAlone) {
  MakeSeries();
  // The list has a comment line and an empty line, and neither may count as a frame. The names
  // keep their folder, just as in the CSV.
  WriteFile(dir_ / "list.txt", "# the sharp ones\nframes/f1.png\n\nframes/f3.png\n");
  Outcome run = Sweep({(dir_ / "list.txt").string(), "--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  json document = json::parse(run.out);
  ASSERT_EQ(document["frames"].size(), 2u);
  EXPECT_EQ(fs::path(document["frames"][1]["frame"].get<std::string>()).filename(), "f3.png");
  // The list chose two of the CSV's six frames; the others are counted.
  EXPECT_EQ(document["totals"]["rowsOutsideList"], 4);

  run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  document = json::parse(run.out);
  EXPECT_EQ(document["frames"].size(), 6u);
}

TEST_F(SweepTest, FailedFramesAreListedAtTheEndAndTheOthersGoOn) {
  MakeSeries();
  SavePng(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)), "frames/small.png");
  SavePng(Frame(0), "frames/uncircled.png");
  std::string csv = ReadFile(dir_ / "circles.csv");
  csv += "frames/small.png,420,460,36\n";
  csv += "frames/missing.png,420,460,36\n";
  csv += "frames/f9.png,420,460\n";
  csv += "frames/f8.png,420,x,36\n";
  csv += "frames/f7.png,1270,460,36\n";
  csv += "frames/f6.png\n";
  // These files exist and are good frames, so their failures can only come from the circles in
  // their rows.
  for (const char* name : {"f6", "f7", "f8", "f9"}) SavePng(Frame(0), std::string("frames/") + name + ".png");
  WriteFile(dir_ / "circles.csv", csv);

  const fs::path results = dir_ / "results.json";
  Outcome run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--results", results.string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "dravelon: 6 of 12 frames failed\n");
  const std::string failures = run.out.substr(run.out.find("failures:"));
  for (const char* part : {"small.png: is 640 x 480", "missing.png: no such file", "line 10: has 3 fields",
                           "line 11: eye 1: 'x' is not a whole number", "f7.png: eye 1 (x=1270",
                           "line 13: has 1 field;"}) {
    EXPECT_NE(failures.find(part), std::string::npos) << part << "\n" << run.out;
  }
  const json document = json::parse(ReadFile(results));
  // Failed frames stay in the list of frames and are listed again under failures, so positions in
  // the list still match the input.
  EXPECT_EQ(document["frames"].size(), 12u);
  EXPECT_EQ(document["failures"].size(), 6u);
  EXPECT_EQ(document["frames"][0]["ok"], true);

  // From the folder, a frame the CSV does not name fails too.
  run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.out.find("uncircled.png: " + (dir_ / "circles.csv").string() + " has no circles"),
            std::string::npos)
      << run.out;
}

// Columns of display cells: a wide character takes two, a combining mark
// none, as a terminal shows them.
size_t DisplayWidth(const std::string& text) {
  // A locale object of its own makes the result independent of the environment's language
  // settings, and uselocale switches this thread without touching the global locale.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t previous = uselocale(utf8);
  // UTF-8 needs at least one byte per character, so the byte length is always enough room. The
  // resize below cuts it to the characters actually decoded.
  std::wstring wide(text.size(), L'\0');
  wide.resize(mbstowcs(wide.data(), text.c_str(), wide.size()));
  // For the name with two wide characters this gives 2 + 2 + 4 = 8 columns. For the one with
  // combining accents it gives 7, as its two accents add nothing.
  const int width = wcswidth(wide.c_str(), wide.size());
  // The old locale must be back in use before the new one is freed, because freeing a locale that
  // a thread still uses is undefined.
  uselocale(previous);
  freelocale(utf8);
  return static_cast<size_t>(width);
}

TEST_F(SweepTest, TextColumnsLineUpForNamesOfAnyScript) {
  fs::create_directory(dir_ / "frames");
  std::string csv;
  // Precomposed, combining, wide and plain names.
  for (const std::string name : {"\u00e9t\u00e9.png", "e\u0301te\u0301.png", "\u65e5\u672c.png", "plain.png"}) {
    SavePng(Frame(0), "frames/" + name);
    csv += name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  }
  WriteFile(dir_ / "circles.csv", csv);
  const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.out);
  std::set<size_t> columns;
  // Takes the per-frame lines, leaving out the sharpest-frames line, which also names eye 1. A set
  // holding exactly one width means that the columns line up, and it also fails if no such line
  // was found.
  for (std::string line; std::getline(lines, line);) {
    const size_t eye = line.find("  eye 1:");
    if (eye != std::string::npos && line.find("sharpest") == std::string::npos) {
      columns.insert(DisplayWidth(line.substr(0, eye)));
    }
  }
  EXPECT_EQ(columns.size(), 1u) << run.out;
}

TEST_F(SweepTest, NamesThatAreNotUtf8KeepTheirBytesInJson) {
  fs::create_directory(dir_ / "frames");
  // The bytes 0xff and 0xfe do not occur in UTF-8, so JSON cannot hold this name as it is. The hex
  // form lets a program get back to the file.
  const std::string name = "f\xff\xfe.png";
  const fs::path frame = SavePng(Frame(0), "frames/" + name);
  const fs::path windows = dir_ / "windows";
  WriteFile(dir_ / "circles.csv", "frames/" + name + "," + EyeArg(kLeftEye) + "\n");
  const auto hex = [](const std::string& bytes) {
    std::string text;
    // Two lower-case digits per byte, high half first, so the start of the name becomes 66fffe.
    // The bytes are read as unsigned, or the shift would give a negative index.
    for (const unsigned char c : bytes) text += "0123456789abcdef"[c >> 4], text += "0123456789abcdef"[c & 15];
    return text;
  };
  const json checked = CheckJson(frame, {kLeftEye}, {"--out", windows.string()});
  EXPECT_EQ(checked["frameHex"], hex(frame.string())) << checked.dump();
  EXPECT_EQ(checked["eyes"][0]["windowHex"], hex((windows / "f\xff\xfe_eye1.png").string()));
  // Readable beside it, each stray byte shown as U+FFFD.
  EXPECT_EQ(checked["frame"], (dir_ / "frames").string() + "/f\ufffd\ufffd.png");
  const Outcome run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  const json swept = json::parse(run.out);
  // In a sweep from the CSV alone the frame is named as its row wrote it, so the hex covers the
  // relative name and not the full path that check was given.
  EXPECT_EQ(swept["frames"][0]["frameHex"], hex("frames/" + name));
  EXPECT_EQ(swept["sharpest"]["eye1"][0]["frameHex"], hex("frames/" + name));
  // A name that is UTF-8 comes alone.
  EXPECT_FALSE(CheckJson(SavePng(Frame(0), "plain.png"), {kLeftEye}).contains("frameHex"));
}

TEST_F(SweepTest, CsvHeadersAndLineEndingsAsSpreadsheetsWriteThem) {
  MakeSeries();
  const std::string rows = "frames/f1.png," + EyeArg(kLeftEye) + "\nframes/f3.png," + EyeArg(kLeftEye) + "\n";
  const auto withEndings = [](std::string text, const std::string& ending) {
    // The search goes on after the text just put in. With an ending of CR LF the new LF would
    // otherwise be found again and the loop would not end.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + ending.size())) {
      text.replace(at, 1, ending);
    }
    return text;
  };
  // Headers with other words or in quotes, no header, a leading byte order mark, and CR LF or lone
  // CR endings. Each literal after the mark is kept apart where it starts with a letter that the
  // hex escape would swallow.
  for (const std::string& csv :
       {"\xEF\xBB\xBF" "file,x1,y1,r1\n" + rows, "\xEF\xBB\xBF" + rows, "File,X,Y,R\n" + rows,
        "name,centre x,centre y,radius\n" + rows, "\xEF\xBB\xBF\"file\",\"x1\",\"y1\",\"r1\"\r\n" + withEndings(rows, "\r\n"),
        withEndings("frame,x1,y1,r1\n" + rows, "\r")}) {
    WriteFile(dir_ / "variant.csv", csv);
    const Outcome run = Sweep({"--circles", (dir_ / "variant.csv").string(), "--json"});
    EXPECT_EQ(run.code, 0) << csv << run.err;
    const json document = json::parse(run.out);
    // Two frames in each variant: a header must not become a frame, and a first data row must not
    // be dropped as a header.
    EXPECT_EQ(document["frames"].size(), 2u) << csv;
  }
  // Lines that end in a lone CR are counted as lines.
  WriteFile(dir_ / "mac.csv", withEndings("file,x1,y1,r1\n" + rows + "frames/f5.png,420,a,36\n", "\r"));
  const Outcome run = Sweep({"--circles", (dir_ / "mac.csv").string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.out.find("mac.csv line 4: eye 1: 'a' is not a whole number"), std::string::npos) << run.out;
  // A first row with one number wrong is a row, not a header.
  WriteFile(dir_ / "typo.csv", "frames/f1.png,420,46O,36\n" + rows);
  const Outcome typo = Sweep({"--circles", (dir_ / "typo.csv").string()});
  EXPECT_EQ(typo.code, 2);
  EXPECT_NE(typo.out.find("typo.csv line 1: eye 1: '46O' is not a whole number"), std::string::npos) << typo.out;
}

TEST_F(SweepTest, EveryCsvRowFindsItsFrameOrIsListed) {
  MakeSeries();
  // A file in the folder that is not a frame. A row names it too, so it must appear both as
  // skipped and as the reason that row has no frame.
  WriteFile(dir_ / "frames" / "notes.txt", "not a frame");
  std::string csv = ReadFile(dir_ / "circles.csv");
  csv += "frames/gone.png," + EyeArg(kLeftEye) + "\n";                      // line 8
  csv += "frames/notes.txt," + EyeArg(kLeftEye) + "\n";                     // line 9
  csv += "f2.png,421,460,36\n";                                              // line 10
  csv += "frames/f3.png," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";  // line 11, as line 5
  WriteFile(dir_ / "circles.csv", csv);
  const std::string frames = (dir_ / "frames").string();
  const std::string circles = (dir_ / "circles.csv").string();

  const Outcome run = Sweep({frames, "--circles", circles});
  EXPECT_EQ(run.code, 2);
  const std::string failures = run.out.substr(run.out.find("failures:"));
  for (const std::string& part :
       {circles + " line 8: frames/gone.png names no frame of " + frames,
        circles + " line 9: frames/notes.txt names no frame of " + frames + " (" + frames +
            "/notes.txt: has no image or raw file extension)",
        (dir_ / "frames" / "f2.png").string() + ": " + circles + " lines 4 and 10 give it different circles"}) {
    EXPECT_NE(failures.find(part), std::string::npos) << part << "\n" << run.out;
  }
  // Rows and frames are counted apart: the two rows without a frame are not added to the one
  // failed frame, yet they are listed under failures as well.
  EXPECT_NE(run.out.find("6 frames, 1 failed; 2 rows of " + circles + " name no frame; 1 entry of " + frames +
                         " skipped"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("skipped:\n  " + frames + "/notes.txt: has no image or raw file extension"),
            std::string::npos)
      << run.out;

  const json document = json::parse(Sweep({frames, "--circles", circles, "--json"}).out);
  EXPECT_EQ(document["frames"].size(), 6u);
  EXPECT_EQ(document["frames"][3]["ok"], true);
  EXPECT_EQ(document["frames"][2]["ok"], false);
  ASSERT_EQ(document["unmatchedRows"].size(), 2u);
  EXPECT_EQ(document["unmatchedRows"][0]["line"], 8);
  EXPECT_EQ(document["unmatchedRows"][1]["file"], "frames/notes.txt");
  ASSERT_EQ(document["skipped"].size(), 1u);
  EXPECT_EQ(document["skipped"][0]["reason"], "has no image or raw file extension");
  // The whole object is compared, so a new or missing total is noticed. The 5 is the six frames
  // less f2.png, which fails before it is measured.
  EXPECT_EQ(document["totals"], json({{"frames", 6}, {"assessed", 6}, {"failed", 1}, {"unmatchedRows", 2},
                                      {"rowsOutsideList", 0}, {"skipped", 1}, {"stoppedBy", nullptr},
                                      {"withoutPupil", 0}, {"unjudgedPupils", 0}, {"darkLevelOutsidePupils", 5}}));

  // From the CSV alone each row is a frame of its own, also one naming a
  // file again with other circles.
  WriteFile(dir_ / "twice.csv", "frames/f1.png,420,460,36\nframes/f1.png,421,460,36\n");
  const json alone = json::parse(Sweep({"--circles", (dir_ / "twice.csv").string(), "--json"}).out);
  ASSERT_EQ(alone["frames"].size(), 2u);
  EXPECT_EQ(alone["frames"][0]["eyes"][0]["x"], 420);
  EXPECT_EQ(alone["frames"][1]["eyes"][0]["x"], 421);
}

TEST_F(SweepTest, RefusesWhatItCannotSweep) {
  MakeSeries();
  const std::string circles = (dir_ / "circles.csv").string();
  // The quote is opened and not closed, so the file cannot be split into fields. This faults the
  // whole file, unlike a bad row, which fails its own frame.
  WriteFile(dir_ / "broken.csv", "frames/f0.png,\"420,460,36\n");
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--circles", (dir_ / "none.csv").string()}, "none.csv: no such file"},
      {{"--circles", (dir_ / "broken.csv").string()}, "broken.csv line 1"},
      {{(dir_ / "nowhere").string(), "--circles", circles}, "nowhere: no such file or directory"},
      {{"--circles", circles, "--results", (dir_ / "r.txt").string()}, ".csv, .jsonl or .json"},
      {{"--circles", circles, "--plot", (dir_ / "p.svg").string()}, "PNG"},
      {{"--circles", circles, "--top", "-1"}, "--top: -1: give 0 or more"},
  };
  for (const auto& c : cases) {
    const Outcome run = Sweep(c.args);
    EXPECT_EQ(run.code, 2) << c.expected;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    // Keeps the refusal short, so that a long usage text does not bury the reason.
    EXPECT_LT(run.err.size(), 200u) << run.err;
  }
}

TEST_F(CommandTest, DemoIgnoresStrayFilesInItsFolder) {
  const fs::path out = dir_ / "demo";
  fs::create_directories(out / "frames");
  // The stray image has a size that a sweep refuses. The demo would fail if it took every file in
  // the folder for a frame, so success shows that it goes by the frames it made.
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
    // The report must name the folder each file is in, so that a user can find them.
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
    // The width of 255 leaves room for the closing zero in name. All seven conversions must
    // succeed, or the circles would keep values from the row before.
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
  // The circles still held from the last row belong to frame 5, the frame this file was made from.
  // The rows must therefore be in frame order for the check to fit.
  EXPECT_EQ(CallDravelon(cv::imread(lifted.string(), cv::IMREAD_UNCHANGED), eyes).count, 2);
  EXPECT_NE(run.out.find(lifted.string() + ": 2 of 2 eyes in focus"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frame_5_blur6.png: 0 of 2 eyes in focus"), std::string::npos) << run.out;
}

// Covers videos, name patterns and frames of another size, for both check and sweep. Each case
// asks for the outputs its subcommand can write, and none of them may exist afterwards.
TEST_F(CommandTest, InputsBeyondOneFullFrameAreRefusedWithOneMessageAndNothingWritten) {
  {
    // The writers are in a block of their own because a video file is completed when its writer is
    // destroyed. The command must not read them before that.
    cv::VideoWriter clip((dir_ / "clip.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                         cv::Size(1280, 960), false);
    for (int i = 0; i < 3; ++i) clip.write(Frame(i));
    // Opened and closed without a single frame, which must be told apart from a file that is no
    // video at all.
    cv::VideoWriter empty((dir_ / "empty.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                          cv::Size(1280, 960), false);
  }
  WriteFile(dir_ / "garbage.avi", std::string(4000, 'x'));
  cv::Mat small(480, 640, CV_8UC1);
  // The cut starts at (100, 220), so the left pupil moves from (420, 460) to (320, 240), the
  // middle of the 640 x 480 image. The cases below name that circle.
  Frame(0, {kLeftEye})(cv::Rect(100, 220, 640, 480)).copyTo(small);
  fs::create_directory(dir_ / "small");
  SavePng(small, "small/small.png");
  SavePng(cv::Mat(1000, 1400, CV_8UC1, cv::Scalar(90)), "large.png");
  WriteFile(dir_ / "circles.csv", "small.png,320,240,36\nclip.avi,420,460,36\n");
  const std::string circles = (dir_ / "circles.csv").string();
  const std::string eye = EyeArg(kLeftEye);
  const std::string out = (dir_ / "out").string();
  const std::string overlay = (dir_ / "overlay.png").string();
  const std::string results = (dir_ / "results.csv").string();
  const std::string plot = (dir_ / "plot.png").string();
  const std::string video = (dir_ / "clip.avi").string();
  const std::string smallFrame = (dir_ / "small/small.png").string();
  // When a small image is fitted, circles and messages stay in that image's own coordinates: x =
  // 700 is refused against 640 x 480 although a full frame would hold it. The expected part that
  // starts with two dashes marks a usage error.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // all in the one message
  } cases[] = {
      {{"check", (dir_ / "garbage.avi").string(), "--eye", eye, "--out", out, "--overlay", overlay},
       {"garbage.avi: is not a video OpenCV can read"}},
      {{"sweep", (dir_ / "garbage.avi").string(), "--circles", circles, "--results", results, "--plot", plot},
       {"garbage.avi: is not a video OpenCV can read"}},
      {{"check", (dir_ / "empty.avi").string(), "--eye", eye, "--overlay", overlay},
       {"empty.avi: is a video without a frame"}},
      {{"sweep", (dir_ / "empty.avi").string(), "--circles", circles, "--results", results},
       {"empty.avi: is a video without a frame"}},
      {{"sweep", (dir_ / "small/f_%03d.png").string(), "--circles", circles, "--results", results},
       {"f_%03d.png: no file in", "matches the pattern"}},
      {{"check", video, "--frame", "3", "--eye", eye, "--overlay", overlay},
       {"clip.avi: has 3 frames (0 to 2); frame 3 is past the end"}},
      {{"check", smallFrame, "--eye", "320,240,36", "--out", out, "--overlay", overlay},
       {"small.png: is 640 x 480 pixels; frames must be 1280 x 960", "--fit pad or --fit scale"}},
      {{"sweep", (dir_ / "small").string(), "--circles", circles, "--results", results, "--plot", plot},
       {"small.png: is 640 x 480 pixels; frames must be 1280 x 960", "--fit pad or --fit scale"}},
      {{"check", (dir_ / "large.png").string(), "--fit", "pad", "--eye", eye, "--overlay", overlay},
       {"large.png: is 1400 x 1000 pixels, larger than the 1280 x 960 frame; crop it"}},
      {{"check", smallFrame, "--fit", "pad", "--eye", "320,430,30", "--out", out, "--overlay", overlay},
       {"small.png: eye 1 (x=320, y=430, r=30): its iris patch below the pupil leaves the 640 x 480 image"}},
      {{"check", smallFrame, "--fit", "scale", "--eye", "700,240,30", "--overlay", overlay},
       {"small.png: eye 1 (x=700, y=240, r=30): the pupil centre must lie in the 640 x 480 image"}},
      {{"check", smallFrame, "--fit", "crop", "--eye", eye, "--overlay", overlay}, {"--fit: 'crop' is not one of pad|scale"}},
      {{"sweep", (dir_ / "small").string(), "--circles", circles, "--rank-by", "brightness", "--results", results},
       {"--rank-by: 'brightness' is not one of second-opinion|verdict-edge"}},
  };
  for (const auto& c : cases) {
    const Outcome run = Command(c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ": " + run.err);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    // A usage error is followed by a line that points to --help.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.expected[0].rfind("--", 0) == 0 ? 2 : 1);
    for (const std::string& part : c.expected) EXPECT_NE(run.err.find(part), std::string::npos) << part;
    for (const std::string& written : {out, overlay, results, plot}) EXPECT_FALSE(fs::exists(written)) << written;
  }
}

}  // namespace

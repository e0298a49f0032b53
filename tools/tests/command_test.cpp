// What every subcommand shares: refusals of bad input and usage, and outputs.
#include "command_test_support.h"

namespace {

using namespace dravelon::command_testing;
namespace fs = std::filesystem;
using dravelon::EyeCircle;
using nlohmann::json;

// Each fixture is wrong in one respect, so a refusal can be tied to one cause. The runs ask for a
// folder of windows, an overlay and JSON at once; exit 2, an empty standard output and the absence
// of both paths then show that the refusal came before any result was written.
TEST_F(CommandTest, BadInputGetsOneMessageNamingTheProblemAndNoOutput) {
  const fs::path good = SavePng(Frame(0), "good.png");
  // The eye is drawn at the very circle its row passes, x=60 with radius 36. That row expects a
  // message about an eye in focus whose window region is the trouble, so the picture must hold an
  // eye that can be judged there.
  const fs::path nearBorder = SavePng(Frame(0, {{60, 460, 36}}), "border.png");
  // Right depth but wrong size here, right size but wrong depth in the next fixture, so each
  // message can name just one of the two.
  SavePng(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)), "small.png");
  SavePng(cv::Mat(960, 1280, CV_16UC1, cv::Scalar(1000)), "deep.png");
  // The eight signature bytes make the content look like a PNG, and filler stands where the chunks
  // should be. The signature has no zero byte, so building the string from the literal keeps all
  // of it.
  WriteFile(dir_ / "corrupt.png", std::string("\x89PNG\r\n\x1a\n") + std::string(5000, 'x'));
  // One byte short of a full frame: 1280 * 960 = 1228800 pixels of one byte each. The row expects
  // both numbers in the message.
  WriteFile(dir_ / "short.raw", std::string(1228799, '\x40'));
  WriteFile(dir_ / "short_without_extension", std::string(1000, '\x40'));
  fs::create_directory(dir_ / "folder.png");
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", Frame(0), jpeg);
  // The first half keeps the JPEG headers and loses the end of the image data, so a decoder can
  // start but runs out of input. The cast is there because iterator offsets are signed.
  WriteFile(dir_ / "half.jpg", std::string(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));

  // Rows pair a frame with --eye values written X,Y,R. The values go from malformed text, through
  // numbers out of range, to circles that parse but leave no room in the image for what is
  // measured around them. A row with a broken file keeps a well-formed eye, so the file alone is
  // to blame.
  const struct {
    std::string frame;
    std::vector<std::string> eyes;
    std::vector<std::string> expected;  // all in the one message
  } cases[] = {
      {"missing.png", {"420,460,36"}, {"missing.png", "no such file"}},
      {"folder.png", {"420,460,36"}, {"folder.png", "directory"}},
      {"corrupt.png", {"420,460,36"}, {"corrupt.png", "is a truncated PNG"}},
      {"half.jpg", {"420,460,36"}, {"half.jpg", "is a truncated or corrupt JPEG: Premature end of JPEG file"}},
      {"small.png", {"420,460,36"}, {"small.png", "640 x 480", "1280 x 960"}},
      {"deep.png", {"420,460,36"}, {"deep.png", "16-bit", "8-bit"}},
      {"short.raw", {"420,460,36"}, {"short.raw", "1228800", "1228799"}},
      {"short_without_extension", {"420,460,36"}, {"short_without_extension", "1000"}},
      {"good.png", {"420,460"}, {"--eye '420,460'", "X,Y,R"}},
      {"good.png", {"420,460,36,1"}, {"--eye '420,460,36,1'", "4 fields"}},
      {"good.png", {"420,a,36"}, {"'a' is not a number"}},
      {"good.png", {"420,460,"}, {"empty"}},
      {"good.png", {"99999999999,460,36"}, {"does not fit"}},
      {"good.png", {"420,460,36", "860,460,36", "1,2,3"}, {"at most two eyes"}},
      {"good.png", {"420,460,36", "0,460,36"}, {"eye 2", "pupil centre"}},
      {"good.png", {"420,960,36"}, {"eye 1", "pupil centre"}},
      {"good.png", {"420,460,-3"}, {"eye 1", "radius"}},
      {"good.png", {"420,460,0"}, {"good.png: eye 1 (x=420, y=460, r=0): the radius must be at least 10"}},
      {"good.png", {"420,460,36", "860,460,9"}, {"eye 2 (x=860, y=460, r=9): the radius must be at least 10"}},
      {"good.png", {"420,460,36", "1270,460,36"}, {"good.png", "eye 2 (x=1270", "rays"}},
      {"good.png", {"15,460,3"}, {"eye 1 (x=15", "iris patch"}},
      {"good.png", {"420,920,20"}, {"eye 1", "iris patch"}},
      {"border.png", {"60,460,36"}, {"border.png", "eye 1", "in focus", "window region"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check", (dir_ / c.frame).string(), "--out", (dir_ / "out").string(),
                                     "--overlay", (dir_ / "overlay.png").string(), "--json"};
    // The option is repeated once per eye, and its order sets the number in the message: in the
    // row with 860,460,9 second, the complaint must be about eye 2.
    for (const std::string& eye : c.eyes) {
      args.push_back("--eye");
      args.push_back(eye);
    }
    const Outcome run = Command(args);
    // Set after the run because the trace quotes the error text; it labels the failures of the
    // checks below with the row they belong to.
    SCOPED_TRACE(c.frame + " " + c.eyes.front() + ": " + run.err);
    EXPECT_EQ(run.code, 2);
    // Holds although --json was asked for: a refused run prints no partial or empty report that a
    // consumer could parse.
    EXPECT_TRUE(run.out.empty());
    // Counting newlines checks two things: the message ends with one, and no second message or
    // usage hint follows it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    for (const std::string& part : c.expected) EXPECT_NE(run.err.find(part), std::string::npos) << part;
    // The rows share these two paths, so an output left by one row would also fail the rows after
    // it.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "overlay.png"));
  }
}

// Unlike the bad-input test, this one compares the whole error text, so a change of wording, of
// the program prefix or of the final newline must be made here too.
TEST_F(CommandTest, AnOptionsRefusalSaysWhatTheOptionNeeds) {
  const fs::path good = SavePng(Frame(0), "good.png");
  // The text is no image on purpose: comparing it after the loop shows that the file given to
  // --out was neither replaced nor emptied.
  WriteFile(dir_ / "existing.png", "a file");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"check", good.string(), "--frame", "-1"}, "dravelon: --frame must be 0 or more\n"},
      {{"check", good.string(), "--eye", "420,460,36", "--out", (dir_ / "existing.png").string()},
       "dravelon: --out " + (dir_ / "existing.png").string() +
           ": is a file; --out needs a folder, which the windows go into\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Command(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, c.message);
    EXPECT_TRUE(run.out.empty());
  }
  EXPECT_EQ(ReadFile(dir_ / "existing.png"), "a file");
}

// Covers a missing or unknown subcommand, missing arguments, and option values that are refused,
// such as zero jobs. Only the exit status and the presence of some message are fixed; the wording
// is left free.
TEST_F(CommandTest, UsageErrorsExitWithTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"check"}, {"check", "x.png"}, {"frobnicate"}, {"sweep"}, {"sweep", "--circles", "c.csv", "--jobs", "0"},
           {"check", (dir_ / "x.png").string(), "--eye", "1,2,3", "--overlay", (dir_ / "o.jpg").string()}}) {
    const Outcome run = Command(args);
    // The first row has no arguments at all, so args[0] may be read only after the check for
    // empty.
    EXPECT_EQ(run.code, 2) << (args.empty() ? "" : args[0]) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
  // Help that is asked for is a success: status 0, with its text on standard output, where the
  // usage errors above must put their message on standard error.
  const Outcome help = Command({"check", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

// Runs the same file twice: once where its name reads as an option, which must be refused with a
// hint, and once after the bare -- that ends the options, as the hint advises.
TEST_F(CommandTest, AFrameNamedWithALeadingDashFollowsTheEndOfOptions) {
  const cv::Mat frame = Frame(0, {kLeftEye});
  // A raw frame is the pixel bytes with no header. The length is passed because pixels may be
  // zero, and a string built from the pointer alone would stop at the first zero byte. Reading
  // them in one piece relies on the rows of the matrix lying next to each other.
  WriteFile(dir_ / "-dash.raw", std::string(reinterpret_cast<const char*>(frame.data), DRAVELON_FRAME_BYTES));
  // The run has to start in the folder itself: only a relative name can begin with a dash, since
  // an absolute path begins with a slash.
  const Outcome refused = Command({"check", "-dash.raw", "--eye", EyeArg(kLeftEye)}, InFolder(dir_));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("'-dash.raw'"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("check --eye X,Y,R -- -dash.raw"), std::string::npos) << refused.err;
  const Outcome read = Command({"check", "--eye", EyeArg(kLeftEye), "--", "-dash.raw"}, InFolder(dir_));
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_NE(read.out.find("-dash.raw: 1 of 1 eye in focus"), std::string::npos) << read.out;
}

// Checks that a report which cannot be delivered counts as a failed output, status 3, and not as a
// success, whichever subcommand wrote it. Even help text is held to this.
TEST_F(CommandTest, AFailedStandardOutputExitsWithThreeAndSaysWhy) {
  const fs::path frame = SavePng(Frame(0), "frame.png");
  fs::create_directory(dir_ / "frames");
  SavePng(Frame(0), "frames/f.png");
  WriteFile(dir_ / "circles.csv", "frames/f.png," + EyeArg(kLeftEye) + "\n");
  const std::vector<std::string> check = {"check", frame.string(), "--eye", EyeArg(kLeftEye)};
  const std::vector<std::string> sweep = {"sweep", "--circles", (dir_ / "circles.csv").string(), "--json"};
  // The reasons are the system's own error texts. Writes to /dev/full fail with ENOSPC as on a
  // full disk; the rows with - expect EBADF, the error for a descriptor that is not open for
  // writing.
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
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("dravelon: standard output: cannot write: " + c.reason), std::string::npos) << run.err;
  }
}

// Two ways an overlay path cannot be written: its parent is a regular file, or the path itself is
// a folder. The frame is good, so the status is 3 for the output and not 2 for the input.
TEST_F(CommandTest, UnwritableOutputExitsWithThreeAndLeavesNothing) {
  const fs::path frame = SavePng(Frame(0), "frame.png");
  WriteFile(dir_ / "blocker", "a file where a folder should be");
  fs::create_directory(dir_ / "taken.png");
  for (const fs::path& overlay : {dir_ / "blocker" / "overlay.png", dir_ / "taken.png"}) {
    const Outcome run = Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay", overlay.string()});
    EXPECT_EQ(run.code, 3) << run.err;
    EXPECT_NE(run.err.find(overlay.string()), std::string::npos) << run.err;
  }
  // An exact listing, so a stray temporary file fails the test as well. A fixture added above has
  // to be added here.
  EXPECT_EQ(FilesIn(dir_), (std::vector<std::string>{"blocker", "frame.png", "taken.png"}));
}

// Goes through the kinds of thing an output path may already name: a FIFO and a device are refused
// and stay what they were, while links and plain files are written without losing the link or the
// mode.
TEST_F(CommandTest, OutputsAreRegularFilesAndLinksAreWrittenThrough) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "frame.png");
  const auto check = [&](const fs::path& overlay) {
    return Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay", overlay.string()});
  };
  // cv::imread gives an empty matrix with 0 columns when it cannot read a file, so this is false
  // for a missing file and for the placeholder text "old", and true only once a full-width image
  // is there.
  const auto isOverlay = [](const fs::path& file) { return cv::imread(file.string()).cols == 1280; };
  // Opening a FIFO for writing normally blocks until a reader comes, and here none does. The run
  // can only end if the kind of file is found out without such an open. ASSERT is used because the
  // next checks mean nothing without the FIFO.
  ASSERT_EQ(mkfifo((dir_ / "fifo.png").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir_ / "null.png");
  for (const auto& [name, kind] : {std::pair<std::string, std::string>{"fifo.png", "it is a FIFO"},
                                   {"null.png", "it is a character device (the target of its link, /dev/null)"}}) {
    const Outcome run = check(dir_ / name);
    EXPECT_EQ(run.code, 3) << name;
    EXPECT_NE(run.err.find(name + ": cannot write: " + kind), std::string::npos) << run.err;
  }
  // Renaming a finished temporary file over these paths would turn the FIFO or the link into a
  // regular file, which these checks would catch.
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.png"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "null.png"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A link to a private file elsewhere: the target is written and keeps
  // its mode, the link stays.
  fs::create_directory(dir_ / "real");
  WriteFile(dir_ / "real" / "private.png", "old");
  fs::permissions(dir_ / "real" / "private.png", fs::perms::owner_read | fs::perms::owner_write);
  // A relative target is resolved from the folder that holds the link, not from the working
  // directory of the run.
  fs::create_symlink("real/private.png", dir_ / "link.png");
  EXPECT_EQ(check(dir_ / "link.png").code, 0);
  // read_symlink returns the stored text, so this shows the link was neither replaced by a file
  // nor rewritten with an absolute path.
  EXPECT_EQ(fs::read_symlink(dir_ / "link.png"), "real/private.png");
  EXPECT_TRUE(isOverlay(dir_ / "real" / "private.png"));
  EXPECT_EQ(fs::status(dir_ / "real" / "private.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A plain file keeps its mode; a dangling link gets its target made.
  WriteFile(dir_ / "plain.png", "old");
  // Mode 0640 differs from the 0600 of the private file and from the 0644 a new file gets under
  // the common umask, so finding it again means it was carried over from the old file.
  const fs::perms groupReadable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir_ / "plain.png", groupReadable);
  EXPECT_EQ(check(dir_ / "plain.png").code, 0);
  EXPECT_TRUE(isOverlay(dir_ / "plain.png"));
  EXPECT_EQ(fs::status(dir_ / "plain.png").permissions(), groupReadable);
  // Not only the file but also its folder is absent, so the run must create made beside the link
  // before it can write new.png.
  fs::create_symlink("made/new.png", dir_ / "dangling.png");
  EXPECT_EQ(check(dir_ / "dangling.png").code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
  EXPECT_TRUE(isOverlay(dir_ / "made" / "new.png"));
  for (const std::string& file : FilesIn(dir_)) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

TEST_F(CommandTest, AFailedWriteLeavesNeitherTemporaryFilesNorTheFoldersItMade) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "frame.png");
  // The overlay, over 2 MB, fails at 1 MB.
  const Outcome run = Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay",
                               (dir_ / "made" / "deeper" / "overlay.png").string()},
                              WithFileSizeLimit(1 << 20));
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find("overlay.png: cannot write: File too large"), std::string::npos) << run.err;
  // Neither made nor made/deeper existed before, so cleaning up means removing the partial file
  // and then both folders, leaving the listing as it was.
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"frame.png"});
}

// Runs the same frames through a lossy codec, Motion JPEG, and a lossless one, FFV1. The warning
// must appear for the first and stay away for the second, both for a single frame and for a whole
// video.
TEST_F(CommandTest, FramesOfALossyVideoCodecAreWarnedOf) {
  for (const char* codec : {"MJPG", "FFV1"}) {
    const std::string video = (dir_ / (std::string(codec) + ".avi")).string();
    {
      // The writer lives in its own block because its destructor finishes the file; the runs below
      // need the clip complete.
      cv::VideoWriter clip(video, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), 25,
                           cv::Size(1280, 960), false);
      ASSERT_TRUE(clip.isOpened()) << codec;
      for (int i = 0; i < 2; ++i) clip.write(Frame(i));
    }
    const bool lossy = std::string(codec) == "MJPG";
    // Frames count from 0, so #1 is the second and last frame of the clip; sweep gets the whole
    // video.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", video + "#1"}, std::vector<std::string>{"sweep", video}}) {
      const Outcome run = Command(args);
      SCOPED_TRACE(args[0] + " " + codec + ": " + run.err);
      // The verdict does not matter here, so 0 and 1 both pass, while 2 and 3, the statuses for
      // refused input and failed output, do not.
      EXPECT_LE(run.code, 1);
      // Comparing the search result with the flag covers both codecs in one check: found for MJPG,
      // not found for FFV1.
      EXPECT_EQ(run.err.find("MJPG (Motion JPEG) frames, a lossy codec: verdicts move with the compression") !=
                    std::string::npos,
                lossy);
    }
  }
}

// A bare H.264 stream has no times to seek by: with several jobs it is read
// in order by one reader, and the rows are those of one job.
TEST_F(CommandTest, AVideoThatCannotSeekIsSweptOnSeveralJobsAsOnOne) {
  {
    // The intermediate clip only feeds ffmpeg below, and the enclosing block closes it first. Its
    // 150 frames run from 0 to 4.47 in steps of 0.03.
    cv::VideoWriter clip((dir_ / "clip.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                         cv::Size(1280, 960), false);
    // Each frame its own blur, so that a frame read for another changes its rows.
    for (int i = 0; i < 150; ++i) clip.write(Frame(0.03 * i));
  }
  // -f h264 forces a bare stream although the name ends in .mp4, so neither name nor container
  // helps the reader. -g 10 puts key frames at most ten frames apart. The clip is named relative
  // to the folder, hence the cd.
  const std::string command = "cd '" + dir_.string() +
                              "' && ffmpeg -nostdin -loglevel error -y -i clip.avi -c:v libx264 -g 10 -f h264 bare.mp4";
  // The command gives 0 only if both cd and ffmpeg succeed. The test needs an ffmpeg built with
  // libx264 on the path and stops here without one.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> results;
  for (const char* jobs : {"1", "4"}) {
    const std::string csv = (dir_ / ("jobs" + std::string(jobs) + ".csv")).string();
    const Outcome run = Command({"sweep", (dir_ / "bare.mp4").string(), "--jobs", jobs, "--results", csv});
    EXPECT_EQ(run.code, 0) << run.err;
    results.push_back(ReadFile(csv));
  }
  // The last of 150 frames has index 149. Without this check, two runs that both stopped early at
  // the same frame would still compare equal below.
  EXPECT_NE(results[0].find("bare.mp4#149\""), std::string::npos);
  EXPECT_EQ(results[0], results[1]);
}

// A frame of another size within a video fails with both sizes (exit 2);
// the frames around it are judged.
TEST_F(CommandTest, AVideoFrameOfAnotherSizeFailsAloneAndTheOthersAreJudged) {
  // Each writer is destroyed at the end of its pass, so both clips are finished before ffmpeg
  // joins them. Resizing to 1280 x 960 leaves the large frames as they are.
  for (const auto& [name, size] : {std::pair{"large.avi", cv::Size(1280, 960)}, std::pair{"small.avi", cv::Size(640, 480)}}) {
    cv::VideoWriter clip((dir_ / name).string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, size, false);
    cv::Mat frame;
    cv::resize(Frame(0), frame, size);
    for (int i = 0; i < 2; ++i) clip.write(frame);
  }
  // Two frames from each entry give six in all: 0 and 1 large, 2 and 3 small, 4 and 5 large. Large
  // frames after the small ones show that reading goes on past the failure.
  WriteFile(dir_ / "parts.txt", "file 'large.avi'\nfile 'small.avi'\nfile 'large.avi'\n");
  // -c copy joins the compressed frames without encoding them again; encoding would bring them to
  // one size and remove the case under test.
  const std::string command = "cd '" + dir_.string() +
                              "' && ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i parts.txt -c copy sizes.mkv";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string video = (dir_ / "sizes.mkv").string();
  const std::string csv = (dir_ / "rows.csv").string();
  const Outcome run = Command({"sweep", video, "--results", csv});
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.err.find("2 of 6 frames failed"), std::string::npos) << run.err;
  const std::string rows = ReadFile(csv);
  // The first line of a frame's rows.
  const auto rowOf = [&](int index) {
    // The leading newline ties the match to the start of a row, so an index inside another field
    // does not count. It also means that row 0 is found only because a header comes before it.
    const size_t at = rows.find("\n" + std::to_string(index) + ",\"" + video + "#" + std::to_string(index) + "\",");
    // Takes the text between two newlines: with one at 10 and the next at 50, it is 39 characters
    // from 11. A last row without a newline works too, since substr stops at the end of the text.
    // A missing row gives an empty string, which fails one of the checks below.
    return at == std::string::npos ? std::string() : rows.substr(at + 1, rows.find('\n', at + 1) - at - 1);
  };
  for (int index = 0; index < 6; ++index) {
    const std::string row = rowOf(index);
    SCOPED_TRACE(row);
    const bool small = index == 2 || index == 3;
    // Both checks work in both directions: frames 2 and 3 must carry the size message and lack the
    // columns of a full-size frame, and the other four the reverse.
    EXPECT_EQ(row.find(video + "#" + std::to_string(index) +
                       ": is 640 x 480 where the video's first frame is 1280 x 960") != std::string::npos,
              small);
    EXPECT_EQ(row.find(",1280,960,1,") != std::string::npos, !small);
  }
}

// Refusals that concern videos, file name patterns, the fit modes and ranking. As with bad single
// frames, the status is 2, standard output stays empty and none of the output paths may appear.
TEST_F(CommandTest, InputsBeyondOneFullFrameAreRefusedWithOneMessageAndNothingWritten) {
  {
    cv::VideoWriter clip((dir_ / "clip.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                         cv::Size(1280, 960), false);
    for (int i = 0; i < 3; ++i) clip.write(Frame(i));
    // Opened and closed without a single write, so it is a video that holds no frame. The block
    // ends here so that both files are finished before they are read.
    cv::VideoWriter empty((dir_ / "empty.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                          cv::Size(1280, 960), false);
  }
  WriteFile(dir_ / "garbage.avi", std::string(4000, 'x'));
  cv::Mat small(480, 640, CV_8UC1);
  // The cut starts at (100, 220), so the point (420, 460) of the full frame lands at (320, 240),
  // the circle given for small.png below.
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
  // In the rows with --fit, eyes are given in the coordinates of the small image, not of the
  // padded or scaled frame: x=700 would fit in 1280 columns but is refused because the image has
  // 640. The first expected part also decides how many lines the message may have, so its place in
  // the list matters.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // all in the one message
  } cases[] = {
      {{"check", (dir_ / "garbage.avi").string(), "--eye", eye, "--out", out, "--overlay", overlay},
       {"garbage.avi: is not a video FFmpeg can read"}},
      {{"sweep", (dir_ / "garbage.avi").string(), "--circles", circles, "--results", results, "--plot", plot},
       {"garbage.avi: is not a video FFmpeg can read"}},
      {{"check", (dir_ / "empty.avi").string(), "--eye", eye, "--overlay", overlay},
       {"empty.avi: is a video without a frame"}},
      {{"sweep", (dir_ / "empty.avi").string(), "--circles", circles, "--results", results},
       {"empty.avi: is a video without a frame"}},
      {{"sweep", (dir_ / "small/f_%03d.png").string(), "--circles", circles, "--results", results},
       {"f_%03d.png: no file in", "matches the pattern"}},
      {{"check", video, "--frame", "3", "--eye", eye, "--overlay", overlay},
       {"clip.avi: has 3 frames (0 to 2); frame 3 is past the end"}},
      {{"check", smallFrame, "--eye", "320,240,36", "--out", out, "--overlay", overlay},
       {"small.png: is 640 x 480 pixels; frames must be 1280 x 960", "the fit modes pad and scale"}},
      {{"sweep", (dir_ / "small").string(), "--circles", circles, "--results", results, "--plot", plot},
       {"small.png: is 640 x 480 pixels; frames must be 1280 x 960", "the fit modes pad and scale"}},
      {{"check", (dir_ / "large.png").string(), "--fit", "pad", "--eye", eye, "--overlay", overlay},
       {"large.png: is 1400 x 1000 pixels, larger than the 1280 x 960 frame; crop it"}},
      {{"check", smallFrame, "--fit", "pad", "--eye", "320,430,30", "--out", out, "--overlay", overlay},
       {"small.png: eye 1 (x=320, y=430, r=30): its iris patch below the pupil leaves the 640 x 480 image"}},
      {{"check", smallFrame, "--fit", "scale", "--eye", "700,240,30", "--overlay", overlay},
       {"small.png: eye 1 (x=700, y=240, r=30): the pupil centre must lie in the 640 x 480 image"}},
      {{"check", smallFrame, "--fit", "crop", "--eye", eye, "--overlay", overlay}, {"--fit: 'crop' is not one of pad|scale"}},
      {{"sweep", (dir_ / "small").string(), "--circles", circles, "--rank-by", "brightness", "--results", results},
       {"--rank-by: 'brightness' is not one of ", "|second-opinion|sharpness|usable-iris-area|verdict-edge|"}},
      {{"sweep", (dir_ / "small").string(), "--circles", circles, "--rank-by", "sharpness", "--no-quality",
        "--results", results},
       {"sweep: --no-quality leaves out the quality component --rank-by sharpness ranks by"}},
  };
  for (const auto& c : cases) {
    const Outcome run = Command(c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + ": " + run.err);
    EXPECT_EQ(run.code, 2);
    // rfind from position 0 can match only at the start, so it tests for a prefix. Rows whose
    // first part begins with --, such as the unknown --fit value, allow two lines; the one
    // beginning with sweep: allows one.
    EXPECT_TRUE(run.out.empty()) << run.out;
    // A usage error is followed by a line that points to --help.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.expected[0].rfind("--", 0) == 0 ? 2 : 1);
    for (const std::string& part : c.expected) EXPECT_NE(run.err.find(part), std::string::npos) << part;
    // All four paths are checked after each row, also those the row did not ask for.
    for (const std::string& written : {out, overlay, results, plot}) EXPECT_FALSE(fs::exists(written)) << written;
  }
}

}  // namespace

// Tries to make outputs land on files the same run reads, directly and through links, for check,
// sweep and locate. Each must be refused with status 2, and the inputs are compared byte for byte
// at the end.
TEST_F(CommandTest, AnOutputThatIsAnInputOfTheRunIsRefusedBeforeAnythingIsWritten) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "same.png");
  fs::create_symlink("same.png", dir_ / "link.png");
  fs::create_directory(dir_ / "dir");
  SavePng(Frame(0, {kLeftEye}), "dir/f.png");
  WriteFile(dir_ / "dir" / "c.csv", "f.png," + EyeArg(kLeftEye) + "\n");
  const std::string eye = EyeArg(kLeftEye);
  const std::string csv = (dir_ / "dir" / "c.csv").string();
  const std::string dir = (dir_ / "dir").string();
  // Inputs the user does not name: a folder's frame, a list file's, a
  // video's file behind a frame's name; each reached through a link here.
  WriteFile(dir_ / "list.txt", "dir/f.png\n");
  {
    // FFV1 is lossless, so no Motion JPEG warning can come ahead of the refusal, which has to
    // start the error text.
    cv::VideoWriter clip((dir_ / "clip.avi").string(), cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25,
                         cv::Size(1280, 960), false);
    for (int i = 0; i < 2; ++i) clip.write(Frame(0, {kLeftEye}));
  }
  // The link names end in .csv or .png to suit the option they are passed to, so the extension
  // gives no other reason to refuse them. Only following the link shows that an input is behind
  // it.
  fs::create_symlink("dir/f.png", dir_ / "to_frame.csv");
  fs::create_symlink("list.txt", dir_ / "to_list.csv");
  fs::create_symlink("clip.avi", dir_ / "to_clip.png");
  const std::string list = (dir_ / "list.txt").string();
  // The refusal is the start of the message after the program prefix. It names the option, so a
  // run with several paths still says which one to change.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"check", frame.string(), "--eye", eye, "--overlay", frame.string()}, "--overlay " + frame.string()},
      {{"check", frame.string(), "--eye", eye, "--overlay", (dir_ / "link.png").string()}, "--overlay "},
      {{"sweep", frame.string(), "--plot", frame.string()}, "--plot " + frame.string()},
      {{"sweep", dir, "--circles", csv, "--results", csv}, "--results " + csv},
      {{"sweep", dir, "--circles", csv, "--plot", (dir_ / "dir" / "f.png").string()}, "--plot "},
      {{"sweep", list, "--results", (dir_ / "to_list.csv").string()}, "--results "},
      {{"locate", dir, "--csv", (dir_ / "to_frame.csv").string()}, "--csv "},
      {{"locate", frame.string(), list, "--csv", (dir_ / "to_frame.csv").string()}, "--csv "},
      {{"locate", list, "--csv", (dir_ / "to_list.csv").string()}, "--csv "},
      {{"check", (dir_ / "clip.avi").string() + "#1", "--eye", eye, "--overlay", (dir_ / "to_clip.png").string()},
       "--overlay "},
  };
  // Taken once all fixtures exist and before the first run, so any difference at the end comes
  // from the runs.
  const std::vector<std::string> before = FilesIn(dir_);
  std::vector<std::string> inputBytes;
  // The order here fixes the indices used at the end: 0 for the folder's frame, 1 for the list
  // file, 2 for the video.
  for (const fs::path& input : {dir_ / "dir" / "f.png", dir_ / "list.txt", dir_ / "clip.avi"}) {
    inputBytes.push_back(ReadFile(input));
  }
  const std::string frameBytes = ReadFile(frame);
  const std::string csvBytes = ReadFile(csv);
  for (const auto& c : cases) {
    const Outcome run = Command(c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run.code, 2);
    // Searching backwards from position 0 accepts the text only at the very start, so nothing may
    // be printed before the refusal.
    EXPECT_EQ(run.err.rfind("dravelon: " + c.refusal, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("an output never replaces an input"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_EQ(ReadFile(frame), frameBytes);
  EXPECT_EQ(ReadFile(csv), csvBytes);
  EXPECT_EQ(ReadFile(dir_ / "dir" / "f.png"), inputBytes[0]);
  EXPECT_EQ(ReadFile(dir_ / "list.txt"), inputBytes[1]);
  EXPECT_EQ(ReadFile(dir_ / "clip.avi"), inputBytes[2]);
  std::vector<std::string> after = FilesIn(dir_);
  // Names that begin with a dot are dropped from both listings, so hidden files do not count as a
  // difference; only visible ones must match.
  after.erase(std::remove_if(after.begin(), after.end(), [](const std::string& f) { return f[0] == '.'; }), after.end());
  std::vector<std::string> expected = before;
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](const std::string& f) { return f[0] == '.'; }),
                 expected.end());
  EXPECT_EQ(after, expected);
}

// One failed output must not cost the user the rest: the window image is kept and the report is
// still printed, while status 3 records the failure.
TEST_F(CommandTest, OnAFullDiskCheckWritesWhatItCanAndStillReports) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "frame.png");
  // The windows (about 300 KB each at most) fit under 1 MB; the overlay does not.
  const fs::path windows = dir_ / "w";
  const fs::path overlay = dir_ / "o.png";
  // The flag hides the json alias inside the loop, which is why the parser below is written as
  // nlohmann::json.
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"check", frame.string(), "--eye", EyeArg(kLeftEye), "--out", windows.string(),
                                     "--overlay", overlay.string()};
    if (json) args.push_back("--json");
    const Outcome run = Command(args, WithFileSizeLimit(1 << 20));
    SCOPED_TRACE(json ? "json" : "text");
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find(overlay.string() + ": cannot write: File too large"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(windows / "frame_eye1.png"));
    EXPECT_FALSE(fs::exists(overlay));
    if (json) {
      const nlohmann::json report = nlohmann::json::parse(run.out);
      // The report tells the outputs apart: null for the overlay that was not written, the path
      // for the window that was. The text form does the same by leaving out its overlay line.
      EXPECT_TRUE(report["overlay"].is_null());
      EXPECT_EQ(report["eyes"][0]["window"], (windows / "frame_eye1.png").string());
    } else {
      EXPECT_NE(run.out.find("1 of 1 eye in focus"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("window          " + (windows / "frame_eye1.png").string()), std::string::npos);
      EXPECT_EQ(run.out.find("overlay:"), std::string::npos) << run.out;
    }
  }
}

// Plants leftovers for two outputs, then writes each output with a normal run. Both runs must
// succeed in spite of the leftovers, and none may remain afterwards.
TEST_F(CommandTest, ATemporaryFileAKilledRunLeftIsRemovedByTheNextRunWritingThere) {
  const fs::path frame = SavePng(Frame(0, {kLeftEye}), "frame.png");
  WriteFile(dir_ / "c.csv", "frame.png," + EyeArg(kLeftEye) + "\n");
  // As a run killed while writing r.json leaves it: unlocked, half written.
  WriteFile(dir_ / ".r.json.tmp-Ab12Cd", "{\n  \"rows\": [");
  WriteFile(dir_ / ".o.png.tmp-Ab12Cd", "\x89PNG");
  EXPECT_EQ(Command({"sweep", "--circles", (dir_ / "c.csv").string(), "--results", (dir_ / "r.json").string()}).code, 0);
  EXPECT_EQ(Command({"check", frame.string(), "--eye", EyeArg(kLeftEye), "--overlay", (dir_ / "o.png").string()}).code,
            0);
  // Checked after both runs, since each leftover belongs to a different output. It also covers
  // temporary files the two runs made themselves.
  for (const std::string& file : FilesIn(dir_)) EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
  EXPECT_TRUE(fs::exists(dir_ / "r.json"));
}

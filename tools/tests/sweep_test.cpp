// dravelon sweep: its rows, outputs, ranking, totals and refusals.
#include "command_test_support.h"
#include "sweep_rows.h"

namespace {

using namespace dravelon::command_testing;
namespace fs = std::filesystem;
using dravelon::EyeCircle;
using nlohmann::json;

// Runs nine sweeps, three job counts by three formats, and compares the files byte for byte, so a
// time or thread-dependent order in the output would fail here. The one-job files are then read
// again to check that the formats agree with one another.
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
  // Files are stored as .csv, .json, .jsonl for each job count, so i % 3 is the one-job file of
  // the same format: entry 7, the .json of 8 jobs, is held against entry 1.
  for (size_t i = 3; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 3]);
  // JSON Lines hold the document's rows, one a line.
  std::istringstream lines(results[2]);
  const json document = json::parse(results[1]);
  size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) EXPECT_EQ(json::parse(line), document["rows"][index]);
  // The loop alone would also pass on a JSON Lines file that ends early, so the number of lines
  // read has to match the number of rows.
  EXPECT_EQ(index, document["rows"].size());
  EXPECT_EQ(FramesWithRows(document), 6u);
  // A row has the CSV's columns, in its order, in every format.
  const std::string header = results[0].substr(0, results[0].find('\n'));
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them by name,
  // which would lose the very order that is compared with the CSV header.
  for (const nlohmann::ordered_json& row : nlohmann::ordered_json::parse(results[1])["rows"]) {
    std::string names;
    for (const auto& [name, value] : row.items()) {
      names += (names.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(names, header);
  }
}

// Covers three things about --results -: the bytes are those a file would get, the report goes to
// stderr whole even with several jobs, and the option is refused together with --json.
TEST_F(SweepTest, ResultsGoToStandardOutputForADash) {
  MakeSeries();
  const std::string frames = (dir_ / "frames").string();
  const std::string circles = (dir_ / "circles.csv").string();
  const Outcome file = Sweep({frames, "--circles", circles, "--results", (dir_ / "r.csv").string()});
  const Outcome dash = Sweep({frames, "--circles", circles, "--results", "-"});
  EXPECT_EQ(dash.code, 0) << dash.err;
  // Equality of the whole text also shows that nothing else is mixed into standard output: a
  // single report line there would make the two differ.
  EXPECT_EQ(dash.out, ReadFile(dir_ / "r.csv"));
  // The report moves to stderr.
  EXPECT_NE(dash.err.find("6 frames, 0 failed"), std::string::npos) << dash.err;
  // Every frame's line of it, though other threads decode frames meanwhile
  // with the decoders' own warnings muted.
  fs::create_directory(dir_ / "many");
  std::string many;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "m" + std::to_string(i) + ".png";
    // Forty names for one file give the threads plenty to decode at the cost of a single image on
    // disk.
    fs::create_hard_link(dir_ / "frames" / "f1.png", dir_ / "many" / name);
    many += name + "," + EyeArg(kLeftEye) + "\n";
  }
  WriteFile(dir_ / "many.csv", many);
  const Outcome report = Sweep({(dir_ / "many").string(), "--circles", (dir_ / "many.csv").string(), "--results", "-",
                                "--jobs", "4"});
  EXPECT_EQ(report.code, 0) << report.err;
  for (int i = 0; i < 40; ++i) {
    // The index is expected to equal the number in the name, which also pins numeric order:
    // m10.png has to be frame 10, where sorting by characters would put it right after m1.png as
    // frame 2.
    const std::string name = (dir_ / "many").string() + "/m" + std::to_string(i) + ".png";
    EXPECT_NE(report.err.find(" " + std::to_string(i) + "  " + name + " "), std::string::npos) << name;
  }
  // Both options claim standard output, one for the results and one for the document, so the pair
  // is refused as bad usage with status 2.
  const Outcome both = Sweep({frames, "--circles", circles, "--results", "-", "--json"});
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("--results - and --json"), std::string::npos) << both.err;
}

// Stops three sweeps over the same 3000 frames: one by SIGINT with CSV results, one by SIGTERM
// with JSON Lines and --json, one by both signals together. The first two must finish their
// outputs with the frames done so far. The third must clean up after itself and leave alone what
// the first two wrote, so the order of the three parts matters.
TEST_F(SweepTest, AStoppedSweepWritesWhatIsDoneInFrameOrder) {
  // Many links to one raw frame: a sweep long enough to stop halfway.
  const cv::Mat frame = Frame(1);
  fs::create_directory(dir_ / "frames");
  // The pixels are taken from the Mat's data pointer in one piece, which needs its rows to lie in
  // memory without gaps and to add up to DRAVELON_FRAME_BYTES.
  WriteFile(dir_ / "frame.raw", std::string(reinterpret_cast<const char*>(frame.data), DRAVELON_FRAME_BYTES));
  std::string csv;
  constexpr int kFrames = 3000;
  for (int i = 0; i < kFrames; ++i) {
    const std::string name = "f" + std::to_string(i) + ".raw";
    fs::create_hard_link(dir_ / "frame.raw", dir_ / "frames" / name);
    // Two circles for each frame mean two result rows for each frame; the row arithmetic further
    // down, rowCount / 2 and rowCount % 2, depends on this.
    csv += name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  }
  WriteFile(dir_ / "circles.csv", csv);
  const std::vector<std::string> sweep = {"sweep", (dir_ / "frames").string(), "--circles",
                                          (dir_ / "circles.csv").string(), "--plot", (dir_ / "out" / "plot.png").string()};
  // Stopped once a few rows are in the file that grows as frames finish;
  // `early` gets what standard output held by then.
  const auto stopped = [&](const std::vector<std::string>& extra, const fs::path& growing, int signal,
                           std::string* early) {
    std::vector<std::string> args = sweep;
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = Start(args);
    // Without a child there is nothing to stop, and kill must not be reached: a pid of 0 would
    // signal the test's own process group, and -1 every process it may signal. The empty outcome
    // then fails the expectations of the caller.
    if (pid <= 0) return Outcome();
    const auto lines = [&] {
      const std::string text = ReadFile(growing);
      return std::count(text.begin(), text.end(), '\n');
    };
    // Polls every 10 ms, at most 6000 times, so about a minute passes before a sweep that writes
    // nothing is signalled anyway and the checks on its output report it.
    for (int wait = 0; wait < 6000 && lines() < 8; ++wait) usleep(10000);
    *early = ReadFile(dir_ / ".stdout");
    // Standard output was copied just before the signal, so the copy cannot hold anything the
    // command prints in response to it.
    kill(pid, signal);
    return Finish(pid);
  };
  // Frames go out in order, each one's outputs together: by the time the
  // results hold rows of several frames, standard output holds the first.
  const std::string firstFrame = (dir_ / "frames" / "f0.raw").string();

  const fs::path csvResults = dir_ / "out" / "results.csv";
  std::string early;
  Outcome run = stopped({"--results", csvResults.string(), "--jobs", "3"}, csvResults, SIGINT, &early);
  // The last index, 2999, has four digits, so index 0 is looked for behind three spaces of
  // padding.
  EXPECT_NE(early.find("   0  " + firstFrame + "  "), std::string::npos) << "standard output while sweeping:\n" << early;
  // The exit status follows the shell's convention of 128 plus the signal number: 130 for SIGINT,
  // which is 2, and 143 for SIGTERM, which is 15, in the next run.
  EXPECT_EQ(run.code, 130) << run.err;
  EXPECT_EQ(run.err, "dravelon: stopped by SIGINT\n");
  std::istringstream rows(ReadFile(csvResults));
  std::string row;
  std::getline(rows, row);
  int rowCount = 0;
  for (; std::getline(rows, row); ++rowCount) {
    // Data rows 0 and 1 must belong to frame 0, rows 6 and 7 to frame 3, and so on. A frame left
    // out, or written before an earlier one, breaks the sequence at that row.
    EXPECT_EQ(row.substr(0, row.find(',')), std::to_string(rowCount / 2)) << row;
  }
  // The wait ended on 8 line ends, which are the header and 7 rows. As both rows of a frame are
  // written together, the finished file has to hold at least 8 rows.
  EXPECT_GE(rowCount, 8);
  // Fewer than 6000 rows proves that the signal did cut the sweep short; had it run to the end,
  // the checks on a partial result would mean nothing.
  EXPECT_LT(rowCount, 2 * kFrames);
  // An odd count would mean that the stop fell between the two rows of one frame.
  EXPECT_EQ(rowCount % 2, 0);
  // The report has to count the same frames as the file: 20 data rows go with "after 10 of 3000
  // frames". On failure only the last 600 characters of the output are shown, as the report has a
  // line for each frame.
  EXPECT_NE(run.out.find("stopped by SIGINT after " + std::to_string(rowCount / 2) + " of 3000 frames, 0 failed"),
            std::string::npos)
      << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 600));
  EXPECT_FALSE(cv::imread((dir_ / "out" / "plot.png").string()).empty());

  // The whole JSON document and JSON Lines: each holds the frames done.
  const fs::path lines = dir_ / "out" / "results.jsonl";
  run = stopped({"--results", lines.string(), "--json"}, lines, SIGTERM, &early);
  // The document is written while the sweep runs: the first frame's row is already on standard
  // output, although the text is not yet complete JSON at that point.
  EXPECT_NE(early.find("\"frame\":\"" + firstFrame + "\""), std::string::npos) << "standard output while sweeping:\n" << early;
  EXPECT_EQ(run.code, 143) << run.err;
  // parse throws on an unfinished text, so this line also checks that the stopped command still
  // closed the document it had begun to write.
  const json document = json::parse(run.out);
  EXPECT_EQ(document["totals"]["stopped_by"], "SIGTERM");
  const size_t done = document["totals"]["assessed"].get<size_t>();
  EXPECT_EQ(FramesWithRows(document), done);
  EXPECT_LT(done, static_cast<size_t>(kFrames));
  std::istringstream jsonLines(ReadFile(lines));
  size_t index = 0;
  for (std::string line; std::getline(jsonLines, line); ++index) {
    // Asserted before the row is used, because indexing a const json array past its end is
    // undefined behaviour, not a test failure.
    ASSERT_LT(index, document["rows"].size());
    EXPECT_EQ(json::parse(line), document["rows"][index]);
  }
  EXPECT_EQ(index, document["rows"].size());
  // The exact list shows that neither stopped run left a temporary file beside its outputs. It is
  // also the state that the third sweep has to return to.
  EXPECT_EQ(FilesIn(dir_ / "out"), (std::vector<std::string>{"plot.png", "results.csv", "results.jsonl"}));

  // A second signal stops at once: the JSON document's temporary file and
  // the folder made for it go.
  std::vector<std::string> args = sweep;
  // The folder "new" does not exist yet, so the command has to make it, and then has to remove it
  // again when it is stopped for good.
  args.insert(args.end(), {"--results", (dir_ / "out" / "new" / "r.json").string()});
  const pid_t pid = Start(args);
  ASSERT_GT(pid, 0);
  // Waits for the folder to appear and then to hold something. The order of the two tests matters:
  // is_empty throws on a path that does not exist, and the || keeps it from being called until the
  // folder is there.
  for (int wait = 0; wait < 6000 && (!fs::exists(dir_ / "out" / "new") || fs::is_empty(dir_ / "out" / "new")); ++wait) {
    usleep(10000);
  }
  ASSERT_EQ(FilesIn(dir_ / "out" / "new").size(), 1u);
  // Signals of one kind do not queue, so the second is the other stop
  // signal. Both are sent while the sweep is stopped, so that it takes them
  // together when it goes on, whichever it takes first.
  kill(pid, SIGSTOP);
  int status = 0;
  // WUNTRACED lets waitpid return for a child that is stopped as well as for one that has ended.
  // Waiting here makes sure the stop has taken effect before the two signals are sent; otherwise
  // the command could act on the first before the second exists.
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  kill(pid, SIGINT);
  kill(pid, SIGTERM);
  // The two signals have been pending since the process was stopped; this one lets it run on and
  // receive them.
  kill(pid, SIGCONT);
  run = Finish(pid);
  // The kernel may deliver either signal first, so the status of either one is accepted.
  EXPECT_TRUE(run.code == 130 || run.code == 143) << run.code << " " << run.err;
  EXPECT_EQ(FilesIn(dir_ / "out"), (std::vector<std::string>{"plot.png", "results.csv", "results.jsonl"}));
}

// Two ways for an output to fail: the plot breaks off halfway under a file size limit, while the
// results and the report still come out, or its path is impossible from the start and nothing is
// swept at all.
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
  // Status 3 stands for an output that could not be written, apart from the 2 that bad input gives
  // elsewhere in these tests.
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find(plot.string() + ": cannot write: File too large"), std::string::npos) << run.err;
  // The expected text runs across a line end, so the results line must follow directly on the
  // totals. The next check makes sure that the report does not claim a plot that was not written.
  EXPECT_NE(run.out.find("6 frames, 0 failed\nresults: " + results.string() + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("plot: "), std::string::npos) << run.out;
  EXPECT_EQ(FramesWithRows(json::parse(ReadFile(results))), 6u);
  EXPECT_FALSE(fs::exists(plot));

  // An output that cannot be written at all stops the sweep before any
  // frame is read, so the others are not touched.
  WriteFile(dir_ / "blocker", "a file where a folder should be");
  WriteFile(dir_ / "old.csv", "kept");
  // A plain file stands where the plot's folder would have to be, so the path cannot be created
  // whatever rights the test runs with. The results file holds known text beforehand, so that
  // emptying or replacing it would show.
  const Outcome refused = Sweep({frames, "--circles", circles, "--results", (dir_ / "old.csv").string(), "--plot",
                                 (dir_ / "blocker" / "plot.png").string()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_TRUE(refused.out.empty()) << refused.out;
  EXPECT_EQ(ReadFile(dir_ / "old.csv"), "kept");
  for (const std::string& file : FilesIn(dir_)) EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
}

TEST_F(SweepTest, DrawsAProgressBarOnlyOnATerminal) {
  MakeSeries();
  const std::string frames = (dir_ / "frames").string();
  const std::string circles = (dir_ / "circles.csv").string();
  int terminal = -1;
  // forkpty gives the child a new terminal as its standard input, output and error, and the parent
  // the other end of it, from which everything the child prints can be read.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(DRAVELON_COMMAND, DRAVELON_COMMAND, "sweep", frames.c_str(), "--circles", circles.c_str(), nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process, and 127 makes the status check below fail.
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  ssize_t n = 0;
  // Reading ends with EIO once the command has closed the terminal.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) screen.append(buffer, static_cast<size_t>(n));
  // The output is read to its end before the child is waited for. The other way round, a command
  // that fills the terminal's buffer would block on writing while the test blocks in waitpid.
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The text holds the bytes as they were written, so an earlier state of the bar, 3 of 6, can
  // still be found although the later ones are drawn over it on a real screen.
  EXPECT_NE(screen.find("] 3/6 frames"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[########################################] 6/6 frames"), std::string::npos);
  EXPECT_NE(screen.find("6 frames, 0 failed"), std::string::npos);

  const Outcome piped = Sweep({frames, "--circles", circles});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find("/6 frames"), std::string::npos);
}

// Holds each CSV row against what the check command says of the same frame with the same circles.
// Six frames come from the series; three more add flat rays, a wrong frame size, and the darkest
// pixels outside the pupil. They are appended to the circles file, so their indices are 6, 7 and
// 8.
TEST_F(SweepTest, EveryCsvColumnIsWhatCheckSaysOfTheFrame) {
  MakeSeries();
  cv::Mat flat = Frame(0, {kLeftEye});
  // Rays 5 and 12 flat: every sample 0, like the filled pupil.
  for (const int ray : {5, 12}) {
    for (int sample = 0; sample < dravelon::kSamplesPerRay; ++sample) {
      const cv::Point2d p = dravelon::RaySamplePosition(kLeftEye.y, kLeftEye.x, kLeftEye.r, ray, sample);
      // The sample position is cut to the pixel that holds it, so 431.7 gives column 431. Mind the
      // order of coordinates: RaySamplePosition is given y before x, and at takes the row before
      // the column.
      flat.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x)) = 0;
    }
  }
  SavePng(flat, "frames/flat.png");
  SavePng(cv::Mat(480, 640, CV_8UC1, cv::Scalar(100)), "frames/small.png");
  // Two pixels at the lowest level, on noise: 500 rows above the pupil
  // centre, and 550 columns beside it.
  const EyeCircle low{200, 800, 30};
  cv::Mat dark(960, 1280, CV_8UC1);
  // The upper bound of a uniform integer fill is exclusive, so the noise runs from 90 to 110 and
  // the two pixels set to 3 below are the darkest by far. The fixed seed gives the same picture on
  // each run.
  cv::RNG(5).fill(dark, cv::RNG::UNIFORM, 90, 111);
  dark.at<uchar>(300, 200) = 3;
  dark.at<uchar>(800, 750) = 3;
  SavePng(dark, "frames/dark.png");
  WriteFile(dir_ / "circles.csv", ReadFile(dir_ / "circles.csv") + "frames/flat.png," + EyeArg(kLeftEye) +
                                      "\nframes/small.png," + EyeArg(kRightEye) + "\nframes/dark.png," +
                                      EyeArg(low) + "\n");
  const fs::path results = dir_ / "results.csv";
  const Outcome run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--results", results.string()});
  // The status is 2 only because of small.png, which has the wrong size; the rows of the other
  // frames are still written and compared below.
  EXPECT_EQ(run.code, 2) << run.err;

  std::istringstream rows(ReadFile(results));
  std::string line;
  std::getline(rows, line);
  const std::vector<std::string> columns = CsvFields(line);
  ASSERT_EQ(columns, (std::vector<std::string>{
                         "index", "frame", "seconds", "width", "height", "located", "eye", "eye_in_frame", "x", "y", "r",
                         "confidence", "in_focus", "rule", "edge_sharpness", "texture_energy", "second_opinion",
                         "dark_level", "darkest_level", "darkest_count", "darkest_x", "darkest_y",
                         "dark_level_outside_pupils", "window_holds_padding", "flat_rays", "iris_boundary_found",
                         "usable_iris_area", "iris_sclera_contrast", "iris_pupil_contrast", "pupil_circularity",
                         "grey_scale_utilisation", "iris_radius", "iris_diameter", "iris_diameter_enrolment",
                         "pupil_dilation", "iris_pupil_concentricity", "margin_adequacy", "sharpness",
                         "window_sharpness", "not_judged", "error"}));
  // Gives the cell text expected for a measure. JSON has no NaN, so a measure that is not a number
  // arrives as null, while the CSV spells it nan; a number has to match the JSON text digit for
  // digit.
  const auto measure = [](const json& value) { return value.is_null() ? "nan" : json(value).dump(); };
  size_t rowCount = 0;
  std::set<std::string> rules;
  for (; std::getline(rows, line); ++rowCount) {
    SCOPED_TRACE(line);
    const std::vector<std::string> fields = CsvFields(line);
    ASSERT_EQ(fields.size(), columns.size());
    std::map<std::string, std::string> f;
    // Cells are looked up by the column names of the header, so the checks below do not depend on
    // positions.
    for (size_t i = 0; i < columns.size(); ++i) f[columns[i]] = fields[i];
    const size_t index = std::stoul(f["index"]);
    EXPECT_EQ(f["frame"], index < 6 ? "frames/f" + std::to_string(index) + ".png"
                          : index == 6 ? "frames/flat.png"
                          : index == 7 ? "frames/small.png"
                                       : "frames/dark.png");
    EXPECT_EQ(f["seconds"], "");
    const std::vector<EyeCircle> eyes = index < 6 ? std::vector<EyeCircle>{kLeftEye, kRightEye}
                                        : index == 6 ? std::vector<EyeCircle>{kLeftEye}
                                        : index == 7 ? std::vector<EyeCircle>{kRightEye}
                                                     : std::vector<EyeCircle>{low};
    // The failed frame has one row without an eye, so it has to leave the loop body before
    // f["eye"] is read as a number.
    if (index == 7) {
      const Outcome check = Command({"check", (dir_ / f["frame"]).string(), "--eye", EyeArg(eyes[0])});
      EXPECT_EQ(check.code, 2);
      EXPECT_EQ(check.err, "dravelon: " + f["error"] + "\n");
      // Columns 0 to 2 are index, frame and seconds, and the last one is the error. The cells
      // between them, 3 to 39, must be empty for a frame that was not judged.
      for (size_t column = 3; column + 1 < columns.size(); ++column) EXPECT_EQ(fields[column], "") << columns[column];
      continue;
    }
    const json checked = CheckJson(dir_ / f["frame"], eyes);
    const size_t eye = std::stoul(f["eye"]);
    ASSERT_GE(eye, 1u);
    ASSERT_LE(eye, eyes.size());
    // Eyes are numbered from 1 in the CSV, but the JSON array starts at 0. The two assertions
    // above keep the subtraction and the index within range.
    const json& e = checked["eyes"][eye - 1];
    EXPECT_EQ(f["width"], checked["width"].dump());
    EXPECT_EQ(f["height"], checked["height"].dump());
    EXPECT_EQ(f["located"], "0");
    EXPECT_EQ(f["x"], e["x"].dump());
    EXPECT_EQ(f["y"], e["y"].dump());
    EXPECT_EQ(f["r"], e["r"].dump());
    EXPECT_EQ(f["confidence"], "");
    EXPECT_EQ(f["in_focus"], e["in_focus"].get<bool>() ? "1" : "0");
    EXPECT_EQ(f["rule"], e["rule"].get<std::string>());
    EXPECT_EQ(f["edge_sharpness"], measure(e["edge_sharpness"]));
    EXPECT_EQ(f["texture_energy"], measure(e["texture_energy"]));
    EXPECT_EQ(f["second_opinion"], measure(e["second_opinion"]));
    EXPECT_EQ(f["dark_level"], checked["dark_level"].dump());
    EXPECT_EQ(f["darkest_level"], checked["darkest_level"].dump());
    EXPECT_EQ(f["darkest_count"], checked["darkest_count"].dump());
    EXPECT_EQ(f["darkest_x"], checked["darkest_x"].dump());
    EXPECT_EQ(f["darkest_y"], checked["darkest_y"].dump());
    EXPECT_EQ(f["dark_level_outside_pupils"], checked["dark_level_outside_pupils"].get<bool>() ? "1" : "0");
    EXPECT_EQ(f["window_holds_padding"], e["window_holds_padding"].get<bool>() ? "1" : "0");
    // The JSON list becomes one cell with spaces between the numbers: [5, 12] is expected as "5
    // 12", and an empty list as an empty cell.
    std::string flatRays;
    for (const json& ray : e["flat_rays"]) flatRays += (flatRays.empty() ? "" : " ") + ray.dump();
    EXPECT_EQ(f["flat_rays"], flatRays);
    EXPECT_EQ(f["iris_boundary_found"], e["quality"]["iris_boundary_found"].get<bool>() ? "1" : "0");
    for (const auto& [name, component] : e["quality"]["components"].items()) {
      // Not measured: an empty cell, never a number.
      if (component["value"].is_null()) {
        EXPECT_EQ(f[name], "") << name;
      } else {
        // Compared as numbers and not as text, so the two outputs may write a value differently as
        // long as both read back as the same double.
        EXPECT_EQ(std::stod(f[name]), component["value"].get<double>()) << name;
      }
    }
    EXPECT_EQ(f["not_judged"], "");
    EXPECT_EQ(f["error"], "");
    rules.insert(f["rule"]);
    // The other rows only show that sweep and check agree, which they would also do if both were
    // wrong in the same way. Here the answer is known from the picture: level 3, two pixels, the
    // first of them in row order at x 200, y 300, outside the pupil.
    if (index == 8) {
      const std::vector<std::string> darkest = {f["darkest_level"], f["darkest_count"], f["darkest_x"],
                                                f["darkest_y"], f["dark_level_outside_pupils"]};
      EXPECT_EQ(darkest, (std::vector<std::string>{"3", "2", "200", "300", "1"}));
    }
  }
  // Two rows for each of the six series frames, then one each for flat.png, small.png and
  // dark.png: 15 in all.
  EXPECT_EQ(rowCount, 6u * 2 + 1 + 1 + 1);
  // The rows cover each rule but the weak edge with texture, which the
  // series does not reach, and the flat rays' edge that is not a number.
  EXPECT_EQ(rules, (std::set<std::string>{"strong-edge", "weak-edge-too-little-texture", "edge-too-weak",
                                          "edge-not-a-number"}));
}

// Builds frames with equal edge sharpness so that the later ranking keys decide: the smoothed
// frame has less texture, and the two copies of the sharp one tie on both measures.
TEST_F(SweepTest, SharpestFramesTieOnEdgeAreRankedByTextureThenOrder) {
  // One frame three times: as it is twice, and once with the pixels of its
  // iris patch sorted, which keeps every ray sample and the frame's levels
  // but smooths the texture.
  const cv::Mat frame = Frame(1, {kLeftEye});
  cv::Mat smooth = frame.clone();
  const cv::Rect patch = dravelon::IrisPatch(frame.size(), kLeftEye);
  // The pixels that the rays read, cut to whole coordinates. They are left out of the sorting
  // below, which is what keeps the edge sharpness exactly equal.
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
      if (samples.count({x, y})) continue;
      free.emplace_back(x, y);
      levels.push_back(frame.at<uchar>(y, x));
    }
  }
  std::sort(levels.begin(), levels.end());
  // Puts the same levels back in rising order, the lowest at the top left of the patch. The pixels
  // only change places, so the frame's histogram stays as it was while neighbours become nearly
  // alike.
  for (size_t i = 0; i < free.size(); ++i) smooth.at<uchar>(free[i]) = levels[i];
  fs::create_directory(dir_ / "frames");
  // The smoothed frame is named so that it comes first in the folder. Ranking by order alone would
  // then put it on top, so its last place below can only come from its texture.
  const fs::path paths[] = {SavePng(smooth, "frames/a_smooth.png"), SavePng(frame, "frames/b_first.png"),
                            SavePng(frame, "frames/c_second.png")};
  const json smoothEye = CheckJson(paths[0], {kLeftEye})["eyes"][0];
  const json sharpEye = CheckJson(paths[1], {kLeftEye})["eyes"][0];
  // The two assertions check the premise, edges equal and texture lower, before the ranking is
  // tested; if the smoothing had moved the edge, the order below would prove nothing about ties.
  ASSERT_EQ(smoothEye["edge_sharpness"], sharpEye["edge_sharpness"]);
  ASSERT_LT(smoothEye["texture_energy"].get<double>(), sharpEye["texture_energy"].get<double>());

  std::string csv;
  for (const char* name : {"a_smooth.png", "b_first.png", "c_second.png"}) csv += std::string(name) + "," + EyeArg(kLeftEye) + "\n";
  WriteFile(dir_ / "circles.csv", csv);
  const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string(), "--json",
                             "--rank-by", "verdict-edge"});
  EXPECT_EQ(run.code, 0) << run.err;
  const json ranked = json::parse(run.out)["sharpest"]["eye1"];
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0]["index"], 1);
  EXPECT_EQ(ranked[1]["index"], 2);
  EXPECT_EQ(ranked[2]["index"], 0);
  const Outcome text = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string(), "--top", "2",
                              "--rank-by", "verdict-edge"});
  EXPECT_NE(text.out.find("sharpest frames by edge sharpness, eye 1:  1 " + paths[1].string() + " (edge "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(")  2 " + paths[2].string() + " (edge "), std::string::npos) << text.out;
  // With --top 2 the frame ranked third, index 0, must not be listed.
  EXPECT_EQ(text.out.find(")  0 "), std::string::npos) << text.out;
}

// Covers three exit statuses: 0 when at least one eye of one frame is in focus, 1 when the frames
// were judged and none is, 2 when a CSV row names no frame, even though a frame in focus is there.
TEST_F(SweepTest, ExitStatusFollowsTheBestFrame) {
  // The left half sharp, the right half blurred: eye 1 in focus, eye 2 not.
  cv::Mat halfSharp = Frame(6);
  Frame(0).colRange(0, 640).copyTo(halfSharp.colRange(0, 640));
  fs::create_directory(dir_ / "frames");
  const fs::path half = SavePng(halfSharp, "frames/half.png");
  SavePng(Frame(6), "frames/blurred.png");
  SavePng(Frame(4), "frames/blurred_less.png");
  ASSERT_EQ(CheckJson(half, {kLeftEye, kRightEye})["in_focus_count"], 1);
  const std::string two = "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  WriteFile(dir_ / "one_eye.csv", "frames/blurred.png" + two + "frames/half.png" + two);
  WriteFile(dir_ / "none.csv", "frames/blurred.png" + two + "frames/blurred_less.png" + two);
  // The blurred frame comes first and the half sharp one second, so the status cannot simply be
  // that of the first frame, nor does it need both eyes in focus.
  EXPECT_EQ(Sweep({"--circles", (dir_ / "one_eye.csv").string()}).code, 0);
  EXPECT_EQ(Sweep({"--circles", (dir_ / "none.csv").string()}).code, 1);
  // A row naming no frame of the folder is bad input, though every frame
  // was judged and one is in focus.
  fs::create_directory(dir_ / "one");
  fs::copy_file(half, dir_ / "one" / "f.png");
  WriteFile(dir_ / "one.csv", "f.png" + two + "g.png" + two);
  const Outcome unmatched = Sweep({(dir_ / "one").string(), "--circles", (dir_ / "one.csv").string()});
  EXPECT_EQ(unmatched.code, 2);
  // The row that names no frame is counted apart: it is not a failed frame, hence 0 of 1, yet it
  // alone turns the status into 2.
  EXPECT_EQ(unmatched.err, "dravelon: 0 of 1 frames failed, 1 row of the CSV names no frame\n");
}

TEST_F(SweepTest, JsonListsEveryFrameAndTheSharpestPerEye) {
  MakeSeries();
  const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string(),
                         "--json", "--top", "2", "--plot", (dir_ / "plot.png").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  const json document = json::parse(run.out);
  ASSERT_EQ(FramesWithRows(document), 6u);
  EXPECT_EQ(FailedFrames(document), 0u);
  for (size_t i = 0; i < 6; ++i) {
    const fs::path file = SweepRow(document, i, 1)["frame"].get<std::string>();
    EXPECT_EQ(file.filename(), "f" + std::to_string(i) + ".png");
    // Each frame as check and Dravelon see it, under the same names.
    const json checked = CheckJson(file, {kLeftEye, kRightEye});
    // Adds up the verdicts of the rows, to be compared below with the count that the library
    // returns for the same picture. This ties the command's output to a direct call and not only
    // to the check command.
    int inFocus = 0;
    for (int eye = 1; eye <= 2; ++eye) {
      const json row = SweepRow(document, i, eye);
      const json& checkedEye = checked["eyes"][eye - 1];
      for (const char* name : {"x", "y", "r", "in_focus", "rule", "edge_sharpness", "texture_energy", "second_opinion",
                               "window_holds_padding"}) {
        EXPECT_EQ(row[name], checkedEye[name]) << name;
      }
      for (const char* name : {"width", "height", "dark_level", "darkest_level", "darkest_count",
                               "darkest_x", "darkest_y", "dark_level_outside_pupils"}) {
        EXPECT_EQ(row[name], checked[name]) << name;
      }
      inFocus += row["in_focus"].get<bool>();
    }
    EXPECT_EQ(inFocus, CallDravelon(cv::imread(file.string(), cv::IMREAD_UNCHANGED), {kLeftEye, kRightEye}).count);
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
  WriteFile(dir_ / "list.txt", "# the sharp ones\nframes/f1.png\n\nframes/f3.png\n");
  // CSV rows for frames that the list leaves out are not an error, and the status stays 0. With a
  // folder, a row that names none of its frames gives 2.
  Outcome run = Sweep({(dir_ / "list.txt").string(), "--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  json document = json::parse(run.out);
  ASSERT_EQ(FramesWithRows(document), 2u);
  // Comment lines and empty lines of the list take no index: f3.png stands on the fourth line but
  // is frame 1.
  EXPECT_EQ(fs::path(SweepRow(document, 1, 1)["frame"].get<std::string>()).filename(), "f3.png");
  // The list chose two of the CSV's six frames; the others are counted.
  EXPECT_EQ(document["totals"]["rows_outside_list"], 4);

  run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  document = json::parse(run.out);
  EXPECT_EQ(FramesWithRows(document), 6u);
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
  // The circle reaches to x = 1270 + 36 = 1306, beyond a frame 1280 pixels wide, so its numbers
  // are readable but the eye is refused.
  csv += "frames/f7.png,1270,460,36\n";
  csv += "frames/f6.png\n";
  csv += "frames/f5.png;420;460;36\n";
  // These files exist, so the rows naming them can fail only for what is wrong with the row itself
  // and not for a missing file.
  for (const char* name : {"f6", "f7", "f8", "f9"}) SavePng(Frame(0), std::string("frames/") + name + ".png");
  WriteFile(dir_ / "circles.csv", csv);

  const fs::path results = dir_ / "results.json";
  Outcome run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--results", results.string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "dravelon: 7 of 13 frames failed\n");
  // Searching from the heading on makes sure that the messages stand in the closing list and not
  // just beside their frames. Without the heading, find gives npos and substr throws, which fails
  // the test.
  const std::string failures = run.out.substr(run.out.find("failures:"));
  for (const char* part : {"small.png: is 640 x 480", "missing.png: no such file", "line 10: has 3 fields",
                           "line 11: eye 1: 'x' is not a number", "f7.png: eye 1 (x=1270",
                           "line 13: has 1 field;",
                           "line 14: has 1 field; a row is file,x1,y1,r1 or file,x1,y1,r1,x2,y2,r2; is ';' the "
                           "separator? The fields of a row are separated by commas"}) {
    EXPECT_NE(failures.find(part), std::string::npos) << part << "\n" << run.out;
  }
  const json document = json::parse(ReadFile(results));
  // Failed frames have rows too: the six of the series and the seven bad ones. The file
  // uncircled.png is not among them, as no folder was given and the CSV does not name it.
  EXPECT_EQ(FramesWithRows(document), 13u);
  EXPECT_EQ(FailedFrames(document), 7u);
  EXPECT_TRUE(SweepRow(document, 0, 1)["error"].is_null());

  // From the folder, a frame the CSV does not name fails too.
  run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string()});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.out.find("uncircled.png: " + (dir_ / "circles.csv").string() + " has no circles"),
            std::string::npos)
      << run.out;
}

TEST_F(SweepTest, TextColumnsLineUpForNamesOfAnyScript) {
  fs::create_directory(dir_ / "frames");
  std::string csv;
  // Precomposed, combining, wide and plain names.
  for (const std::string name : {"\u00e9t\u00e9.png", "e\u0301te\u0301.png", "\u65e5\u672c.png", "plain.png"}) {
    // Bytes, characters and columns differ between these names: the precomposed one has 9 bytes on
    // 7 columns, the combining one 11 bytes on 7, and the wide one 10 bytes on 8. Padding by bytes
    // would set the lines out of step.
    SavePng(Frame(0), "frames/" + name);
    csv += name + "," + EyeArg(kLeftEye) + "," + EyeArg(kRightEye) + "\n";
  }
  WriteFile(dir_ / "circles.csv", csv);
  const Outcome run = Sweep({(dir_ / "frames").string(), "--circles", (dir_ / "circles.csv").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  std::istringstream lines(run.out);
  std::set<size_t> columns;
  for (std::string line; std::getline(lines, line);) {
    const size_t eye = line.find("  eye 1:");
    if (eye != std::string::npos && line.find("sharpest") == std::string::npos) {
      // Collects the width of what stands before the first eye. Aligned lines give a single value,
      // so the set must end up with one element; it would be empty, and fail as well, if no line
      // matched.
      columns.insert(DisplayWidth(line.substr(0, eye)));
    }
  }
  EXPECT_EQ(columns.size(), 1u) << run.out;
}

// JSON text must be UTF-8, so a name with other bytes cannot be given exactly in a string. The
// commands add a field ending in _hex with the exact bytes, which is checked here for check,
// sweep, locate and evaluate.
TEST_F(SweepTest, NamesThatAreNotUtf8KeepTheirBytesInJson) {
  fs::create_directory(dir_ / "frames");
  const std::string name = "f\xff\xfe.png";
  const fs::path frame = SavePng(Frame(0), "frames/" + name);
  const fs::path windows = dir_ / "windows";
  WriteFile(dir_ / "circles.csv", "frames/" + name + "," + EyeArg(kLeftEye) + "\n");
  const auto hex = [](const std::string& bytes) {
    std::string text;
    // Two digits a byte, the high half first: 0xfe gives "fe". The loop variable is unsigned
    // because a plain char may be negative for such bytes, and the shift would then give a
    // negative index.
    for (const unsigned char c : bytes) text += "0123456789abcdef"[c >> 4], text += "0123456789abcdef"[c & 15];
    return text;
  };
  const json checked = CheckJson(frame, {kLeftEye}, {"--out", windows.string()});
  EXPECT_EQ(checked["frame_hex"], hex(frame.string())) << checked.dump();
  EXPECT_EQ(checked["eyes"][0]["window_hex"], hex((windows / "f\xff\xfe_eye1.png").string()));
  // Readable beside it, each stray byte shown as U+FFFD.
  EXPECT_EQ(checked["frame"], (dir_ / "frames").string() + "/f\ufffd\ufffd.png");
  const Outcome run = Sweep({"--circles", (dir_ / "circles.csv").string(), "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  const json swept = json::parse(run.out);
  // The hex holds the name as the command reports it: sweep keeps the path written in the CSV,
  // check and locate give the path from their command line, and evaluate the bare file name.
  EXPECT_EQ(SweepRow(swept, 0, 1)["frame_hex"], hex("frames/" + name));
  EXPECT_EQ(swept["sharpest"]["eye1"][0]["frame_hex"], hex("frames/" + name));
  const Outcome located = Command({"locate", frame.string(), "--json"});
  EXPECT_EQ(json::parse(located.out)[0]["file_hex"], hex(frame.string())) << located.out;
  WriteFile(dir_ / "hand.csv", "file,x,y,r\n" + name + "," + EyeArg(kLeftEye) + "\n");
  const Outcome evaluated = Command({"evaluate", (dir_ / "frames").string(), (dir_ / "hand.csv").string(), "--json"});
  EXPECT_EQ(json::parse(evaluated.out)["images"][0]["file_hex"], hex(name)) << evaluated.out << evaluated.err;
  // A name that is UTF-8 comes alone.
  EXPECT_FALSE(CheckJson(SavePng(Frame(0), "plain.png"), {kLeftEye}).contains("frame_hex"));
}

TEST_F(SweepTest, CsvHeadersAndLineEndingsAsSpreadsheetsWriteThem) {
  MakeSeries();
  const std::string rows = "frames/f1.png," + EyeArg(kLeftEye) + "\nframes/f3.png," + EyeArg(kLeftEye) + "\n";
  const auto withEndings = [](std::string text, const std::string& ending) {
    // The search goes on behind the inserted ending. Starting again at the same place would find
    // the LF of a CR LF just written and never come to an end.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + ending.size())) {
      text.replace(at, 1, ending);
    }
    return text;
  };
  // Headers with a byte order mark, capitals, spaces or quotes, and a byte order mark directly
  // before a data row. The first literal is split after the mark because the f of "file" is a hex
  // digit and would otherwise be read as part of the escape \xBF.
  for (const std::string& csv :
       {"\xEF\xBB\xBF" "file,x1,y1,r1\n" + rows, "\xEF\xBB\xBF" + rows, "File,X,Y,R\n" + rows,
        "name,centre x,centre y,radius\n" + rows, "\xEF\xBB\xBF\"file\",\"x1\",\"y1\",\"r1\"\r\n" + withEndings(rows, "\r\n"),
        withEndings("frame,x1,y1,r1\n" + rows, "\r")}) {
    WriteFile(dir_ / "variant.csv", csv);
    const Outcome run = Sweep({"--circles", (dir_ / "variant.csv").string(), "--json"});
    EXPECT_EQ(run.code, 0) << csv << run.err;
    const json document = json::parse(run.out);
    // Two frames, neither one nor three: a header taken for a row would add one, and a file with
    // lone CRs read as a single line would have none.
    EXPECT_EQ(FramesWithRows(document), 2u) << csv;
  }
  const struct {
    std::string name;
    std::string csv;
    std::string error;
  } refused[] = {
      // A line ends in a lone CR, a lone LF or CR LF, each one line.
      {"mac.csv", withEndings("file,x1,y1,r1\n" + rows + "frames/f5.png,420,a,36\n", "\r"),
       "mac.csv line 4: eye 1: 'a' is not a number"},
      {"dos.csv", withEndings("file,x1,y1,r1\n" + rows + "frames/f5.png,420,a,36\n", "\r\n"),
       "dos.csv line 4: eye 1: 'a' is not a number"},
      // A first row with one number wrong is a row, not a header.
      {"typo.csv", "frames/f1.png,420,46O,36\n" + rows, "typo.csv line 1: eye 1: '46O' is not a number"},
      // Only the first row can be a header; a later one without numbers
      // is a bad row.
      {"late.csv", rows + "frames/f5.png,x,y,r\n", "late.csv line 3: eye 1: 'x' is not a number"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / c.name, c.csv);
    const Outcome run = Sweep({"--circles", (dir_ / c.name).string()});
    EXPECT_EQ(run.code, 2) << c.name;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
    // Two good rows and one bad one in each file. For typo.csv this shows that the first row was
    // kept as a failed frame and not dropped as a header, which would have left 2 frames and no
    // failure.
    EXPECT_EQ(run.err, "dravelon: 1 of 3 frames failed\n") << c.name;
  }
}

// Sets rows that fail to match a frame against rows that match one twice, then checks how each is
// reported in the text, in the JSON rows and in the totals.
TEST_F(SweepTest, EveryCsvRowFindsItsFrameOrIsListed) {
  MakeSeries();
  WriteFile(dir_ / "frames" / "notes.txt", "not a frame");
  std::string csv = ReadFile(dir_ / "circles.csv");
  csv += "frames/gone.png," + EyeArg(kLeftEye) + "\n";                      // line 8
  // This file is in the folder but has no extension of a frame, so it is reported twice: as a row
  // that names no frame, and as a skipped entry of the folder.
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
  EXPECT_NE(run.out.find("6 frames, 1 failed; 2 rows of " + circles + " name no frame; 1 entry of " + frames +
                         " skipped"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("skipped:\n  " + frames + "/notes.txt: has no image or raw file extension"),
            std::string::npos)
      << run.out;

  const json document = json::parse(Sweep({frames, "--circles", circles, "--json"}).out);
  // The rows that name no frame have a null index and are passed over by this count, so only the
  // folder's six images remain.
  EXPECT_EQ(FramesWithRows(document), 6u);
  EXPECT_TRUE(SweepRow(document, 3, 1)["error"].is_null());
  // Asked for without an eye, as a failed frame has a single row whose eye is null.
  EXPECT_TRUE(SweepRow(document, 2)["error"].is_string());
  // The rows that name no frame come last, with their error and no index.
  const json& last = document["rows"].back();
  EXPECT_TRUE(last["index"].is_null());
  EXPECT_EQ(last["frame"], "frames/notes.txt");
  EXPECT_EQ(last["error"], document["unmatched_rows"][1]["error"]);
  ASSERT_EQ(document["unmatched_rows"].size(), 2u);
  EXPECT_EQ(document["unmatched_rows"][0]["line"], 8);
  EXPECT_EQ(document["unmatched_rows"][1]["file"], "frames/notes.txt");
  ASSERT_EQ(document["skipped"].size(), 1u);
  EXPECT_EQ(document["skipped"][0]["reason"], "has no image or raw file extension");
  // The object is compared whole, so a total that is added or renamed has to be changed here too.
  // The failed frame counts as assessed, which is why assessed is 6 and failed is 1 at the same
  // time.
  EXPECT_EQ(document["totals"], json({{"frames", 6}, {"assessed", 6}, {"failed", 1}, {"unmatched_rows", 2},
                                      {"rows_outside_list", 0}, {"missing_numbers", json::array()}, {"skipped", 1}, {"stopped_by", nullptr},
                                      {"without_pupil", 0}, {"unjudged_pupils", 0}, {"dark_level_outside_pupils", 5}}));

  // From the CSV alone each row is a frame of its own, also one naming a
  // file again with other circles.
  WriteFile(dir_ / "twice.csv", "frames/f1.png,420,460,36\nframes/f1.png,421,460,36\n");
  const json alone = json::parse(Sweep({"--circles", (dir_ / "twice.csv").string(), "--json"}).out);
  // Frames are counted by index and not by name, so the same file named in two rows counts as two.
  ASSERT_EQ(FramesWithRows(alone), 2u);
  EXPECT_EQ(SweepRow(alone, 0, 1)["x"], 420);
  EXPECT_EQ(SweepRow(alone, 1, 1)["x"], 421);
}

TEST_F(SweepTest, RefusesWhatItCannotSweep) {
  MakeSeries();
  const std::string circles = (dir_ / "circles.csv").string();
  // The quote before 420 is never closed, so the file cannot be split into fields at all. That
  // refuses the whole sweep, unlike a row with a bad number, which only fails its own frame.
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
    // A refusal has to stay a short message: under 200 bytes leaves no room for a long help text
    // after it.
    EXPECT_LT(run.err.size(), 200u) << run.err;
  }
}

}  // namespace

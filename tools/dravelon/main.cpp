// dravelon: checks whether the eyes of iris-camera frames are in focus,
// shows why, and sweeps focus series.
#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dravelon/check.h"
#include "dravelon/demo.h"
#include "dravelon/errors.h"
#include "dravelon/evaluate.h"
#include "dravelon/locate.h"
#include "outputs/output_file.h"
#include "dravelon/standard_output.h"
#include "dravelon/stop.h"
#include "dravelon/sweep.h"
#include "dravelon/watch.h"
#include "frames/image_decoding.h"

namespace {

using namespace dravelon::tool;

// The end of check's help. Codes 0 to 4 come back from Run, while 130 and 143 are made in main as
// 128 plus the signal number (SIGINT is 2, SIGTERM is 15). The text is written by hand, so a
// change of a code has to be repeated here.
constexpr const char* kCheckExitCodes =
    "Exit status:\n"
    "  0  some eye is in focus\n"
    "  1  no eye is in focus\n"
    "  2  bad input: a usage error, a missing or unreadable frame or video, a\n"
    "     frame index past the end, a frame of the wrong size or depth (or of\n"
    "     another size without --fit), a malformed --eye, an eye whose regions\n"
    "     leave the frame or would read the padding, an output that is the frame\n"
    "  3  an output file or standard output could not be written (the other\n"
    "     outputs are still written and the report still printed)\n"
    "  4  an unexpected failure\n"
    "  130, 143  stopped by SIGINT or SIGTERM";

// The end of sweep's help. That 3 wins over 2 holds for standard output through the last line of
// main, which returns kExitOutputFailed whatever code Run gave.
constexpr const char* kSweepExitCodes =
    "Exit status:\n"
    "  0  every frame was assessed, and some eye of some frame is in focus\n"
    "  1  every frame was assessed, and no eye is in focus\n"
    "  2  bad input: a usage error, an unreadable CSV, folder, list file or video,\n"
    "     a pattern that matches nothing, a first frame of another size without\n"
    "     --fit, an output that is an input (then nothing is swept or written), any\n"
    "     frame that failed, or a CSV row that names no frame of the folder (the\n"
    "     other frames are still assessed, and the failures are listed at the end)\n"
    "  3  an output file or standard output could not be written (the other\n"
    "     outputs are still written); this wins over 2\n"
    "  4  an unexpected failure\n"
    "  130, 143  stopped by SIGINT or SIGTERM: no new frame is taken, the frames\n"
    "     in flight are finished and every output gets the frames done; a second\n"
    "     signal stops at once, removing the temporary files";

constexpr const char* kDemoExitCodes =
    "Exit status:\n"
    "  0  the demo ran\n"
    "  3  an output file or standard output could not be written\n"
    "  4  an unexpected failure\n"
    "  130, 143  stopped by SIGINT or SIGTERM";

// Shared by the footers of the program itself, check and sweep. The byte count of a raw file is
// 1280 times 960 at one byte a pixel, so these numbers change together.
constexpr const char* kFrames =
    "A frame is an 8-bit image OpenCV reads (PNG, PGM, BMP, TIFF, ...; colour\n"
    "is converted to gray) of 1280 x 960 pixels, or a raw file of exactly\n"
    "1,228,800 bytes, one gray byte a pixel, row by row, or a frame of a video\n"
    "(AVI, MP4, MKV, ...). A frame of another size needs --fit.";

// Shared by the footers of check, sweep, evaluate and watch, the commands with --fit. In its
// example 1280 / 320 is 4 but 960 / 280 is about 3.4, so the largest whole factor that fits both
// ways is 3; 960 x 840 then leaves 160 columns at each side and 60 rows above and below.
constexpr const char* kFitModes =
    "--fit places a frame of another size on the library's 1280 x 960 frame:\n"
    "  pad    A frame smaller than 1280 x 960 is centred on a 1280 x 960 frame\n"
    "         filled with its own median gray level, so the padding adds no\n"
    "         gray level the frame lacks.\n"
    "  scale  A smaller frame is enlarged by the largest whole factor that fits\n"
    "         (bilinear: 320 x 280 becomes 960 x 840), then centred and filled\n"
    "         as with pad. Circles and every output stay in the file's pixels.\n"
    "Frames larger than 1280 x 960 are refused: crop them first. An eye whose\n"
    "pupil box, rays or iris patch would read the padding rather than the image\n"
    "is refused like one whose regions leave the frame, naming the region, so\n"
    "no verdict hangs on fill pixels; an in-focus eye whose window region takes\n"
    "in padding is judged, and marked so (its window shows fill pixels).";

// An option whose value is one of the keys of `keys`.
template <typename Value>
CLI::Option* AddKeyOption(CLI::App* command, const std::string& name, Value& target,
                          const std::map<std::string, Value>& keys, const std::string& help) {
  // Built from the map, so it lists the keys in sorted order, as in "pad|scale". It serves both as
  // the type name in the help and as the list in the error message, which keeps the two in step
  // with the keys accepted.
  std::string choices;
  for (const auto& key : keys) choices += (choices.empty() ? "" : "|") + key.first;
  return command
      ->add_option_function<std::string>(
          name,
          [&target, keys, name, choices](const std::string& text) {
            // The callback holds its own copy of `keys`, so a caller may pass a temporary map, as
            // --rank-by does. `target` is held by reference and has to live until parsing is over.
            // The match is exact: "Pad" is refused.
            const auto found = keys.find(text);
            // Thrown as a CLI11 error so that it comes out of app.parse as a usage error, like
            // those CLI11 finds itself.
            if (found == keys.end()) throw CLI::ValidationError(name, "'" + text + "' is not one of " + choices);
            target = found->second;
          },
          help)
      ->type_name(choices);
}

// The keys are what the user types and what the help shows, so renaming one changes the command
// line of each command that has --fit.
const std::map<std::string, FitMode> kFitKeys = {{"pad", FitMode::kPad}, {"scale", FitMode::kScale}};

// Shared by the footers of check, sweep and demo, the help texts that describe how output files
// are written and replaced.
constexpr const char* kOutputs =
    "Output files appear whole or not at all: each is written under a temporary\n"
    "name (.NAME.tmp-XXXXXX beside it) and renamed into place (but see sweep's\n"
    "--results). Every output is checked before anything is read: one that is\n"
    "also an input of the run (the same file, by any name or link) is refused\n"
    "(exit 2), and so is one that is neither a regular file nor absent (a FIFO,\n"
    "a device, a folder; exit 3). A symbolic link is written through to its\n"
    "target, a file that is replaced keeps its mode, a new one gets the umask's.\n"
    "Temporary files, and folders made for outputs that stay empty, are removed\n"
    "when the command fails or is stopped; one that a killed run left is removed\n"
    "by the next run that writes the same file. An output that cannot be written\n"
    "(a full disk) leaves the others, and the report still goes to standard\n"
    "output, naming only the files written (exit 3).";

// The arguments given to `command` before "--" that look like short options
// but are none of its own: names of files that start with '-', most likely.
std::vector<std::string> StrayDashArguments(const CLI::App& command, const std::vector<std::string>& args) {
  // Goes through the whole command line, not just the part after the command's name. What is
  // collected is a guess for a hint and changes nothing about how the arguments were parsed.
  std::vector<std::string> stray;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    // A lone "-" is left out because it stands for a standard stream, and "--name" because it is a
    // long option, right or wrong. "-a.png" goes on to the lookup.
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    // The part before "=" is looked up, so "-x=3" is tested as "-x". An option the command does
    // have, such as -h, is not stray.
    if (command.get_option_no_throw(arg.substr(0, arg.find('='))) == nullptr) stray.push_back(arg);
  }
  return stray;
}

// A parse error, and for a file name taken for an option, how to give it.
int ReportParseError(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  // CLI11 prints the help, the version or the error here and returns its own code, which is 0 for
  // help and version. The hints below therefore follow its message.
  const int code = app.exit(error);
  // A file name that starts with "-" shows up in one of two ways: the required argument it was
  // meant for is missing, or it is left over as an extra. Other errors, such as a bad value, get
  // no hint.
  const bool missingOrExtra = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                              dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const CLI::App* command : app.get_subcommands({})) {
    // The empty filter gives all the commands, so those not on the command line are passed over by
    // their count. The demo takes no file names, so the hint would mean nothing there.
    if (!missingOrExtra || command->count() == 0 || command->get_name() == "demo") continue;
    const std::string& name = command->get_name();
    // check and sweep get an example with the option that usually goes with a file; for the rest
    // the name alone is enough. For a stray "-a.png" the hint ends in: check --eye X,Y,R --
    // -a.png.
    const std::string usage = name == "check" ? "check --eye X,Y,R" : name == "sweep" ? "sweep --circles CSV" : name;
    for (const std::string& stray : StrayDashArguments(*command, args)) {
      std::cerr << "dravelon: '" << stray << "' is no option of " << command->get_name()
                << "; a file name that starts with '-' goes after '--', as in: dravelon " << usage
                << " -- " << stray << "\n";
    }
  }
  // CLI11 has a code of its own for each kind of error. They are folded into one, so that a usage
  // error has the exit status the help promises.
  return code == 0 ? 0 : kExitBadInput;
}

// ParseSize, its refusal a usage error.
cv::Size ParsedSize(const std::string& option, const std::string& text) {
  try {
    return ParseSize(option, text);
  } catch (const InputError& e) {
    // This runs inside app.parse, where Run catches only CLI::ParseError. An InputError let
    // through would leave Run before the handlers that turn it into a message and a status are in
    // force.
    throw CLI::ValidationError(e.what());
  }
}

// Declares the watch command and ties its options to `watch`. The options and their callbacks keep
// references to it, so it must stay in place until parsing is done; the caller uses the returned
// command to see whether it was chosen.
CLI::App* AddWatchCommand(CLI::App& app, WatchOptions& watch) {
  CLI::App* command = app.add_subcommand(
      "watch", "Follow focus live: judge a camera's, stream's, video's or folder's frames and show them in a browser.");
  command
      ->add_option("source", watch.source,
                   "A camera (/dev/videoN or its number), a stream (http://... MJPEG, rtsp://...), a video "
                   "file (played at its own rate as if live), a folder a camera's software writes images "
                   "into (each judged when closed after writing, in arrival order), or - for raw frames on "
                   "standard input (1280 x 960 bytes each unless --raw)")
      ->required()
      ->type_name("CAMERA|URL|VIDEO|FOLDER|-");
  AddKeyOption(command, "--fit", watch.fit, kFitKeys, "Place frames of another size (see below)");
  command->add_flag("--every-frame", watch.everyFrame,
                    "Judge every frame of a video file as fast as possible instead of playing it at its rate "
                    "and dropping the frames judging cannot keep up with");
  // The text goes through ParsedSize, so a malformed size is reported as a usage error; --raw is
  // read the same way.
  command->add_option_function<std::string>(
      "--camera-size", [&watch](const std::string& text) { watch.cameraSize = ParsedSize("--camera-size", text); },
      "Ask the camera for frames of this size")->type_name("WxH");
  // The callback runs only when the option is given, so without it watch.fps keeps its initial
  // value. Zero and negative rates are refused before that.
  command->add_option_function<double>("--fps", [&watch](double fps) { watch.fps = fps; },
                                       "Ask the camera for this many frames a second")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  command->add_option_function<std::string>(
      "--raw", [&watch](const std::string& text) { watch.raw = ParsedSize("--raw", text); },
      "The size of the raw frames on standard input, a byte a pixel (default 1280x960)")->type_name("WxH");
  // The range covers the port numbers TCP has, with 0 let in on purpose as the request for a free
  // port.
  command->add_option("--port", watch.port, "The page's port; 0 (the default) picks a free one")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  command->add_option("--listen", watch.listen,
                      "The address the page is served on (default 127.0.0.1, this machine only; another "
                      "address lets other machines see the camera, and says so)")
      ->type_name("ADDR");
  command->add_option("--out", watch.out,
                      "Save each eye's best frames and windows here when the page's button asks and at the end")
      ->type_name("DIR");
  command->add_flag("--keep-serving", watch.keepServing,
                    "When the source ends, go on serving the page, which shows the end, until SIGINT or SIGTERM");
  command->add_flag("--text", watch.text,
                    "Print a line per eye: in place on a terminal, a pair of lines a frame otherwise");
  command->add_option("--results", watch.results,
                      "Write one JSON line per judged frame as it is judged: index, captured_unix_seconds, "
                      "latency_seconds and rows, the frame's rows as the sweep's JSON Lines have them (a row an eye)")
      ->type_name("FILE.jsonl");
  command->footer(
      std::string(kFitModes) +
      "\n\nA camera, a stream and a played video do not wait: the frames judging does not\n"
      "reach are dropped and counted. A folder, standard input and --every-frame judge\n"
      "every frame in order.\n\n"
      "The page's URL, printed on standard error, holds a token: every request without\n"
      "it is refused, as is one naming another host than the address served on.\n\n"
      "Exit status:\n"
      "  0  the source ended, and some eye of some frame was in focus\n"
      "  1  the source ended, and no eye was in focus\n"
      "  2  bad input: a usage error, a source that cannot be opened, a frame that failed\n"
      "  3  the results or the best frames could not be written\n"
      "  4  an unexpected failure\n"
      "  130, 143  stopped by SIGINT or SIGTERM, after the summary");
  return command;
}

// Declares the commands, parses the arguments and runs the one command chosen, returning its exit
// status. The option structs are locals here because CLI11 writes into them during the parse, and
// the command reads them afterwards. Failures of the parse and of the command are caught apart,
// since the former also cover --help and --version, which are no errors.
int Run(int argc, char** argv) {

  CLI::App app{"dravelon: are the eyes of an iris-camera frame in focus, and why.", "dravelon"};
  app.set_version_flag("--version", "dravelon " DRAVELON_VERSION);
  app.footer(std::string(kFrames) + "\n\nRun dravelon COMMAND --help for a command's options and exit status.");
  // Exactly one command has to be given. The dispatch at the end relies on it: when none of the
  // others was chosen, it must be the demo.
  app.require_subcommand(1);

  CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "Assess one frame: verdict, measures and the rule that decided, per eye.");
  checkCommand->add_option("frame", check.frame, "The frame file or a video (after -- if its name starts with -)")
      ->required();
  // Read as a signed number: as an unsigned one, -1 would be the largest.
  std::optional<long long> frameIndex;
  // The value stays empty when the option is absent, so that "not given" and "frame 0" can be told
  // apart below.
  checkCommand->add_option("--frame", frameIndex, "The frame of a video to assess, from 0 (default: 0); clip.avi#17, as a sweep "
                           "names a frame, is frame 17 of clip.avi too")
      ->type_name("N");
  // check.eyes is a list, and CLI11 would by default let one --eye take the words after it too.
  // With extra arguments off, each --eye takes one value, so in "--eye 640,480,50 f.png" the last
  // word is still the frame.
  checkCommand
      ->add_option("--eye", check.eyes,
                   "Pupil circle X,Y,R (centre column, centre row, radius, in the file's pixels); "
                   "give it once for one eye, twice for two. The second eye is measured with the "
                   "first one's pupil already filled, as the library does. Without --eye, the "
                   "pupil locator finds up to two pupils, left to right, and the report says so.")
      ->allow_extra_args(false)
      ->type_name("X,Y,R");
  checkCommand->add_option("--out", check.out, "Write the window of every in-focus eye to DIR as PNG")
      ->type_name("DIR");
  checkCommand
      ->add_option("--overlay", check.overlay,
                   "Write the file's image with the pupil box, rays, iris patch, window region, "
                   "darkest pixel and verdict drawn on it")
      ->type_name("FILE.png");
  AddKeyOption(checkCommand, "--fit", check.fit, kFitKeys, "Place a frame of another size (see below)");
  checkCommand->add_flag("--json", check.json,
                         "Print the report as JSON, the fields a sweep row has under its column names; a "
                         "name that is not UTF-8 also comes as hex in a field of its own (frame_hex beside "
                         "frame, window_hex, overlay_hex)");
  checkCommand->footer(std::string(kFrames) + "\n\n" + kFitModes + "\n\n" + kOutputs + "\n\n" + kCheckExitCodes);

  SweepOptions sweep;
  CLI::App* sweepCommand = app.add_subcommand(
      "sweep", "Assess many frames on all cores; list the sharpest per eye, write results and a plot.");
  // Not marked as required: a sweep can take its frames from the rows of the --circles CSV
  // instead.
  sweepCommand
      ->add_option("source", sweep.source,
                   "The frames: a folder (taken in natural file-name order: f2 before f10), a "
                   "list file (one frame path a line), a numbered pattern such as "
                   "frames/f_%04d.png, a video (every frame, with its index and time) or one "
                   "frame file; without it, the frames are the CSV's rows in order (after -- if "
                   "its name starts with -)")
      ->type_name("FOLDER|LIST|PATTERN|VIDEO");
  sweepCommand
      ->add_option("--circles", sweep.circles,
                   "Read the circles from a CSV of file,x1,y1,r1[,x2,y2,r2] in the file's pixels, one "
                   "row a frame; numbers may have decimals, rounded to the nearest whole pixel (halves "
                   "away from zero); a first row without numbers is a header, and one that names its "
                   "columns x1 (or x), y1 (or y), r1 (or r) and x2, y2, r2 has them read by name, other "
                   "named columns (a note) ignored, so evaluate's file,x,y,r,note files and locate --csv "
                   "files are read as they are; file is a path from the CSV's folder or a bare "
                   "file name; a video's frame is clip.avi#17, and a row naming the video holds for "
                   "all its frames. Without --circles, the pupil locator finds the pupils of every "
                   "frame, and the results say so.")
      ->type_name("CSV");
  AddKeyOption(sweepCommand, "--fit", sweep.fit, kFitKeys, "Place frames of another size (see below)");
  {
    // The pairs are put into a map, which AddKeyOption needs and which sorts them by name. The
    // component keys are many, so the type name set at the end replaces the full list in the help
    // with a short one; the error message for an unknown key still lists them all.
    const std::vector<std::pair<std::string, RankBy>> rankKeys = RankByKeys();
    AddKeyOption(sweepCommand, "--rank-by", sweep.rankBy, std::map<std::string, RankBy>(rankKeys.begin(), rankKeys.end()),
                 "What the sharpest frames are ranked by: focus-then-opinion (the default: frames the "
                 "library judges in focus first, each group by the second opinion), verdict-edge (the "
                 "library's edge sharpness, then texture energy: on real eyes it rises with blur, so "
                 "it ranks blurred frames high), second-opinion (gradient energy over variance of "
                 "the window region alone) or a quality component, by its falling value (its sweep "
                 "column, - for _: usable-iris-area, sharpness, ...); neither of the last two is the "
                 "library's verdict")
        ->type_name("focus-then-opinion|verdict-edge|second-opinion|COMPONENT");
  }
  sweepCommand
      ->add_option("--results", sweep.results,
                   "Write every frame's rows as frames finish, in frame order, then a row for each "
                   "CSV row that names no frame (its error, no index); every format has the same rows "
                   "and column names: CSV (a row an eye, or one for a frame without one) and JSON "
                   "Lines (.jsonl, the same rows, an object a line) grow in place, so a stopped or "
                   "killed sweep leaves the frames done; a JSON document (.json: {\"rows\": [...], "
                   "then the sharpest frames and the totals}) is renamed into place at the end. - "
                   "writes the CSV to standard output, and the report goes to standard error")
      ->type_name("FILE.csv|FILE.jsonl|FILE.json|-");
  sweepCommand
      ->add_option("--plot", sweep.plot,
                   "Plot edge sharpness, texture energy and the second opinion over the frame index")
      ->type_name("FILE.png");
  // A plain flag would set its target to true, but this one has to turn `quality` off, hence the
  // callback.
  sweepCommand->add_flag_callback(
      "--no-quality", [&sweep] { sweep.quality = false; },
      "Leave out the iris boundary and quality components, whose columns then stay empty: they make "
      "a frame about 1.75 times as costly as the verdict alone");
  // The range starts at 1, so 0 cannot be typed.
  sweepCommand->add_option("--jobs", sweep.jobs, "Frames assessed at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  // capture_default_str copies the value sweep.top has at this moment into the help, so a default
  // has to be set before this line.
  sweepCommand->add_option("--top", sweep.top, "How many sharpest frames to list per eye")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& text) {
            // A validator answers with an error text, or with an empty one to accept. "-3" gives
            // "-3: give 0 or more"; a word that is no number reads as 0 here and is left to
            // CLI11's own conversion to refuse.
            return std::strtol(text.c_str(), nullptr, 10) < 0 ? text + ": give 0 or more" : "";
          },
          ""))
      ->type_name("N");
  sweepCommand->add_flag("--no-tracking", sweep.noTracking,
                         "Locate the pupils of every frame of a video or numbered pattern on its own. By "
                         "default they are tracked: each frame is searched near the pupils of the one before "
                         "(and whole when one is lost), the tracker starting afresh every 64 frames, so the "
                         "rows are the same whatever --jobs");
  sweepCommand->add_flag("--json", sweep.json,
                         "Print the results as one JSON document instead of text, the JSON document of "
                         "--results, a row a line as frames finish; names that are not UTF-8 also come as "
                         "hex in a field of their own, frame_hex beside frame");
  sweepCommand->footer(std::string(kFrames) + "\n\n" + kFitModes + "\n\n" + kOutputs +
                       "\n\nThe first frame sets the size: if it needs --fit and none is given, nothing is "
                       "swept.\nA progress bar is drawn on stderr when it is a terminal.\n\n" +
                       kSweepExitCodes);

  LocateOptions locate;
  CLI::App* locateCommand = app.add_subcommand(
      "locate", "Find the pupils of frames of any size: centre, radius and confidence, left to right.");
  // The list takes as many words as are given, and being required it needs at least one, so
  // RunLocate gets a non-empty list of sources.
  locateCommand
      ->add_option("frames", locate.frames,
                   "Frame files of any size, videos (every frame), folders, list files or numbered "
                   "patterns")
      ->required()
      ->type_name("FRAME...");
  locateCommand->add_flag("--json", locate.json,
                          "Print one JSON array, an object a frame: "
                          "{\"file\", \"width\", \"height\", \"pupils\": [{\"x\", \"y\", \"r\", \"confidence\"}]}; "
                          "a name that is not UTF-8 also comes as hex, file_hex beside file");
  locateCommand
      ->add_option("--csv", locate.csv,
                   "Also write the pupils as a circle CSV (file,x1,y1,r1,x2,y2,r2, a row a frame with a "
                   "pupil, each file a path from the CSV's folder), which sweep --circles reads")
      ->type_name("FILE.csv");
  // Left out, locate.jobs stays 0, which JobsOrCores turns into one job a core, or 1 when the
  // number of cores is not known.
  locateCommand->add_option("--jobs", locate.jobs, "Frames searched at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  locateCommand->footer(
      "Circles are in the pixels of the file as given; no --fit is needed.\n\n"
      "Exit status:\n"
      "  0  some frame has a pupil\n"
      "  1  no frame has one\n"
      "  2  bad input: a usage error or a frame that cannot be read (nothing is printed)\n"
      "  4  an unexpected failure");

  EvaluateOptions evaluate;
  CLI::App* evaluateCommand = app.add_subcommand(
      "evaluate",
      "Measure the locator and the judgement on images with hand-checked circles, under blur and halved gain.");
  evaluateCommand->add_option("folder", evaluate.folder, "The images")->required()->type_name("FOLDER");
  evaluateCommand
      ->add_option("circles", evaluate.circles,
                   "A circle CSV as sweep --circles reads it (file,x,y,r, or named columns after a "
                   "header, a note among them): one pupil an image, in its pixels, the errors measured "
                   "against its circle as written; file is a path from FOLDER")
      ->required()
      ->type_name("CSV");
  evaluateCommand
      ->add_option("--iris", evaluate.irisCircles,
                   "A circle CSV of the same form: the outer iris circle of images of the circles CSV, to "
                   "measure the iris boundary against")
      ->type_name("CSV");
  // The help names pad as the default here, while check and sweep refuse a frame of another size
  // when --fit is not given.
  AddKeyOption(evaluateCommand, "--fit", evaluate.fit, kFitKeys,
               "How images of another size are placed (default: pad; see below)");
  evaluateCommand->add_flag("--json", evaluate.json, "Print the results as JSON");
  evaluateCommand->footer(
      "Per image: the located pupil nearest the circle (centre and radius error,\n"
      "confidence, how many pupils were found); the library's verdict, edge\n"
      "sharpness and texture energy on the circle rounded to whole pixels, with the\n"
      "second opinion; the verdict and the\n"
      "second opinion under a Gaussian blur of sigma 0 to 6 (in the image's pixels);\n"
      "and both with the gain halved; the iris boundary (against --iris) and every\n"
      "quality component, under the same blurs and gain. Then the totals.\n\n" +
      std::string(kFitModes) +
      "\n\nExit status:\n"
      "  0  every image was measured\n"
      "  2  bad input: a usage error, an unreadable CSV or image\n"
      "  4  an unexpected failure");

  DemoOptions demo;
  CLI::App* demoCommand = app.add_subcommand(
      "demo", "Make a synthetic focus series and run locate, check and sweep on it; needs no input.");
  // The folder has a default, shown in the help, so the demo runs with no arguments at all.
  demoCommand->add_option("--out", demo.out, "Where everything goes")->capture_default_str()->type_name("DIR");
  demoCommand->add_option("--jobs", demo.jobs, "Frames assessed at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  demoCommand->footer(std::string(kOutputs) + "\n\n" + kDemoExitCodes);

  WatchOptions watch;
  CLI::App* watchCommand = AddWatchCommand(app, watch);

  // Only the parse stands in this block. --help and --version also end it by an exception, and
  // ReportParseError returns 0 for them.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, e, argc, argv);
  }

  try {
    // A command converts to true when it was on the command line.
    if (*checkCommand) {
      // Checked here rather than by the option, and so reported by the InputError handler below,
      // with the same exit status as a usage error.
      if (frameIndex && *frameIndex < 0) throw InputError("--frame must be 0 or more");
      // The cast follows the test for a negative value, which would otherwise turn into a huge
      // index.
      if (frameIndex) check.frameIndex = static_cast<size_t>(*frameIndex);
      return RunCheck(check, std::cout);
    }
    if (*sweepCommand) return RunSweep(sweep, std::cout);
    if (*locateCommand) return RunLocate(locate, std::cout);
    if (*evaluateCommand) return RunEvaluate(evaluate, std::cout);
    if (*watchCommand) return RunWatch(watch, std::cout);
    return RunDemo(demo, std::cout);
  } catch (const InputError& e) {
    // The handlers are tried in order, so the one for std::exception has to stay last; placed
    // first, it would take whatever derives from it and give the status of an unexpected failure.
    // The message goes to standard error, which leaves a report on standard output unmixed.
    std::cerr << "dravelon: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const OutputError& e) {
    std::cerr << "dravelon: " << e.what() << "\n";
    return kExitOutputFailed;
  } catch (const std::exception& e) {
    std::cerr << "dravelon: unexpected failure: " << e.what() << "\n";
    return kExitUnexpected;
  }
}

}  // namespace

// Sets up the streams and signals, runs the command, then cleans up and settles the exit status.
// The setup comes before Run so that it already holds while the arguments are parsed and help is
// printed.
int main(int argc, char** argv) {
  // OpenCV's own log lines are turned off, so that what a user reads about a file is the command's
  // message.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // A reader that went away is a failed write, reported like any other.
  std::signal(SIGPIPE, SIG_IGN);
  StandardOutput standardOutput;
  StandardError standardError;
  // Installed before Run, so that a signal during the work is recorded and StopSignal can report
  // it, both to the loops that ask and to the code below.
  InstallStopHandlers();
  // The command says in one message of its own what is wrong with a file.
  MuteDecoderWarnings(true);
  const int code = Run(argc, argv);
  // Run returns a code for the failures it catches instead of ending the process, so this line is
  // reached after a failed command as well as after a good one.
  RemoveLeftovers();
  // Finished before the status is chosen, because a write that fails may come to light only when
  // the last of the output goes out. An empty text means that all went well.
  const std::string problem = standardOutput.Finish();
  if (!problem.empty()) std::cerr << "dravelon: standard output: cannot write: " << problem << "\n";
  // A stop outranks the command's own code and a failed output: the status is 130 for SIGINT and
  // 143 for SIGTERM, as shells report a process ended by a signal. An output problem has still
  // been printed above.
  if (StopSignal() != 0) {
    std::cerr << "dravelon: stopped by " << SignalName(StopSignal()) << "\n";
    return 128 + StopSignal();
  }
  // A report that did not reach its reader is a failure even if the command returned 0, and it
  // replaces 1 and 2 as well.
  return problem.empty() ? code : kExitOutputFailed;
}

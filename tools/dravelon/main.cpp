// dravelon: checks whether the eyes of iris-camera frames are in focus,
// shows why, and sweeps focus series.
#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dravelon/check.h"
#include "dravelon/demo.h"
#include "dravelon/errors.h"
#include "dravelon/output_file.h"
#include "dravelon/standard_output.h"
#include "dravelon/stop.h"
#include "dravelon/sweep.h"

namespace {

using namespace dravelon::tool;

constexpr const char* kCheckExitCodes =
    "Exit status:\n"
    "  0  some eye is in focus\n"
    "  1  no eye is in focus\n"
    "  2  bad input: a usage error, a missing or unreadable frame, a frame of\n"
    "     the wrong size or depth, a malformed --eye, an eye whose regions\n"
    "     leave the frame\n"
    "  3  an output file or standard output could not be written\n"
    "  4  an unexpected failure\n"
    "  130, 143  stopped by SIGINT or SIGTERM";

constexpr const char* kSweepExitCodes =
    "Exit status:\n"
    "  0  every frame was assessed, and some eye of some frame is in focus\n"
    "  1  every frame was assessed, and no eye is in focus\n"
    "  2  bad input: a usage error, an unreadable CSV, folder or list file, any\n"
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

constexpr const char* kFrames =
    "A frame is an 8-bit image OpenCV reads (PNG, PGM, BMP, TIFF, ...; colour\n"
    "is converted to gray) of 1280 x 960 pixels, or a raw file of exactly\n"
    "1,228,800 bytes, one gray byte a pixel, row by row.";

constexpr const char* kOutputs =
    "Output files appear whole or not at all: each is written under a temporary\n"
    "name and renamed into place (but see sweep's --results). Every output is\n"
    "checked before anything is read. A symbolic link is written through to its\n"
    "target, a file that is replaced keeps its mode, and an output that is\n"
    "neither a regular file nor absent (a FIFO, a device, a folder) is refused.\n"
    "Temporary files, and folders made for outputs that stay empty, are removed\n"
    "when the command fails or is stopped.";

// The arguments given to `command` before "--" that look like short options
// but are none of its own: names of files that start with '-', most likely.
std::vector<std::string> StrayDashArguments(const CLI::App& command, const std::vector<std::string>& args) {
  std::vector<std::string> stray;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    if (command.get_option_no_throw(arg.substr(0, arg.find('='))) == nullptr) stray.push_back(arg);
  }
  return stray;
}

// A parse error, and for a file name taken for an option, how to give it.
int ReportParseError(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  const int code = app.exit(error);
  const bool missingOrExtra = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                              dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const CLI::App* command : app.get_subcommands({})) {
    if (!missingOrExtra || command->count() == 0 || command->get_name() == "demo") continue;
    const std::string usage = command->get_name() == "check" ? "check --eye X,Y,R" : "sweep --circles CSV";
    for (const std::string& stray : StrayDashArguments(*command, args)) {
      std::cerr << "dravelon: '" << stray << "' is no option of " << command->get_name()
                << "; a file name that starts with '-' goes after '--', as in: dravelon " << usage
                << " -- " << stray << "\n";
    }
  }
  return code == 0 ? 0 : kExitBadInput;
}

int Run(int argc, char** argv) {

  CLI::App app{"dravelon: are the eyes of an iris-camera frame in focus, and why.", "dravelon"};
  app.set_version_flag("--version", "dravelon " DRAVELON_VERSION);
  app.footer(std::string(kFrames) + "\n\nRun dravelon COMMAND --help for a command's options and exit status.");
  app.require_subcommand(1);

  CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "Assess one frame: verdict, measures and the rule that decided, per eye.");
  checkCommand->add_option("frame", check.frame, "The frame file (after -- if its name starts with -)")
      ->required();
  checkCommand
      ->add_option("--eye", check.eyes,
                   "Pupil circle X,Y,R (centre column, centre row, radius in pixels); give it "
                   "once for one eye, twice for two. The second eye is measured with the "
                   "first one's pupil already filled, as the library does.")
      ->required()
      ->allow_extra_args(false)
      ->type_name("X,Y,R");
  checkCommand->add_option("--out", check.out, "Write the window of every in-focus eye to DIR as PNG")
      ->type_name("DIR");
  checkCommand
      ->add_option("--overlay", check.overlay,
                   "Write the frame with the pupil box, rays, iris patch, window region and "
                   "verdict drawn on it")
      ->type_name("FILE.png");
  checkCommand->add_flag("--json", check.json,
                         "Print the report as JSON; a name that is not UTF-8 also comes as hex in a field "
                         "of its own (frameHex beside frame, windowHex, overlayHex)");
  checkCommand->footer(std::string(kFrames) + "\n\n" + kOutputs + "\n\n" + kCheckExitCodes);

  SweepOptions sweep;
  CLI::App* sweepCommand = app.add_subcommand(
      "sweep", "Assess many frames on all cores; list the sharpest per eye, write results and a plot.");
  sweepCommand
      ->add_option("source", sweep.source,
                   "A folder of frames (taken in file-name order) or a list file, one frame path "
                   "a line; without it, the frames are the CSV's rows in order (after -- if its name "
                   "starts with -)")
      ->type_name("FOLDER|LIST");
  sweepCommand
      ->add_option("--circles", sweep.circles,
                   "CSV of file,x1,y1,r1[,x2,y2,r2], one row a frame; a first row without numbers "
                   "is a header; file is a path from the CSV's folder or a bare file name")
      ->required()
      ->type_name("CSV");
  sweepCommand
      ->add_option("--results", sweep.results,
                   "Write every frame's measures and verdicts as frames finish, in frame order. CSV "
                   "(one row an eye) and JSON Lines (.jsonl, one frame a line) grow in place, so a "
                   "stopped or killed sweep leaves the frames done; a JSON document (.json) is renamed "
                   "into place at the end. - writes the CSV to standard output, and the report goes "
                   "to standard error")
      ->type_name("FILE.csv|FILE.jsonl|FILE.json|-");
  sweepCommand->add_option("--plot", sweep.plot, "Plot edge sharpness and texture energy over the frame index")
      ->type_name("FILE.png");
  sweepCommand->add_option("--jobs", sweep.jobs, "Frames assessed at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  sweepCommand->add_option("--top", sweep.top, "How many sharpest frames to list per eye")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](const std::string& text) {
            return std::strtol(text.c_str(), nullptr, 10) < 0 ? text + ": give 0 or more" : "";
          },
          ""))
      ->type_name("N");
  sweepCommand->add_flag("--json", sweep.json,
                         "Print the results as one JSON document instead of text, a frame a line as frames "
                         "finish; names that are not UTF-8 also come as hex in a field of their own, "
                         "frameHex beside frame");
  sweepCommand->footer(std::string(kFrames) + "\n\n" + kOutputs +
                       "\n\nA progress bar is drawn on stderr when it is a terminal.\n\n" + kSweepExitCodes);

  DemoOptions demo;
  CLI::App* demoCommand = app.add_subcommand(
      "demo", "Make a synthetic focus series and run check and sweep on it; needs no input.");
  demoCommand->add_option("--out", demo.out, "Where everything goes")->capture_default_str()->type_name("DIR");
  demoCommand->add_option("--jobs", demo.jobs, "Frames assessed at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  demoCommand->footer(std::string(kOutputs) + "\n\n" + kDemoExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportParseError(app, e, argc, argv);
  }

  try {
    if (*checkCommand) return RunCheck(check, std::cout);
    if (*sweepCommand) return RunSweep(sweep, std::cout);
    return RunDemo(demo, std::cout);
  } catch (const InputError& e) {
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

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // A reader that went away is a failed write, reported like any other.
  std::signal(SIGPIPE, SIG_IGN);
  StandardOutput standardOutput;
  InstallStopHandlers();
  const int code = Run(argc, argv);
  RemoveLeftovers();
  const std::string problem = standardOutput.Finish();
  if (!problem.empty()) std::cerr << "dravelon: standard output: cannot write: " << problem << "\n";
  if (StopSignal() != 0) {
    std::cerr << "dravelon: stopped by " << SignalName(StopSignal()) << "\n";
    return 128 + StopSignal();
  }
  return problem.empty() ? code : kExitOutputFailed;
}

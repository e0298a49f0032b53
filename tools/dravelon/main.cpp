// dravelon: checks whether the eyes of iris-camera frames are in focus,
// shows why, and sweeps focus series.
#include <CLI/CLI.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <iostream>
#include <map>
#include <string>

#include "dravelon/check.h"
#include "dravelon/demo.h"
#include "dravelon/errors.h"
#include "dravelon/evaluate.h"
#include "dravelon/locate.h"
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
    "  3  an output file could not be written\n"
    "  4  an unexpected failure";

constexpr const char* kSweepExitCodes =
    "Exit status:\n"
    "  0  every frame was assessed, and some eye of some frame is in focus\n"
    "  1  every frame was assessed, and no eye is in focus\n"
    "  2  bad input: a usage error, an unreadable CSV, folder or list file, or\n"
    "     any frame that failed (the other frames are still assessed, and the\n"
    "     failures are listed at the end)\n"
    "  3  an output file could not be written\n"
    "  4  an unexpected failure";

constexpr const char* kDemoExitCodes =
    "Exit status:\n"
    "  0  the demo ran\n"
    "  3  an output file could not be written\n"
    "  4  an unexpected failure";

constexpr const char* kFrames =
    "A frame is an 8-bit image OpenCV reads (PNG, PGM, BMP, TIFF, ...; colour\n"
    "is converted to gray) of 1280 x 960 pixels, or a raw file of exactly\n"
    "1,228,800 bytes, one gray byte a pixel, row by row, or a frame of a video\n"
    "(AVI, MP4, MKV, ...). A frame of another size needs --fit.";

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
  std::string choices;
  for (const auto& key : keys) choices += (choices.empty() ? "" : "|") + key.first;
  return command
      ->add_option_function<std::string>(
          name,
          [&target, keys, name, choices](const std::string& text) {
            const auto found = keys.find(text);
            if (found == keys.end()) throw CLI::ValidationError(name, "'" + text + "' is not one of " + choices);
            target = found->second;
          },
          help)
      ->type_name(choices);
}

const std::map<std::string, FitMode> kFitKeys = {{"pad", FitMode::kPad}, {"scale", FitMode::kScale}};

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

  CLI::App app{"dravelon: are the eyes of an iris-camera frame in focus, and why."};
  app.footer(std::string(kFrames) + "\n\nRun dravelon COMMAND --help for a command's options and exit status.");
  app.require_subcommand(1);

  CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "Assess one frame: verdict, measures and the rule that decided, per eye.");
  checkCommand->add_option("frame", check.frame, "The frame file, or a video")->required();
  checkCommand->add_option("--frame", check.frameIndex, "The frame of a video to assess, from 0 (default: 0)")
      ->type_name("N");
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
                   "Write the frame with the pupil box, rays, iris patch, window region and "
                   "verdict drawn on it")
      ->type_name("FILE.png");
  AddKeyOption(checkCommand, "--fit", check.fit, kFitKeys, "Place a frame of another size (see below)");
  checkCommand->add_flag("--json", check.json, "Print the report as JSON");
  checkCommand->footer(std::string(kFrames) + "\n\n" + kFitModes + "\n\n" + kCheckExitCodes);

  SweepOptions sweep;
  CLI::App* sweepCommand = app.add_subcommand(
      "sweep", "Assess many frames on all cores; list the sharpest per eye, write results and a plot.");
  sweepCommand
      ->add_option("source", sweep.source,
                   "The frames: a folder (taken in natural file-name order: f2 before f10), a "
                   "list file (one frame path a line), a numbered pattern such as "
                   "frames/f_%04d.png, a video (every frame, with its index and time) or one "
                   "frame file; without it, the frames are the CSV's rows in order")
      ->type_name("FOLDER|LIST|PATTERN|VIDEO");
  sweepCommand
      ->add_option("--circles", sweep.circles,
                   "CSV of file,x1,y1,r1[,x2,y2,r2] in the file's pixels, one row a frame; the "
                   "header row is optional; file is a path from the CSV's folder or a bare file "
                   "name; a video's frame is clip.avi#17, and a row naming the video holds for "
                   "all its frames. Without --circles, the pupil locator finds the pupils of every "
                   "frame, and the results say so.")
      ->type_name("CSV");
  AddKeyOption(sweepCommand, "--fit", sweep.fit, kFitKeys, "Place frames of another size (see below)");
  AddKeyOption(sweepCommand, "--rank-by", sweep.rankBy,
               {{"verdict-edge", RankBy::kVerdictEdge}, {"second-opinion", RankBy::kSecondOpinion}},
               "What the sharpest frames are ranked by: verdict-edge (the default: the library's "
               "edge sharpness, then texture energy) or second-opinion (gradient energy over "
               "variance of the window region, not the library's verdict)");
  sweepCommand->add_option("--results", sweep.results, "Write every frame's measures and verdicts")
      ->type_name("FILE.csv|FILE.json");
  sweepCommand->add_option("--plot", sweep.plot, "Plot edge sharpness and texture energy over the frame index")
      ->type_name("FILE.png");
  sweepCommand->add_option("--jobs", sweep.jobs, "Frames assessed at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  sweepCommand->add_option("--top", sweep.top, "How many sharpest frames to list per eye")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  sweepCommand->add_flag("--json", sweep.json, "Print the results as JSON");
  sweepCommand->footer(std::string(kFrames) + "\n\n" + kFitModes +
                       "\n\nThe first frame sets the size: if it needs --fit and none is given, nothing is "
                       "swept.\nA progress bar is drawn on stderr when it is a terminal.\n\n" +
                       kSweepExitCodes);

  LocateOptions locate;
  CLI::App* locateCommand = app.add_subcommand(
      "locate", "Find the pupils of frames of any size: centre, radius and confidence, left to right.");
  locateCommand
      ->add_option("frames", locate.frames,
                   "Frame files of any size, videos (every frame), folders, list files or numbered "
                   "patterns")
      ->required()
      ->type_name("FRAME...");
  locateCommand->add_flag("--json", locate.json,
                          "Print one JSON array, an object a frame: "
                          "{\"file\", \"width\", \"height\", \"pupils\": [{\"x\", \"y\", \"r\", \"confidence\"}]}");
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
                   "CSV of file,x,y,r[,note]: one pupil an image, in its pixels, numbers with "
                   "decimals; file is a path from FOLDER; a header row is optional")
      ->required()
      ->type_name("CSV");
  AddKeyOption(evaluateCommand, "--fit", evaluate.fit, kFitKeys,
               "How images of another size are placed (default: pad; see below)");
  evaluateCommand->add_flag("--json", evaluate.json, "Print the results as JSON");
  evaluateCommand->footer(
      "Per image: the located pupil nearest the circle (centre and radius error,\n"
      "confidence); the library's verdict, edge sharpness and texture energy on the\n"
      "circle rounded to whole pixels, with the second opinion; the verdict and the\n"
      "second opinion under a Gaussian blur of sigma 0 to 6 (in the image's pixels);\n"
      "and both with the gain halved. Then the totals.\n\n" +
      std::string(kFitModes) +
      "\n\nExit status:\n"
      "  0  every image was measured\n"
      "  2  bad input: a usage error, an unreadable CSV or image\n"
      "  4  an unexpected failure");

  DemoOptions demo;
  CLI::App* demoCommand = app.add_subcommand(
      "demo", "Make a synthetic focus series and run check and sweep on it; needs no input.");
  demoCommand->add_option("--out", demo.out, "Where everything goes")->capture_default_str()->type_name("DIR");
  demoCommand->add_option("--jobs", demo.jobs, "Frames assessed at once (default: one a core)")
      ->check(CLI::Range(1u, 4096u))
      ->type_name("N");
  demoCommand->footer(kDemoExitCodes);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitBadInput;
  }

  try {
    if (*checkCommand) return RunCheck(check, std::cout);
    if (*sweepCommand) return RunSweep(sweep, std::cout);
    if (*locateCommand) return RunLocate(locate, std::cout);
    if (*evaluateCommand) return RunEvaluate(evaluate, std::cout);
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

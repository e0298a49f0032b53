/*
 * Runs the check of a single frame, from its options to the exit code. Circles, frame name and
 * output paths are all checked before the frame is read, so a bad option fails before anything is
 * judged or written. The pupils are the given circles or, without any, those the locator finds.
 * Windows and overlay are written before the report is printed, because the report names only the
 * files that were really written.
 */
#include "dravelon/check.h"

#include <filesystem>
#include <iostream>
#include <utility>

#include "frames/circles.h"
#include "dravelon/errors.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"
#include "outputs/output_file.h"
#include "dravelon/overlay.h"
#include "dravelon/report.h"

namespace dravelon::tool {

int RunCheck(const CheckOptions& options, std::ostream& out) {
  std::vector<EyeCircle> circles;
  for (const std::string& text : options.eyes) {
    try {
      circles.push_back(ParseCircleText(text));
    } catch (const InputError& e) {
      throw InputError("--eye '" + text + "': " + e.what());
    }
  }
  const PupilCircles given = GivenPupilCircles(circles);
  // An empty list is no mistake here: it asks for the locator.
  if (!options.eyes.empty()) {
    const std::string problem = CirclesProblem(circles);
    if (!problem.empty()) throw InputError("--eye: " + problem);
  }
  if (!options.overlay.empty() && LowerExtension(options.overlay) != ".png") {
    throw InputError("--overlay " + options.overlay + ": the overlay is a PNG; the name must end in .png");
  }

  // "clip.avi#3", as a sweep names the frame, is frame 3 of clip.avi.
  std::string frameFile = options.frame;
  std::optional<size_t> frameIndex = options.frameIndex;
  // "clip.avi#3" together with --frame 3 is accepted, as both mean the same frame; with --frame 4
  // it is refused.
  if (const std::optional<VideoFrameName> named = SplitVideoFrameName(options.frame)) {
    if (frameIndex && *frameIndex != named->index) {
      throw InputError(options.frame + " names frame " + std::to_string(named->index) + ", --frame " +
                       std::to_string(*frameIndex) + ": give one of them");
    }
    frameFile = named->video;
    frameIndex = named->index;
  }
  const FrameSource source = FrameSource::OpenFrameFile(frameFile);
  // Frame 3 of clip.avi gives clip_3_eye1.png, so windows of several frames of a video can share a
  // folder. A still eye.png gives eye_eye1.png.
  std::string stem = std::filesystem::path(frameFile).stem().string();
  if (source.kind() == SourceKind::kVideo) stem += "_" + std::to_string(frameIndex.value_or(0));
  const auto windowPath = [&](size_t eye) {
    return std::filesystem::path(options.out) / (stem + "_eye" + std::to_string(eye + 1) + ".png");
  };
  std::vector<std::pair<std::string, std::string>> outputs;  // (option, path)
  if (!options.overlay.empty()) outputs.emplace_back("--overlay", options.overlay);
  if (!options.out.empty()) {
    std::error_code error;
    // The overloads with an error code do not throw; a path that cannot be examined goes on to
    // CheckOutputDirectory.
    if (std::filesystem::exists(options.out, error) && !std::filesystem::is_directory(options.out, error)) {
      throw InputError("--out " + options.out + ": is a file; --out needs a folder, which the windows go into");
    }
    CheckOutputDirectory(options.out);
    // The locator may find up to two eyes.
    const size_t eyes = options.eyes.empty() ? 2 : given.circles.size();
    for (size_t i = 0; i < eyes; ++i) outputs.emplace_back("--out", windowPath(i).string());
  }
  // The paths are collected first so that each one meets both checks, among them that no output
  // replaces a file the frame is read from.
  for (const auto& [option, path] : outputs) {
    CheckOutputFile(path);
    RefuseOutputThatIsInput(option, path, source.InputFiles());
  }

  const SourceFrame frame = source.At(frameIndex.value_or(0));
  const std::string lossy = LossyVideoWarning(source, frameFile);
  // Goes to the error stream, so that JSON on `out` stays parseable.
  if (!lossy.empty()) std::cerr << "dravelon: warning: " << lossy << "\n";
  const PupilCircles pupils = options.eyes.empty() ? LocatePupilCircles(frame.image) : given;
  Judgement judgement;
  try {
    judgement = JudgeImage(frame.image, frame.item.name, options.fit, pupils);
  } catch (const InputError& e) {
    throw InputError(FrameErrorText(frame.item.name, e));
  }

  const std::vector<EyeRecord>& eyes = judgement.report.record.eyes;
  // An output that cannot be written (a full disk) leaves the others and
  // the report, which names only those written.
  std::vector<std::string> problems;
  // Only an OutputError is held back, to be listed after the report; anything else still ends the
  // run.
  const auto write = [&](const std::string& path, const cv::Mat& image) {
    try {
      WriteImageAtomically(path, image);
      return true;
    } catch (const OutputError& e) {
      problems.push_back(e.what());
      return false;
    }
  };
  // Runs parallel to `eyes`. An empty path stands for no window, whether none was asked for, none
  // was cut or the write failed.
  std::vector<std::string> windowPaths(eyes.size());
  if (!options.out.empty()) {
    for (size_t i = 0; i < eyes.size(); ++i) {
      const cv::Mat window = judgement.report.WindowOf(i);
      if (!window.empty() && write(windowPath(i).string(), window)) windowPaths[i] = windowPath(i).string();
    }
  }
  const bool overlayWritten =
      !options.overlay.empty() && write(options.overlay, DrawOverlay(frame.image, judgement, ItemText(frame.item)));

  // A missing window or overlay is written as null, so the keys are there in every document.
  if (options.json) {
    nlohmann::json document = FrameJson(frame.item, judgement);
    document["fit"] = FitKey(options.fit);
    for (size_t i = 0; i < eyes.size(); ++i) {
      if (windowPaths[i].empty()) {
        document["eyes"][i]["window"] = nullptr;
      } else {
        PutName(document["eyes"][i], "window", windowPaths[i]);
      }
    }
    if (!overlayWritten) {
      document["overlay"] = nullptr;
    } else {
      PutName(document, "overlay", options.overlay);
    }
    out << DumpJson(document);
  } else {
    PrintFrameText(out, frame.item, judgement, windowPaths);
    if (overlayWritten) out << "  overlay: " << options.overlay << "\n";
  }
  for (const std::string& problem : problems) std::cerr << "dravelon: " << problem << "\n";
  // A failed write outranks the verdict: the code is kExitOutputFailed even with an eye in focus.
  if (!problems.empty()) return kExitOutputFailed;
  return judgement.report.inFocusCount > 0 ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace dravelon::tool

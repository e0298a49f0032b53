#include "dravelon/check.h"

#include <filesystem>

#include "frames/circles.h"
#include "dravelon/errors.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"
#include "dravelon/output_file.h"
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
  if (!options.eyes.empty()) {
    const std::string problem = CirclesProblem(circles);
    if (!problem.empty()) throw InputError("--eye: " + problem);
  }
  if (!options.overlay.empty() && LowerExtension(options.overlay) != ".png") {
    throw InputError("--overlay " + options.overlay + ": the overlay is a PNG; the name must end in .png");
  }

  const FrameSource source = FrameSource::OpenFrameFile(options.frame);
  std::string stem = std::filesystem::path(options.frame).stem().string();
  if (source.kind() == SourceKind::kVideo) stem += "_" + std::to_string(options.frameIndex.value_or(0));
  const auto windowPath = [&](size_t eye) {
    return std::filesystem::path(options.out) / (stem + "_eye" + std::to_string(eye + 1) + ".png");
  };
  if (!options.overlay.empty()) CheckOutputFile(options.overlay);
  if (!options.out.empty()) {
    std::error_code error;
    if (std::filesystem::exists(options.out, error) && !std::filesystem::is_directory(options.out, error)) {
      throw InputError("--out " + options.out + ": is a file; --out needs a folder, which the windows go into");
    }
    CheckOutputDirectory(options.out);
    // The locator may find up to two eyes.
    const size_t eyes = options.eyes.empty() ? 2 : given.circles.size();
    for (size_t i = 0; i < eyes; ++i) CheckOutputFile(windowPath(i));
  }

  const SourceFrame frame = source.At(options.frameIndex.value_or(0));
  const PupilCircles pupils = options.eyes.empty() ? LocatePupilCircles(frame.image) : given;
  Judgement judgement;
  try {
    judgement = JudgeImage(frame.image, frame.item.name, options.fit, pupils);
  } catch (const InputError& e) {
    throw InputError(FrameErrorText(frame.item.name, e));
  }

  const std::vector<EyeRecord>& eyes = judgement.report.record.eyes;
  std::vector<std::string> windowPaths(eyes.size());
  if (!options.out.empty()) {
    for (size_t i = 0; i < eyes.size(); ++i) {
      const cv::Mat window = judgement.report.WindowOf(i);
      if (window.empty()) continue;
      WriteImageAtomically(windowPath(i), window);
      windowPaths[i] = windowPath(i).string();
    }
  }
  if (!options.overlay.empty()) {
    WriteImageAtomically(options.overlay, DrawOverlay(frame.image, judgement, ItemText(frame.item)));
  }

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
    if (options.overlay.empty()) {
      document["overlay"] = nullptr;
    } else {
      PutName(document, "overlay", options.overlay);
    }
    out << DumpJson(document);
  } else {
    PrintFrameText(out, frame.item, judgement, windowPaths);
    if (!options.overlay.empty()) out << "  overlay: " << options.overlay << "\n";
  }
  return judgement.report.inFocusCount > 0 ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace dravelon::tool

#include "dravelon/check.h"

#include <filesystem>

#include "dravelon/assessment.h"
#include "dravelon/circles.h"
#include "dravelon/errors.h"
#include "dravelon/frame_fit.h"
#include "dravelon/frame_source.h"
#include "dravelon/output_file.h"
#include "dravelon/overlay.h"
#include "dravelon/report.h"

namespace dravelon::tool {

int RunCheck(const CheckOptions& options, std::ostream& out) {
  std::vector<EyeCircle> eyes;
  for (const std::string& text : options.eyes) eyes.push_back(ParseEye(text));
  const std::string problem = CirclesProblem(eyes);
  if (!problem.empty()) throw InputError("--eye: " + problem);
  if (!options.overlay.empty() && LowerExtension(options.overlay) != ".png") {
    throw InputError("--overlay " + options.overlay + ": the overlay is a PNG; the name must end in .png");
  }

  const std::string stem = std::filesystem::path(options.frame).stem().string();
  const auto windowPath = [&](size_t eye) {
    return std::filesystem::path(options.out) / (stem + "_eye" + std::to_string(eye + 1) + ".png");
  };
  if (!options.overlay.empty()) CheckOutputFile(options.overlay);
  if (!options.out.empty()) {
    CheckOutputDirectory(options.out);
    for (size_t i = 0; i < eyes.size(); ++i) CheckOutputFile(windowPath(i));
  }

  const cv::Mat frame = FitFrame(ReadFrameFile(options.frame), FitMode::kNone, options.frame).frame;
  FrameReport report;
  try {
    report = AssessEyes(frame, eyes);
  } catch (const InputError& e) {
    throw InputError(options.frame + ": " + e.what());
  }

  std::vector<std::string> windowPaths(report.record.eyes.size());
  if (!options.out.empty()) {
    for (size_t i = 0; i < report.record.eyes.size(); ++i) {
      const cv::Mat window = report.WindowOf(i);
      if (window.empty()) continue;
      WriteImageAtomically(windowPath(i), window);
      windowPaths[i] = windowPath(i).string();
    }
  }
  if (!options.overlay.empty()) {
    WriteImageAtomically(options.overlay, DrawOverlay(frame, report, options.frame));
  }

  if (options.json) {
    nlohmann::json document = FrameJson(options.frame, report, windowPaths);
    if (options.overlay.empty()) {
      document["overlay"] = nullptr;
    } else {
      PutName(document, "overlay", options.overlay);
    }
    out << DumpJson(document);
  } else {
    PrintFrameText(out, options.frame, report, windowPaths);
    if (!options.overlay.empty()) out << "  overlay: " << options.overlay << "\n";
  }
  return report.inFocusCount > 0 ? kExitSomeEyeInFocus : kExitNoEyeInFocus;
}

}  // namespace dravelon::tool

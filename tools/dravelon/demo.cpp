#include "dravelon/demo.h"

#include <filesystem>

#include "dravelon/check.h"
#include "dravelon/errors.h"
#include "dravelon/output_file.h"
#include "dravelon/stop.h"
#include "dravelon/sweep.h"
#include "synthetic/eye_frame.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

const EyeCircle kDemoEyes[2] = {{420, 460, 36}, {860, 460, 36}};
const double kBlurSigmas[] = {0, 1, 2, 3, 4, 6};

std::string EyeArgument(const EyeCircle& c) {
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
}

}  // namespace

int RunDemo(const DemoOptions& options, std::ostream& out) {
  const fs::path root(options.out);
  const fs::path frames = root / "frames";
  CheckOutputDirectory(root);
  MakeDirectory(frames);

  std::string csv = "file,x1,y1,r1,x2,y2,r2\n";
  std::vector<std::string> written;
  for (size_t i = 0; i < std::size(kBlurSigmas); ++i) {
    SyntheticFrameOptions frame;
    frame.eyes.assign(std::begin(kDemoEyes), std::end(kDemoEyes));
    frame.blurSigma = kBlurSigmas[i];
    frame.deadPixels = 4;
    const std::string name =
        "frame_" + std::to_string(i) + "_blur" + std::to_string(static_cast<int>(kBlurSigmas[i])) + ".png";
    WriteImageAtomically(frames / name, MakeEyeFrame(frame));
    written.push_back((frames / name).string());
    csv += "frames/" + name + "," + EyeArgument(kDemoEyes[0]) + "," + EyeArgument(kDemoEyes[1]) + "\n";
  }
  const fs::path circles = root / "circles.csv";
  WriteFileAtomically(circles, csv);
  out << "demo: " << written.size() << " synthetic frames of two eyes, blur sigma 0 to 6, in "
      << frames.string() << "\n\n";

  const std::string windows = (root / "windows").string();
  const std::string sharpOverlay = (root / "overlay_sharp.png").string();
  const std::string blurredOverlay = (root / "overlay_blurred.png").string();
  CheckOptions check;
  check.eyes = {EyeArgument(kDemoEyes[0]), EyeArgument(kDemoEyes[1])};
  check.frame = written.front();
  check.out = windows;
  check.overlay = sharpOverlay;
  out << "$ dravelon check " << check.frame << " --eye " << check.eyes[0] << " --eye " << check.eyes[1]
      << " --out " << check.out << " --overlay " << check.overlay << "\n";
  RunCheck(check, out);

  check.frame = written.back();
  check.out.clear();
  check.overlay = blurredOverlay;
  out << "\n$ dravelon check " << check.frame << " --eye " << check.eyes[0] << " --eye " << check.eyes[1]
      << " --overlay " << check.overlay << "\n";
  RunCheck(check, out);

  // Its own frames, from its CSV alone: whatever else lies in the folder
  // is not the demo's.
  SweepOptions sweep;
  sweep.circles = circles.string();
  sweep.results = (root / "sweep.csv").string();
  sweep.plot = (root / "plot.png").string();
  sweep.jobs = options.jobs;
  out << "\n$ dravelon sweep --circles " << sweep.circles << " --results "
      << sweep.results << " --plot " << sweep.plot << "\n";
  const int swept = RunSweep(sweep, out);
  if (StopSignal() != 0 || swept == kExitOutputFailed) return swept;

  out << "\ndemo wrote:\n"
      << "  frames    " << frames.string() << " (circles in " << circles.string() << ")\n"
      << "  windows   " << windows << " (the in-focus eyes of the sharp frame)\n"
      << "  overlays  " << sharpOverlay << ", " << blurredOverlay << "\n"
      << "  plot      " << sweep.plot << "\n"
      << "  results   " << sweep.results << "\n";
  // Every demo frame is valid; a failure here is a fault of the tool.
  if (swept == kExitBadInput) throw std::runtime_error("the sweep of the demo's own frames failed (listed above)");
  return kExitSomeEyeInFocus;
}

}  // namespace dravelon::tool

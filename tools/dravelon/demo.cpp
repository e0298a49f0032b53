#include "dravelon/demo.h"

#include <filesystem>

#include "dravelon/check.h"
#include "dravelon/errors.h"
#include "frames/frame_source.h"
#include "frames/judgement.h"
#include "dravelon/locate.h"
#include "outputs/output_file.h"
#include "dravelon/stop.h"
#include "dravelon/sweep.h"
#include "synthetic/eye_frame.h"

namespace dravelon::tool {

namespace fs = std::filesystem;

namespace {

const double kBlurSigmas[] = {0, 1, 2, 3, 4, 6};

std::string EyeArgument(const EyeCircle& c) {
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.r);
}

// Two realistic eyes, the nose between them, and the sensor's four dead
// pixels in the third row.
cv::Mat DemoFrame(double blurSigma) {
  FrameScene scene;
  for (const auto& [x, nose] : {std::pair{330.0, 1}, std::pair{950.0, -1}}) {
    RealisticEyeOptions eye;
    eye.pupilCentre = {x, 470.0};
    eye.pupilRadius = 36;
    eye.innerCorner = nose;
    eye.seed = nose > 0 ? 3 : 4;
    scene.eyes.push_back(RealisticEye(eye));
  }
  if (blurSigma > 0) scene.blur = {BlurKind::kGaussian, blurSigma};
  scene.deadPixels = 4;
  return DrawFrame(scene).image;
}

// The frame with its dead pixels, the 0s of row 2, lifted to 150.
cv::Mat WithDeadPixelsLifted(const cv::Mat& frame) {
  cv::Mat lifted = frame.clone();
  cv::Mat row = lifted.row(2);
  row.setTo(150, row == 0);
  return lifted;
}

void Show(std::ostream& out, const CheckOptions& check) {
  out << "\n$ dravelon check " << check.frame;
  for (const std::string& eye : check.eyes) out << " --eye " << eye;
  if (!check.out.empty()) out << " --out " << check.out;
  if (!check.overlay.empty()) out << " --overlay " << check.overlay;
  out << "\n";
}

}  // namespace

int RunDemo(const DemoOptions& options, std::ostream& out) {
  const fs::path root(options.out);
  const fs::path frames = root / "frames";
  CheckOutputDirectory(root);
  MakeDirectory(frames);

  std::vector<std::string> written;
  for (size_t i = 0; i < std::size(kBlurSigmas); ++i) {
    const std::string name =
        "frame_" + std::to_string(i) + "_blur" + std::to_string(static_cast<int>(kBlurSigmas[i])) + ".png";
    WriteImageAtomically(frames / name, DemoFrame(kBlurSigmas[i]));
    written.push_back((frames / name).string());
  }
  out << "demo: " << written.size() << " synthetic frames of two realistic eyes, blur sigma 0 to 6, in "
      << frames.string() << "\n\n";

  // The circles come from the locator, run on the sharpest frame; the
  // camera and the eyes hold still over the series.
  LocateOptions locate;
  locate.frames = {written.front()};
  out << "$ dravelon locate " << locate.frames[0] << "\n";
  RunLocate(locate, out);
  const PupilCircles located = LocatePupilCircles(ReadFrameFile(written.front()));
  if (located.circles.size() != 2) throw std::runtime_error("the locator did not find the demo's two pupils");
  std::string csv = "file,x1,y1,r1,x2,y2,r2\n";
  for (const std::string& frame : written) {
    csv += "frames/" + fs::path(frame).filename().string() + "," + EyeArgument(located.circles[0].circle) + "," +
           EyeArgument(located.circles[1].circle) + "\n";
  }
  const fs::path circles = root / "circles.csv";
  WriteFileAtomically(circles, csv);
  out << "(its circles, for every frame of the series, in " << circles.string() << ")\n";

  const std::string windows = (root / "windows").string();
  const std::string sharpOverlay = (root / "overlay_sharp.png").string();
  const std::string blurredOverlay = (root / "overlay_blurred.png").string();
  const std::string liftedOverlay = (root / "overlay_dead_pixels_lifted.png").string();
  CheckOptions check;
  check.eyes = {EyeArgument(located.circles[0].circle), EyeArgument(located.circles[1].circle)};
  check.frame = written.front();
  check.out = windows;
  check.overlay = sharpOverlay;
  Show(out, check);
  RunCheck(check, out);

  check.frame = written.back();
  check.out.clear();
  check.overlay = blurredOverlay;
  Show(out, check);
  RunCheck(check, out);

  // The dark level is set by the frame's darkest pixels wherever they lie:
  // here four dead pixels far from the eyes. Lifted, they no longer set it,
  // and the same blurred eyes pass.
  const fs::path lifted = root / "frame_5_blur6_dead_pixels_lifted.png";
  WriteImageAtomically(lifted, WithDeadPixelsLifted(ReadFrameFile(written.back())));
  out << "\n(the same frame with the 4 dead pixels of row 2 lifted from 0 to 150: " << lifted.string() << ")";
  check.frame = lifted.string();
  check.overlay = liftedOverlay;
  Show(out, check);
  RunCheck(check, out);

  // Its own frames, from its CSV alone: whatever else lies in the folder
  // is not the demo's.
  SweepOptions sweep;
  sweep.circles = circles.string();
  sweep.results = (root / "sweep.csv").string();
  sweep.plot = (root / "plot.png").string();
  sweep.jobs = options.jobs;
  out << "\n$ dravelon sweep --circles " << sweep.circles << " --results " << sweep.results << " --plot "
      << sweep.plot << "\n";
  const int swept = RunSweep(sweep, out);
  if (StopSignal() != 0 || swept == kExitOutputFailed) return swept;

  out << "\ndemo wrote:\n"
      << "  frames    " << frames.string() << " (circles from the locator in " << circles.string() << ")\n"
      << "  windows   " << windows << " (the in-focus eyes of the sharp frame)\n"
      << "  overlays  " << sharpOverlay << ", " << blurredOverlay << ", " << liftedOverlay << "\n"
      << "  plot      " << sweep.plot << "\n"
      << "  results   " << sweep.results << "\n";
  // Every demo frame is valid; a failure here is a fault of the tool.
  if (swept == kExitBadInput) throw std::runtime_error("the sweep of the demo's own frames failed (listed above)");
  return kExitSomeEyeInFocus;
}

}  // namespace dravelon::tool

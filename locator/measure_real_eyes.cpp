// Measures the pupil locator on photographs with hand-checked circles:
//   dravelon_measure_real_eyes IMAGE_FOLDER CIRCLES_CSV [OVERLAY_FOLDER]
// The CSV holds file,x,y,r[,...] with a header line. Prints, per image, the
// located circle nearest the given one, its errors and confidence, then the
// totals. With an overlay folder, writes each image with both circles drawn.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "locator/circles_file.h"
#include "locator/pupil_locator.h"

namespace {

// In pixels and inclusive, applied to centre and radius separately: errors of 3.0 in both still
// count as within, 3.1 in either does not.
constexpr double kTolerance = 3.0;

using Truth = dravelon::CircleRecord;

// The located circle is in whole pixels, so rounding alone can add up to about 0.7 to this
// distance.
double CentreError(const dravelon::EyeCircle& found, const Truth& truth) {
  return std::hypot(found.x - truth.x, found.y - truth.y);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s IMAGE_FOLDER CIRCLES_CSV [OVERLAY_FOLDER]\n", argv[0]);
    return 2;
  }
  // Zero makes OpenCV run its parallel sections sequentially on the calling thread.
  cv::setNumThreads(0);
  const std::string folder = argv[1];
  std::vector<Truth> truths;
  try {
    truths = dravelon::ReadCircles(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  int within = 0, missed = 0, extra = 0, measured = 0;
  double maxCentre = 0.0, maxRadius = 0.0, sumCentre = 0.0, sumRadius = 0.0;
  std::printf("%-28s %5s %5s %4s %6s %6s %5s %s\n", "file", "x", "y", "r", "dc", "dr", "conf",
              "found");
  for (const Truth& truth : truths) {
    // An unreadable file gives an empty matrix, not an exception; greyscale loading gives the
    // single 8-bit channel that LocatePupils asserts.
    const cv::Mat frame = cv::imread(folder + "/" + truth.file, cv::IMREAD_GRAYSCALE);
    if (frame.empty()) {
      std::fprintf(stderr, "cannot read %s/%s\n", folder.c_str(), truth.file.c_str());
      return 2;
    }
    const std::vector<dravelon::LocatedPupil> pupils = dravelon::LocatePupils(frame);
    // Adds one per image with several pupils, however many there are. Such an image fails the run
    // even when its nearest pupil is within tolerance.
    extra += pupils.size() > 1;
    // Drawn before the check for no pupils, so a missed image still gets an overlay, with the
    // green given circle alone.
    if (argc == 4) {
      cv::Mat overlay;
      cv::cvtColor(frame, overlay, cv::COLOR_GRAY2BGR);
      cv::circle(overlay, cv::Point(cvRound(truth.x), cvRound(truth.y)), cvRound(truth.r),
                 {0, 255, 0});
      for (const auto& pupil : pupils) {
        cv::circle(overlay, {pupil.circle.x, pupil.circle.y}, pupil.circle.r, {0, 0, 255});
      }
      cv::imwrite(std::string(argv[3]) + "/" + truth.file + ".png", overlay);
    }
    // Leaving here keeps the nearest-pupil search below from dereferencing the end of an empty
    // vector, and keeps misses out of the error sums.
    if (pupils.empty()) {
      ++missed;
      std::printf("%-28s %5s %5s %4s %6s %6s %5s 0\n", truth.file.c_str(), "-", "-", "-", "-", "-",
                  "-");
      continue;
    }
    // Nearness goes by centre alone; the radius plays no part in the choice.
    const auto nearest = std::min_element(
        pupils.begin(), pupils.end(), [&](const auto& a, const auto& b) {
          return CentreError(a.circle, truth) < CentreError(b.circle, truth);
        });
    const double centre = CentreError(nearest->circle, truth);
    const double radius = std::abs(nearest->circle.r - truth.r);
    ++measured;
    within += centre <= kTolerance && radius <= kTolerance;
    maxCentre = std::max(maxCentre, centre), maxRadius = std::max(maxRadius, radius);
    sumCentre += centre, sumRadius += radius;
    std::printf("%-28s %5d %5d %4d %6.2f %6.2f %5.2f %zu\n", truth.file.c_str(), nearest->circle.x,
                nearest->circle.y, nearest->circle.r, centre, radius, nearest->confidence,
                pupils.size());
  }
  std::printf("images %zu, found %d, missed %d, more than one pupil %d\n", truths.size(), measured,
              missed, extra);
  // Avoids dividing by zero when every image was missed. The means cover only images with a pupil.
  if (measured > 0) {
    std::printf("centre error max %.2f mean %.2f; radius error max %.2f mean %.2f\n", maxCentre,
                sumCentre / measured, maxRadius, sumRadius / measured);
  }
  std::printf("within %.0f px on centre and radius: %d of %zu\n", kTolerance, within,
              truths.size());
  // A missed image never raises the within count, so one miss is enough to return 1; status 2 is
  // kept for bad arguments or unreadable input.
  return within == static_cast<int>(truths.size()) && extra == 0 ? 0 : 1;
}

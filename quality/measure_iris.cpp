// Measures the iris boundary and the quality components on photographs with
// hand-checked circles:
//   dravelon_measure_iris IMAGE_FOLDER PUPIL_CSV IRIS_CSV [--locate] [OVERLAY_FOLDER]
// Both CSVs hold file,x,y,r[,...] with a header line. The pupils are those
// of PUPIL_CSV, or with --locate the located one nearest them. Prints, per
// image, the boundary's errors against IRIS_CSV and every component, then
// the totals. With an overlay folder, writes each image with the circles,
// lids and hidden parts drawn.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "locator/circles_file.h"
#include "locator/iris_boundary.h"
#include "locator/pupil_locator.h"
#include "quality/iris_quality.h"

namespace {

// In pixels, applied separately to the centre distance and the radius error.
constexpr double kTolerance = 5.0;

// The hidden parts are tinted first so that the circles stay visible on top: iris yellow, pupil
// magenta, hand-checked iris green.
void DrawOverlay(const cv::Mat& gray, const dravelon::Circle& pupil, const dravelon::Circle& truth,
                 const std::optional<dravelon::IrisBoundary>& iris, const std::string& path) {
  cv::Mat colour;
  cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
  const auto draw = [&](const dravelon::Circle& c, const cv::Scalar& bgr) {
    // The shift of 2 makes OpenCV read coordinates as quarter pixels, so a radius of 40.25 is
    // passed as 161.
    cv::circle(colour, cv::Point(cvRound(c.centre.x * 4), cvRound(c.centre.y * 4)), cvRound(c.radius * 4), bgr, 1,
               cv::LINE_AA, 2);
  };
  if (iris) {
    for (int y = 0; y < iris->box.height; ++y) {
      for (int x = 0; x < iris->box.width; ++x) {
        const uint8_t h = iris->hidden.at<uint8_t>(y, x);
        if (!h) continue;
        cv::Vec3b& p = colour.at<cv::Vec3b>(iris->box.y + y, iris->box.x + x);
        // Channels are in BGR order: lids saturate red, glints green and lashes blue, so a pixel
        // hidden in several ways shows a mixed colour.
        if (h & dravelon::kHiddenByLid) p[2] = 255;
        if (h & dravelon::kHiddenByGlint) p[1] = 255;
        if (h & dravelon::kHiddenByLash) p[0] = 255;
      }
    }
    draw(iris->circle, {0, 255, 255});
  }
  draw(pupil, {255, 0, 255});
  draw(truth, {0, 255, 0});
  cv::imwrite(path, colour);
}

}  // namespace

// Returns 2 for wrong arguments, and 1 when an image cannot be read or any measured image misses
// the tolerance.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool locate = false;
  // Removes the flag wherever it stands, so the remaining arguments keep fixed positions. erase
  // returns the next element, hence no increment in that branch.
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--locate") {
      locate = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (args.size() < 3 || args.size() > 4) {
    std::fprintf(stderr, "usage: %s IMAGE_FOLDER PUPIL_CSV IRIS_CSV [--locate] [OVERLAY_FOLDER]\n", argv[0]);
    return 2;
  }
  // Turns off OpenCV's own threading, so that the times below do not depend on its parallel work.
  cv::setNumThreads(0);
  const std::vector<dravelon::CircleRecord> pupils = dravelon::ReadCircles(args[1]);
  std::map<std::string, dravelon::CircleRecord> irises;
  // If a file appears twice, its last record wins.
  for (const auto& record : dravelon::ReadCircles(args[2])) irises[record.file] = record;

  int images = 0, within = 0, found = 0;
  double worstCentre = 0.0, worstRadius = 0.0, totalMs = 0.0, worstMs = 0.0;
  std::printf("%-26s %6s %6s %6s %6s %5s  %s\n", "file", "centre", "dx", "dy", "radius", "conf", "components");
  for (const auto& record : pupils) {
    const auto truth = irises.find(record.file);
    // A pupil without an iris record is skipped and not counted as an image.
    if (truth == irises.end()) continue;
    // Reading as greyscale gives the 8-bit single channel that MeasureIrisQuality asserts.
    const cv::Mat gray = cv::imread(args[0] + "/" + record.file, cv::IMREAD_GRAYSCALE);
    if (gray.empty()) {
      std::fprintf(stderr, "cannot read %s\n", record.file.c_str());
      return 1;
    }
    ++images;
    // The hand-checked pupil also remains in use when --locate finds none.
    dravelon::Circle pupil{{record.x, record.y}, record.r};
    if (locate) {
      double nearest = 1e9;
      for (const auto& located : dravelon::LocatePupils(gray)) {
        const double d = std::hypot(located.circle.x - record.x, located.circle.y - record.y);
        if (d < nearest) {
          nearest = d;
          pupil = {{static_cast<double>(located.circle.x), static_cast<double>(located.circle.y)},
                   static_cast<double>(located.circle.r)};
        }
      }
    }
    const cv::Rect area(0, 0, gray.cols, gray.rows);
    // The time covers the boundary search and all components, but not reading, locating or
    // drawing.
    const auto start = std::chrono::steady_clock::now();
    const std::optional<dravelon::IrisBoundary> iris = dravelon::FindIrisBoundary(gray, area, pupil);
    // The image is unscaled, hence 1.0. No window region is given, so window_sharpness prints as
    // "-".
    const dravelon::IrisQuality quality = dravelon::MeasureIrisQuality(gray, area, 1.0, pupil, iris, std::nullopt);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    totalMs += ms, worstMs = std::max(worstMs, ms);
    const dravelon::Circle expected{{truth->second.x, truth->second.y}, truth->second.r};
    std::string components;
    for (const auto& [name, component] : dravelon::Components(quality)) {
      char text[64];
      if (component->value) {
        // An exclamation mark follows a value that misses its limit; a value without a limit gets
        // no mark.
        std::snprintf(text, sizeof text, " %s=%.1f%s", name, *component->value,
                      component->met ? (*component->met ? "" : "!") : "");
      } else {
        std::snprintf(text, sizeof text, " %s=-", name);
      }
      components += text;
    }
    if (!iris) {
      std::printf("%-26s %6s %6s %6s %6s %5s %s\n", record.file.c_str(), "-", "-", "-", "-", "-", components.c_str());
    } else {
      ++found;
      const double centre = cv::norm(iris->circle.centre - expected.centre);
      const double radius = iris->circle.radius - expected.radius;
      // The comparison adds 1 or 0. Radius errors count in both directions, although the signed
      // error is printed.
      within += centre <= kTolerance && std::abs(radius) <= kTolerance;
      // The worst errors cover only images with a boundary; a missing one shows in the found count
      // instead.
      worstCentre = std::max(worstCentre, centre), worstRadius = std::max(worstRadius, std::abs(radius));
      std::printf("%-26s %6.1f %+6.1f %+6.1f %+6.1f %5.2f %s\n", record.file.c_str(), centre,
                  iris->circle.centre.x - expected.centre.x, iris->circle.centre.y - expected.centre.y, radius,
                  iris->confidence, components.c_str());
    }
    // The overlay is drawn after timing, and also for images without a boundary, which then show
    // just the pupil and the expected iris.
    if (args.size() == 4) {
      DrawOverlay(gray, pupil, expected, iris, args[3] + "/" + record.file + ".png");
    }
  }
  std::printf("\n%d images, %d boundaries found, %d within %.0f px on centre and radius; worst %.1f px centre, %.1f px "
              "radius; %.2f ms per eye on average, %.2f at most\n",
              images, found, within, kTolerance, worstCentre, worstRadius, images ? totalMs / images : 0.0, worstMs);
  // An image without a boundary counts in images but not in within, so a single one makes the run
  // fail.
  return within == images ? 0 : 1;
}

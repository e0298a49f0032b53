// The worked example of docs/quality.md: draws a frame, finds the iris
// boundary, and prints the levels read and every component with its limit.
//   dravelon_quality_example [flat|realistic] [FRAME.pgm]
// flat: a 640 x 480 frame of a pupil of level 30 and radius 40 inside an
// iris of level 90 and radius 100, on sclera of level 220, all centred.
// realistic: the drawer's realistic eye of seed 1 in a 1280 x 960 frame,
// pupil radius 40 at (640, 480), and its window region 320 x 240 around it.
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <optional>

#include "locator/iris_boundary.h"
#include "quality/iris_quality.h"
#include "synthetic/eye_frame.h"

namespace {

const char* LimitText(const dravelon::Limit& limit, char* text, size_t size) {
  switch (limit.kind) {
    case dravelon::LimitKind::kNone: std::snprintf(text, size, "-"); break;
    case dravelon::LimitKind::kAbove: std::snprintf(text, size, "> %g", limit.low); break;
    case dravelon::LimitKind::kAtLeast: std::snprintf(text, size, ">= %g", limit.low); break;
    case dravelon::LimitKind::kWithin: std::snprintf(text, size, "%g to %g", limit.low, limit.high); break;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool realistic = argc > 1 && std::strcmp(argv[1], "realistic") == 0;
  if (argc > 3 || (argc >= 2 && !realistic && std::strcmp(argv[1], "flat") != 0)) {
    std::fprintf(stderr, "usage: %s [flat|realistic] [FRAME.pgm]\n", argv[0]);
    return 2;
  }
  cv::Mat image;
  dravelon::Circle pupil;
  std::optional<cv::Rect> window;
  if (realistic) {
    dravelon::FrameScene scene;
    scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({640.0, 480.0}, 40.0, 1))};
    const dravelon::DrawnFrame drawn = dravelon::DrawFrame(scene);
    image = drawn.image;
    const dravelon::EyeTruth& truth = drawn.truth.eyes[0];
    pupil = {truth.pupilCentre, truth.pupilRadius};
    window = cv::Rect(truth.pupilCircle.x - 160, truth.pupilCircle.y - 120, 320, 240);
    std::printf("drawn: pupil (%.2f, %.2f) r %.2f, iris (%.2f, %.2f) r %.2f, visible share %.3f\n",
                truth.pupilCentre.x, truth.pupilCentre.y, truth.pupilRadius, truth.irisCentre.x,
                truth.irisCentre.y, truth.irisRadius, truth.irisVisible);
  } else {
    image = cv::Mat(480, 640, CV_8UC1, cv::Scalar(220));
    cv::circle(image, {320, 240}, 100, cv::Scalar(90), cv::FILLED, cv::LINE_8);
    cv::circle(image, {320, 240}, 40, cv::Scalar(30), cv::FILLED, cv::LINE_8);
    pupil = {{320.0, 240.0}, 40.0};
  }
  if (argc == 3) {
    // The same frame for `dravelon check` to read: a binary PGM.
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
    std::fprintf(file, "P5\n%d %d\n255\n", image.cols, image.rows);
    for (int row = 0; row < image.rows; ++row) std::fwrite(image.ptr(row), 1, image.cols, file);
    if (std::fclose(file) != 0) {
      std::perror(argv[2]);
      return 1;
    }
  }
  const cv::Rect area(0, 0, image.cols, image.rows);
  const std::optional<dravelon::IrisBoundary> iris = dravelon::FindIrisBoundary(image, area, pupil);
  if (iris) {
    std::printf("iris boundary: (%.2f, %.2f) r %.2f, confidence %.2f, upper lid %s, lower lid %s, %zu glints\n",
                iris->circle.centre.x, iris->circle.centre.y, iris->circle.radius, iris->confidence,
                iris->upperLid ? "seen" : "none", iris->lowerLid ? "seen" : "none", iris->glints.size());
  } else {
    std::printf("iris boundary: not found\n");
  }
  const dravelon::IrisQuality q = dravelon::MeasureIrisQuality(image, area, 1.0, pupil, iris, window);
  if (q.pupilLevel) {
    std::printf("levels: P %.0f, I %.0f, S %s\n", *q.pupilLevel, *q.irisLevel,
                q.scleraLevel ? std::to_string(static_cast<int>(*q.scleraLevel)).c_str() : "not measured");
  }
  std::printf("%-26s %10s %10s %s\n", "component", "value", "limit", "met");
  for (const auto& [name, component] : dravelon::Components(q)) {
    char value[32] = "not measured", limit[32];
    if (component->value) std::snprintf(value, sizeof value, "%.2f", *component->value);
    std::printf("%-26s %10s %10s %s\n", name, value, LimitText(component->limit, limit, sizeof limit),
                component->met ? (*component->met ? "yes" : "no") : "-");
  }
  std::printf("sharpness constant c = %.1e\n", q.sharpnessConstant);
  return 0;
}

#include "dravelon/overlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "dravelon.h"
#include "dravelon/report.h"

namespace dravelon::tool {

namespace {

const cv::Scalar kPupilBoxColour(0, 215, 255);      // yellow
const cv::Scalar kRayColour(80, 220, 80);           // green
const cv::Scalar kSampleColour(200, 255, 200);
const cv::Scalar kFlatRayColour(40, 40, 255);       // red
const cv::Scalar kFlatSampleColour(180, 180, 255);
const cv::Scalar kUndefinedRayColour(0, 150, 255);  // orange
const cv::Scalar kUndefinedSampleColour(160, 210, 255);
const cv::Scalar kIrisPatchColour(255, 80, 255);    // magenta
const cv::Scalar kWindowColour(255, 170, 40);       // blue
const cv::Scalar kUncutWindowColour(170, 170, 170); // grey
const cv::Scalar kInFocusColour(90, 255, 90);
const cv::Scalar kOutOfFocusColour(80, 80, 255);
const cv::Scalar kTextColour(255, 255, 255);

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr int kZoomSize = 300;
constexpr int kStripHeight = kZoomSize + 76;

// Text with a dark outline so it reads on any background.
void Label(cv::Mat& image, const std::string& text, cv::Point origin, const cv::Scalar& colour,
           double scale = 0.55) {
  cv::putText(image, text, origin, kFont, scale, cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
  cv::putText(image, text, origin, kFont, scale, colour, 1, cv::LINE_AA);
}

// Frame pixels to picture pixels: `origin` is the frame pixel at the
// picture's top-left corner, each frame pixel `scale` picture pixels wide.
struct View {
  cv::Point origin;
  double scale = 1.0;

  cv::Point Centre(cv::Point pixel) const {
    return cv::Point(static_cast<int>((pixel.x - origin.x + 0.5) * scale),
                     static_cast<int>((pixel.y - origin.y + 0.5) * scale));
  }
  cv::Rect Box(const cv::Rect& r) const {
    return cv::Rect(static_cast<int>((r.x - origin.x) * scale), static_cast<int>((r.y - origin.y) * scale),
                    static_cast<int>(std::lround(r.width * scale)), static_cast<int>(std::lround(r.height * scale)));
  }
};

// Pupil box, iris patch, the 20 rays and their samples.
void DrawMeasuredRegions(cv::Mat& image, const EyeRecord& eye, const View& view) {
  cv::rectangle(image, view.Box(eye.pupilBox), kPupilBoxColour, 1);
  cv::rectangle(image, view.Box(eye.irisPatch), kIrisPatchColour, 1);
  const auto samplePixel = [&](int ray, int sample) { return eye.samplePixels.at<cv::Point>(ray, sample); };
  const int dot = view.scale >= 3 ? 2 : view.scale >= 2 ? 1 : 0;
  for (int ray = 0; ray < kRayCount; ++ray) {
    const bool flat = std::find(eye.flatRays.begin(), eye.flatRays.end(), ray) != eye.flatRays.end();
    const bool undefined = std::find(eye.raysWithoutKurtosis.begin(), eye.raysWithoutKurtosis.end(), ray) !=
                           eye.raysWithoutKurtosis.end();
    const cv::Scalar& line = flat ? kFlatRayColour : undefined ? kUndefinedRayColour : kRayColour;
    const cv::Scalar& samples = flat ? kFlatSampleColour : undefined ? kUndefinedSampleColour : kSampleColour;
    cv::line(image, view.Centre(samplePixel(ray, 0)), view.Centre(samplePixel(ray, kSamplesPerRay - 1)),
             line, 1, cv::LINE_AA);
    for (int sample = 0; sample < kSamplesPerRay; ++sample) {
      cv::circle(image, view.Centre(samplePixel(ray, sample)), dot, samples, dot > 0 ? cv::FILLED : 1);
    }
  }
}

std::vector<std::pair<std::string, cv::Scalar>> VerdictLines(const EyeRecord& eye, int number,
                                                             int darkLevel) {
  std::vector<std::pair<std::string, cv::Scalar>> lines = {
      {"eye " + std::to_string(number) + ": " + (eye.inFocus ? "IN FOCUS" : "NOT IN FOCUS"),
       eye.inFocus ? kInFocusColour : kOutOfFocusColour},
      {std::string("decided by: ") + RuleText(eye.rule), kTextColour},
      {"edge sharpness " + FormatMeasure(eye.measures.edgeSharpness), kTextColour},
      {"texture energy " + FormatMeasure(eye.measures.textureEnergy), kTextColour},
      {"dark level " + std::to_string(darkLevel), kTextColour},
  };
  if (!eye.flatRays.empty()) lines.push_back({"flat rays: " + JoinRays(eye.flatRays), kFlatRayColour});
  if (!eye.raysWithoutKurtosis.empty()) {
    lines.push_back({"rays without a kurtosis: " + JoinRays(eye.raysWithoutKurtosis), kUndefinedRayColour});
  }
  return lines;
}

void DrawEyeOnFrame(cv::Mat& image, const EyeRecord& eye, int number) {
  const bool windowFits = eye.windowRegion.has_value();
  if (windowFits) {
    cv::rectangle(image, *eye.windowRegion, eye.inFocus ? kWindowColour : kUncutWindowColour,
                  eye.inFocus ? 2 : 1);
  }
  DrawMeasuredRegions(image, eye, View{});

  const std::string verdict = "eye " + std::to_string(number) + ": " +
                              (eye.inFocus ? "IN FOCUS" : "NOT IN FOCUS") + " (" + RuleText(eye.rule) + ")";
  int baseline = 0;
  const int textWidth = cv::getTextSize(verdict, kFont, 0.65, 1, &baseline).width;
  const cv::Rect anchor = windowFits ? *eye.windowRegion : eye.pupilBox;
  const int left = std::clamp(anchor.x, 4, std::max(4, image.cols - textWidth - 8));
  int top = anchor.y - 12;
  if (top < 50) top = anchor.y + anchor.height + 24;
  Label(image, verdict, cv::Point(left, top), eye.inFocus ? kInFocusColour : kOutOfFocusColour, 0.65);
  if (!windowFits) {
    Label(image, "window region would leave the frame", cv::Point(left, top + 22), kUncutWindowColour);
  }
}

// Below the frame: each eye enlarged around what was measured, with its
// figures beside it.
void DrawEyeZoom(cv::Mat& strip, const cv::Mat& frame, const EyeRecord& eye, int number, int darkLevel,
                 int left) {
  const EyeCircle& c = eye.circle;
  const int half = c.r + 28;
  const cv::Rect wanted(c.x - half, c.y + 6 - half, 2 * half, 2 * half);
  const cv::Rect crop = wanted & cv::Rect(0, 0, frame.cols, frame.rows);
  if (crop.empty()) return;
  const double scale = static_cast<double>(kZoomSize) / std::max(crop.width, crop.height);
  cv::Mat zoom;
  cv::resize(frame(crop), zoom, cv::Size(), scale, scale, cv::INTER_NEAREST);
  cv::cvtColor(zoom, zoom, cv::COLOR_GRAY2BGR);
  DrawMeasuredRegions(zoom, eye, View{crop.tl(), scale});
  const cv::Rect place(left, 40, zoom.cols, zoom.rows);
  zoom.copyTo(strip(place));
  cv::rectangle(strip, place, kTextColour, 1);
  char caption[96];
  std::snprintf(caption, sizeof caption, "eye %d: what was measured, a close-up %.1f times the frame's size",
                number, scale);
  Label(strip, caption, cv::Point(left, 28), kTextColour, 0.5);
  int y = 62;
  for (const auto& [text, colour] : VerdictLines(eye, number, darkLevel)) {
    Label(strip, text, cv::Point(left + kZoomSize + 14, y), colour, 0.55);
    y += 26;
  }
}

void DrawLegend(cv::Mat& image, const std::string& title) {
  const std::pair<cv::Scalar, const char*> entries[] = {
      {kPupilBoxColour, "pupil box"},
      {kRayColour, "rays and their samples"},
      {kFlatRayColour, "flat ray (21 equal samples)"},
      {kUndefinedRayColour, "ray without a kurtosis"},
      {kIrisPatchColour, "iris patch"},
      {kWindowColour, "window region, cut (enlarged 2x)"},
      {kUncutWindowColour, "window region, not cut"},
  };
  cv::rectangle(image, cv::Rect(0, 0, image.cols, 30), cv::Scalar(0, 0, 0), cv::FILLED);
  Label(image, title + ": the frame at its own size", cv::Point(8, 21), kTextColour, 0.6);
  const int rows = static_cast<int>(std::size(entries));
  const cv::Rect box(0, DRAVELON_FRAME_ROWS - 14 - 20 * rows, 300, 14 + 20 * rows);
  image(box) *= 0.35;
  int y = box.y + 22;
  for (const auto& [colour, text] : entries) {
    cv::rectangle(image, cv::Rect(8, y - 11, 22, 12), colour, cv::FILLED);
    Label(image, text, cv::Point(38, y), kTextColour, 0.5);
    y += 20;
  }
}

}  // namespace

cv::Mat DrawOverlay(const cv::Mat& frame, const FrameReport& report, const std::string& title) {
  cv::Mat image(frame.rows + kStripHeight, frame.cols, CV_8UC3, cv::Scalar(30, 30, 30));
  cv::Mat framePart = image.rowRange(0, frame.rows);
  cv::cvtColor(frame, framePart, cv::COLOR_GRAY2BGR);
  const std::vector<EyeRecord>& eyes = report.record.eyes;
  for (size_t i = 0; i < eyes.size(); ++i) {
    DrawEyeOnFrame(framePart, eyes[i], static_cast<int>(i) + 1);
  }
  DrawLegend(framePart, title);
  cv::Mat strip = image.rowRange(frame.rows, image.rows);
  for (size_t i = 0; i < eyes.size(); ++i) {
    DrawEyeZoom(strip, frame, eyes[i], static_cast<int>(i) + 1, report.record.darkLevel,
                16 + static_cast<int>(i) * 640);
  }
  Label(strip, "in focus: edge >= 4.0, or edge >= 2.5 and texture >= 20.0",
        cv::Point(16, kStripHeight - 10), kTextColour, 0.5);
  return image;
}

}  // namespace dravelon::tool

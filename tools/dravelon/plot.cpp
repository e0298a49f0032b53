#include "dravelon/plot.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>
#include <optional>
#include <string>

namespace dravelon::tool {

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 1130;
constexpr int kLeft = 90;
constexpr int kRight = 180;
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

const cv::Scalar kInk(40, 40, 40);
const cv::Scalar kGrid(225, 225, 225);
const cv::Scalar kThreshold(60, 60, 200);
const cv::Scalar kEyeColours[2] = {cv::Scalar(190, 110, 20), cv::Scalar(20, 140, 240)};

// A panel maps (frame index, value) to pixels; values go through `scale`
// (identity, or log10) before the linear mapping.
struct Panel {
  cv::Rect area;
  double low;
  double high;
  std::function<double(double)> scale;
  size_t frames;

  int X(double index) const {
    if (frames <= 1) return area.x + area.width / 2;
    return area.x + static_cast<int>(std::lround(index * area.width / (frames - 1)));
  }
  // Values off the scale sit on its edge.
  int Y(double value) const {
    const double t = (scale(value) - scale(low)) / (scale(high) - scale(low));
    return area.y + area.height - static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * area.height));
  }
};

void Text(cv::Mat& image, const std::string& text, cv::Point origin, double size = 0.5,
          const cv::Scalar& colour = kInk, int thickness = 1) {
  cv::putText(image, text, origin, kFont, size, colour, thickness, cv::LINE_AA);
}

std::string Format(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void DashedLine(cv::Mat& image, cv::Point from, cv::Point to, const cv::Scalar& colour) {
  const double length = std::hypot(to.x - from.x, to.y - from.y);
  for (double t = 0; t < length; t += 12) {
    const double end = std::min(length, t + 7);
    cv::line(image, from + (to - from) * (t / length), from + (to - from) * (end / length), colour,
             1, cv::LINE_AA);
  }
}

void DrawThreshold(cv::Mat& image, const Panel& panel, double value, const std::string& label) {
  const int y = panel.Y(value);
  DashedLine(image, cv::Point(panel.area.x, y), cv::Point(panel.area.br().x, y), kThreshold);
  Text(image, label, cv::Point(panel.area.br().x + 8, y + 5), 0.45, kThreshold);
}

// Frame-index ticks at a round step that leaves room for the labels.
void DrawIndexAxis(cv::Mat& image, const Panel& panel) {
  size_t step = 1;
  for (const size_t candidate : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000}) {
    step = candidate;
    if (panel.frames / candidate <= 15) break;
  }
  for (size_t index = 0; index < std::max<size_t>(panel.frames, 1); index += step) {
    const int x = panel.X(static_cast<double>(index));
    cv::line(image, cv::Point(x, panel.area.y), cv::Point(x, panel.area.br().y), kGrid, 1);
    Text(image, std::to_string(index), cv::Point(x - 8, panel.area.br().y + 18), 0.45);
  }
}

void DrawValueTick(cv::Mat& image, const Panel& panel, double value, const std::string& label) {
  const int y = panel.Y(value);
  cv::line(image, cv::Point(panel.area.x, y), cv::Point(panel.area.br().x, y), kGrid, 1);
  Text(image, label, cv::Point(panel.area.x - 10 - 9 * static_cast<int>(label.size()), y + 5), 0.45);
}

void DrawMarker(cv::Mat& image, cv::Point at, const cv::Scalar& colour, bool inFocus, int radius = 5) {
  cv::circle(image, at, radius, colour, inFocus ? cv::FILLED : 2, cv::LINE_AA);
}

void DrawNotANumber(cv::Mat& image, cv::Point at, const cv::Scalar& colour) {
  cv::line(image, at + cv::Point(-5, -5), at + cv::Point(5, 5), colour, 2, cv::LINE_AA);
  cv::line(image, at + cv::Point(-5, 5), at + cv::Point(5, -5), colour, 2, cv::LINE_AA);
}

// A figure of a judged eye of an entry: a measure, or the second opinion.
using EyeValue = double (*)(const SweepEntry& entry, size_t eye);

double EdgeOf(const SweepEntry& e, size_t eye) { return e.judgement.report.record.eyes[eye].measures.edgeSharpness; }
double TextureOf(const SweepEntry& e, size_t eye) {
  return e.judgement.report.record.eyes[eye].measures.textureEnergy;
}
double SecondOpinionOf(const SweepEntry& e, size_t eye) { return e.judgement.report.secondOpinions[eye]; }

// One eye's series in a panel: a line through the measured frames, a marker
// at each (filled when the library's verdict is in focus), a cross on the
// bottom edge where the value is not a number.
void DrawSeries(cv::Mat& image, const Panel& panel, const std::vector<SweepEntry>& entries,
                size_t eye, EyeValue valueOf) {
  const cv::Scalar& colour = kEyeColours[eye];
  // The second eye drawn finer, so that both show where they coincide.
  const int line = eye == 0 ? 3 : 1;
  const int radius = eye == 0 ? 6 : 4;
  std::optional<cv::Point> previous;
  for (const SweepEntry& e : entries) {
    if (!e.ok || e.judgement.report.record.eyes.size() <= eye) {
      previous.reset();
      continue;
    }
    const EyeRecord& report = e.judgement.report.record.eyes[eye];
    const double value = valueOf(e, eye);
    const int x = panel.X(static_cast<double>(e.item.index));
    if (std::isnan(value)) {
      DrawNotANumber(image, cv::Point(x, panel.area.br().y), colour);
      previous.reset();
      continue;
    }
    const cv::Point at(x, panel.Y(value));
    if (previous) cv::line(image, *previous, at, colour, line, cv::LINE_AA);
    DrawMarker(image, at, colour, report.inFocus, radius);
    previous = at;
  }
}

// The smallest and largest finite positive value, 1 and 1 for none.
std::pair<double, double> FiniteRange(const std::vector<SweepEntry>& entries, EyeValue valueOf) {
  double smallest = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (const SweepEntry& e : entries) {
    for (size_t eye = 0; e.ok && eye < e.judgement.report.record.eyes.size(); ++eye) {
      const double value = valueOf(e, eye);
      if (!std::isfinite(value) || value <= 0) continue;
      smallest = std::min(smallest, value);
      largest = std::max(largest, value);
    }
  }
  return largest > 0 ? std::make_pair(smallest, largest) : std::make_pair(1.0, 1.0);
}

double Log10(double value) { return std::log10(std::max(value, 1e-300)); }

void DrawLegend(cv::Mat& image, cv::Point origin, size_t eyes) {
  for (size_t eye = 0; eye < eyes; ++eye) {
    const cv::Point at = origin + cv::Point(0, static_cast<int>(eye) * 22);
    cv::line(image, at + cv::Point(-12, 0), at + cv::Point(12, 0), kEyeColours[eye], 2, cv::LINE_AA);
    DrawMarker(image, at, kEyeColours[eye], true);
    Text(image, "eye " + std::to_string(eye + 1), at + cv::Point(20, 5));
  }
  const cv::Point at = origin + cv::Point(0, static_cast<int>(eyes) * 22 + 8);
  DrawMarker(image, at, kInk, true);
  Text(image, "in focus", at + cv::Point(20, 5));
  DrawMarker(image, at + cv::Point(0, 22), kInk, false);
  Text(image, "not in focus", at + cv::Point(20, 27));
  DrawNotANumber(image, at + cv::Point(0, 44), kInk);
  Text(image, "not a number", at + cv::Point(20, 49));
}

}  // namespace

cv::Mat DrawSweepPlot(const std::vector<SweepEntry>& entries) {
  cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar(255, 255, 255));
  const int panelWidth = kWidth - kLeft - kRight;
  size_t eyes = 1;
  for (const SweepEntry& e : entries) eyes = std::max(eyes, e.judgement.report.record.eyes.size());
  eyes = std::min<size_t>(eyes, 2);

  const double edgeTop = std::max(20.0, std::ceil(FiniteRange(entries, EdgeOf).second / 5.0) * 5.0);
  const Panel edge{cv::Rect(kLeft, 60, panelWidth, 270), 0.0, edgeTop, [](double v) { return v; }, entries.size()};
  const double textureDecade = std::max(3.0, std::ceil(Log10(std::max(1.0, FiniteRange(entries, TextureOf).second))));
  const Panel texture{cv::Rect(kLeft, 420, panelWidth, 270), 1.0, std::pow(10.0, textureDecade), Log10,
                      entries.size()};
  const auto [opinionLow, opinionHigh] = FiniteRange(entries, SecondOpinionOf);
  const double firstDecade = std::floor(Log10(opinionLow));
  const double lastDecade = std::max(firstDecade + 1, std::ceil(Log10(opinionHigh)));
  const Panel opinion{cv::Rect(kLeft, 780, panelWidth, 270), std::pow(10.0, firstDecade), std::pow(10.0, lastDecade),
                      Log10, entries.size()};

  Text(image, "Focus over the sweep: the library's measures per frame, and the second opinion", cv::Point(kLeft, 30),
       0.7, kInk, 2);
  for (const Panel* panel : {&edge, &texture, &opinion}) DrawIndexAxis(image, *panel);
  for (double v = 0; v <= edgeTop; v += edgeTop > 40 ? 10 : 5) DrawValueTick(image, edge, v, Format(v, "%.0f"));
  for (double d = 0; d <= textureDecade; ++d) {
    DrawValueTick(image, texture, std::pow(10.0, d), Format(std::pow(10.0, d), "%.0f"));
  }
  for (double d = firstDecade; d <= lastDecade; ++d) {
    DrawValueTick(image, opinion, std::pow(10.0, d), Format(std::pow(10.0, d), "%g"));
  }
  DrawThreshold(image, edge, 4.0, "4.0 strong edge");
  DrawThreshold(image, edge, 2.5, "2.5 weak edge");
  DrawThreshold(image, texture, 20.0, "20.0 texture");
  for (size_t eye = 0; eye < eyes; ++eye) {
    DrawSeries(image, edge, entries, eye, EdgeOf);
    DrawSeries(image, texture, entries, eye, TextureOf);
    DrawSeries(image, opinion, entries, eye, SecondOpinionOf);
  }
  for (const Panel* panel : {&edge, &texture, &opinion}) cv::rectangle(image, panel->area, kInk, 1);
  Text(image, "edge sharpness", cv::Point(kLeft, edge.area.y - 8), 0.55, kInk, 1);
  Text(image, "texture energy (log scale)", cv::Point(kLeft, texture.area.y - 8), 0.55, kInk, 1);
  Text(image,
       "second opinion: gradient energy / variance of the window region, not the library's verdict (log scale)",
       cv::Point(kLeft, opinion.area.y - 8), 0.55, kInk, 1);
  Text(image, "frame index", cv::Point(kLeft + panelWidth / 2 - 40, kHeight - 20), 0.55);
  DrawLegend(image, cv::Point(kWidth - kRight + 25, 110), eyes);
  return image;
}

}  // namespace dravelon::tool

/*
 * Draws a sweep of frames as one image, giving each eye three stacked panels, a strip of verdict
 * marks and a colour of its own. DrawSweepPlot first fixes the value scales from FiniteRange, then
 * builds one Panel per figure; grid, series and threshold lines are all placed from that same
 * Panel, which keeps them aligned. DensityFor picks the drawing style from the frame count, for
 * the series and the legend alike. The order of the calls is the layering: grid lines go down
 * first, then the series, then thresholds and panel borders on top.
 */
#include "dravelon/plot.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace dravelon::tool {

namespace {

constexpr int kWidth = 1400;
constexpr int kLeft = 90;
constexpr int kRight = 200;
// 1400 - 90 - 200 leaves 1110 pixels. The left margin has to hold the value labels and the right
// one the threshold labels, so longer labels need wider margins.
constexpr int kPanelWidth = kWidth - kLeft - kRight;
constexpr int kTop = 74;
constexpr int kEdgeHeight = 190;
constexpr int kTextureHeight = 150;
constexpr int kOpinionHeight = 110;
constexpr int kStripHeight = 12;
constexpr int kCaption = 26;  // above each panel
constexpr int kEyeGap = 24;
// Comes to 568 pixels. DrawSweepPlot stacks the panels from the same constants, so a panel added
// there needs its height added here, or the second eye is drawn over the first.
constexpr int kEyeHeight =
    kCaption + kEdgeHeight + kCaption + kTextureHeight + kCaption + kOpinionHeight + 4 + kStripHeight + kEyeGap;
constexpr int kBottom = 56;
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

// Colours are in OpenCV's blue, green, red order, so (50, 50, 210) below is a red.
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kInk(40, 40, 40);
const cv::Scalar kGrid(228, 228, 228);
const cv::Scalar kThreshold(50, 50, 210);
const cv::Scalar kEyeColours[2] = {cv::Scalar(190, 110, 20), cv::Scalar(20, 140, 240)};
const cv::Scalar kInFocus(80, 170, 60);
const cv::Scalar kNotInFocus(205, 205, 205);
const cv::Scalar kNotANumber(0, 110, 200);
const cv::Scalar kFailed(40, 40, 150);

// A panel maps (frame index, value) to pixels; values go through `scale`
// (identity, or log10) before the linear mapping.
struct Panel {
  cv::Rect area;
  // The two limits must still differ once scaled, because Y divides by that difference;
  // DrawSweepPlot keeps a span for each panel whose Y is used.
  double low;
  double high;
  std::function<double(double)> scale;
  size_t frames;

  // Frame i is drawn in the middle of the i-th of `frames` equal cells.
  int X(double index) const {
    // With 10 frames a cell is 111 pixels wide, so index 0 lands 55 pixels in and index 9 lands
    // 1054 in. An index below `frames` stays inside the area, which DrawSeries relies on when it
    // turns the result into a column number. The max avoids a division by zero for an empty sweep.
    return area.x + static_cast<int>(std::floor((index + 0.5) * area.width / std::max<size_t>(frames, 1)));
  }
  // Values off the scale sit on its edge.
  int Y(double value) const {
    // On an edge panel from 0 to 20 and 190 rows high, a value of 4 gives t = 0.2 and sits 38 rows
    // above the bottom row (0.2 * 189, rounded). Infinity clamps to the top, but std::clamp passes
    // NaN through, so callers must sort NaN out first.
    const double t = (scale(value) - scale(low)) / (scale(high) - scale(low));
    return area.y + area.height - 1 - static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * (area.height - 1)));
  }
};

// How the series is drawn for so many frames: markers while they have room,
// then dots, then the range of values in each pixel column.
struct Density {
  int marker;  // marker radius; 0 for none
  int line;    // line thickness
  bool columns;
};

Density DensityFor(size_t frames) {
  // Over 1110 pixels, up to 46 frames get large markers, up to 138 small ones and up to 555 dots;
  // from 556 frames on the series is drawn by pixel columns.
  const double pixelsPerFrame = static_cast<double>(kPanelWidth) / std::max<size_t>(frames, 1);
  if (pixelsPerFrame >= 24) return {5, 2, false};
  if (pixelsPerFrame >= 8) return {3, 1, false};
  if (pixelsPerFrame >= 2) return {1, 1, false};
  return {0, 1, true};
}

void Text(cv::Mat& image, const std::string& text, cv::Point origin, double size = 0.5,
          const cv::Scalar& colour = kInk, int thickness = 1) {
  cv::putText(image, text, origin, kFont, size, colour, thickness, cv::LINE_AA);
}

// Takes a format for exactly one double; text longer than 31 characters is cut off.
std::string Format(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Mixes 35% of the colour with 65% white: a channel of 190 becomes about 232. The result is
// opaque, so it covers the grid beneath it.
cv::Scalar Tint(const cv::Scalar& colour) { return colour * 0.35 + kWhite * 0.65; }

// Dashes drawn over the series; the label beside the panel sits above the
// line or below it, so that two close thresholds keep apart.
void DrawThreshold(cv::Mat& image, const Panel& panel, double value, const std::string& label, bool labelBelow) {
  const int y = panel.Y(value);
  // cv::line includes both end points, so a dash covers 7 pixels and leaves a gap of 3. The min
  // keeps the last dash inside the panel, clear of the label to its right.
  for (int x = panel.area.x; x < panel.area.br().x; x += 10) {
    cv::line(image, cv::Point(x, y), cv::Point(std::min(panel.area.br().x - 1, x + 6), y), kThreshold, 1);
  }
  Text(image, label, cv::Point(panel.area.br().x + 8, labelBelow ? y + 13 : y - 2), 0.45, kThreshold);
}

// Picks the smallest round step that leaves at most 16 grid lines. For 100 frames, step 5 gives 20
// and is refused, while step 10 gives 10 and is taken. Only the fallback for very long sweeps can
// exceed that number.
size_t IndexStep(size_t frames) {
  for (const size_t step : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000}) {
    if (frames / step <= 15) return step;
  }
  return 100000;
}

void DrawIndexGrid(cv::Mat& image, const Panel& panel, bool labels) {
  const size_t step = IndexStep(panel.frames);
  // The max draws one line, at index 0, even when there are no frames.
  for (size_t index = 0; index < std::max<size_t>(panel.frames, 1); index += step) {
    const int x = panel.X(static_cast<double>(index));
    cv::line(image, cv::Point(x, panel.area.y), cv::Point(x, panel.area.br().y - 1), kGrid, 1);
    if (labels) {
      const std::string text = std::to_string(index);
      // Centres the number by estimate, moving it left 4 pixels a digit, instead of measuring the
      // text.
      Text(image, text, cv::Point(x - 4 * static_cast<int>(text.size()), panel.area.br().y + 18), 0.45);
    }
  }
}

void DrawValueTick(cv::Mat& image, const Panel& panel, double value, const std::string& label) {
  const int y = panel.Y(value);
  cv::line(image, cv::Point(panel.area.x, y), cv::Point(panel.area.br().x - 1, y), kGrid, 1);
  // Right-aligns the label by allowing 9 pixels a character, so that it ends about 10 pixels
  // before the panel.
  Text(image, label, cv::Point(panel.area.x - 10 - 9 * static_cast<int>(label.size()), y + 5), 0.45);
}

void DrawCross(cv::Mat& image, cv::Point at, const cv::Scalar& colour, int size) {
  cv::line(image, at + cv::Point(-size, -size), at + cv::Point(size, size), colour, 1 + (size > 3), cv::LINE_AA);
  cv::line(image, at + cv::Point(-size, size), at + cv::Point(size, -size), colour, 1 + (size > 3), cv::LINE_AA);
}

// A figure of a judged eye of a frame: a measure, or the second opinion.
using EyeValue = double (*)(const PlotFrame& frame, size_t eye);

double EdgeOf(const PlotFrame& frame, size_t eye) { return frame.measures[eye].edgeSharpness; }
double TextureOf(const PlotFrame& frame, size_t eye) { return frame.measures[eye].textureEnergy; }
double SecondOpinionOf(const PlotFrame& frame, size_t eye) { return frame.secondOpinions[eye]; }

// The floor keeps zero and negative values finite: 0 becomes -300, which Panel::Y then clamps to
// the bottom row.
double Log10(double value) { return std::log10(std::max(value, 1e-300)); }

// One eye's figure over the frames: a line through the measured frames
// and markers (filled when in focus) while they have room; for more frames
// than pixels, each pixel column shows the range of its values, tinted, and
// a line through their means. A value that is not a number is a cross on
// the bottom edge; a failed frame breaks the line.
void DrawSeries(cv::Mat& image, const Panel& panel, const std::vector<PlotFrame>& frames, size_t eye,
                EyeValue figure) {
  const cv::Scalar& colour = kEyeColours[eye];
  const Density density = DensityFor(frames.size());
  // Keeps two cases apart: nullopt means the frame failed or the eye was not judged, while a NaN
  // inside the optional was measured and gets a mark of its own.
  const auto valueOf = [&](size_t index) -> std::optional<double> {
    const PlotFrame& frame = frames[index];
    if (!frame.ok || !frame.judged[eye]) return std::nullopt;
    return figure(frame, eye);
  };
  if (density.columns) {
    struct Column {
      // The infinities are starting values that the first number replaces; a column whose count
      // stays 0 is skipped before they are used.
      double low = INFINITY, high = -INFINITY, sum = 0;
      int count = 0;
      bool notANumber = false;
    };
    std::vector<Column> columns(static_cast<size_t>(panel.area.width));
    for (size_t index = 0; index < frames.size(); ++index) {
      const std::optional<double> value = valueOf(index);
      if (!value) continue;
      Column& column = columns[static_cast<size_t>(panel.X(static_cast<double>(index)) - panel.area.x)];
      if (std::isnan(*value)) {
        column.notANumber = true;
        continue;
      }
      // Clamping comes before scaling, so an infinite value counts as the panel's top and cannot
      // spoil the sum. The sum is of scaled values, which makes the mean on a logarithmic panel a
      // geometric one: 10 and 1000 average to 100.
      const double scaled = panel.scale(std::clamp(*value, panel.low, panel.high));
      column.low = std::min(column.low, scaled);
      column.high = std::max(column.high, scaled);
      column.sum += scaled;
      ++column.count;
    }
    // Same mapping as Panel::Y, but for values already scaled; calling Panel::Y here would take
    // the logarithm twice. No clamp is needed, since the values were clamped when they were
    // gathered.
    const auto y = [&](double scaled) {
      const double t = (scaled - panel.scale(panel.low)) / (panel.scale(panel.high) - panel.scale(panel.low));
      return panel.area.y + panel.area.height - 1 - static_cast<int>(std::lround(t * (panel.area.height - 1)));
    };
    std::optional<cv::Point> previous;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& column = columns[i];
      const int x = panel.area.x + static_cast<int>(i);
      if (column.notANumber) cv::line(image, cv::Point(x, panel.area.br().y - 5), cv::Point(x, panel.area.br().y - 1), kNotANumber);
      if (column.count == 0) continue;
      cv::line(image, cv::Point(x, y(column.low)), cv::Point(x, y(column.high)), Tint(colour), 1);
      const cv::Point mean(x, y(column.sum / column.count));
      // At 556 frames neighbouring frames fall 1 or 2 pixels apart, so a single empty column
      // between two means is bridged. A wider gap breaks the line.
      if (previous && previous->x >= x - 2) cv::line(image, *previous, mean, colour, 1, cv::LINE_AA);
      previous = mean;
    }
    return;
  }
  std::optional<cv::Point> previous;
  for (size_t index = 0; index < frames.size(); ++index) {
    const std::optional<double> value = valueOf(index);
    const int x = panel.X(static_cast<double>(index));
    if (!value || std::isnan(*value)) {
      if (value) DrawCross(image, cv::Point(x, panel.area.br().y - 1), kNotANumber, std::max(2, density.marker));
      // Forgetting the last point breaks the line at a NaN as well as at a failed or unjudged
      // frame, so no segment spans a frame without a value.
      previous.reset();
      continue;
    }
    const cv::Point at(x, panel.Y(*value));
    // The segment goes down before this frame's marker, so the marker covers its end.
    if (previous) cv::line(image, *previous, at, colour, density.line, cv::LINE_AA);
    if (density.marker > 0) {
      cv::circle(image, at, density.marker, colour, frames[index].inFocus[eye] ? cv::FILLED : 1 + (density.marker > 3),
                 cv::LINE_AA);
    }
    previous = at;
  }
}

// Below an eye's panels, a mark a frame: in focus, not in focus, edge not
// a number, failed.
void DrawVerdictStrip(cv::Mat& image, const cv::Rect& strip, const std::vector<PlotFrame>& frames, size_t eye) {
  cv::rectangle(image, strip, kWhite, cv::FILLED);
  const double cell = static_cast<double>(strip.width) / std::max<size_t>(frames.size(), 1);
  for (size_t index = 0; index < frames.size(); ++index) {
    const PlotFrame& frame = frames[index];
    const bool judged = frame.ok && frame.judged[eye];
    // The order of the tests matters: a failed frame has no eyes to look at, and a NaN edge must
    // show as such before the focus flag is asked.
    const cv::Scalar& colour = !frame.ok                                         ? kFailed
                               : !judged                                         ? kWhite
                               : std::isnan(frame.measures[eye].edgeSharpness) ? kNotANumber
                               : frame.inFocus[eye]                              ? kInFocus
                                                                                 : kNotInFocus;
    // Cells wide enough keep a white gap between them.
    const int left = strip.x + static_cast<int>(std::floor(index * cell)) + (cell >= 6);
    // With 100 frames a cell is 11.1 pixels, and the first mark covers offsets 1 to 9. When cells
    // are narrower than a pixel, the max still gives each frame one pixel, and a later frame
    // paints over an earlier one in the same place.
    const int right = std::max(left, strip.x + static_cast<int>(std::floor((index + 1) * cell)) - 1 - (cell >= 6));
    cv::rectangle(image, cv::Point(left, strip.y), cv::Point(right, strip.br().y - 1), colour, cv::FILLED);
  }
  cv::rectangle(image, strip, kInk, 1);
}

// The smallest and the largest finite positive value; 1 and 1 for none.
std::pair<double, double> FiniteRange(const std::vector<PlotFrame>& frames, EyeValue figure) {
  double smallest = INFINITY;
  double largest = 0.0;
  for (const PlotFrame& frame : frames) {
    for (int eye = 0; frame.ok && eye < 2; ++eye) {
      if (!frame.judged[eye]) continue;
      const double value = figure(frame, static_cast<size_t>(eye));
      if (!std::isfinite(value) || value <= 0) continue;
      smallest = std::min(smallest, value);
      largest = std::max(largest, value);
    }
  }
  return largest > 0 ? std::make_pair(smallest, largest) : std::make_pair(1.0, 1.0);
}

// One line under the title: the strip's marks, then how the series is
// drawn at this density.
void DrawLegend(cv::Mat& image, cv::Point origin, const Density& density) {
  int x = origin.x;
  // Each call moves x on by the measured width of its text, so the order of the calls is the order
  // from left to right. The mark is centred 9 pixels in and 5 above the baseline, which puts it
  // level with the text.
  const auto item = [&](const std::string& text, const std::function<void(cv::Point)>& mark) {
    mark(cv::Point(x + 9, origin.y - 5));
    Text(image, text, cv::Point(x + 24, origin.y), 0.45);
    int baseline = 0;
    x += 24 + cv::getTextSize(text, kFont, 0.45, 1, &baseline).width + 22;
  };
  const auto swatch = [&](const cv::Scalar& colour) {
    // Copies the colour but holds the image by reference, so the returned function must not
    // outlive this call; item runs it at once.
    return [&image, colour](cv::Point at) {
      const cv::Rect box(at.x - 9, at.y - 6, 18, 12);
      cv::rectangle(image, box, colour, cv::FILLED);
      cv::rectangle(image, box, kInk, 1);
    };
  };
  Text(image, "strip:", origin, 0.45);
  x += 50;
  item("in focus", swatch(kInFocus));
  item("not in focus", swatch(kNotInFocus));
  item("edge not a number", swatch(kNotANumber));
  item("frame failed", swatch(kFailed));
  x += 20;
  if (density.columns) {
    Text(image, "each pixel column: its frames' range (tinted) and mean (line)", cv::Point(x, origin.y), 0.45);
    return;
  }
  // Dots too small to be filled or hollow leave the verdict to the strip.
  if (density.marker >= 3) {
    item("in focus", [&](cv::Point at) { cv::circle(image, at, 5, kInk, cv::FILLED, cv::LINE_AA); });
    item("not in focus", [&](cv::Point at) { cv::circle(image, at, 5, kInk, 2, cv::LINE_AA); });
  }
  item("not a number", [&](cv::Point at) { DrawCross(image, at, kNotANumber, 4); });
}

}  // namespace

cv::Mat DrawSweepPlot(const std::vector<PlotFrame>& frames) {
  int eyes = 1;
  // One row of panels is drawn even for an empty sweep; the second appears once any frame has its
  // second eye judged.
  for (const PlotFrame& frame : frames) eyes = std::max(eyes, frame.judged[1] ? 2 : 1);
  // The last eye needs no gap below it, hence the subtraction: 674 rows for one eye, 1242 for two.
  cv::Mat image(kTop + eyes * kEyeHeight + kBottom - kEyeGap, kWidth, CV_8UC3, kWhite);
  // Rounds the largest edge value up to a multiple of 5, so 23.1 gives a top of 25. The minimum of
  // 20 keeps the thresholds well inside the panel when all values are small.
  const double edgeTop = std::max(20.0, std::ceil(FiniteRange(frames, EdgeOf).second / 5.0) * 5.0);
  // Counts the powers of ten above 1: a largest value of 3200 gives 4, so the panel ends at 10000.
  // With smaller values it still reaches 1000.
  const double textureDecade = std::max(3.0, std::ceil(Log10(std::max(1.0, FiniteRange(frames, TextureOf).second))));
  const auto [opinionLow, opinionHigh] = FiniteRange(frames, SecondOpinionOf);
  // Values from 0.002 to 0.5 give the decades -3 and 0, a panel from 0.001 to 1. The extra decade
  // in the next line keeps the span above zero when both ends fall on the same power of ten.
  const double firstDecade = std::floor(Log10(opinionLow));
  const double lastDecade = std::max(firstDecade + 1, std::ceil(Log10(opinionHigh)));

  Text(image, "Focus over the sweep: the library's measures per frame, each eye apart, and the second opinion",
       cv::Point(kLeft, 28), 0.7, kInk, 2);
  for (int eye = 0; eye < eyes; ++eye) {
    const int top = kTop + eye * kEyeHeight;
    const Panel edge{cv::Rect(kLeft, top + kCaption, kPanelWidth, kEdgeHeight), 0.0, edgeTop,
                     [](double v) { return v; }, frames.size()};
    const Panel texture{cv::Rect(kLeft, edge.area.br().y + kCaption, kPanelWidth, kTextureHeight), 1.0,
                        std::pow(10.0, textureDecade), Log10, frames.size()};
    const Panel opinion{cv::Rect(kLeft, texture.area.br().y + kCaption, kPanelWidth, kOpinionHeight),
                        std::pow(10.0, firstDecade), std::pow(10.0, lastDecade), Log10, frames.size()};
    const cv::Rect strip(kLeft, opinion.area.br().y + 4, kPanelWidth, kStripHeight);
    const std::string name = "eye " + std::to_string(eye + 1);
    Text(image, name + ": edge sharpness", cv::Point(kLeft, edge.area.y - 8), 0.55, kEyeColours[eye], 2);
    Text(image, name + ": texture energy, log scale (0 and values below 1 on the bottom line)",
         cv::Point(kLeft, texture.area.y - 8), 0.55, kEyeColours[eye], 2);
    Text(image, name + ": second opinion, gradient energy / variance of the window region, not the verdict (log)",
         cv::Point(kLeft, opinion.area.y - 8), 0.55, kEyeColours[eye], 1);
    for (const Panel* panel : {&edge, &texture, &opinion}) DrawIndexGrid(image, *panel, false);
    for (double v = 0; v <= edgeTop; v += edgeTop > 40 ? 10 : 5) DrawValueTick(image, edge, v, Format(v, "%.0f"));
    for (double d = 0; d <= textureDecade; ++d) {
      DrawValueTick(image, texture, std::pow(10.0, d), Format(std::pow(10.0, d), "%.0f"));
    }
    // %g is used here because this scale can go below 1, where %.0f would print 0.
    for (double d = firstDecade; d <= lastDecade; ++d) {
      DrawValueTick(image, opinion, std::pow(10.0, d), Format(std::pow(10.0, d), "%g"));
    }
    DrawSeries(image, edge, frames, static_cast<size_t>(eye), EdgeOf);
    DrawSeries(image, texture, frames, static_cast<size_t>(eye), TextureOf);
    DrawSeries(image, opinion, frames, static_cast<size_t>(eye), SecondOpinionOf);
    // The label texts are literals, separate from the constants, so a changed threshold needs both
    // edited. One label goes above its line and the other below because, on a panel from 0 to 20,
    // the lines are only 14 rows apart.
    DrawThreshold(image, edge, kStrongEdgeThreshold, "4.0 strong edge", false);
    DrawThreshold(image, edge, kWeakEdgeThreshold, "2.5 weak edge", true);
    DrawThreshold(image, texture, kTextureThreshold, "20.0 texture", false);
    for (const Panel* panel : {&edge, &texture, &opinion}) cv::rectangle(image, panel->area, kInk, 1);
    DrawVerdictStrip(image, strip, frames, static_cast<size_t>(eye));
    if (eye + 1 == eyes) {
      // Borrows the strip as a panel to put the index labels below it, under the last eye only.
      // Just X is used, so the limits 0 and 1 are fillers. The grid lines cross the strip's
      // border, which is why it is drawn again afterwards.
      const Panel axis{strip, 0, 1, [](double v) { return v; }, frames.size()};
      DrawIndexGrid(image, axis, true);
      cv::rectangle(image, strip, kInk, 1);
    }
  }
  Text(image, "frame index", cv::Point(kLeft + kPanelWidth / 2 - 40, image.rows - 12), 0.55);
  DrawLegend(image, cv::Point(kLeft, 56), DensityFor(frames.size()));
  return image;
}

}  // namespace dravelon::tool

/*
 * Draws a judged greyscale image as a colour picture: the image enlarged by a whole factor with
 * the findings drawn on it, and below it a strip with a close-up and figures for each eye.
 * Measurements come in frame pixels, and a View turns them into picture pixels, so the same
 * drawing code serves the large picture and the close-ups. DrawOverlay runs the steps in an order
 * that matters, since later drawing covers earlier: regions, legend, verdicts, title bar, then the
 * darkest pixel. Verdicts are placed before the legend is drawn so that it can avoid them.
 */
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

// Scalars are in OpenCV's blue, green, red order, so (0, 215, 255) is full red with much green.
// DrawLegend takes its swatches from these same constants, so a colour changed here changes there
// too.
const cv::Scalar kPupilBoxColour(0, 215, 255);      // yellow
const cv::Scalar kRayColour(80, 220, 80);           // green
// The sample colours are paler shades of their ray's colour, so the dots stand out on the line.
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
const cv::Scalar kSecondOpinionColour(200, 200, 120);  // pale teal
const cv::Scalar kDarkestColour(255, 255, 0);          // cyan
const cv::Scalar kWarningColour(0, 140, 255);          // orange
const cv::Scalar kIrisColour(0, 255, 170);             // chartreuse
const cv::Scalar kLidColour(60, 60, 230);              // red
const cv::Scalar kHiddenColour(60, 60, 230);           // red, blended over what it hides
const cv::Scalar kGlintColour(0, 255, 255);            // yellow, blended
const cv::Scalar kRingColour(170, 120, 255);           // pink: what the contrasts read

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
// The longer side of a close-up, in picture pixels.
constexpr int kZoomSize = 300;
// Room beside the close-up for the verdict, the rays' notes and the quality lines.
constexpr int kStripHeight = kZoomSize + 128;

// Text with a dark outline so it reads on any background.
void Label(cv::Mat& image, const std::string& text, cv::Point origin, const cv::Scalar& colour,
           double scale = 0.55) {
  // The thick black pass must come first: drawn second, it would cover the thin coloured one.
  cv::putText(image, text, origin, kFont, scale, cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
  cv::putText(image, text, origin, kFont, scale, colour, 1, cv::LINE_AA);
}

// Pixels of the library's frame to picture pixels: `origin` is the frame
// pixel at the picture's top-left corner, each frame pixel `scale` picture
// pixels wide.
struct View {
  cv::Point origin;
  double scale = 1.0;

  // The added 0.5 lands in the middle of the square that a frame pixel fills. With origin 0 and
  // scale 2, pixel 3 fills picture pixels 6 and 7 and its centre is (3 + 0.5) * 2 = 7.
  cv::Point Centre(cv::Point pixel) const {
    return cv::Point(static_cast<int>((pixel.x - origin.x + 0.5) * scale),
                     static_cast<int>((pixel.y - origin.y + 0.5) * scale));
  }
  // A point between pixel centres, e.g. a fitted circle's centre.
  cv::Point2d At(const cv::Point2d& point) const {
    return {(point.x - origin.x + 0.5) * scale, (point.y - origin.y + 0.5) * scale};
  }
  // A box starts at its first pixel's corner, so no 0.5 is added here. The position is cut to a
  // whole number and the size rounded: at scale 1.5, x = 3 and width 3 give 4 and 5. A small box
  // at a scale below one half can come out empty.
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
  // The dots grow with the scale so that they don't merge: radius 2 from scale 3, radius 1 from
  // scale 2, and a single pixel below that.
  const int dot = view.scale >= 3 ? 2 : view.scale >= 2 ? 1 : 0;
  for (int ray = 0; ray < kRayCount; ++ray) {
    // Flat is tested first below, so a ray on both lists is drawn as flat.
    const bool flat = std::find(eye.flatRays.begin(), eye.flatRays.end(), ray) != eye.flatRays.end();
    const bool undefined = std::find(eye.raysWithoutKurtosis.begin(), eye.raysWithoutKurtosis.end(), ray) !=
                           eye.raysWithoutKurtosis.end();
    const cv::Scalar& line = flat ? kFlatRayColour : undefined ? kUndefinedRayColour : kRayColour;
    const cv::Scalar& samples = flat ? kFlatSampleColour : undefined ? kUndefinedSampleColour : kSampleColour;
    // The line runs from the ray's first sample to its last and is drawn before the dots, which
    // would otherwise be hidden by it.
    cv::line(image, view.Centre(samplePixel(ray, 0)), view.Centre(samplePixel(ray, kSamplesPerRay - 1)),
             line, 1, cv::LINE_AA);
    for (int sample = 0; sample < kSamplesPerRay; ++sample) {
      cv::circle(image, view.Centre(samplePixel(ray, sample)), dot, samples, dot > 0 ? cv::FILLED : 1);
    }
  }
}

std::vector<std::pair<std::string, cv::Scalar>> VerdictLines(const Judgement& judgement, size_t index) {
  const EyeRecord& eye = judgement.report.record.eyes[index];
  std::vector<std::pair<std::string, cv::Scalar>> lines = {
      {"eye " + std::to_string(index + 1) + ": " + (eye.inFocus ? "IN FOCUS" : "NOT IN FOCUS"),
       eye.inFocus ? kInFocusColour : kOutOfFocusColour},
      {std::string("decided by: ") + RuleText(eye.rule), kTextColour},
      {"edge sharpness " + FormatMeasure(eye.measures.edgeSharpness), kTextColour},
      {"texture energy " + FormatMeasure(eye.measures.textureEnergy), kTextColour},
      {"dark level " + std::to_string(judgement.report.record.darkLevel), kTextColour},
      {"second opinion " + FormatMeasure(judgement.report.secondOpinions[index]), kSecondOpinionColour},
      {"  (not the library's verdict)", kSecondOpinionColour},
  };
  // This circle is in the file's own pixels, while eye.circle is in the frame's; the two differ
  // when the image was enlarged or centred.
  const EyeCircle& circle = judgement.pupils.circles[index].circle;
  // The confidence on a line of its own: beside the circle it ran past the
  // edge of the second eye's close-up.
  lines.insert(lines.begin() + 1,
               {"x=" + std::to_string(circle.x) + ", y=" + std::to_string(circle.y) + ", r=" +
                    std::to_string(circle.r),
                kTextColour});
  if (judgement.pupils.located) {
    lines.insert(lines.begin() + 2,
                 {"located, confidence " + FormatFixed(judgement.pupils.circles[index].confidence, 2), kTextColour});
  }
  if (!eye.flatRays.empty()) lines.push_back({"flat rays: " + JoinRays(eye.flatRays), kFlatRayColour});
  if (!eye.raysWithoutKurtosis.empty()) {
    lines.push_back({"rays without a kurtosis: " + JoinRays(eye.raysWithoutKurtosis), kUndefinedRayColour});
  }
  if (judgement.windowHoldsPadding[index]) lines.push_back({"window takes in padding", kUncutWindowColour});
  // The quality list may be shorter than the list of eyes; an eye beyond its end gets no quality
  // lines.
  if (index < judgement.quality.size()) {
    const IrisQuality& q = judgement.quality[index].components;
    // A missing value reads "-". An exclamation mark follows only when the component was tested
    // and failed, so 12.3 with met false reads "12.3!", and with met unset plain "12.3".
    const auto value = [](const QualityComponent& c, int decimals) {
      return c.value ? FormatFixed(*c.value, decimals) + (c.met && !*c.met ? "!" : "") : std::string("-");
    };
    if (q.irisBoundaryFound) {
      lines.push_back({"iris d " + value(q.irisDiameter, 1) + ", usable " + value(q.usableIrisArea, 1) + "%", kIrisColour});
      lines.push_back({"dilation " + value(q.pupilDilation, 1) + ", contrast " + value(q.irisScleraContrast, 1) +
                           "/" + value(q.irisPupilContrast, 1),
                       kRingColour});
    } else {
      lines.push_back({"iris boundary not found", kIrisColour});
    }
    lines.push_back({"sharpness " + value(q.sharpness, 1) + ", window " + value(q.windowSharpness, 1), kIrisColour});
  }
  return lines;
}

// Subpixel drawing: OpenCV takes coordinates with this many fraction bits.
constexpr int kShift = 4;
// With 4 fraction bits a coordinate is multiplied by 16: 10.25 becomes 164. The result is only
// good for calls that are also given kShift; without it OpenCV would draw 16 times too far out.
cv::Point Fixed(const cv::Point2d& p) { return cv::Point(cvRound(p.x * (1 << kShift)), cvRound(p.y * (1 << kShift))); }

void DrawCircle(cv::Mat& image, const View& view, const cv::Point2d& centre, double radius, const cv::Scalar& colour,
            int thickness = 1) {
  // OpenCV applies the shift to the radius as well as the centre, so both must be multiplied. A
  // radius of 10 at scale 2 is passed as 10 * 2 * 16 = 320.
  cv::circle(image, Fixed(view.At(centre)), cvRound(radius * view.scale * (1 << kShift)), colour, thickness,
             cv::LINE_AA, kShift);
}

// The arcs of a ring within `degrees` of the horizontal, on both sides.
void LateralArcs(cv::Mat& image, const View& view, const cv::Point2d& centre, double radius, double degrees,
                 const cv::Scalar& colour) {
  const int r = cvRound(radius * view.scale * (1 << kShift));
  // OpenCV measures the angles from the positive x axis, so with 30 degrees the arcs run from -30
  // to 30 on the right and from 150 to 210 on the left.
  for (const double middle : {0.0, 180.0}) {
    cv::ellipse(image, Fixed(view.At(centre)), cv::Size(r, r), 0, middle - degrees, middle + degrees, colour, 1,
                cv::LINE_AA, kShift);
  }
}

// The iris boundary, the lid edges across it, the hidden parts shaded, and
// the rings the contrasts read: the pupil inside 0.8 of its radius, the iris
// from halfway between the boundaries to 0.9 of the iris radius, the sclera
// from 1.1 to 1.2 of it beside the lateral limbus.
void DrawIrisQuality(cv::Mat& image, const Judgement& judgement, size_t index, const View& view) {
  // Without a boundary there is no iris circle to relate the rings to, so nothing is drawn, the
  // pupil's ring included.
  if (index >= judgement.quality.size() || !judgement.quality[index].boundary) return;
  const IrisBoundary& iris = *judgement.quality[index].boundary;
  const Circle& ic = iris.circle;
  for (int y = 0; y < iris.box.height; ++y) {
    for (int x = 0; x < iris.box.width; ++x) {
      const uint8_t hidden = iris.hidden.at<uint8_t>(y, x);
      // The entries are bit flags and several may be set at once. The outside-image bit rules a
      // pixel out whatever else is set.
      if (!hidden || (hidden & kOutsideImage)) continue;
      // The box's corners lie outside the iris: only what hides it is shaded.
      const cv::Point2d offset = cv::Point2d(iris.box.x + x, iris.box.y + y) - ic.centre;
      // Squared lengths are compared, which spares a square root for each pixel.
      if (offset.dot(offset) > ic.radius * ic.radius) continue;
      // One frame pixel becomes a block of picture pixels, clipped to the picture because taking a
      // region beyond a Mat's edge throws.
      const cv::Rect pixel = view.Box(cv::Rect(iris.box.x + x, iris.box.y + y, 1, 1)) &
                             cv::Rect(0, 0, image.cols, image.rows);
      if (pixel.empty()) continue;
      // This Mat shares the picture's pixels, and the result has the same size and type, so the
      // assignment below writes into the picture itself.
      cv::Mat shown = image(pixel);
      // Lid and lash win over a glint: a pixel with both kinds of flag gets the hidden colour.
      const bool glintAlone = !(hidden & (kHiddenByLid | kHiddenByLash));
      // A mix of 55% picture and 45% colour keeps the detail visible: a channel at 200 under a
      // colour's 0 becomes 110.
      shown = shown * 0.55 + (glintAlone ? kGlintColour : kHiddenColour) * 0.45;
    }
  }
  const EyeCircle& p = judgement.report.record.eyes[index].circle;
  const cv::Point2d pupilCentre(p.x, p.y);
  DrawCircle(image, view, pupilCentre, 0.8 * p.r, kRingColour);
  // Pupil and iris need not share a centre, so the halfway ring averages the centres as well as
  // the radii: radii of 40 and 100 give 70.
  DrawCircle(image, view, 0.5 * (pupilCentre + ic.centre), 0.5 * (p.r + ic.radius), kRingColour);
  DrawCircle(image, view, ic.centre, 0.9 * ic.radius, kRingColour);
  LateralArcs(image, view, ic.centre, 1.1 * ic.radius, 30.0, kRingColour);
  LateralArcs(image, view, ic.centre, 1.2 * ic.radius, 30.0, kRingColour);
  DrawCircle(image, view, ic.centre, ic.radius, kIrisColour, 2);
  // Either lid may be missing, and the other is still drawn.
  for (const std::optional<LidEdge>& lid : {iris.upperLid, iris.lowerLid}) {
    if (!lid) continue;
    std::vector<cv::Point> edge;
    // The edge is sampled at each whole step of x in frame pixels and joined as an open line.
    for (double x = lid->from; x <= lid->to; x += 1.0) edge.push_back(Fixed(view.At({x, lid->At(x)})));
    cv::polylines(image, edge, false, kLidColour, 2, cv::LINE_AA, kShift);
  }
}

void DrawEyeOnFrame(cv::Mat& image, const Judgement& judgement, size_t index, const View& view) {
  const EyeRecord& eye = judgement.report.record.eyes[index];
  // An eye with no window region gets no rectangle here; DrawVerdict says why in words.
  if (eye.windowRegion) {
    cv::rectangle(image, view.Box(*eye.windowRegion), eye.inFocus ? kWindowColour : kUncutWindowColour,
                  eye.inFocus ? 2 : 1);
  }
  // The iris shading blends into what is already there, so the rays and boxes are drawn after it
  // to keep their true colours.
  DrawIrisQuality(image, judgement, index, view);
  DrawMeasuredRegions(image, eye, view);
}

// An eye's verdict above its window region (or pupil box), or below it
// where the title bar would cover it.
struct VerdictLabel {
  std::string text;
  // The left end of the text's baseline, as cv::putText takes it.
  cv::Point origin;
  cv::Scalar colour;
  bool windowFits = true;
  cv::Rect area;  // what the text covers, the line about the window included
};

VerdictLabel PlaceVerdict(const cv::Mat& image, const Judgement& judgement, size_t index, const View& view) {
  const EyeRecord& eye = judgement.report.record.eyes[index];
  VerdictLabel label;
  label.windowFits = eye.windowRegion.has_value();
  label.text = "eye " + std::to_string(index + 1) + ": " + (eye.inFocus ? "IN FOCUS" : "NOT IN FOCUS") + " (" +
               RuleText(eye.rule) + ")";
  label.colour = eye.inFocus ? kInFocusColour : kOutOfFocusColour;
  int baseline = 0;
  const int textWidth = cv::getTextSize(label.text, kFont, 0.65, 1, &baseline).width;
  // With no window region to stand beside, the text goes by the pupil box.
  const cv::Rect anchor = view.Box(label.windowFits ? *eye.windowRegion : eye.pupilBox);
  // std::clamp needs its upper bound to be no less than its lower. For text wider than the
  // picture, image.cols - textWidth - 8 is negative, so the inner max brings it back to 4.
  const int left = std::clamp(anchor.x, 4, std::max(4, image.cols - textWidth - 8));
  int top = anchor.y - 12;
  // The limit of 50 leaves room for the 30 rows of the title bar and the height of the letters. A
  // box at y = 55 and 100 high would put the text at 43, so it moves to 55 + 100 + 24 = 179.
  if (top < 50) top = anchor.y + anchor.height + 24;
  label.origin = cv::Point(left, top);
  // The area runs from 18 above the baseline to 6 below it. The second line that DrawVerdict adds
  // lies 22 lower, which makes the height 24 + 22 = 46; the two must change together.
  label.area = cv::Rect(left - 2, top - 18, textWidth + 4, label.windowFits ? 24 : 46);
  return label;
}

void DrawVerdict(cv::Mat& image, const VerdictLabel& label) {
  Label(image, label.text, label.origin, label.colour, 0.65);
  if (!label.windowFits) {
    Label(image, "window region would leave the frame", label.origin + cv::Point(0, 22), kUncutWindowColour);
  }
}

// A ring around the darkest pixel nearest a pupil, which sets the dark level.
void DrawDarkest(cv::Mat& image, const Judgement& judgement, const View& view) {
  const DarkestPixels& darkest = judgement.report.darkest;
  // With no darkest pixel or no eye there is no nearest one to mark.
  if (darkest.count == 0 || judgement.report.record.eyes.empty()) return;
  const bool outside = judgement.DarkLevelOutsidePupils();
  const cv::Scalar& colour = outside ? kWarningColour : kDarkestColour;
  const cv::Point at = view.Centre(darkest.nearest);
  cv::circle(image, at, 9, colour, 2, cv::LINE_AA);
  // The ring is placed in frame pixels, but the text gives the position in the file, where a
  // reader would look it up.
  const cv::Point file = judgement.ToFile(darkest.nearest);
  const std::string text = "darkest level " + std::to_string(darkest.level) + " at (" + std::to_string(file.x) +
                           ", " + std::to_string(file.y) + ")" + (outside ? ", outside every pupil" : "");
  int baseline = 0;
  const int width = cv::getTextSize(text, kFont, 0.5, 1, &baseline).width;
  const int left = std::clamp(at.x + 14, 4, std::max(4, image.cols - width - 8));
  // Only the text is kept below the title bar and inside the picture; the ring stays on the pixel.
  const int top = std::clamp(at.y + 5, 48, std::max(48, image.rows - 8));
  Label(image, text, cv::Point(left, top), colour, 0.5);
}

// Below the frame: each eye enlarged around what was measured, from the
// file's own pixels, with its figures beside it.
void DrawEyeZoom(cv::Mat& strip, const cv::Mat& image, const Judgement& judgement, size_t index, int left) {
  const EyeRecord& eye = judgement.report.record.eyes[index];
  const EyeCircle& c = judgement.pupils.circles[index].circle;
  const int scale = judgement.placement.scale;
  // The circle's radius plus a margin of 28 is in frame pixels and is divided by the scale,
  // rounding up, to give file pixels. A radius of 41 at scale 2 gives (69 + 1) / 2 = 35.
  const int half = (eye.circle.r + 28 + scale - 1) / scale;
  // The square is moved down by 6 frame pixels, in whole file pixels: 6 at scale 1, 3 at scale 2
  // and none above 6.
  const cv::Rect wanted(c.x - half, c.y + 6 / scale - half, 2 * half, 2 * half);
  const cv::Rect crop = wanted & cv::Rect(0, 0, image.cols, image.rows);
  // An eye whose square misses the image altogether gets neither a close-up nor its lines of
  // figures.
  if (crop.empty()) return;
  // A crop cut short by the image's edge is no longer square, so the longer side sets the scale:
  // 150 x 100 is enlarged 2 times to 300 x 200.
  const double zoomScale = static_cast<double>(kZoomSize) / std::max(crop.width, crop.height);
  cv::Mat zoom;
  cv::resize(image(crop), zoom, cv::Size(), zoomScale, zoomScale, cv::INTER_NEAREST);
  // The close-up needs three channels before anything coloured is drawn on it, and to match the
  // strip it is copied into.
  cv::cvtColor(zoom, zoom, cv::COLOR_GRAY2BGR);
  // The crop's corner is turned from file into frame pixels: offset (320, 240), scale 2 and a
  // corner at (100, 50) give (520, 340). A file pixel is `scale` frame pixels wide, so each of
  // those gets zoomScale / scale picture pixels.
  DrawMeasuredRegions(zoom, eye, View{judgement.placement.offset + crop.tl() * scale, zoomScale / scale});
  const cv::Rect place(left, 40, zoom.cols, zoom.rows);
  zoom.copyTo(strip(place));
  cv::rectangle(strip, place, kTextColour, 1);
  char caption[96];
  std::snprintf(caption, sizeof caption, "eye %zu: what was measured, a close-up %.1f times the file's size",
                index + 1, zoomScale);
  Label(strip, caption, cv::Point(left, 28), kTextColour, 0.5);
  int y = 62;
  for (const auto& [text, colour] : VerdictLines(judgement, index)) {
    Label(strip, text, cv::Point(left + kZoomSize + 14, y), colour, 0.55);
    y += 26;
  }
}

// In the lower left corner, or the lower right one where a verdict lies in
// the way; the verdicts are drawn after it, so none is ever hidden.
void DrawLegend(cv::Mat& image, const std::vector<VerdictLabel>& verdicts) {
  const std::pair<cv::Scalar, const char*> entries[] = {
      {kPupilBoxColour, "pupil box"},
      {kRayColour, "rays and their samples"},
      {kFlatRayColour, "flat ray (21 equal samples)"},
      {kUndefinedRayColour, "ray without a kurtosis"},
      {kIrisPatchColour, "iris patch"},
      {kWindowColour, "window region, cut (enlarged 2x)"},
      {kUncutWindowColour, "window region, not cut"},
      {kDarkestColour, "darkest pixel nearest a pupil"},
      {kIrisColour, "iris boundary"},
      {kLidColour, "lid edge; hidden iris shaded"},
      {kGlintColour, "glint (shaded)"},
      {kRingColour, "rings the contrasts read"},
  };
  const int rows = static_cast<int>(std::size(entries));
  // Twelve rows of 20 and a margin of 14 make a box 254 high, standing on the picture's bottom
  // edge. A new entry raises its top.
  cv::Rect box(0, image.rows - 14 - 20 * rows, 316, 14 + 20 * rows);
  const auto covers = [&verdicts](const cv::Rect& area) {
    return std::any_of(verdicts.begin(), verdicts.end(),
                       [&](const VerdictLabel& label) { return !(label.area & area).empty(); });
  };
  // The legend moves only if the right corner is free. With a verdict in both corners it stays on
  // the left.
  if (covers(box)) {
    const cv::Rect right(image.cols - box.width, box.y, box.width, box.height);
    if (!covers(right)) box = right;
  }
  // Darkens the picture to 35% in place so that the text reads. The box is clipped because a small
  // image can be narrower or lower than the legend.
  image(box & cv::Rect(0, 0, image.cols, image.rows)) *= 0.35;
  int y = box.y + 22;
  for (const auto& [colour, text] : entries) {
    cv::rectangle(image, cv::Rect(box.x + 8, y - 11, 22, 12), colour, cv::FILLED);
    Label(image, text, cv::Point(box.x + 38, y), kTextColour, 0.5);
    y += 20;
  }
}

// What the picture shows, when the file is not a 1280 x 960 frame.
std::string PlacementTitle(const Judgement& judgement, int shown) {
  const cv::Size& size = judgement.imageSize;
  // Scale 1 at offset (0, 0) means that file and frame pixels coincide, so there is no fitting to
  // describe.
  if (judgement.placement.scale == 1 && judgement.placement.offset == cv::Point()) return ": the frame at its own size";
  const int scale = judgement.placement.scale;
  // A 640 x 480 file judged at scale 2 and shown at 2 reads "640 x 480 shown 2x; judged enlarged
  // 2x and centred on 1280 x 960 (--fit scale)".
  return ": " + std::to_string(size.width) + " x " + std::to_string(size.height) + " shown " + std::to_string(shown) +
         "x; judged " + (scale > 1 ? "enlarged " + std::to_string(scale) + "x and centred" : std::string("centred")) +
         " on 1280 x 960 (--fit " + (scale > 1 ? "scale" : "pad") + ")";
}

}  // namespace

cv::Mat DrawOverlay(const cv::Mat& image, const Judgement& judgement, const std::string& title) {
  // The file's own pixels, each shown as a square of whole picture pixels.
  const int shown = std::max(1, std::min(DRAVELON_FRAME_COLS / image.cols, DRAVELON_FRAME_ROWS / image.rows));
  const cv::Size frameSize = image.size() * shown;
  // The picture is at least as wide as a frame even for a narrow image, because the strip below
  // needs the room for its close-ups and text.
  cv::Mat picture(frameSize.height + kStripHeight, std::max(frameSize.width, DRAVELON_FRAME_COLS), CV_8UC3,
                  cv::Scalar(30, 30, 30));
  cv::Mat framePart = picture(cv::Rect(cv::Point(), frameSize));
  cv::Mat enlarged;
  cv::resize(image, enlarged, frameSize, 0, 0, cv::INTER_NEAREST);
  // framePart is a view into the picture with the size and type that cvtColor produces, so the
  // colours land in the picture and no new buffer is made.
  cv::cvtColor(enlarged, framePart, cv::COLOR_GRAY2BGR);
  // The picture shows file pixels while the measurements are in frame pixels, so the enlargement
  // used for judging is divided out: shown 2 and placement scale 2 give 1 picture pixel to a frame
  // pixel.
  const View view{judgement.placement.offset, static_cast<double>(shown) / judgement.placement.scale};
  const size_t eyes = judgement.report.record.eyes.size();
  std::vector<VerdictLabel> verdicts;
  for (size_t i = 0; i < eyes; ++i) {
    DrawEyeOnFrame(framePart, judgement, i, view);
    verdicts.push_back(PlaceVerdict(framePart, judgement, i, view));
  }
  DrawLegend(framePart, verdicts);
  for (const VerdictLabel& verdict : verdicts) DrawVerdict(framePart, verdict);
  // The bar covers the frame's top 30 rows, so it comes after everything that may be drawn there,
  // except the darkest pixel.
  cv::rectangle(picture, cv::Rect(0, 0, picture.cols, 30), cv::Scalar(0, 0, 0), cv::FILLED);
  Label(picture, title + PlacementTitle(judgement, shown) + (eyes == 0 ? ": no pupil judged" : ""), cv::Point(8, 21),
        kTextColour, 0.6);
  // Over the title bar too: dead pixels often lie in the first rows.
  DrawDarkest(framePart, judgement, view);
  cv::Mat strip = picture.rowRange(frameSize.height, picture.rows);
  // The first eye starts at 16 and the second at 656. Of the 640 between them the close-up and its
  // gap take 314, which leaves 326 for the figures.
  for (size_t i = 0; i < eyes; ++i) DrawEyeZoom(strip, image, judgement, i, 16 + static_cast<int>(i) * 640);
  const std::string warning = DarkLevelWarning(judgement);
  // The bottom line holds either the rule for being in focus or the warning, which takes its place
  // when it is not empty.
  Label(strip, warning.empty() ? "in focus: edge >= 4.0, or edge >= 2.5 and texture >= 20.0" : "WARNING: " + warning,
        cv::Point(16, kStripHeight - 10), warning.empty() ? kTextColour : kWarningColour, 0.5);
  return picture;
}

}  // namespace dravelon::tool

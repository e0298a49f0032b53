/*
 * Turns a frame's judgement into readable text or JSON. PrintFrameText and FrameJson are the two
 * main paths: each walks the judged eyes by index, adds the quality components where there are
 * any, and then reports the pupils that were not judged and the darkest pixels. The small
 * formatters are shared, so numbers and rays read alike wherever they appear. Iris circles and
 * darkest pixels pass through Judgement::ToFile before output, while the pupil circles are written
 * as they are held.
 */
#include "dravelon/report.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <optional>

#include "dravelon/errors.h"
#include "frames/circles.h"
#include "frames/utf8.h"

namespace dravelon::tool {

namespace {

std::string PointText(cv::Point p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

std::string CircleText(const EyeCircle& c) {
  return "(x=" + std::to_string(c.x) + ", y=" + std::to_string(c.y) + ", r=" + std::to_string(c.r) + ")";
}


// How the file's pixels were placed, for a frame that is not 1280 x 960.
std::string PlacementText(const Judgement& judgement) {
  const Placement& placement = judgement.placement;
  std::string text = std::to_string(judgement.imageSize.width) + " x " + std::to_string(judgement.imageSize.height) +
                     " pixels, ";
  if (placement.scale > 1) text += "enlarged " + std::to_string(placement.scale) + "x (bilinear), ";
  return text + "centred on the 1280 x 960 frame at " + PointText(placement.offset) + " (--fit " +
         (placement.scale > 1 ? "scale" : "pad") + "); circles in the file's pixels";
}

// The darkest pixels under the sweep row's names, null where the frame
// has none below 255 or no eye was judged.
void PutDarkest(nlohmann::json& frame, const Judgement& judgement, bool judged) {
  const DarkestPixels& darkest = judgement.report.darkest;
  // Level and position need a pixel to refer to, so they are null when the count is 0. The count
  // and the pupil box flag depend only on whether an eye was judged, so a count of 0 is written as
  // 0.
  const bool found = judged && darkest.count > 0;
  const cv::Point nearest = judgement.ToFile(darkest.nearest);
  frame["darkest_level"] = found ? nlohmann::json(darkest.level) : nlohmann::json(nullptr);
  frame["darkest_count"] = judged ? nlohmann::json(darkest.count) : nlohmann::json(nullptr);
  frame["darkest_x"] = found ? nlohmann::json(nearest.x) : nlohmann::json(nullptr);
  frame["darkest_y"] = found ? nlohmann::json(nearest.y) : nlohmann::json(nullptr);
  frame["darkest_in_a_pupil_box"] = judged ? nlohmann::json(darkest.inAPupilBox) : nlohmann::json(nullptr);
}

// Per component in Components' order: its value, limit and whether met, or
// null with the reason it was not measured; then the iris circle and what
// hides the iris, in the file's pixels.
nlohmann::json QualityJson(const Judgement& judgement, size_t index) {
  const EyeQuality& quality = judgement.quality[index];
  nlohmann::json components = nlohmann::json::object();
  for (const NamedComponent& named : Components(quality.components)) {
    const QualityComponent& c = *named.component;
    // An empty limit text stands for a component without a limit, and becomes null here and no
    // remark at all in PrintQualityText.
    const std::string limit = LimitText(c.limit);
    nlohmann::json entry = {
        {"value", c.value ? JsonNumber(*c.value) : nlohmann::json(nullptr)},
        {"limit", limit.empty() ? nlohmann::json(nullptr) : nlohmann::json(limit)},
        {"met", c.met ? nlohmann::json(*c.met) : nlohmann::json(nullptr)},
    };
    // The key exists only when the value is null, so readers must test for it.
    if (!c.value) entry["not_measured"] = NotMeasuredReason(quality, named.name);
    components[named.name] = entry;
  }
  nlohmann::json iris = nullptr;
  if (quality.boundary) {
    // The boundary is converted to the file's pixels first, so the centre and the radius can be
    // fractions. Lids are reduced to whether they were found and glints to their number.
    const Circle circle = judgement.ToFile(quality.boundary->circle);
    iris = {{"x", circle.centre.x},
            {"y", circle.centre.y},
            {"r", circle.radius},
            {"confidence", quality.boundary->confidence},
            {"upper_lid", quality.boundary->upperLid.has_value()},
            {"lower_lid", quality.boundary->lowerLid.has_value()},
            {"glints", quality.boundary->glints.size()}};
  }
  const auto level = [](const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  };
  // nlohmann::json reads a braced list as an object only when every element is a pair that starts
  // with a string; one element of another shape would turn the whole level into an array.
  return {{"iris_boundary_found", quality.components.irisBoundaryFound},
          {"iris", iris},
          {"components", components},
          {"sharpness_constant", quality.components.sharpnessConstant},
          {"levels",
           {{"pupil", level(quality.components.pupilLevel)},
            {"iris", level(quality.components.irisLevel)},
            {"sclera", level(quality.components.scleraLevel)}}}};
}

// The components as text lines, each with its limit and whether met.
void PrintQualityText(std::ostream& out, const Judgement& judgement, size_t index) {
  const EyeQuality& quality = judgement.quality[index];
  if (quality.boundary) {
    const Circle circle = judgement.ToFile(quality.boundary->circle);
    out << "    iris boundary   (x=" << FormatFixed(circle.centre.x, 1) << ", y=" << FormatFixed(circle.centre.y, 1)
        << ", r=" << FormatFixed(circle.radius, 1) << "), confidence " << FormatFixed(quality.boundary->confidence, 2)
        << "\n";
  } else {
    out << "    iris boundary   not found: the components that need it are not measured\n";
  }
  out << "    quality         (iris quality components, beside the verdict, never deciding it)\n";
  for (const NamedComponent& named : Components(quality.components)) {
    const QualityComponent& c = *named.component;
    std::string line = "      " + std::string(named.name);
    // Pads the name so values start at column 32: a 10-letter name after 6 spaces gets 16 more. A
    // longer name still gets one space. The sharpness constant line at the end is spaced by hand
    // to the same column.
    line += std::string(line.size() < 32 ? 32 - line.size() : 1, ' ');
    if (!c.value) {
      line += "not measured: " + NotMeasuredReason(quality, named.name);
    } else {
      line += FormatFixed(*c.value, 2);
      const std::string limit = LimitText(c.limit);
      if (!limit.empty()) line += "   (limit " + limit + (c.met && *c.met ? ": met)" : ": NOT met)");
    }
    out << line << "\n";
  }
  out << "      sharpness constant        " << quality.components.sharpnessConstant << "\n";
}

}  // namespace

// Text beyond 63 characters is cut off. The decimal sign follows the C locale's numeric setting,
// which DisplayWidth leaves alone, as it switches the character type only.
std::string FormatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Only NaN is put in words; an infinite value goes through FormatFixed and prints as inf.
std::string FormatMeasure(double value) { return std::isnan(value) ? "not a number" : FormatFixed(value, 4); }

std::string JoinRays(const std::vector<int>& rays) {
  // Judges by the length alone, so the list must hold no ray twice. The 20 in the text is a
  // literal and has to follow kRayCount. A shorter list such as 3 and 7 gives "3, 7", and an empty
  // one gives an empty string.
  if (rays.size() == static_cast<size_t>(kRayCount)) return "all 20";
  std::string text;
  for (const int ray : rays) text += (text.empty() ? "" : ", ") + std::to_string(ray);
  return text;
}

// Indents by two and leaves UTF-8 unescaped. The replace handler puts a replacement character
// where a string holds invalid UTF-8; the default handler would throw, and the whole document
// would be lost to one bad name. Keys come out sorted, not in the order they were added.
std::string DumpJson(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

size_t DisplayWidth(const std::string& text) {
  // wcwidth answers for the calling thread's locale; this one knows UTF-8
  // whatever the user's is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // uselocale changes the calling thread only, so other threads keep their locale. The one in
  // force before is put back at the end, and an early return in between would leave the thread
  // switched.
  const locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    // NextCodePoint moves `at` forward, and the loop ends only because of that. Bytes that give no
    // code point count as one cell.
    const std::optional<char32_t> point = NextCodePoint(text, &at);
    const int cells = point && utf8 ? wcwidth(static_cast<wchar_t>(*point)) : 1;
    // wcwidth gives 2 for wide characters such as ideographs, 0 for combining marks and -1 for
    // unprintable ones, which are counted as 1 to keep the sum from shrinking. If the locale could
    // not be made, each code point counts as one cell.
    width += cells < 0 ? 1 : static_cast<size_t>(cells);
  }
  if (utf8) uselocale(previous);
  return width;
}

std::string ItemText(const SourceItem& item) {
  return item.seconds ? item.name + " at " + FormatFixed(*item.seconds, 3) + " s" : item.name;
}

std::string DarkLevelWarning(const Judgement& judgement) {
  // An empty string means there is nothing to warn of; PrintFrameText tests for it before
  // printing.
  if (!judgement.DarkLevelOutsidePupils()) return "";
  const DarkestPixels& darkest = judgement.report.darkest;
  return "the dark level is set by " + std::to_string(darkest.count) + (darkest.count == 1 ? " pixel" : " pixels") +
         " at level " + std::to_string(darkest.level) + " outside every pupil, e.g. at " +
         PointText(judgement.ToFile(darkest.nearest)) + ": the verdict hangs on pixels the eyes do not own";
}

void PrintFrameText(std::ostream& out, const SourceItem& item, const Judgement& judgement,
                    const std::vector<std::string>& windowPaths) {
  const FrameRecord& record = judgement.report.record;
  out << ItemText(item) << ": ";
  if (record.eyes.empty()) {
    // Tells two empty results apart: the locator found nothing, or it found pupils that were all
    // turned down, which are then listed further below with their reasons.
    out << (judgement.unjudged.empty() ? "no pupil found by the locator" : "no pupil the library can judge")
        << "; nothing judged\n";
  } else {
    out << judgement.report.inFocusCount << " of " << record.eyes.size()
        << (record.eyes.size() == 1 ? " eye" : " eyes") << " in focus (dark level " << record.darkLevel << ")\n";
  }
  if (judgement.placement.scale != 1 || judgement.placement.offset != cv::Point()) {
    out << "  image           " << PlacementText(judgement) << "\n";
  }
  if (judgement.pupils.located) out << "  circles         found by the pupil locator\n";
  // The eyes, circles, second opinions and padding flags run in parallel and are indexed
  // unchecked, so they must be at least as long as record.eyes. Window paths and quality may be
  // shorter, and are therefore checked.
  for (size_t i = 0; i < record.eyes.size(); ++i) {
    const EyeRecord& eye = record.eyes[i];
    out << "  " << DescribeEye(static_cast<int>(i) + 1, judgement.pupils.circles[i].circle) << ": "
        << (eye.inFocus ? "IN FOCUS" : "NOT IN FOCUS") << ", decided by: " << RuleText(eye.rule) << "\n";
    if (judgement.pupils.located) {
      out << "    located         confidence " << FormatFixed(judgement.pupils.circles[i].confidence, 2) << "\n";
    }
    out << "    edge sharpness  " << FormatMeasure(eye.measures.edgeSharpness)
        << "   (in focus at >= 4.0; at >= 2.5 with texture)\n";
    out << "    texture energy  " << FormatMeasure(eye.measures.textureEnergy)
        << "   (needed beside a weak edge: >= 20.0)\n";
    out << "    dark level      " << record.darkLevel << "\n";
    out << "    second opinion  " << FormatMeasure(judgement.report.secondOpinions[i]) << "   ("
        << kSecondOpinionMeaning << ")\n";
    if (!eye.flatRays.empty()) {
      out << "    flat rays       " << JoinRays(eye.flatRays) << " (21 equal samples each)\n";
    }
    if (!eye.raysWithoutKurtosis.empty()) {
      out << "    no kurtosis     rays " << JoinRays(eye.raysWithoutKurtosis) << " (steps all of one size)\n";
    }
    if (i < windowPaths.size() && !windowPaths[i].empty()) {
      out << "    window          " << windowPaths[i] << " (640 x 480: the window region enlarged two times)\n";
    }
    if (judgement.windowHoldsPadding[i]) {
      out << "    window region   takes in padding: the window shows fill pixels beside the image\n";
    }
    if (i < judgement.quality.size()) PrintQualityText(out, judgement, i);
  }
  for (const UnjudgedPupil& pupil : judgement.unjudged) {
    out << "  not judged      pupil " << CircleText(pupil.circle) << " found by the locator (confidence "
        << FormatFixed(pupil.confidence, 2) << "): " << pupil.reason << "\n";
  }
  // Returns only after the pupils that were not judged are listed, since those can exist without
  // any judged eye. The darkest pixels and the warning are left out in that case.
  if (record.eyes.empty()) return;
  const DarkestPixels& darkest = judgement.report.darkest;
  if (darkest.count == 0) {
    out << "  darkest pixels  none below 255\n";
  } else {
    out << "  darkest pixels  level " << darkest.level << ": " << darkest.count
        << (darkest.count == 1 ? " pixel" : " pixels") << ", the one nearest a pupil at "
        << PointText(judgement.ToFile(darkest.nearest))
        << (darkest.inAPupilBox ? ", some in a pupil box" : ", none in a pupil box") << "\n";
  }
  const std::string warning = DarkLevelWarning(judgement);
  if (!warning.empty()) out << "  WARNING: " << warning << "\n";
}

nlohmann::json EyeJson(const Judgement& judgement, size_t index) {
  const EyeRecord& eye = judgement.report.record.eyes[index];
  const EyeCircle& circle = judgement.pupils.circles[index].circle;
  nlohmann::json kurtosis = nlohmann::json::array();
  for (int ray = 0; ray < eye.rayKurtosis.rows; ++ray) {
    // Reads the kurtosis as a column of doubles, one row a ray; a matrix of another element type
    // would be misread. An empty matrix has no rows and gives an empty array.
    kurtosis.push_back(JsonNumber(eye.rayKurtosis.at<double>(ray)));
  }
  nlohmann::json json = {
      {"eye", index + 1},
      {"x", circle.x},
      {"y", circle.y},
      {"r", circle.r},
      {"confidence", judgement.pupils.located ? JsonNumber(judgement.pupils.circles[index].confidence) : nullptr},
      {"in_focus", eye.inFocus},
      {"rule", RuleKey(eye.rule)},
      {"rule_text", RuleText(eye.rule)},
      {"edge_sharpness", JsonNumber(eye.measures.edgeSharpness)},
      {"texture_energy", JsonNumber(eye.measures.textureEnergy)},
      {"second_opinion", JsonNumber(judgement.report.secondOpinions[index])},
      {"flat_rays", eye.flatRays},
      {"rays_without_kurtosis", eye.raysWithoutKurtosis},
      {"ray_kurtosis", kurtosis},
      {"window_holds_padding", judgement.windowHoldsPadding[index]},
  };
  // The key is present in either case, null when quality was not worked out for this eye, so
  // readers need not test for it.
  json["quality"] = index < judgement.quality.size() ? QualityJson(judgement, index) : nlohmann::json(nullptr);
  return json;
}

nlohmann::json FrameJson(const SourceItem& item, const Judgement& judgement) {
  nlohmann::json eyes = nlohmann::json::array();
  for (size_t i = 0; i < judgement.report.record.eyes.size(); ++i) eyes.push_back(EyeJson(judgement, i));
  // With no judged eye the dark level and the darkest pixels are written as null, so a number left
  // in the report is not taken for a measurement. The focus count and the dark level flag are
  // written either way.
  const bool judged = !judgement.report.record.eyes.empty();
  nlohmann::json unjudged = nlohmann::json::array();
  for (const UnjudgedPupil& pupil : judgement.unjudged) {
    unjudged.push_back({{"x", pupil.circle.x},
                        {"y", pupil.circle.y},
                        {"r", pupil.circle.r},
                        {"confidence", pupil.confidence},
                        {"not_judged", pupil.reason}});
  }
  nlohmann::json frame = {
      {"index", item.index},
      {"seconds", item.seconds ? nlohmann::json(*item.seconds) : nlohmann::json(nullptr)},
      {"width", judgement.imageSize.width},
      {"height", judgement.imageSize.height},
      {"placement",
       {{"scale", judgement.placement.scale}, {"x", judgement.placement.offset.x}, {"y", judgement.placement.offset.y}}},
      {"located", judgement.pupils.located},
      {"dark_level", judged ? nlohmann::json(judgement.report.record.darkLevel) : nlohmann::json(nullptr)},
      {"dark_level_outside_pupils", judgement.DarkLevelOutsidePupils()},
      {"in_focus_count", judgement.report.inFocusCount},
      {"eyes", eyes},
      {"unjudged", unjudged},
  };
  PutDarkest(frame, judgement, judged);
  PutName(frame, "frame", item.name);
  return frame;
}

}  // namespace dravelon::tool

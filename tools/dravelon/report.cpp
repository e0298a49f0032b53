#include "dravelon/report.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <optional>

namespace dravelon::tool {

std::string FormatMeasure(double value) {
  if (std::isnan(value)) return "not a number";
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string JoinRays(const std::vector<int>& rays) {
  if (rays.size() == static_cast<size_t>(kRayCount)) return "all 20";
  std::string text;
  for (const int ray : rays) text += (text.empty() ? "" : ", ") + std::to_string(ray);
  return text;
}

std::string DumpJson(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// The code point at text[*at], or nothing for a byte that does not start
// one; *at moves past what was read.
std::optional<char32_t> NextCodePoint(const std::string& text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                      : lead >= 0xF0 && lead < 0xF5                    ? 4 : 0;
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return std::nullopt;
  }
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return std::nullopt;
    }
    point = point << 6 | (byte(*at + i) & 0x3F);
  }
  // Overlong forms, surrogates and points past U+10FFFF are no UTF-8.
  static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF) {
    ++*at;
    return std::nullopt;
  }
  *at += length;
  return point;
}

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (!NextCodePoint(text, &at)) return false;
  }
  return true;
}

}  // namespace

void PutName(nlohmann::json& object, const std::string& key, const std::string& name) {
  object[key] = name;
  if (IsUtf8(name)) return;
  std::string hex;
  for (const unsigned char c : name) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  object[key + "Hex"] = hex;
}

size_t DisplayWidth(const std::string& text) {
  // wcwidth answers for the calling thread's locale; this one knows UTF-8
  // whatever the user's is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    const std::optional<char32_t> point = NextCodePoint(text, &at);
    const int cells = point && utf8 ? wcwidth(static_cast<wchar_t>(*point)) : 1;
    width += cells < 0 ? 1 : static_cast<size_t>(cells);
  }
  if (utf8) uselocale(previous);
  return width;
}

nlohmann::json JsonNumber(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

void PrintFrameText(std::ostream& out, const std::string& frame, const FrameReport& report,
                    const std::vector<std::string>& windowPaths) {
  const FrameRecord& record = report.record;
  out << frame << ": " << report.inFocusCount << " of " << record.eyes.size()
      << (record.eyes.size() == 1 ? " eye" : " eyes") << " in focus (dark level "
      << record.darkLevel << ")\n";
  for (size_t i = 0; i < record.eyes.size(); ++i) {
    const EyeRecord& eye = record.eyes[i];
    out << "  " << DescribeEye(static_cast<int>(i) + 1, eye.circle) << ": "
        << (eye.inFocus ? "IN FOCUS" : "NOT IN FOCUS") << ", decided by: " << RuleText(eye.rule)
        << "\n";
    out << "    edge sharpness  " << FormatMeasure(eye.measures.edgeSharpness)
        << "   (in focus at >= 4.0; at >= 2.5 with texture)\n";
    out << "    texture energy  " << FormatMeasure(eye.measures.textureEnergy)
        << "   (needed beside a weak edge: >= 20.0)\n";
    out << "    dark level      " << record.darkLevel << "\n";
    if (!eye.flatRays.empty()) {
      out << "    flat rays       " << JoinRays(eye.flatRays) << " (21 equal samples each)\n";
    }
    if (!eye.raysWithoutKurtosis.empty()) {
      out << "    no kurtosis     rays " << JoinRays(eye.raysWithoutKurtosis) << " (steps all of one size)\n";
    }
    if (i < windowPaths.size() && !windowPaths[i].empty()) {
      out << "    window          " << windowPaths[i] << " (640 x 480: the window region enlarged two times)\n";
    }
  }
}

nlohmann::json EyeJson(const EyeRecord& eye, int number) {
  nlohmann::json kurtosis = nlohmann::json::array();
  for (int ray = 0; ray < eye.rayKurtosis.rows; ++ray) {
    kurtosis.push_back(JsonNumber(eye.rayKurtosis.at<double>(ray)));
  }
  return {
      {"eye", number},
      {"x", eye.circle.x},
      {"y", eye.circle.y},
      {"r", eye.circle.r},
      {"inFocus", eye.inFocus},
      {"rule", RuleKey(eye.rule)},
      {"ruleText", RuleText(eye.rule)},
      {"edgeSharpness", JsonNumber(eye.measures.edgeSharpness)},
      {"textureEnergy", JsonNumber(eye.measures.textureEnergy)},
      {"flatRays", eye.flatRays},
      {"raysWithoutKurtosis", eye.raysWithoutKurtosis},
      {"rayKurtosis", kurtosis},
  };
}

nlohmann::json FrameJson(const std::string& frame, const FrameReport& report,
                         const std::vector<std::string>& windowPaths) {
  nlohmann::json eyes = nlohmann::json::array();
  for (size_t i = 0; i < report.record.eyes.size(); ++i) {
    nlohmann::json eye = EyeJson(report.record.eyes[i], static_cast<int>(i) + 1);
    eye["darkLevel"] = report.record.darkLevel;
    const bool written = i < windowPaths.size() && !windowPaths[i].empty();
    if (written) {
      PutName(eye, "window", windowPaths[i]);
    } else {
      eye["window"] = nullptr;
    }
    eyes.push_back(std::move(eye));
  }
  nlohmann::json document = {
      {"darkLevel", report.record.darkLevel},
      {"inFocusCount", report.inFocusCount},
      {"eyes", eyes},
  };
  PutName(document, "frame", frame);
  return document;
}

}  // namespace dravelon::tool

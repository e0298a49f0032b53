#include "dravelon/report.h"

#include <cmath>
#include <cstdio>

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
      out << "    window          " << windowPaths[i] << "\n";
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
    eye["window"] = written ? nlohmann::json(windowPaths[i]) : nlohmann::json(nullptr);
    eyes.push_back(std::move(eye));
  }
  return {
      {"frame", frame},
      {"darkLevel", report.record.darkLevel},
      {"inFocusCount", report.inFocusCount},
      {"eyes", eyes},
  };
}

}  // namespace dravelon::tool

#include "dravelon/sweep.h"

#include <csv.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dravelon/report.h"

namespace dravelon::tool {

namespace {

// Shortest text that reads back as the same double.
std::string ExactNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string CsvQuoted(const std::string& field) {
  std::string quoted(field.size() * 2 + 2, '\0');
  quoted.resize(csv_write(quoted.data(), quoted.size(), field.data(), field.size()));
  return quoted;
}

}  // namespace

std::vector<std::vector<size_t>> SharpestFrames(const std::vector<SweepEntry>& entries, int top) {
  std::vector<std::vector<size_t>> sharpest(2);
  for (size_t eye = 0; eye < sharpest.size(); ++eye) {
    std::vector<size_t>& ranked = sharpest[eye];
    for (const SweepEntry& e : entries) {
      if (e.ok && e.report.record.eyes.size() > eye &&
          !std::isnan(e.report.record.eyes[eye].measures.edgeSharpness)) {
        ranked.push_back(e.index);
      }
    }
    const auto measures = [&](size_t index) { return entries[index].report.record.eyes[eye].measures; };
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
      if (measures(a).edgeSharpness != measures(b).edgeSharpness) {
        return measures(a).edgeSharpness > measures(b).edgeSharpness;
      }
      return measures(a).textureEnergy > measures(b).textureEnergy;
    });
    if (ranked.size() > static_cast<size_t>(std::max(0, top))) ranked.resize(std::max(0, top));
  }
  return sharpest;
}

nlohmann::json SweepJson(const std::vector<SweepEntry>& entries, int top) {
  nlohmann::json frames = nlohmann::json::array();
  nlohmann::json failures = nlohmann::json::array();
  for (const SweepEntry& e : entries) {
    nlohmann::json frame = {{"index", e.index}, {"ok", e.ok}};
    PutName(frame, "frame", e.name);
    if (e.ok) {
      frame["darkLevel"] = e.report.record.darkLevel;
      frame["inFocusCount"] = e.report.inFocusCount;
      nlohmann::json eyes = nlohmann::json::array();
      for (size_t i = 0; i < e.report.record.eyes.size(); ++i) {
        eyes.push_back(EyeJson(e.report.record.eyes[i], static_cast<int>(i) + 1));
      }
      frame["eyes"] = eyes;
    } else {
      frame["error"] = e.error;
      nlohmann::json failure = {{"index", e.index}, {"error", e.error}};
      PutName(failure, "frame", e.name);
      failures.push_back(std::move(failure));
    }
    frames.push_back(std::move(frame));
  }
  nlohmann::json sharpest = nlohmann::json::object();
  const auto ranked = SharpestFrames(entries, top);
  for (size_t eye = 0; eye < ranked.size(); ++eye) {
    nlohmann::json list = nlohmann::json::array();
    for (const size_t index : ranked[eye]) {
      const EyeRecord& report = entries[index].report.record.eyes[eye];
      nlohmann::json entry = {{"index", index},
                              {"edgeSharpness", JsonNumber(report.measures.edgeSharpness)},
                              {"textureEnergy", JsonNumber(report.measures.textureEnergy)},
                              {"inFocus", report.inFocus}};
      PutName(entry, "frame", entries[index].name);
      list.push_back(std::move(entry));
    }
    sharpest["eye" + std::to_string(eye + 1)] = list;
  }
  return {{"frames", frames}, {"sharpest", sharpest}, {"failures", failures}};
}

std::string SweepCsv(const std::vector<SweepEntry>& entries) {
  std::string csv =
      "index,frame,eye,x,y,r,in_focus,rule,edge_sharpness,texture_energy,dark_level,flat_rays,error\n";
  for (const SweepEntry& e : entries) {
    const std::string lead = std::to_string(e.index) + "," + CsvQuoted(e.name) + ",";
    if (!e.ok) {
      csv += lead + ",,,,,,,,,," + CsvQuoted(e.error) + "\n";
      continue;
    }
    for (size_t i = 0; i < e.report.record.eyes.size(); ++i) {
      const EyeRecord& eye = e.report.record.eyes[i];
      std::string flat;
      for (const int ray : eye.flatRays) flat += (flat.empty() ? "" : " ") + std::to_string(ray);
      csv += lead + std::to_string(i + 1) + "," + std::to_string(eye.circle.x) + "," +
             std::to_string(eye.circle.y) + "," + std::to_string(eye.circle.r) + "," +
             (eye.inFocus ? "1" : "0") + "," + RuleKey(eye.rule) + "," +
             ExactNumber(eye.measures.edgeSharpness) + "," + ExactNumber(eye.measures.textureEnergy) +
             "," + std::to_string(e.report.record.darkLevel) + "," + flat + ",\n";
    }
  }
  return csv;
}

void PrintSweepText(std::ostream& out, const std::vector<SweepEntry>& entries, int top) {
  size_t width = 4;
  for (const SweepEntry& e : entries) width = std::max(width, DisplayWidth(e.name));
  for (const SweepEntry& e : entries) {
    out << (e.index < 10 ? "   " : e.index < 100 ? "  " : e.index < 1000 ? " " : "") << e.index
        << "  " << e.name << std::string(width - DisplayWidth(e.name) + 2, ' ');
    if (!e.ok) {
      out << "FAILED\n";
      continue;
    }
    for (size_t i = 0; i < e.report.record.eyes.size(); ++i) {
      const EyeRecord& eye = e.report.record.eyes[i];
      out << (i ? " | " : "") << "eye " << i + 1 << ": " << (eye.inFocus ? "in focus" : "not in focus")
          << " (" << RuleText(eye.rule) << "), edge " << FormatMeasure(eye.measures.edgeSharpness)
          << ", texture " << FormatMeasure(eye.measures.textureEnergy);
    }
    out << "\n";
  }
  const auto sharpest = SharpestFrames(entries, top);
  for (size_t eye = 0; eye < sharpest.size(); ++eye) {
    if (sharpest[eye].empty()) continue;
    out << "sharpest frames, eye " << eye + 1 << ":";
    for (const size_t index : sharpest[eye]) {
      const EyeRecord& report = entries[index].report.record.eyes[eye];
      out << "  " << index << " " << entries[index].name << " (edge "
          << FormatMeasure(report.measures.edgeSharpness) << (report.inFocus ? ", in focus)" : ")");
    }
    out << "\n";
  }
  const size_t failed = std::count_if(entries.begin(), entries.end(), [](const SweepEntry& e) { return !e.ok; });
  out << entries.size() << " frames, " << failed << " failed\n";
  if (failed) {
    out << "failures:\n";
    for (const SweepEntry& e : entries) {
      if (!e.ok) out << "  " << e.error << "\n";
    }
  }
}

}  // namespace dravelon::tool

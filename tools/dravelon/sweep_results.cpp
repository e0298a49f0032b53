#include <csv.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dravelon/report.h"
#include "dravelon/sweep.h"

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

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  return line + "\n";
}

const std::vector<std::string> kCsvColumns = {
    "index", "frame", "seconds", "width", "height", "located", "eye", "x", "y", "r", "confidence", "in_focus",
    "rule", "edge_sharpness", "texture_energy", "second_opinion", "dark_level", "darkest_level", "darkest_count",
    "darkest_x", "darkest_y", "dark_level_outside_pupils", "window_holds_padding", "flat_rays", "not_judged", "error"};

// The value an entry's eye is ranked by, NaN when it has none.
double RankKey(const SweepEntry& entry, size_t eye, RankBy rankBy) {
  const FrameReport& report = entry.judgement.report;
  if (!entry.ok || report.record.eyes.size() <= eye) return std::nan("");
  return rankBy == RankBy::kSecondOpinion ? report.secondOpinions[eye]
                                          : report.record.eyes[eye].measures.edgeSharpness;
}

struct Totals {
  size_t frames = 0;
  size_t failed = 0;
  size_t withoutPupil = 0;
  size_t unjudgedPupils = 0;
  size_t darkLevelOutsidePupils = 0;
  size_t withAnEyeInFocus = 0;
};

Totals CountTotals(const std::vector<SweepEntry>& entries) {
  Totals totals;
  totals.frames = entries.size();
  for (const SweepEntry& e : entries) {
    if (!e.ok) {
      ++totals.failed;
      continue;
    }
    totals.withoutPupil += e.judgement.report.record.eyes.empty() && e.judgement.unjudged.empty();
    totals.unjudgedPupils += e.judgement.unjudged.size();
    totals.darkLevelOutsidePupils += e.judgement.DarkLevelOutsidePupils();
    totals.withAnEyeInFocus += e.judgement.report.inFocusCount > 0;
  }
  return totals;
}

// "by edge sharpness, then texture energy", ...
const char* RankByText(RankBy rankBy) {
  return rankBy == RankBy::kSecondOpinion ? "by the second opinion, not the library's verdict"
                                          : "by the library's edge sharpness, then texture energy";
}

}  // namespace

const char* RankByKey(RankBy rankBy) {
  return rankBy == RankBy::kSecondOpinion ? "second-opinion" : "verdict-edge";
}

std::vector<std::vector<size_t>> SharpestFrames(const std::vector<SweepEntry>& entries, int top, RankBy rankBy) {
  std::vector<std::vector<size_t>> sharpest(2);
  for (size_t eye = 0; eye < sharpest.size(); ++eye) {
    std::vector<size_t>& ranked = sharpest[eye];
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!std::isnan(RankKey(entries[i], eye, rankBy))) ranked.push_back(i);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
      const double keyA = RankKey(entries[a], eye, rankBy);
      const double keyB = RankKey(entries[b], eye, rankBy);
      if (keyA != keyB || rankBy == RankBy::kSecondOpinion) return keyA > keyB;
      return entries[a].judgement.report.record.eyes[eye].measures.textureEnergy >
             entries[b].judgement.report.record.eyes[eye].measures.textureEnergy;
    });
    if (ranked.size() > static_cast<size_t>(std::max(0, top))) ranked.resize(std::max(0, top));
  }
  return sharpest;
}

nlohmann::json SweepJson(const std::vector<SweepEntry>& entries, const SweepOptions& options) {
  nlohmann::json frames = nlohmann::json::array();
  nlohmann::json failures = nlohmann::json::array();
  for (const SweepEntry& e : entries) {
    nlohmann::json frame;
    if (e.ok) {
      frame = FrameJson(e.item, e.judgement);
    } else {
      frame = {{"frame", e.item.name},
               {"index", e.item.index},
               {"seconds", e.item.seconds ? nlohmann::json(*e.item.seconds) : nlohmann::json(nullptr)},
               {"error", e.error}};
      failures.push_back({{"index", e.item.index}, {"frame", e.item.name}, {"error", e.error}});
    }
    frame["ok"] = e.ok;
    frames.push_back(std::move(frame));
  }
  nlohmann::json sharpest = nlohmann::json::object();
  const auto ranked = SharpestFrames(entries, options.top, options.rankBy);
  for (size_t eye = 0; eye < ranked.size(); ++eye) {
    nlohmann::json list = nlohmann::json::array();
    for (const size_t position : ranked[eye]) {
      const SweepEntry& entry = entries[position];
      const EyeRecord& record = entry.judgement.report.record.eyes[eye];
      list.push_back({{"index", entry.item.index},
                      {"frame", entry.item.name},
                      {"edgeSharpness", JsonNumber(record.measures.edgeSharpness)},
                      {"textureEnergy", JsonNumber(record.measures.textureEnergy)},
                      {"secondOpinion", JsonNumber(entry.judgement.report.secondOpinions[eye])},
                      {"inFocus", record.inFocus}});
    }
    sharpest["eye" + std::to_string(eye + 1)] = list;
  }
  const Totals totals = CountTotals(entries);
  return {{"located", options.circles.empty()},
          {"fit", FitKey(options.fit)},
          {"rankBy", RankByKey(options.rankBy)},
          {"frames", frames},
          {"sharpest", sharpest},
          {"totals",
           {{"frames", totals.frames},
            {"failed", totals.failed},
            {"withoutPupil", totals.withoutPupil},
            {"unjudgedPupils", totals.unjudgedPupils},
            {"darkLevelOutsidePupils", totals.darkLevelOutsidePupils},
            {"withAnEyeInFocus", totals.withAnEyeInFocus}}},
          {"failures", failures}};
}

std::string SweepCsv(const std::vector<SweepEntry>& entries) {
  std::string csv = CsvLine(kCsvColumns);
  for (const SweepEntry& e : entries) {
    std::vector<std::string> lead = {std::to_string(e.item.index), CsvQuoted(e.item.name),
                                     e.item.seconds ? ExactNumber(*e.item.seconds) : ""};
    if (!e.ok) {
      lead.resize(kCsvColumns.size() - 1);
      lead.push_back(CsvQuoted(e.error));
      csv += CsvLine(lead);
      continue;
    }
    const Judgement& j = e.judgement;
    const FrameReport& report = j.report;
    const DarkestPixels& darkest = report.darkest;
    const cv::Point nearest = j.ToFile(darkest.nearest);
    lead.insert(lead.end(), {std::to_string(j.imageSize.width), std::to_string(j.imageSize.height),
                             j.pupils.located ? "1" : "0"});
    const std::vector<std::string> frameFields = {
        report.record.eyes.empty() ? "" : std::to_string(report.record.darkLevel),
        darkest.count ? std::to_string(darkest.level) : "", std::to_string(darkest.count),
        darkest.count ? std::to_string(nearest.x) : "", darkest.count ? std::to_string(nearest.y) : "",
        j.DarkLevelOutsidePupils() ? "1" : "0"};
    // A frame with no pupil found gets a row of its own; one whose pupils
    // were found but not judged, a row for each.
    if (report.record.eyes.empty() && j.unjudged.empty()) {
      std::vector<std::string> row = lead;
      row.resize(kCsvColumns.size(), "");
      csv += CsvLine(row);
    }
    for (const UnjudgedPupil& pupil : j.unjudged) {
      std::vector<std::string> row = lead;
      row.insert(row.end(), {"", std::to_string(pupil.circle.x), std::to_string(pupil.circle.y),
                             std::to_string(pupil.circle.r), ExactNumber(pupil.confidence)});
      row.resize(kCsvColumns.size() - 2, "");
      row.insert(row.end(), {CsvQuoted(pupil.reason), ""});
      csv += CsvLine(row);
    }
    for (size_t i = 0; i < report.record.eyes.size(); ++i) {
      const EyeRecord& eye = report.record.eyes[i];
      const EyeCircle& circle = j.pupils.circles[i];
      std::string flat;
      for (const int ray : eye.flatRays) flat += (flat.empty() ? "" : " ") + std::to_string(ray);
      std::vector<std::string> row = lead;
      row.insert(row.end(), {std::to_string(i + 1), std::to_string(circle.x), std::to_string(circle.y),
                             std::to_string(circle.r), j.pupils.located ? ExactNumber(j.pupils.confidences[i]) : "",
                             eye.inFocus ? "1" : "0", RuleKey(eye.rule), ExactNumber(eye.measures.edgeSharpness),
                             ExactNumber(eye.measures.textureEnergy), ExactNumber(report.secondOpinions[i])});
      row.insert(row.end(), frameFields.begin(), frameFields.end());
      row.insert(row.end(), {j.windowHoldsPadding[i] ? "1" : "0", flat, "", ""});
      csv += CsvLine(row);
    }
  }
  return csv;
}

void PrintSweepText(std::ostream& out, const std::vector<SweepEntry>& entries, const SweepOptions& options) {
  if (options.circles.empty()) out << "circles: found in every frame by the pupil locator (no --circles given)\n";
  size_t width = 4;
  for (const SweepEntry& e : entries) width = std::max(width, ItemText(e.item).size());
  for (const SweepEntry& e : entries) {
    const std::string name = ItemText(e.item);
    out << (e.item.index < 10 ? "   " : e.item.index < 100 ? "  " : e.item.index < 1000 ? " " : "") << e.item.index
        << "  " << name << std::string(width - name.size() + 2, ' ');
    if (!e.ok) {
      out << "FAILED\n";
      continue;
    }
    const Judgement& j = e.judgement;
    if (j.report.record.eyes.empty()) {
      out << (j.unjudged.empty() ? "no pupil found" : "no pupil the library can judge");
    }
    for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
      const EyeRecord& eye = j.report.record.eyes[i];
      out << (i ? " | " : "") << "eye " << i + 1 << ": " << (eye.inFocus ? "in focus" : "not in focus") << " ("
          << RuleText(eye.rule) << "), edge " << FormatMeasure(eye.measures.edgeSharpness) << ", texture "
          << FormatMeasure(eye.measures.textureEnergy) << ", second opinion "
          << FormatMeasure(j.report.secondOpinions[i]);
    }
    for (const UnjudgedPupil& pupil : j.unjudged) {
      out << " | pupil (x=" << pupil.circle.x << ", y=" << pupil.circle.y << ", r=" << pupil.circle.r
          << ") not judged: " << pupil.reason;
    }
    if (j.DarkLevelOutsidePupils()) out << "  [dark level set outside every pupil]";
    out << "\n";
  }
  const auto sharpest = SharpestFrames(entries, options.top, options.rankBy);
  for (size_t eye = 0; eye < sharpest.size(); ++eye) {
    if (sharpest[eye].empty()) continue;
    out << "sharpest frames, eye " << eye + 1 << " (" << RankByText(options.rankBy) << "):";
    for (const size_t position : sharpest[eye]) {
      const SweepEntry& entry = entries[position];
      const EyeRecord& record = entry.judgement.report.record.eyes[eye];
      out << "  " << entry.item.index << " " << entry.item.name << " ("
          << (options.rankBy == RankBy::kSecondOpinion
                  ? "second opinion " + FormatMeasure(entry.judgement.report.secondOpinions[eye])
                  : "edge " + FormatMeasure(record.measures.edgeSharpness))
          << (record.inFocus ? ", in focus)" : ")");
    }
    out << "\n";
  }
  const Totals totals = CountTotals(entries);
  out << totals.frames << " frames, " << totals.failed << " failed";
  if (options.circles.empty()) {
    out << ", " << totals.withoutPupil << " without a pupil found, " << totals.unjudgedPupils
        << (totals.unjudgedPupils == 1 ? " pupil" : " pupils") << " found but not judged";
  }
  out << ", " << totals.darkLevelOutsidePupils << " with the dark level set outside every pupil\n";
  if (totals.failed) {
    out << "failures:\n";
    for (const SweepEntry& e : entries) {
      if (!e.ok) out << "  " << e.error << "\n";
    }
  }
}

}  // namespace dravelon::tool

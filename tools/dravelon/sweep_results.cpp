#include "dravelon/sweep_results.h"

#include <csv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "dravelon/report.h"
#include "dravelon/stop.h"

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
    "darkest_x", "darkest_y", "dark_level_outside_pupils", "window_holds_padding", "flat_rays", "not_judged",
    "error"};

// NaN sorts below every number.
double Ordered(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

std::string Plural(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

nlohmann::json Seconds(const SourceItem& item) {
  return item.seconds ? nlohmann::json(*item.seconds) : nlohmann::json(nullptr);
}

}  // namespace

bool SharpestFrames::Order::operator()(const Frame& a, const Frame& b) const {
  if (rankBy == RankBy::kSecondOpinion) {
    if (a.secondOpinion != b.secondOpinion) return a.secondOpinion > b.secondOpinion;
    return a.index < b.index;
  }
  if (a.measures.edgeSharpness != b.measures.edgeSharpness) {
    return a.measures.edgeSharpness > b.measures.edgeSharpness;
  }
  if (Ordered(a.measures.textureEnergy) != Ordered(b.measures.textureEnergy)) {
    return Ordered(a.measures.textureEnergy) > Ordered(b.measures.textureEnergy);
  }
  return a.index < b.index;
}

SharpestFrames::SharpestFrames(int top, RankBy rankBy)
    : top_(static_cast<size_t>(std::max(0, top))),
      rankBy_(rankBy),
      eyes_{std::set<Frame, Order>(Order{rankBy}), std::set<Frame, Order>(Order{rankBy})} {}

void SharpestFrames::Add(const SweepEntry& entry) {
  if (!entry.ok) return;
  const FrameReport& report = entry.judgement.report;
  for (size_t eye = 0; eye < report.record.eyes.size() && eye < 2; ++eye) {
    const EyeRecord& record = report.record.eyes[eye];
    const double key = rankBy_ == RankBy::kSecondOpinion ? report.secondOpinions[eye] : record.measures.edgeSharpness;
    if (std::isnan(key)) continue;
    eyes_[eye].insert(Frame{entry.item.index, entry.item.name, record.measures, report.secondOpinions[eye],
                            record.inFocus});
    if (eyes_[eye].size() > top_) eyes_[eye].erase(std::prev(eyes_[eye].end()));
  }
}

std::vector<SharpestFrames::Frame> SharpestFrames::Eye(size_t eye) const {
  return std::vector<Frame>(eyes_[eye].begin(), eyes_[eye].end());
}

FailureLog::FailureLog() : file_(std::tmpfile()) {
  if (file_ == nullptr) {
    throw std::runtime_error(std::string("cannot make a temporary file for the failures: ") + std::strerror(errno));
  }
}

FailureLog::~FailureLog() { std::fclose(file_); }

void FailureLog::Add(const SweepEntry& entry) {
  const auto put = [&](const std::string& text) {
    const size_t length = text.size();
    std::fwrite(&length, sizeof length, 1, file_);
    std::fwrite(text.data(), 1, length, file_);
  };
  std::fwrite(&entry.item.index, sizeof entry.item.index, 1, file_);
  put(entry.item.name);
  put(entry.error);
  if (std::ferror(file_)) throw std::runtime_error("cannot keep the list of failures in a temporary file");
  ++size_;
}

void FailureLog::ForEach(const std::function<void(size_t, const std::string&, const std::string&)>& visit) const {
  std::fflush(file_);
  std::rewind(file_);
  const auto get = [&] {
    size_t length = 0;
    std::string text;
    if (std::fread(&length, sizeof length, 1, file_) == 1) {
      text.resize(length);
      text.resize(std::fread(text.data(), 1, length, file_));
    }
    return text;
  };
  for (size_t i = 0; i < size_; ++i) {
    size_t index = 0;
    if (std::fread(&index, sizeof index, 1, file_) != 1) break;
    const std::string name = get();
    const std::string error = get();
    visit(index, name, error);
  }
  std::fseek(file_, 0, SEEK_END);
}

void SweepTotals::Count(const SweepEntry& entry) {
  if (!entry.ok) return;
  const Judgement& j = entry.judgement;
  withoutPupil += j.report.record.eyes.empty() && j.unjudged.empty();
  unjudgedPupils += j.unjudged.size();
  darkLevelOutsidePupils += j.DarkLevelOutsidePupils();
}

size_t SweepTotals::Frames() const { return plan->videoTask ? assessed : plan->tasks.size(); }

std::string CsvHeader() { return CsvLine(kCsvColumns); }

std::string CsvRows(const SweepEntry& e) {
  std::vector<std::string> lead = {std::to_string(e.item.index), CsvQuoted(e.item.name),
                                   e.item.seconds ? ExactNumber(*e.item.seconds) : ""};
  if (!e.ok) {
    lead.resize(kCsvColumns.size() - 1);
    lead.push_back(CsvQuoted(e.error));
    return CsvLine(lead);
  }
  const Judgement& j = e.judgement;
  const FrameReport& report = j.report;
  const DarkestPixels& darkest = report.darkest;
  const cv::Point nearest = j.ToFile(darkest.nearest);
  lead.insert(lead.end(),
              {std::to_string(j.imageSize.width), std::to_string(j.imageSize.height), j.pupils.located ? "1" : "0"});
  std::string rows;
  // A frame with no pupil found gets a row of its own; one whose pupils
  // were found but not judged, a row for each.
  if (report.record.eyes.empty() && j.unjudged.empty()) {
    std::vector<std::string> row = lead;
    row.resize(kCsvColumns.size(), "");
    rows += CsvLine(row);
  }
  for (const UnjudgedPupil& pupil : j.unjudged) {
    std::vector<std::string> row = lead;
    row.insert(row.end(), {"", std::to_string(pupil.circle.x), std::to_string(pupil.circle.y),
                           std::to_string(pupil.circle.r), ExactNumber(pupil.confidence)});
    row.resize(kCsvColumns.size() - 2, "");
    row.insert(row.end(), {CsvQuoted(pupil.reason), ""});
    rows += CsvLine(row);
  }
  const std::vector<std::string> frameFields = {
      report.record.eyes.empty() ? "" : std::to_string(report.record.darkLevel),
      darkest.count ? std::to_string(darkest.level) : "",
      std::to_string(darkest.count),
      darkest.count ? std::to_string(nearest.x) : "",
      darkest.count ? std::to_string(nearest.y) : "",
      j.DarkLevelOutsidePupils() ? "1" : "0"};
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
    rows += CsvLine(row);
  }
  return rows;
}

nlohmann::json EntryJson(const SweepEntry& e) {
  if (!e.ok) {
    nlohmann::json frame = {{"index", e.item.index}, {"seconds", Seconds(e.item)}, {"ok", false}, {"error", e.error}};
    PutName(frame, "frame", e.item.name);
    return frame;
  }
  nlohmann::json frame = FrameJson(e.item, e.judgement);
  frame["ok"] = true;
  return frame;
}

nlohmann::json FailureJson(size_t index, const std::string& name, const std::string& error) {
  nlohmann::json failure = {{"index", index}, {"error", error}};
  PutName(failure, "frame", name);
  return failure;
}

nlohmann::json ClosingJson(const SweepTotals& totals) {
  nlohmann::json sharpest = nlohmann::json::object();
  for (size_t eye = 0; eye < 2; ++eye) {
    nlohmann::json list = nlohmann::json::array();
    for (const SharpestFrames::Frame& frame : totals.sharpest->Eye(eye)) {
      nlohmann::json entry = {{"index", frame.index},
                              {"edgeSharpness", JsonNumber(frame.measures.edgeSharpness)},
                              {"textureEnergy", JsonNumber(frame.measures.textureEnergy)},
                              {"secondOpinion", JsonNumber(frame.secondOpinion)},
                              {"inFocus", frame.inFocus}};
      PutName(entry, "frame", frame.name);
      list.push_back(std::move(entry));
    }
    sharpest["eye" + std::to_string(eye + 1)] = list;
  }
  nlohmann::json unmatched = nlohmann::json::array();
  for (const UnmatchedRow& row : totals.plan->unmatchedRows) {
    nlohmann::json entry = {{"line", row.line}, {"error", row.error}};
    PutName(entry, "file", row.file);
    unmatched.push_back(std::move(entry));
  }
  nlohmann::json skipped = nlohmann::json::array();
  for (const SkippedFile& file : totals.plan->skipped) {
    nlohmann::json entry = {{"reason", file.reason}};
    PutName(entry, "path", file.path);
    skipped.push_back(std::move(entry));
  }
  return {{"located", totals.plan->located()},
          {"fit", FitKey(totals.options->fit)},
          {"rankBy", RankByKey(totals.sharpest->rankBy())},
          {"sharpest", sharpest},
          {"unmatchedRows", unmatched},
          {"skipped", skipped},
          {"totals",
           {{"frames", totals.Frames()},
            {"assessed", totals.assessed},
            {"failed", totals.failures->size()},
            {"withoutPupil", totals.withoutPupil},
            {"unjudgedPupils", totals.unjudgedPupils},
            {"darkLevelOutsidePupils", totals.darkLevelOutsidePupils},
            {"unmatchedRows", totals.plan->unmatchedRows.size()},
            {"rowsOutsideList", totals.plan->rowsOutsideList},
            {"skipped", totals.plan->skipped.size()},
            {"stoppedBy", totals.stoppedBy ? nlohmann::json(SignalName(totals.stoppedBy)) : nlohmann::json(nullptr)}}}};
}

std::string TextLine(const SweepEntry& e, size_t indexWidth, size_t nameWidth) {
  const std::string index = std::to_string(e.item.index);
  const std::string name = ItemText(e.item);
  std::string line = std::string(indexWidth - std::min(indexWidth, index.size()), ' ') + index + "  " + name +
                     std::string(nameWidth - std::min(nameWidth, DisplayWidth(name)) + 2, ' ');
  if (!e.ok) return line + "FAILED: " + e.error + "\n";
  const Judgement& j = e.judgement;
  if (j.report.record.eyes.empty()) line += j.unjudged.empty() ? "no pupil found" : "no pupil the library can judge";
  for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = j.report.record.eyes[i];
    line += std::string(i ? " | " : "") + "eye " + std::to_string(i + 1) + ": " +
            (eye.inFocus ? "in focus" : "not in focus") + " (" + RuleText(eye.rule) + "), edge " +
            FormatMeasure(eye.measures.edgeSharpness) + ", texture " + FormatMeasure(eye.measures.textureEnergy) +
            ", second opinion " + FormatMeasure(j.report.secondOpinions[i]);
  }
  for (const UnjudgedPupil& pupil : j.unjudged) {
    line += " | pupil (x=" + std::to_string(pupil.circle.x) + ", y=" + std::to_string(pupil.circle.y) +
            ", r=" + std::to_string(pupil.circle.r) + ") not judged: " + pupil.reason;
  }
  if (j.DarkLevelOutsidePupils()) line += "  [dark level set outside every pupil]";
  return line + "\n";
}

std::string TextOpening(const SweepPlan& plan) {
  return plan.located() ? "circles: found in every frame by the pupil locator (no --circles given)\n" : "";
}

void TextClosing(const SweepTotals& totals, const std::function<void(const std::string&)>& write) {
  for (size_t eye = 0; eye < 2; ++eye) {
    const std::vector<SharpestFrames::Frame> sharpest = totals.sharpest->Eye(eye);
    if (sharpest.empty()) continue;
    const bool byOpinion = totals.sharpest->rankBy() == RankBy::kSecondOpinion;
    std::string line = std::string("sharpest frames") +
                       (byOpinion ? " by the second opinion (not the library's verdict)" : "") + ", eye " +
                       std::to_string(eye + 1) + ":";
    for (const SharpestFrames::Frame& frame : sharpest) {
      line += "  " + std::to_string(frame.index) + " " + frame.name + " (" +
              (byOpinion ? "second opinion " + FormatMeasure(frame.secondOpinion)
                         : "edge " + FormatMeasure(frame.measures.edgeSharpness)) +
              (frame.inFocus ? ", in focus)" : ")");
    }
    write(line + "\n");
  }
  const SweepPlan& plan = *totals.plan;
  const std::string frames = Plural(totals.Frames(), "frame", "frames");
  std::string line = totals.stoppedBy ? std::string("stopped by ") + SignalName(totals.stoppedBy) + " after " +
                                            std::to_string(totals.assessed) + " of " + frames
                                      : frames;
  line += ", " + std::to_string(totals.failures->size()) + " failed";
  if (!plan.unmatchedRows.empty()) {
    line += "; " + Plural(plan.unmatchedRows.size(), "row of ", "rows of ") + plan.circles +
            (plan.unmatchedRows.size() == 1 ? " names" : " name") + " no frame";
  }
  if (plan.rowsOutsideList > 0) {
    line += "; " + Plural(plan.rowsOutsideList, "row of ", "rows of ") + plan.circles +
            (plan.rowsOutsideList == 1 ? " names a frame" : " name frames") + " not in " + plan.source;
  }
  if (!plan.skipped.empty()) {
    line += "; " + Plural(plan.skipped.size(), "entry of ", "entries of ") + plan.source + " skipped";
  }
  if (plan.located()) {
    write("pupils located: " + Plural(totals.withoutPupil, "frame", "frames") + " without a pupil found, " +
          Plural(totals.unjudgedPupils, "pupil", "pupils") + " found but not judged\n");
  }
  if (totals.darkLevelOutsidePupils > 0) {
    write("the dark level is set outside every pupil in " + Plural(totals.darkLevelOutsidePupils, "frame", "frames") +
          ": their verdicts hang on pixels the eyes do not own\n");
  }
  write(line + "\n");
  if (totals.failures->size() > 0 || !plan.unmatchedRows.empty()) {
    write("failures:\n");
    totals.failures->ForEach([&](size_t, const std::string&, const std::string& error) { write("  " + error + "\n"); });
    for (const UnmatchedRow& row : plan.unmatchedRows) write("  " + row.error + "\n");
  }
  if (!plan.skipped.empty()) {
    write("skipped:\n");
    for (const SkippedFile& file : plan.skipped) write("  " + file.path + ": " + file.reason + "\n");
  }
  for (const auto& [what, path] : totals.written) write(what + ": " + path + "\n");
}

}  // namespace dravelon::tool

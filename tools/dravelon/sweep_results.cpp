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

// NaN sorts below every number.
double Ordered(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

std::string Plural(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool SharpestFrames::Order::operator()(const Frame& a, const Frame& b) const {
  if (a.measures.edgeSharpness != b.measures.edgeSharpness) {
    return a.measures.edgeSharpness > b.measures.edgeSharpness;
  }
  if (Ordered(a.measures.textureEnergy) != Ordered(b.measures.textureEnergy)) {
    return Ordered(a.measures.textureEnergy) > Ordered(b.measures.textureEnergy);
  }
  return a.index < b.index;
}

SharpestFrames::SharpestFrames(int top) : top_(static_cast<size_t>(std::max(0, top))) {}

void SharpestFrames::Add(const SweepEntry& entry) {
  if (!entry.ok) return;
  for (size_t eye = 0; eye < entry.report.record.eyes.size() && eye < 2; ++eye) {
    const EyeRecord& record = entry.report.record.eyes[eye];
    if (std::isnan(record.measures.edgeSharpness)) continue;
    eyes_[eye].insert(Frame{entry.index, entry.name, record.measures, record.inFocus});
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
  std::fwrite(&entry.index, sizeof entry.index, 1, file_);
  put(entry.name);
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

std::string CsvHeader() {
  return "index,frame,eye,x,y,r,in_focus,rule,edge_sharpness,texture_energy,dark_level,flat_rays,error\n";
}

std::string CsvRows(const SweepEntry& e) {
  const std::string lead = std::to_string(e.index) + "," + CsvQuoted(e.name) + ",";
  if (!e.ok) return lead + ",,,,,,,,,," + CsvQuoted(e.error) + "\n";
  std::string rows;
  for (size_t i = 0; i < e.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = e.report.record.eyes[i];
    std::string flat;
    for (const int ray : eye.flatRays) flat += (flat.empty() ? "" : " ") + std::to_string(ray);
    rows += lead + std::to_string(i + 1) + "," + std::to_string(eye.circle.x) + "," + std::to_string(eye.circle.y) +
            "," + std::to_string(eye.circle.r) + "," + (eye.inFocus ? "1" : "0") + "," + RuleKey(eye.rule) + "," +
            ExactNumber(eye.measures.edgeSharpness) + "," + ExactNumber(eye.measures.textureEnergy) + "," +
            std::to_string(e.report.record.darkLevel) + "," + flat + ",\n";
  }
  return rows;
}

nlohmann::json EntryJson(const SweepEntry& e) {
  nlohmann::json frame = {{"index", e.index}, {"ok", e.ok}};
  PutName(frame, "frame", e.name);
  if (!e.ok) {
    frame["error"] = e.error;
    return frame;
  }
  frame["darkLevel"] = e.report.record.darkLevel;
  frame["inFocusCount"] = e.report.inFocusCount;
  nlohmann::json eyes = nlohmann::json::array();
  for (size_t i = 0; i < e.report.record.eyes.size(); ++i) {
    eyes.push_back(EyeJson(e.report.record.eyes[i], static_cast<int>(i) + 1));
  }
  frame["eyes"] = eyes;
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
  return {{"sharpest", sharpest},
          {"unmatchedRows", unmatched},
          {"skipped", skipped},
          {"totals",
           {{"frames", totals.plan->tasks.size()},
            {"assessed", totals.assessed},
            {"failed", totals.failures->size()},
            {"unmatchedRows", totals.plan->unmatchedRows.size()},
            {"rowsOutsideList", totals.plan->rowsOutsideList},
            {"skipped", totals.plan->skipped.size()},
            {"stoppedBy", totals.stoppedBy ? nlohmann::json(SignalName(totals.stoppedBy)) : nlohmann::json(nullptr)}}}};
}

std::string TextLine(const SweepEntry& e, size_t indexWidth, size_t nameWidth) {
  const std::string index = std::to_string(e.index);
  std::string line = std::string(indexWidth - std::min(indexWidth, index.size()), ' ') + index + "  " + e.name +
                     std::string(nameWidth - std::min(nameWidth, DisplayWidth(e.name)) + 2, ' ');
  if (!e.ok) return line + "FAILED: " + e.error + "\n";
  for (size_t i = 0; i < e.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = e.report.record.eyes[i];
    line += std::string(i ? " | " : "") + "eye " + std::to_string(i + 1) + ": " +
            (eye.inFocus ? "in focus" : "not in focus") + " (" + RuleText(eye.rule) + "), edge " +
            FormatMeasure(eye.measures.edgeSharpness) + ", texture " + FormatMeasure(eye.measures.textureEnergy);
  }
  return line + "\n";
}

void TextClosing(const SweepTotals& totals, const std::function<void(const std::string&)>& write) {
  for (size_t eye = 0; eye < 2; ++eye) {
    const std::vector<SharpestFrames::Frame> sharpest = totals.sharpest->Eye(eye);
    if (sharpest.empty()) continue;
    std::string line = "sharpest frames, eye " + std::to_string(eye + 1) + ":";
    for (const SharpestFrames::Frame& frame : sharpest) {
      line += "  " + std::to_string(frame.index) + " " + frame.name + " (edge " +
              FormatMeasure(frame.measures.edgeSharpness) + (frame.inFocus ? ", in focus)" : ")");
    }
    write(line + "\n");
  }
  const SweepPlan& plan = *totals.plan;
  const std::string frames = Plural(plan.tasks.size(), "frame", "frames");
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

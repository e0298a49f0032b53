#include "dravelon/sweep_report.h"

#include "dravelon/report.h"
#include "dravelon/stop.h"

namespace dravelon::tool {

namespace {

std::string Plural(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

nlohmann::json ClosingJson(const SweepTotals& totals) {
  nlohmann::json sharpest = nlohmann::json::object();
  for (size_t eye = 0; eye < 2; ++eye) {
    nlohmann::json list = nlohmann::json::array();
    for (const SharpestFrames::Frame& frame : totals.sharpest->Eye(eye)) {
      nlohmann::json entry = {{"index", frame.index},
                              {"edge_sharpness", JsonNumber(frame.measures.edgeSharpness)},
                              {"texture_energy", JsonNumber(frame.measures.textureEnergy)},
                              {"second_opinion", JsonNumber(frame.secondOpinion)},
                              {"in_focus", frame.inFocus}};
      if (totals.sharpest->rankBy().kind == RankBy::Kind::kComponent) entry["component"] = frame.component;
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
          {"rank_by", RankByKey(totals.sharpest->rankBy())},
          {"sharpest", sharpest},
          {"unmatched_rows", unmatched},
          {"skipped", skipped},
          {"totals",
           {{"frames", totals.Frames()},
            {"assessed", totals.assessed},
            {"failed", totals.failures->size()},
            {"without_pupil", totals.withoutPupil},
            {"unjudged_pupils", totals.unjudgedPupils},
            {"dark_level_outside_pupils", totals.darkLevelOutsidePupils},
            {"unmatched_rows", totals.plan->unmatchedRows.size()},
            {"rows_outside_list", totals.plan->rowsOutsideList},
            {"missing_numbers", totals.plan->missingNumbers},
            {"skipped", totals.plan->skipped.size()},
            {"stopped_by", totals.stoppedBy ? nlohmann::json(SignalName(totals.stoppedBy)) : nlohmann::json(nullptr)}}}};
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
    const std::string located =
        j.pupils.located ? " (located, confidence " + FormatFixed(j.pupils.circles[i].confidence, 2) + ")" : "";
    line += std::string(i ? " | " : "") + "eye " + std::to_string(e.EyeId(i)) + located + ": " +
            (eye.inFocus ? "in focus" : "not in focus") + " (" + RuleText(eye.rule) + "), edge " +
            FormatMeasure(eye.measures.edgeSharpness) + ", texture " + FormatMeasure(eye.measures.textureEnergy) +
            ", second opinion " + FormatMeasure(j.report.secondOpinions[i]);
  }
  for (const UnjudgedPupil& pupil : j.unjudged) {
    line += " | pupil (x=" + std::to_string(pupil.circle.x) + ", y=" + std::to_string(pupil.circle.y) +
            ", r=" + std::to_string(pupil.circle.r) + ", confidence " + FormatFixed(pupil.confidence, 2) +
            ") not judged: " + pupil.reason;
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
    const RankBy::Kind by = totals.sharpest->rankBy().kind;
    const std::string component = RankByKey(totals.sharpest->rankBy());
    std::string line = std::string("sharpest frames") +
                       (by == RankBy::Kind::kSecondOpinion ? " by the second opinion (not the library's verdict)"
                        : by == RankBy::Kind::kComponent   ? " by " + component + " (not the library's verdict)"
                        : by == RankBy::Kind::kFocusThenOpinion ? " (in focus first, then by the second opinion)"
                                                                : " by edge sharpness") +
                       ", eye " + std::to_string(eye + 1) + ":";
    for (const SharpestFrames::Frame& frame : sharpest) {
      line += "  " + std::to_string(frame.index) + " " + frame.name + " (" +
              (by == RankBy::Kind::kSecondOpinion ? "second opinion " + FormatMeasure(frame.secondOpinion)
               : by == RankBy::Kind::kComponent   ? component + " " + FormatMeasure(frame.component)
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
  if (!plan.missingNumbers.empty()) {
    std::string numbers;
    for (const std::string& run : plan.missingNumbers) numbers += (numbers.empty() ? "" : ", ") + run;
    line += "; numbers missing from " + plan.source + ": " + numbers;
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

/*
 * Words a sweep as plain text: one line for a frame, and a closing part for the whole. TextLine
 * works from the entry alone, while TextClosing follows the pointers in SweepTotals to the plan,
 * the summary and the failure log, so those three must be set and alive when it is called. Each
 * piece handed to its callback already ends in a newline, so the receiver adds none.
 */
#include "dravelon/sweep_report.h"

#include "dravelon/report.h"
#include "dravelon/stop.h"

namespace dravelon::tool {

namespace {

// Just a count of 1 takes `one`, so zero reads "0 frames". Callers may end the words in "of " and
// append a file name directly.
std::string Plural(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The widths are minimums. The std::min calls keep the unsigned subtractions from wrapping below
// zero, so an index or name that is too long pushes the rest of its line to the right. Index 3 in
// width 4 gives three spaces and "3"; a name is followed by at least two spaces. The index is
// measured in characters, the name by DisplayWidth.
std::string TextLine(const SweepEntry& e, size_t indexWidth, size_t nameWidth) {
  const std::string index = std::to_string(e.item.index);
  const std::string name = ItemText(e.item);
  std::string line = std::string(indexWidth - std::min(indexWidth, index.size()), ' ') + index + "  " + name +
                     std::string(nameWidth - std::min(nameWidth, DisplayWidth(name)) + 2, ' ');
  // A failed entry must return here, before its judgement is read.
  if (!e.ok) return line + "FAILED: " + e.error + "\n";
  const Judgement& j = e.judgement;
  // Pupils found but not judged get their own wording here, and the loop over j.unjudged below
  // still lists each with its reason.
  if (j.report.record.eyes.empty()) line += j.unjudged.empty() ? "no pupil found" : "no pupil the library can judge";
  for (size_t i = 0; i < j.report.record.eyes.size(); ++i) {
    const EyeRecord& eye = j.report.record.eyes[i];
    // One i indexes the eyes, the circles and the second opinions, so the three must run in the
    // same order. The confidence is shown just for circles the locator found.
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

// The lines come in a fixed order: the sharpest frames, the locator's counts, the dark level, the
// totals, then the lists. The totals line is put together early but written after the two notes.
void TextClosing(const SweepTotals& totals, const std::function<void(const std::string&)>& write) {
  for (size_t eye = 0; eye < 2; ++eye) {
    const std::vector<SweepSummary::Frame> sharpest = totals.summary->Sharpest(eye);
    // An eye without ranked frames gets no line at all, not an empty heading.
    if (sharpest.empty()) continue;
    const RankBy::Kind by = totals.summary->rankBy().kind;
    const std::string component = RankByKey(totals.summary->rankBy());
    // A component need not be a sharpness: the frames come by its falling value.
    std::string line = by == RankBy::Kind::kSecondOpinion
                           ? std::string("sharpest frames by the second opinion (not the library's verdict)")
                       : by == RankBy::Kind::kComponent ? "frames of the highest " + component + " (not the library's verdict)"
                       : by == RankBy::Kind::kFocusThenOpinion
                           ? std::string("sharpest frames (in focus first, then by the second opinion)")
                           : std::string("sharpest frames by edge sharpness");
    line += ", eye " + std::to_string(eye + 1) + ":";
    for (const SweepSummary::Frame& frame : sharpest) {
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
  // A stopped sweep names its signal and reads "after 12 of 40 frames"; a whole one has just "40
  // frames".
  std::string line = totals.stoppedBy ? std::string("stopped by ") + SignalName(totals.stoppedBy) + " after " +
                                            std::to_string(totals.assessed) + " of " + frames
                                      : frames;
  line += ", " + std::to_string(totals.failures->size()) + " failed";
  if (!plan.unmatchedRows.empty()) {
    // The verb must agree with the count too: "1 row of c.csv names no frame", but "2 rows of
    // c.csv name no frame".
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
    write("pupils located: " + Plural(totals.summary->withoutPupil(), "frame", "frames") + " without a pupil found, " +
          Plural(totals.summary->unjudgedPupils(), "pupil", "pupils") + " found but not judged\n");
  }
  if (totals.summary->darkLevelOutsidePupils() > 0) {
    write("the dark level is set outside every pupil in " + Plural(totals.summary->darkLevelOutsidePupils(), "frame", "frames") +
          ": their verdicts hang on pixels the eyes do not own\n");
  }
  write(line + "\n");
  // Rows that matched no frame are listed under the same heading as failed frames, so this block
  // can appear although the totals line says "0 failed".
  if (totals.failures->size() > 0 || !plan.unmatchedRows.empty()) {
    write("failures:\n");
    // The log is read back one failure at a time, so a long list is not gathered in memory here.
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

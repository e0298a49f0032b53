/*
 * Gathers running totals and the best few frames of each eye from sweep rows, then renders them,
 * with facts from the sweep plan, as the closing members of the JSON document. Add cuts the rows
 * into frames by index, AddFrame counts each frame and offers its eyes to two sets sorted by
 * Order, and DocumentMembers reads the sets and the counters. It gives the state so far, so it
 * belongs after the last Add.
 */
#include "outputs/sweep_summary.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "outputs/json_text.h"
#include "frames/utf8.h"

namespace dravelon::outputs {

namespace {

using frames::SweepValue;

// NaN sorts below every number.
double Ordered(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

size_t ColumnOf(const std::string& name) {
  const std::vector<frames::SweepColumn>& columns = frames::SweepColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (name == columns[i].name) return i;
  }
  throw std::logic_error("no sweep column " + name);
}

bool Missing(const SweepValue& value) { return std::holds_alternative<std::monostate>(value); }
// A missing value becomes NaN, so that AddFrame leaves the eye out if its ranking key is missing;
// a value that is not a double makes std::get throw.
double Number(const SweepValue& value) {
  return Missing(value) ? std::numeric_limits<double>::quiet_NaN() : std::get<double>(value);
}
bool Flag(const SweepValue& value) { return !Missing(value) && std::get<bool>(value); }

// Indented as a member of the document.
std::string Nested(const nlohmann::json& value) {
  std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump escapes line breaks inside strings, so each '\n' found is layout. Stepping by 3 passes
  // the break and the two spaces just put in: "[\n  1\n]" becomes "[\n    1\n  ]".
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3)) text.insert(at + 1, "  ");
  return text;
}

}  // namespace

std::string RankByKey(RankBy rankBy) {
  switch (rankBy.kind) {
    case RankBy::Kind::kFocusThenOpinion: return "focus-then-opinion";
    case RankBy::Kind::kVerdictEdge: return "verdict-edge";
    case RankBy::Kind::kSecondOpinion: return "second-opinion";
    case RankBy::Kind::kComponent: break;
  }
  std::string key = Components(IrisQuality())[rankBy.component].name;
  std::replace(key.begin(), key.end(), '_', '-');
  return key;
}

const char* FitKey(frames::FitMode fit) {
  switch (fit) {
    case frames::FitMode::kNone: return "none";
    case frames::FitMode::kPad: return "pad";
    case frames::FitMode::kScale: return "scale";
  }
  return "?";
}

// The raw bytes are stored here and stray ones become U+FFFD when Nested dumps them; the hex
// member keeps what that loses.
void PutName(nlohmann::json& object, const std::string& key, const std::string& name) {
  object[key] = name;
  if (!frames::IsUtf8(name)) object[key + "_hex"] = frames::HexOf(name);
}

// A std::set treats frames that compare equal as one, so each path ends with the index to keep
// ties apart. Ranked by focus, a frame in focus with opinion 2 goes before one out of focus with
// opinion 9.
bool SweepSummary::Order::operator()(const Frame& a, const Frame& b) const {
  if (rankBy.kind == RankBy::Kind::kFocusThenOpinion && a.inFocus != b.inFocus) return a.inFocus;
  if (rankBy.kind != RankBy::Kind::kVerdictEdge) {
    const bool byComponent = rankBy.kind == RankBy::Kind::kComponent;
    const double keyA = byComponent ? a.component : a.secondOpinion;
    const double keyB = byComponent ? b.component : b.secondOpinion;
    if (keyA != keyB) return keyA > keyB;
    return a.index < b.index;
  }
  if (a.measures.edgeSharpness != b.measures.edgeSharpness) {
    return a.measures.edgeSharpness > b.measures.edgeSharpness;
  }
  // AddFrame drops a NaN ranking key but not a NaN texture energy, which is compared here as minus
  // infinity: a bare NaN is unequal to everything yet greater than nothing, and would break the
  // order.
  if (Ordered(a.measures.textureEnergy) != Ordered(b.measures.textureEnergy)) {
    return Ordered(a.measures.textureEnergy) > Ordered(b.measures.textureEnergy);
  }
  return a.index < b.index;
}

// A negative top becomes 0 before the cast, which would otherwise turn -1 into a huge limit. Each
// set needs its own Order object, since the comparison depends on rankBy.
SweepSummary::SweepSummary(int top, RankBy rankBy)
    : top_(static_cast<size_t>(std::max(0, top))),
      rankBy_(rankBy),
      eyes_{std::set<Frame, Order>(Order{rankBy}), std::set<Frame, Order>(Order{rankBy})} {}

// Neighbouring rows with the same index are one frame, so a frame split between two calls would be
// counted twice. Indexes 4, 4, 5 give the ranges [0, 2) and [2, 3).
void SweepSummary::Add(const std::vector<std::vector<SweepValue>>& rows) {
  static const size_t index = ColumnOf("index");
  for (size_t begin = 0; begin < rows.size();) {
    size_t end = begin + 1;
    if (Missing(rows[begin][index])) {
      begin = end;
      continue;
    }
    while (end < rows.size() && rows[end][index] == rows[begin][index]) ++end;
    AddFrame(rows, begin, end);
    begin = end;
  }
}

void SweepSummary::AddFrame(const std::vector<std::vector<SweepValue>>& rows, size_t begin, size_t end) {
  static const size_t index = ColumnOf("index"), frame = ColumnOf("frame"), eye = ColumnOf("eye"),
                      edge = ColumnOf("edge_sharpness"), texture = ColumnOf("texture_energy"),
                      opinion = ColumnOf("second_opinion"), inFocus = ColumnOf("in_focus"),
                      darkOutside = ColumnOf("dark_level_outside_pupils"), notJudged = ColumnOf("not_judged"),
                      error = ColumnOf("error");
  // Not static like the others, because it depends on this summary's rankBy_ and not on the table
  // alone.
  const size_t component =
      rankBy_.kind == RankBy::Kind::kComponent ? ColumnOf(Components(IrisQuality())[rankBy_.component].name) : 0;
  // A failed frame counts as assessed too, but goes no further. Only its first row is looked at
  // for the error.
  ++assessed_;
  if (!Missing(rows[begin][error])) {
    ++failed_;
    return;
  }
  bool darkLevelOutside = false;
  for (size_t r = begin; r < end; ++r) {
    const std::vector<SweepValue>& row = rows[r];
    unjudgedPupils_ += !Missing(row[notJudged]);
    darkLevelOutside = darkLevelOutside || Flag(row[darkOutside]);
    if (Missing(row[eye])) {
      // A row without an eye means a frame with no pupil, unless not_judged is set: then it is a
      // pupil that was counted just above.
      withoutPupil_ += Missing(row[notJudged]);
      continue;
    }
    Frame ranked{static_cast<size_t>(std::get<long long>(row[index])), std::get<std::string>(row[frame]),
                 EyeMeasures{Number(row[edge]), Number(row[texture])}, Number(row[opinion]),
                 rankBy_.kind == RankBy::Kind::kComponent ? Number(row[component]) : 0.0, Flag(row[inFocus])};
    const double key = rankBy_.kind == RankBy::Kind::kComponent   ? ranked.component
                       : rankBy_.kind == RankBy::Kind::kVerdictEdge ? ranked.measures.edgeSharpness
                                                                    : ranked.secondOpinion;
    // NaN has no place in the set's order. This also leaves out an eye whose ranked component is
    // missing.
    if (std::isnan(key)) continue;
    // The rows number the eyes from 1, the array from 0.
    std::set<Frame, Order>& sharpest = eyes_[std::get<long long>(row[eye]) - 1];
    sharpest.insert(std::move(ranked));
    // The last element ranks lowest. With top_ at 3 and opinions 9, 7 and 5 held, a 6 goes in
    // ahead of the 5 and the 5 drops out; with top_ at 0 the new frame itself goes.
    if (sharpest.size() > top_) sharpest.erase(std::prev(sharpest.end()));
  }
  // Added once a frame, however many of its rows carry the flag.
  darkLevelOutsidePupils_ += darkLevelOutside;
}

std::vector<SweepSummary::Frame> SweepSummary::Sharpest(size_t eye) const {
  return std::vector<Frame>(eyes_[eye].begin(), eyes_[eye].end());
}

size_t SweepSummary::Frames(const frames::SweepPlan& plan) const {
  return plan.videoTask ? assessed_ : plan.tasks.size();
}

std::vector<std::pair<std::string, std::string>> SweepSummary::DocumentMembers(const frames::SweepPlan& plan,
                                                                               frames::FitMode fit,
                                                                               const std::string& stoppedBy) const {
  nlohmann::json sharpest = nlohmann::json::object();
  for (size_t eye = 0; eye < 2; ++eye) {
    nlohmann::json list = nlohmann::json::array();
    for (const Frame& frame : Sharpest(eye)) {
      nlohmann::json entry = {{"index", frame.index},
                              {"edge_sharpness", JsonNumber(frame.measures.edgeSharpness)},
                              {"texture_energy", JsonNumber(frame.measures.textureEnergy)},
                              {"second_opinion", JsonNumber(frame.secondOpinion)},
                              {"in_focus", frame.inFocus}};
      // AddFrame leaves the field at 0.0 under the other rankings, which would look like a
      // measurement.
      if (rankBy_.kind == RankBy::Kind::kComponent) entry["component"] = frame.component;
      PutName(entry, "frame", frame.name);
      list.push_back(std::move(entry));
    }
    sharpest["eye" + std::to_string(eye + 1)] = list;
  }
  nlohmann::json unmatched = nlohmann::json::array();
  for (const frames::UnmatchedRow& row : plan.unmatchedRows) {
    nlohmann::json entry = {{"line", row.line}, {"error", row.error}};
    PutName(entry, "file", row.file);
    unmatched.push_back(std::move(entry));
  }
  nlohmann::json skipped = nlohmann::json::array();
  for (const frames::SkippedFile& file : plan.skipped) {
    nlohmann::json entry = {{"reason", file.reason}};
    PutName(entry, "path", file.path);
    skipped.push_back(std::move(entry));
  }
  const nlohmann::json closing = {
      {"located", plan.located()},
      {"fit", FitKey(fit)},
      {"rank_by", RankByKey(rankBy_)},
      {"sharpest", sharpest},
      {"unmatched_rows", unmatched},
      {"skipped", skipped},
      {"totals",
       {{"frames", Frames(plan)},
        {"assessed", assessed_},
        {"failed", failed_},
        {"without_pupil", withoutPupil_},
        {"unjudged_pupils", unjudgedPupils_},
        {"dark_level_outside_pupils", darkLevelOutsidePupils_},
        {"unmatched_rows", plan.unmatchedRows.size()},
        {"rows_outside_list", plan.rowsOutsideList},
        {"missing_numbers", plan.missingNumbers},
        {"skipped", plan.skipped.size()},
        {"stopped_by", stoppedBy.empty() ? nlohmann::json(nullptr) : nlohmann::json(stoppedBy)}}}};
  std::vector<std::pair<std::string, std::string>> members;
  // nlohmann::json sorts its keys, so the members come out in alphabetical order whatever the
  // order above. Each is dumped alone, since ResultsWriter::Finish puts in the keys and commas.
  for (const auto& [key, value] : closing.items()) members.emplace_back(key, Nested(value));
  return members;
}

}  // namespace dravelon::outputs

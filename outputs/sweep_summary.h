// What a sweep's JSON document holds after its rows, gathered from the rows
// themselves as they go out: the sharpest frames per eye and the totals.
// Every front end feeds it the rows it writes, so that the document is the
// same whoever wrote it.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frames/frame_fit.h"
#include "frames/sweep_plan.h"
#include "frames/sweep_row.h"

namespace dravelon::outputs {

// What "the sharpest frames" are sorted by.
struct RankBy {
  enum class Kind {
    kFocusThenOpinion,  // frames the library judges in focus first, each group by the second opinion
    kVerdictEdge,       // the library's edge sharpness, then its texture energy
    kSecondOpinion,     // the second opinion alone, which is not the library's verdict
    kComponent,         // a quality component, which is not the library's verdict either
  };
  Kind kind = Kind::kFocusThenOpinion;
  size_t component = 0;  // for kComponent: its place in Components()

  static RankBy FocusThenOpinion() { return {}; }
  static RankBy VerdictEdge() { return {Kind::kVerdictEdge}; }
  static RankBy SecondOpinion() { return {Kind::kSecondOpinion}; }
  static RankBy Component(size_t place) { return {Kind::kComponent, place}; }
};

// "focus-then-opinion", "verdict-edge", "second-opinion" or a component's
// name with dashes ("usable-iris-area").
std::string RankByKey(RankBy rankBy);

// "none", "pad" or "scale".
const char* FitKey(frames::FitMode fit);

// How many of the sharpest frames a sweep lists per eye unless told.
constexpr int kSharpestListed = 3;

class SweepSummary {
 public:
  struct Frame {
    size_t index = 0;
    std::string name;
    EyeMeasures measures{};
    double secondOpinion = 0;
    double component = 0;  // the ranked component's value, when ranked by one
    bool inFocus = false;
  };

  // Keeps the `top` sharpest frames per eye by `rankBy`: in focus first,
  // then by the falling second opinion; by falling edge sharpness, then
  // falling texture energy; or by the falling second opinion or component
  // alone; then by frame order. Frames whose key is not a number, or whose
  // component was not measured, are left out.
  SweepSummary(int top, RankBy rankBy);

  // Rows of whole frames in frame order, as frames::SweepRows gives them
  // (eyes named by their identity in the series); rows without an index
  // (CSV rows naming no frame) count for nothing here.
  void Add(const std::vector<std::vector<frames::SweepValue>>& rows);

  // Eye 0 or 1.
  std::vector<Frame> Sharpest(size_t eye) const;
  RankBy rankBy() const { return rankBy_; }
  size_t assessed() const { return assessed_; }
  size_t failed() const { return failed_; }
  // Of the frames judged: with no pupil found, pupils found but not judged,
  // and frames whose dark level is set outside every pupil.
  size_t withoutPupil() const { return withoutPupil_; }
  size_t unjudgedPupils() const { return unjudgedPupils_; }
  size_t darkLevelOutsidePupils() const { return darkLevelOutsidePupils_; }
  // The frames of the sweep: the plan's, or a video's as far as it went.
  size_t Frames(const frames::SweepPlan& plan) const;

  // (key, JSON text indented as a member) of what the document holds after
  // its rows, for ResultsWriter::Finish: fit, located, rank_by, sharpest,
  // skipped, totals and unmatched_rows. `stoppedBy` names the signal that
  // stopped the sweep, "" for none.
  std::vector<std::pair<std::string, std::string>> DocumentMembers(const frames::SweepPlan& plan,
                                                                   frames::FitMode fit,
                                                                   const std::string& stoppedBy) const;

 private:
  struct Order {
    RankBy rankBy;
    bool operator()(const Frame& a, const Frame& b) const;
  };
  void AddFrame(const std::vector<std::vector<frames::SweepValue>>& rows, size_t begin, size_t end);

  size_t top_;
  RankBy rankBy_;
  std::set<Frame, Order> eyes_[2];
  size_t assessed_ = 0, failed_ = 0, withoutPupil_ = 0, unjudgedPupils_ = 0, darkLevelOutsidePupils_ = 0;
};

}  // namespace dravelon::outputs

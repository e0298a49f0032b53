#include "dravelon/sweep_results.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace dravelon::tool {

namespace {

// NaN sorts below every number.
double Ordered(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

}  // namespace

bool SharpestFrames::Order::operator()(const Frame& a, const Frame& b) const {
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
    double component = std::numeric_limits<double>::quiet_NaN();
    if (rankBy_.kind == RankBy::Kind::kComponent && eye < entry.judgement.quality.size()) {
      const std::optional<double>& value =
          Components(entry.judgement.quality[eye].components)[rankBy_.component].component->value;
      if (value) component = *value;
    }
    const double key = rankBy_.kind == RankBy::Kind::kComponent   ? component
                       : rankBy_.kind == RankBy::Kind::kVerdictEdge ? record.measures.edgeSharpness
                                                                    : report.secondOpinions[eye];
    if (std::isnan(key)) continue;
    std::set<Frame, Order>& ranked = eyes_[entry.EyeId(eye) - 1];
    ranked.insert(Frame{entry.item.index, entry.item.name, record.measures, report.secondOpinions[eye], component,
                        record.inFocus});
    if (ranked.size() > top_) ranked.erase(std::prev(ranked.end()));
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

}  // namespace dravelon::tool

#include "locator/pupil_tracker.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "locator/locator_steps.h"

namespace dravelon {

namespace {

// Where a pupil is not found from its last circle (a jerk of the head moved
// it more than the rays reach), it is sought among the dark round regions
// within this many of its radii, an eye's width.
constexpr double kSearchReach = 4.0;

bool FoundAmong(const LocatedPupil& pupil, const std::vector<LocatedPupil>& pupils) {
  return std::any_of(pupils.begin(), pupils.end(), [&](const LocatedPupil& p) { return PupilsOverlap(p, pupil); });
}

std::optional<LocatedPupil> Confident(const std::optional<LocatedPupil>& pupil) {
  if (pupil && pupil->confidence >= kMinPupilConfidence) return pupil;
  return std::nullopt;
}

std::optional<LocatedPupil> LocateNear(const cv::Mat& frame, const LocatedPupil& hint) {
  const EyeCircle& c = hint.circle;
  // A whole-pixel start: where the pupil has not moved, one pass of rays.
  const PupilGuess there{cv::Point2d(c.x, c.y), static_cast<double>(c.r), 1.0};
  const std::optional<LocatedPupil> found = Confident(RefinePupil(frame, there));
  if (found) return found;
  const int reach = static_cast<int>(std::ceil(kSearchReach * std::max(c.r, 1)));
  const cv::Rect around(c.x - reach, c.y - reach, 2 * reach + 1, 2 * reach + 1);
  const cv::Rect area = around & cv::Rect(0, 0, frame.cols, frame.rows);
  if (area.empty()) return std::nullopt;
  std::optional<LocatedPupil> best;
  for (const PupilGuess& guess : GuessPupils(frame, area)) {
    const std::optional<LocatedPupil> pupil = Confident(RefinePupil(frame, guess));
    if (pupil && (!best || pupil->confidence > best->confidence)) best = pupil;
  }
  return best;
}

}  // namespace

std::vector<LocatedPupil> LocatePupilsNear(const cv::Mat& frame, const std::vector<LocatedPupil>& hints) {
  if (frame.empty()) return {};
  CV_Assert(frame.type() == CV_8UC1);
  std::vector<LocatedPupil> candidates;
  for (const LocatedPupil& hint : hints) {
    const std::optional<LocatedPupil> pupil = LocateNear(frame, hint);
    if (pupil) candidates.push_back(*pupil);
  }
  // A pupil followed from a hint had its iris when the whole-frame search
  // first found it; asking again every frame would cost the tracker its speed.
  return ChooseEyes(candidates);
}

TrackedPupils PupilTracker::Track(const cv::Mat& frame) {
  if (frame.empty()) {
    Reset();
    return {};
  }
  CV_Assert(frame.type() == CV_8UC1);
  std::vector<LocatedPupil> hints = last_;
  for (const Missing& missing : missing_) hints.push_back(missing.pupil);
  TrackedPupils tracked;
  tracked.pupils = LocatePupilsNear(frame, hints);
  const bool lost = std::any_of(last_.begin(), last_.end(),
                                [&](const LocatedPupil& p) { return !FoundAmong(p, tracked.pupils); });
  const bool searchDue = tracked.pupils.size() < 2 && framesSinceSearch_ + 1 >= kTrackerSearchInterval;
  tracked.fullSearch = !started_ || lost || searchDue;
  if (tracked.fullSearch) {
    tracked.pupils = LocatePupils(frame);
    framesSinceSearch_ = 0;
  } else {
    ++framesSinceSearch_;
  }
  started_ = true;

  for (Missing& missing : missing_) ++missing.frames;
  for (const LocatedPupil& pupil : last_) {
    if (!FoundAmong(pupil, tracked.pupils)) missing_.push_back({pupil, 1});
  }
  missing_.erase(std::remove_if(missing_.begin(), missing_.end(),
                                [&](const Missing& m) {
                                  return m.frames > kTrackerMemoryFrames || FoundAmong(m.pupil, tracked.pupils);
                                }),
                 missing_.end());
  last_ = tracked.pupils;
  return tracked;
}

void PupilTracker::Reset() { *this = PupilTracker(); }

}  // namespace dravelon

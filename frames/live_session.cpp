/*
 * Joins two threads through a single slot: Capture fills `waiting_` from the source, and Next
 * empties it, judges on the caller's thread and passes the result to Account. Account updates the
 * figures, trends, plots and best frames that the getters copy out. `mutex_` guards this shared
 * state and `changed_` signals a filled slot, an emptied slot, an end or a stop. Open() belongs
 * before the first Next(), which starts the capture thread.
 */
#include "frames/live_session.h"

#include <cmath>

namespace dravelon::frames {

namespace {

// How far back the trend looks, and how much the second opinion must move
// to count as sharper or softer rather than noise.
constexpr double kTrendSeconds = 0.5;
// With an earlier value of 100, above 102 is sharper and below 98 softer.
constexpr double kTrendShare = 0.02;
constexpr double kPlotSeconds = 30;
// Over 30 s this keeps a plot to some 600 points an eye.
constexpr double kPlotStep = 0.05;

double Seconds(LiveClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

LiveSession::LiveSession(std::unique_ptr<LiveSource> source, LiveSettings settings)
    : settings_(std::move(settings)), judge_(settings_.fit) {
  // Both are asked before the source is moved away below. They stay fixed afterwards, so they can
  // be read without the lock.
  description_ = source->Describe();
  paced_ = source->Paced();
  // The callback locks `mutex_`, which is not recursive, so the source must be called with the
  // lock released, as Open, Stop and Capture do.
  source_ = std::make_unique<ReopeningSource>(
      std::move(source), settings_.backoff, [this](SourceState state, int attempts, const std::string& problem) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
        attempts_ = attempts;
        problem_ = problem;
      });
}

LiveSession::~LiveSession() {
  Stop();
  // The thread uses the members and must be over before they go. It is not joinable if Next was
  // not called.
  if (capture_.joinable()) capture_.join();
}

void LiveSession::Open() { source_->Open(); }

void LiveSession::Stop() {
  {
    // Set under the lock, so a waiter cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  source_->Interrupt();
  changed_.notify_all();
}

bool LiveSession::Ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // After the source's end the last frame may still wait to be judged; until it is taken the
  // session has not ended.
  return stopping_ || (ended_ && !waiting_);
}

void LiveSession::Capture() {
  for (;;) {
    CapturedFrame frame;
    // Stays kEnded if Read throws, so a failure takes the same way out as an end. An exception
    // that left the thread would terminate the program.
    ReadResult result = ReadResult::kEnded;
    std::string failure;
    try {
      result = source_->Read(frame);
    } catch (const std::exception& e) {
      failure = description_ + ": " + e.what();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A frame that arrives after a stop is discarded and not counted.
    if (result != ReadResult::kFrame || stopping_) {
      ended_ = true;
      state_ = SourceState::kEnded;
      if (!failure.empty()) problem_ = failure;
      changed_.notify_all();
      return;
    }
    ++counts_.captured;
    if (paced_) {
      // The latest frame wins: the one judging has not reached is dropped.
      counts_.dropped += waiting_.has_value();
    } else {
      // A source that can wait is held here until Next empties the slot, so its frames are not
      // dropped; a stop also releases it.
      changed_.wait(lock, [&] { return !waiting_ || stopping_; });
    }
    waiting_ = std::move(frame);
    changed_.notify_all();
  }
}

std::optional<LiveResult> LiveSession::Next(std::optional<std::chrono::milliseconds> wait) {
  CapturedFrame frame;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      started_ = true;
      capture_ = std::thread([this] { Capture(); });
    }
    const auto ready = [&] { return waiting_ || ended_ || stopping_; };
    if (wait) {
      if (!changed_.wait_for(lock, *wait, ready)) return std::nullopt;
    } else {
      changed_.wait(lock, ready);
    }
    // A stop wins over a waiting frame, while an ended source still has its last frame judged.
    if (stopping_ || !waiting_) {
      state_ = SourceState::kEnded;
      return std::nullopt;
    }
    frame = std::move(*waiting_);
    waiting_.reset();
    // Wakes a capture that waits for the slot to be empty.
    changed_.notify_all();
  }
  // Judged with the lock released, so the capture can go on replacing the waiting frame and
  // readers are not held up.
  LiveResult result;
  if (frame.problem.empty()) {
    result.entry = judge_.Judge(frame.image, frame.item);
  } else {
    result.entry.item = frame.item;
    result.entry.error = frame.problem;
  }
  result.capturedUnixSeconds = frame.capturedUnixSeconds;
  result.latencySeconds = Seconds(LiveClock::now() - frame.captured);
  Account(frame, result);
  return result;
}

void LiveSession::Run(const std::function<void(const LiveResult&)>& onFrame) {
  // Without a wait, Next returns nothing just for an end or a stop, not for a slow source.
  while (const std::optional<LiveResult> result = Next()) {
    if (onFrame) onFrame(*result);
  }
  Stop();
  if (capture_.joinable()) capture_.join();
}

// Must run before Account updates the centres, as it measures against earlier frames. A third eye
// gets no slot and is left out of the session's figures.
std::vector<int> LiveSession::AssignSlots(const std::vector<LiveEye>& eyes, const cv::Size& size) {
  // Two eyes are the session's two, left to right; one is the eye last seen
  // nearest to it, so that a blink of one eye does not swap them, and the
  // first eye seen alone is eye 1.
  if (eyes.size() >= 2) return {0, 1};
  if (eyes.empty()) return {};
  const cv::Point2d at(eyes[0].circle.x, eyes[0].circle.y);
  if (eyes_[0].seen && eyes_[1].seen) {
    return {cv::norm(at - eyes_[0].centre) <= cv::norm(at - eyes_[1].centre) ? 0 : 1};
  }
  // With one eye known, a quarter of the width decides: in a frame 640 wide, an eye less than 160
  // pixels from the known centre is the same one, otherwise it is the other.
  if (eyes_[1].seen) return {cv::norm(at - eyes_[1].centre) < size.width / 4.0 ? 1 : 0};
  if (eyes_[0].seen) return {cv::norm(at - eyes_[0].centre) < size.width / 4.0 ? 0 : 1};
  return {0};
}

void LiveSession::Account(const CapturedFrame& frame, LiveResult& result) {
  const std::vector<LiveEye> eyes = LiveEyes(result.entry);
  // Copying a cv::Mat shares its pixels, so the latest image and the bests hold the frame without
  // duplicating it.
  auto image = std::make_shared<const cv::Mat>(frame.image);
  const auto now = LiveClock::now();
  // The trend follows the video's own time where there is one.
  const double time = frame.item.seconds ? *frame.item.seconds : frame.capturedUnixSeconds;

  std::lock_guard<std::mutex> lock(mutex_);
  result.slots = AssignSlots(eyes, frame.image.size());
  ++counts_.judged;
  counts_.failed += !result.entry.ok;
  // Adds at most one a frame, even with both eyes in focus.
  counts_.inFocus += result.entry.ok && result.entry.judgement.report.inFocusCount > 0;
  judgedTimes_.push_back(now);
  while (!judgedTimes_.empty() && now - judgedTimes_.front() > std::chrono::seconds(1)) judgedTimes_.pop_front();

  bool present[2] = {false, false};
  for (size_t i = 0; i < eyes.size() && i < result.slots.size(); ++i) {
    EyeState& state = eyes_[result.slots[i]];
    const LiveEye& eye = eyes[i];
    present[result.slots[i]] = true;
    state.seen = true;
    state.centre = cv::Point2d(eye.circle.x, eye.circle.y);
    state.current = eye;
    // NaN compares false with everything, so as a first best it could not be replaced.
    if (!std::isnan(eye.secondOpinion)) {
      state.recent.emplace_back(time, eye.secondOpinion);
      while (state.recent.size() > 1 && time - state.recent[1].first >= kTrendSeconds) state.recent.pop_front();
      // The front is the newest sample at least 0.5 s old, if there is one: of 0, 0.2, 0.6 and 0.8
      // s, 0.2 is left at 0.8. With less than 0.25 s of history the trend stays steady.
      const auto& [then, before] = state.recent.front();
      state.trend = time - then < kTrendSeconds * 0.5      ? "steady"
                    : eye.secondOpinion > before * (1 + kTrendShare) ? "sharper"
                    : eye.secondOpinion < before * (1 - kTrendShare) ? "softer"
                                                                      : "steady";
      // The frame's entry is copied only where it becomes a best.
      const auto best = [&] { return LiveBest{frame.item.index, frame.item.name, eye, image, result.entry}; };
      // A tie keeps the earlier frame.
      if (!state.best || eye.secondOpinion > state.best->eye.secondOpinion) state.best = best();
      if (eye.inFocus && (!state.bestInFocus || eye.secondOpinion > state.bestInFocus->eye.secondOpinion)) {
        state.bestInFocus = best();
      }
    }
  }
  for (int slot = 0; slot < 2; ++slot) {
    EyeState& state = eyes_[slot];
    // `seen` and `centre` remain, so AssignSlots knows the eye again after a blink.
    if (!present[slot]) state.current.reset();
    // A source that starts over (a video played again) starts the plot over.
    if (!state.plot.empty() && time < state.plot.back().time) state.plot.clear();
    // Leaves at least one point in the plot, which the trimming below relies on.
    if (state.plot.empty() || time - state.plot.back().time >= kPlotStep) state.plot.push_back({time, state.current});
    while (time - state.plot.front().time > kPlotSeconds) state.plot.pop_front();
  }
  result.time = time;
  // Replaced, not changed, so a reader may keep an older result while judging goes on.
  latest_ = std::make_shared<const LiveResult>(result);
  latestImage_ = image;
  ++sequence_;
}

LiveCounts LiveSession::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

std::pair<std::shared_ptr<const cv::Mat>, size_t> LiveSession::LatestImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Image and number are taken under one lock, so they belong together.
  return {latestImage_, sequence_};
}

std::string LiveSession::Trend(int eye) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eyes_[eye].current ? eyes_[eye].trend : "";
}

std::optional<LiveBest> LiveSession::Best(int eye, bool inFocus) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFocus ? eyes_[eye].bestInFocus : eyes_[eye].best;
}

LiveSnapshot LiveSession::Snapshot() const {
  LiveSnapshot snapshot;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = LiveClock::now();
  // Counted afresh against the present moment: Account trims the times when a frame is judged, so
  // old ones linger while none comes.
  for (const auto& judged : judgedTimes_) snapshot.judgedLastSecond += now - judged <= std::chrono::seconds(1);
  snapshot.source = description_;
  snapshot.state = state_;
  snapshot.attempts = attempts_;
  snapshot.problem = problem_;
  snapshot.counts = counts_;
  snapshot.sequence = sequence_;
  snapshot.latest = latest_;
  for (int slot = 0; slot < 2; ++slot) {
    const EyeState& state = eyes_[slot];
    LiveEyeState& eye = snapshot.eyes[slot];
    eye.present = state.current.has_value();
    eye.trend = state.current ? state.trend : "";
    eye.plot.assign(state.plot.begin(), state.plot.end());
    eye.best = state.best;
    eye.bestInFocus = state.bestInFocus;
  }
  return snapshot;
}

}  // namespace dravelon::frames

/*
 * Runs two threads over one mutex and one condition variable: Capture reads frames from the source
 * into a single waiting place, and Run takes them out, judges them and hands each result on.
 * Account folds a judged frame into the per-eye state, the counts and the latest image, and the
 * const getters copy from that state under the same mutex. Open comes before Run, and Stop may
 * come from another thread. Nothing clears the stop flag, so a session is good for one Run.
 * Reading, judging, the caller's callback and file writing are done without the mutex, so a slow
 * one does not hold up the others.
 */
#include "dravelon/watch_session.h"

#include <cmath>
#include <filesystem>

#include "dravelon/errors.h"
#include "frames/sweep_row.h"
#include "outputs/output_file.h"
#include "outputs/results_file.h"

namespace dravelon::tool {

namespace {

// How far back the trend looks, and how much the second opinion must move
// to count as sharper or softer rather than noise.
constexpr double kTrendSeconds = 0.5;
// A share of the older value, not an absolute step: from 50, the trend is sharper above 51 and
// softer below 49.
constexpr double kTrendShare = 0.02;
constexpr double kPlotSeconds = 30;
constexpr double kPlotStep = 0.05;

double Seconds(WatchClock::duration d) { return std::chrono::duration<double>(d).count(); }

nlohmann::json BestJson(const std::optional<WatchBest>& best) {
  if (!best) return nullptr;
  return {{"index", best->index},
          {"frame", best->name},
          {"in_focus", best->eye.inFocus},
          {"edge_sharpness", WatchNumber(best->eye.edgeSharpness)},
          {"texture_energy", WatchNumber(best->eye.textureEnergy)},
          {"second_opinion", WatchNumber(best->eye.secondOpinion)}};
}

}  // namespace

std::string WatchResultLines(const WatchResult& result) {
  // The sweep's rows, with when the frame was taken and how long it waited.
  const std::string taken = ",\"captured_unix_seconds\":" + ExactNumber(result.capturedUnixSeconds) +
                            ",\"latency_seconds\":" + ExactNumber(result.latencySeconds) + "}\n";
  std::string lines;
  for (const std::vector<SweepValue>& row : SweepRows(result.entry)) {
    const std::string object = JsonRow(row);
    // The row's closing brace is cut off and `taken` brings its own, so {"a":1} becomes
    // {"a":1,"captured_unix_seconds":...,"latency_seconds":...}. This needs JsonRow to end at the
    // brace, with at least one member before it.
    lines += object.substr(0, object.size() - 1) + taken;
  }
  return lines;
}

WatchSession::WatchSession(std::unique_ptr<LiveSource> source, WatchSettings settings)
    : settings_(std::move(settings)), judge_(settings_.fit) {
  // Both answers are taken before the source is moved into the ReopeningSource below; after that
  // `source` is null.
  description_ = source->Describe();
  paced_ = source->Paced();
  // The callback locks mutex_, which is not recursive, so calls into source_ must be made without
  // holding it. It keeps `this`, which stays valid because sessions cannot be copied or moved.
  source_ = std::make_unique<ReopeningSource>(
      std::move(source), settings_.backoff, [this](SourceState state, int attempts, const std::string& problem) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
        attempts_ = attempts;
        problem_ = problem;
      });
}

WatchSession::~WatchSession() {
  Stop();
  // Run joins the thread itself when it returns normally. This covers a Run left by an exception:
  // destroying a thread that is still joinable would end the process.
  if (capture_.joinable()) capture_.join();
}

void WatchSession::Open() { source_->Open(); }

void WatchSession::Stop() {
  {
    // The flag is set under the mutex so that a thread between testing its condition and going to
    // sleep cannot miss the notification. It is set before Interrupt, so whatever Read then
    // returns, Capture sees it and ends.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  source_->Interrupt();
  changed_.notify_all();
}

void WatchSession::Capture() {
  for (;;) {
    CapturedFrame frame;
    const ReadResult result = source_->Read(frame);
    std::unique_lock<std::mutex> lock(mutex_);
    // waiting_ is left as it is: when the source ends by itself, Run still judges the last frame
    // before it leaves.
    if (result != ReadResult::kFrame || stopping_) {
      ended_ = true;
      state_ = SourceState::kEnded;
      changed_.notify_all();
      return;
    }
    ++counts_.captured;
    // With a paced source, if frames 5, 6 and 7 arrive while 4 is being judged, 5 and 6 are
    // overwritten and counted as dropped, and 7 is judged next.
    if (paced_) {
      // The latest frame wins: the one judging has not reached is dropped.
      counts_.dropped += waiting_.has_value();
    } else {
      // A source that can wait loses no frame to slow judging: at most one is held here until Run
      // takes it. Stop must also end this wait, or joining the thread would hang.
      changed_.wait(lock, [&] { return !waiting_ || stopping_; });
    }
    waiting_ = std::move(frame);
    changed_.notify_all();
  }
}

void WatchSession::Run(const std::function<void(const WatchResult&)>& onFrame) {
  capture_ = std::thread([this] { Capture(); });
  for (;;) {
    CapturedFrame frame;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return waiting_ || ended_ || stopping_; });
      // After Stop a waiting frame is left unjudged; after the source's end the loop goes round
      // until none is waiting.
      if (stopping_ || !waiting_) break;
      frame = std::move(*waiting_);
      // Moving out of the optional leaves it engaged, so it must be reset, or the same place would
      // look full to both threads.
      waiting_.reset();
      changed_.notify_all();
    }
    // Judging runs without the lock, so Capture can go on replacing the waiting frame meanwhile.
    WatchResult result;
    if (frame.problem.empty()) {
      result.entry = judge_.Judge(frame.image, frame.item);
    } else {
      result.entry.item = frame.item;
      result.entry.error = frame.problem;
    }
    result.capturedUnixSeconds = frame.capturedUnixSeconds;
    // Measured once the figures are ready, so it includes the time spent waiting but not Account
    // or the callback.
    result.latencySeconds = Seconds(WatchClock::now() - frame.captured);
    Account(frame, result);
    // Called after Account and without the lock, so the callback can use Counts, Trend or Stop and
    // finds this frame already included.
    if (onFrame) onFrame(result);
  }
  // Gets Capture out of its wait or its read before the join, and sets the stop flag also when the
  // source ended by itself.
  Stop();
  if (capture_.joinable()) capture_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = SourceState::kEnded;
}

// Called with mutex_ held, as it reads eyes_. With only one eye known, a lone eye counts as that
// one within a quarter of the frame's width: at 640 pixels wide the limit is 160, so 100 pixels
// away is the same eye and 200 is the other. With both known the nearer wins, and a tie goes to
// the first.
std::vector<int> WatchSession::AssignSlots(const std::vector<WatchEye>& eyes, const cv::Size& size) {
  // Two eyes are the session's two, left to right; one is the eye last seen
  // nearest to it, so that a blink of one eye does not swap them, and the
  // first eye seen alone is eye 1.
  if (eyes.size() >= 2) return {0, 1};
  if (eyes.empty()) return {};
  const cv::Point2d at(eyes[0].circle.x, eyes[0].circle.y);
  if (eyes_[0].seen && eyes_[1].seen) {
    return {cv::norm(at - eyes_[0].centre) <= cv::norm(at - eyes_[1].centre) ? 0 : 1};
  }
  if (eyes_[1].seen) return {cv::norm(at - eyes_[1].centre) < size.width / 4.0 ? 1 : 0};
  if (eyes_[0].seen) return {cv::norm(at - eyes_[0].centre) < size.width / 4.0 ? 0 : 1};
  return {0};
}

void WatchSession::Account(const CapturedFrame& frame, WatchResult& result) {
  const std::vector<WatchEye> eyes = WatchEyes(result.entry);
  // Copies the Mat's header, not its pixels; the bests and latestImage_ share this one image, so
  // it must not be written to.
  auto image = std::make_shared<const cv::Mat>(frame.image);
  const auto now = WatchClock::now();
  // The trend follows the video's own time where there is one.
  const double time = frame.item.seconds ? *frame.item.seconds : frame.capturedUnixSeconds;

  std::lock_guard<std::mutex> lock(mutex_);
  result.slots = AssignSlots(eyes, frame.image.size());
  ++counts_.judged;
  counts_.failed += !result.entry.ok;
  counts_.inFocus += result.entry.ok && result.entry.judgement.report.inFocusCount > 0;
  judgedTimes_.push_back(now);
  while (!judgedTimes_.empty() && now - judgedTimes_.front() > std::chrono::seconds(1)) judgedTimes_.pop_front();

  bool present[2] = {false, false};
  // Bounded by both lists, since AssignSlots names two slots at most and further eyes are not
  // tracked.
  for (size_t i = 0; i < eyes.size() && i < result.slots.size(); ++i) {
    EyeState& state = eyes_[result.slots[i]];
    const WatchEye& eye = eyes[i];
    present[result.slots[i]] = true;
    state.seen = true;
    state.centre = cv::Point2d(eye.circle.x, eye.circle.y);
    state.current = eye;
    // A frame without a second opinion leaves the trend as it was and cannot become a best.
    if (!std::isnan(eye.secondOpinion)) {
      state.recent.emplace_back(time, eye.secondOpinion);
      while (state.recent.size() > 1 && time - state.recent[1].first >= kTrendSeconds) state.recent.pop_front();
      // The trimming keeps the newest point at least 0.5 s old at the front. With points at 0,
      // 0.2, 0.4 and 0.6, a new one at 0.8 is compared with that at 0.2. While the history spans
      // less than 0.25 s the trend stays steady.
      const auto& [then, before] = state.recent.front();
      state.trend = time - then < kTrendSeconds * 0.5      ? "steady"
                    : eye.secondOpinion > before * (1 + kTrendShare) ? "sharper"
                    : eye.secondOpinion < before * (1 - kTrendShare) ? "softer"
                                                                      : "steady";
      const WatchBest best{frame.item.index, frame.item.name, eye, image, result.entry};
      // Strictly greater, so of equal frames the earliest is kept.
      if (!state.best || eye.secondOpinion > state.best->eye.secondOpinion) state.best = best;
      if (eye.inFocus && (!state.bestInFocus || eye.secondOpinion > state.bestInFocus->eye.secondOpinion)) {
        state.bestInFocus = best;
      }
    }
  }
  for (int slot = 0; slot < 2; ++slot) {
    EyeState& state = eyes_[slot];
    // Only the current figures go; `seen` and `centre` stay, as AssignSlots needs them to
    // recognise the eye when it comes back.
    if (!present[slot]) state.current.reset();
    // A source that starts over (a video played again) starts the plot over.
    if (!state.plot.empty() && time < state.plot.back().time) state.plot.clear();
    // After this line the last point is less than 0.05 s old, so the trimming below stops before
    // the deque is empty. An unseen eye still gets a point, without measures, which keeps the gap
    // in the plot.
    if (state.plot.empty() || time - state.plot.back().time >= kPlotStep) state.plot.push_back({time, state.current});
    while (time - state.plot.front().time > kPlotSeconds) state.plot.pop_front();
  }
  nlohmann::json slots = nlohmann::json::array();
  for (const int slot : result.slots) slots.push_back(slot);
  latest_ = {{"row", WatchRowJson(result.entry)},
             {"regions", WatchRegionsJson(result.entry)},
             {"slots", slots},
             {"capturedUnixSeconds", result.capturedUnixSeconds},
             {"latencySeconds", result.latencySeconds},
             {"time", time},
             {"darkLevelWarning", WatchDarkLevelWarning(result.entry)}};
  latestImage_ = image;
  // Raised under the same lock that sets latestImage_, so LatestImage returns a number that
  // belongs to its image.
  ++sequence_;
}

WatchCounts WatchSession::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

std::pair<std::shared_ptr<const cv::Mat>, size_t> WatchSession::LatestImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {latestImage_, sequence_};
}

std::string WatchSession::Trend(int eye) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eyes_[eye].current ? eyes_[eye].trend : "";
}

std::optional<WatchBest> WatchSession::Best(int eye, bool inFocus) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFocus ? eyes_[eye].bestInFocus : eyes_[eye].best;
}

nlohmann::json WatchSession::StateJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = WatchClock::now();
  size_t lastSecond = 0;
  // Account trims the times only when a frame is judged, so they are checked again here; otherwise
  // the rate would stand still while no frames come.
  for (const auto& judged : judgedTimes_) lastSecond += now - judged <= std::chrono::seconds(1);
  nlohmann::json eyes = nlohmann::json::array();
  for (const EyeState& state : eyes_) {
    nlohmann::json plot = nlohmann::json::array();
    for (const EyeState::Point& point : state.plot) {
      if (point.eye) {
        plot.push_back({point.time, WatchNumber(point.eye->edgeSharpness), WatchNumber(point.eye->textureEnergy),
                        WatchNumber(point.eye->secondOpinion)});
      } else {
        plot.push_back({point.time, nullptr, nullptr, nullptr});
      }
    }
    eyes.push_back({{"present", state.current.has_value()},
                    {"plot", plot},
                    {"trend", state.current ? nlohmann::json(state.trend) : nlohmann::json(nullptr)},
                    {"best", BestJson(state.best)},
                    {"bestInFocus", BestJson(state.bestInFocus)}});
  }
  return {{"source", description_},
          {"state", SourceStateKey(state_)},
          {"attempts", attempts_},
          {"problem", problem_},
          {"captured", counts_.captured},
          {"judged", counts_.judged},
          {"dropped", counts_.dropped},
          {"failed", counts_.failed},
          {"judgedPerSecond", lastSecond},
          {"sequence", sequence_},
          {"canSave", !settings_.out.empty()},
          {"frame", latest_},
          {"eyes", eyes}};
}

std::vector<std::string> WatchSession::SaveBest() const {
  if (settings_.out.empty()) throw OutputError("no --out folder was given to save the best frames in");
  // Copied under the lock and written after it is released, so judging goes on during the writes
  // and the files and best.json describe the same choice.
  std::optional<WatchBest> bests[2][2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int eye = 0; eye < 2; ++eye) {
      bests[eye][0] = eyes_[eye].best;
      bests[eye][1] = eyes_[eye].bestInFocus;
    }
  }
  MakeDirectory(settings_.out);
  std::vector<std::string> written;
  nlohmann::json listing = nlohmann::json::object();
  for (int eye = 0; eye < 2; ++eye) {
    for (int inFocus = 0; inFocus < 2; ++inFocus) {
      const std::optional<WatchBest>& best = bests[eye][inFocus];
      const std::string stem = "eye" + std::to_string(eye + 1) + (inFocus ? "_best_in_focus" : "_best");
      // Entered before the check, so best.json has all four names, with null where there is no
      // best.
      listing[stem] = BestJson(best);
      if (!best) continue;
      const std::filesystem::path frame = std::filesystem::path(settings_.out) / (stem + "_frame.png");
      WriteImageAtomically(frame, *best->image);
      written.push_back(frame.string());
      // The window of the eye in that frame, where the library wrote one.
      const std::vector<WatchEye> eyes = WatchEyes(best->entry);
      const std::vector<cv::Mat> windows = WatchWindows(*best->image, best->entry, settings_.fit);
      const std::filesystem::path window = std::filesystem::path(settings_.out) / (stem + "_window.png");
      bool windowWritten = false;
      for (size_t i = 0; i < eyes.size() && i < windows.size(); ++i) {
        // Exact comparison works because best->eye came from WatchEyes on this same entry, which
        // gives the same numbers again.
        if (eyes[i].circle.x != best->eye.circle.x || eyes[i].circle.y != best->eye.circle.y || windows[i].empty()) {
          continue;
        }
        WriteImageAtomically(window, windows[i]);
        written.push_back(window.string());
        windowWritten = true;
      }
      // A window of an earlier best must not pass for this one's.
      std::error_code ignored;
      if (!windowWritten) std::filesystem::remove(window, ignored);
    }
  }
  const std::filesystem::path json = std::filesystem::path(settings_.out) / "best.json";
  WriteFileAtomically(json, listing.dump(2) + "\n");
  written.push_back(json.string());
  return written;
}

}  // namespace dravelon::tool

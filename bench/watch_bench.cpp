// How fast a live session judges realistic 1280 x 960 two-eye frames, and
// how long a frame takes from capture to its figures at the page. Figures,
// not targets: the machine is shared.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "dravelon/watch_server.h"
#include "frames/live_session.h"
#include "synthetic/eye_frame.h"

namespace {

using namespace dravelon::tool;

std::vector<cv::Mat> RealisticFrames() {
  std::vector<cv::Mat> frames;
  for (const double blur : {0.0, 1.0, 2.5}) {
    dravelon::FrameScene scene;
    scene.eyes = {dravelon::RealisticEye(dravelon::VariedEyeOptions({380, 470}, 32, 11)),
                  dravelon::RealisticEye(dravelon::VariedEyeOptions({900, 476}, 33, 12))};
    scene.blur = {dravelon::BlurKind::kGaussian, blur, 0};
    frames.push_back(dravelon::DrawFrame(scene).image);
  }
  return frames;
}

// `count` frames, one every `interval` (none: as fast as they are taken).
class PlayedFrames : public LiveSource {
 public:
  PlayedFrames(size_t count, std::chrono::microseconds interval) : frames_(RealisticFrames()), count_(count),
                                                                   interval_(interval) {}
  std::string Describe() const override { return "bench"; }
  bool Paced() const override { return interval_.count() > 0; }
  void Open() override { due_ = LiveClock::now(); }
  ReadResult Read(CapturedFrame& frame) override {
    if (next_ == count_) return ReadResult::kEnded;
    if (Paced()) {
      due_ += interval_;
      std::this_thread::sleep_until(due_);
    }
    frame.image = frames_[next_ % frames_.size()];
    frame.captured = LiveClock::now();
    frame.capturedUnixSeconds = UnixSecondsNow();
    frame.item = {next_, "bench#" + std::to_string(next_), "bench", std::nullopt};
    ++next_;
    return ReadResult::kFrame;
  }

 private:
  std::vector<cv::Mat> frames_;
  size_t count_;
  std::chrono::microseconds interval_;
  LiveClock::time_point due_;
  size_t next_ = 0;
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

// Every frame judged, one after the other: the session's rate, without and
// with a page asking for the figures (at the page's rate, and nonstop),
// against the judging alone on
// the same frames. The three take turns in short rounds, so that a shared
// machine's load weighs on each alike; the figures are the rounds' medians.
void JudgedPerSecond(benchmark::State& state) {
  const std::vector<cv::Mat> frames = RealisticFrames();
  constexpr size_t kFrames = 60;
  constexpr int kRounds = 9;
  const auto seconds = [](LiveClock::time_point since) {
    return std::chrono::duration<double>(LiveClock::now() - since).count();
  };
  for (auto _ : state) {
    std::vector<double> alone, session, paced, polled, ratios, pacedRatios, pageRatios, latencies;
    for (int round = 0; round < kRounds; ++round) {
      auto start = LiveClock::now();
      LiveJudge judge(FitMode::kNone);
      for (size_t i = 0; i < kFrames; ++i) {
        benchmark::DoNotOptimize(judge.Judge(frames[i % frames.size()], {i, "", "", std::nullopt}).ok);
      }
      alone.push_back(kFrames / seconds(start));

      LiveSession plain(std::make_unique<PlayedFrames>(kFrames, std::chrono::microseconds(0)), LiveSettings{});
      plain.Open();
      start = LiveClock::now();
      plain.Run([&](const LiveResult& result) { latencies.push_back(result.latencySeconds); });
      session.push_back(kFrames / seconds(start));

      // A page as the page asks (every 66 ms), and one asking nonstop.
      for (const auto pause : {std::chrono::milliseconds(66), std::chrono::milliseconds(0)}) {
        LiveSession watched(std::make_unique<PlayedFrames>(kFrames, std::chrono::microseconds(0)),
                             LiveSettings{});
        watched.Open();
        WatchServer server(watched, {"127.0.0.1", 0, "bench", ""});
        server.Start();
        std::atomic<bool> polling{true};
        std::thread page([&] {
          httplib::Client client("127.0.0.1", server.port());
          while (polling) {
            client.Get("/state?token=bench");
            std::this_thread::sleep_for(pause);
          }
        });
        start = LiveClock::now();
        watched.Run(nullptr);
        (pause.count() ? paced : polled).push_back(kFrames / seconds(start));
        polling = false;
        page.join();
        server.Stop();
      }
      ratios.push_back(session.back() / alone.back());
      pacedRatios.push_back(paced.back() / session.back());
      pageRatios.push_back(polled.back() / session.back());
    }
    state.counters["judged_per_s"] = Percentile(session, 0.5);
    state.counters["judged_per_s_page_at_15_per_s"] = Percentile(paced, 0.5);
    state.counters["judged_per_s_page_polling"] = Percentile(polled, 0.5);
    state.counters["page_at_15_per_s_over_session"] = Percentile(pacedRatios, 0.5);
    state.counters["judging_alone_per_s"] = Percentile(alone, 0.5);
    state.counters["session_over_alone"] = Percentile(ratios, 0.5);
    state.counters["page_polling_over_session"] = Percentile(pageRatios, 0.5);
    state.counters["capture_to_judged_ms_median"] = 1e3 * Percentile(latencies, 0.5);
  }
}
BENCHMARK(JudgedPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// A camera at 30 frames a second and a page asking as fast as it is
// answered: the time from a frame's capture to its figures and picture
// reaching the page (the browser's drawing not included).
void CaptureToPage(benchmark::State& state) {
  for (auto _ : state) {
    LiveSession session(std::make_unique<PlayedFrames>(150, std::chrono::microseconds(33333)), LiveSettings{});
    session.Open();
    WatchServer server(session, {"127.0.0.1", 0, "bench", ""});
    server.Start();
    std::thread run([&] { session.Run(nullptr); });
    httplib::Client client("127.0.0.1", server.port());
    std::vector<double> latencies;
    size_t lastIndex = SIZE_MAX;
    for (;;) {
      const auto reply = client.Get("/state?token=bench");
      if (!reply || reply->status != 200) break;
      const nlohmann::json page = nlohmann::json::parse(reply->body);
      const nlohmann::json& frame = page["frame"];
      if (frame.contains("index") && frame["index"].get<size_t>() != lastIndex) {
        lastIndex = frame["index"];
        latencies.push_back(UnixSecondsNow() - frame["capturedUnixSeconds"].get<double>());
      }
      if (page["state"] == "ended") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.join();
    server.Stop();
    const LiveCounts counts = session.Counts();
    state.counters["capture_to_page_ms_median"] = 1e3 * Percentile(latencies, 0.5);
    state.counters["capture_to_page_ms_p95"] = 1e3 * Percentile(latencies, 0.95);
    state.counters["pictures_per_s"] = static_cast<double>(latencies.size()) / 5.0;
    state.counters["dropped"] = static_cast<double>(counts.dropped);
  }
}
BENCHMARK(CaptureToPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

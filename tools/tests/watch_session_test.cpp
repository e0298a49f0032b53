// The live session's machinery: a lost camera reopened with backoff, frames
// dropped only where the source will not wait, the page's Host check, and
// memory that stays flat while frames stream through and a page polls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "dravelon/errors.h"
#include "dravelon/watch_server.h"
#include "dravelon/watch_session.h"
#include "synthetic/eye_frame.h"

namespace {

using namespace dravelon::tool;
using namespace std::chrono_literals;

const cv::Mat& EyesFrame() {
  static const cv::Mat frame = [] {
    dravelon::SyntheticFrameOptions options;
    options.eyes = {{400, 480, 40}, {880, 480, 40}};
    return dravelon::MakeEyeFrame(options);
  }();
  return frame;
}

// A source that plays a script: 'f' a frame, 'l' the device lost, 'x' an
// open that fails; the end after the last step. Opens beyond the script's
// 'x's succeed.
class ScriptedSource : public LiveSource {
 public:
  ScriptedSource(std::string script, bool camera, bool paced, std::chrono::microseconds pace = 0us)
      : script_(std::move(script)), camera_(camera), paced_(paced), pace_(pace) {}
  std::string Describe() const override { return "scripted"; }
  bool Reopens() const override { return camera_; }
  bool Paced() const override { return paced_; }
  void Open() override {
    ++opens;
    if (at_ < script_.size() && script_[at_] == 'x') {
      ++at_;
      throw InputError("scripted: cannot be opened");
    }
  }
  ReadResult Read(CapturedFrame& frame) override {
    if (pace_ > 0us) std::this_thread::sleep_for(pace_);
    if (at_ >= script_.size()) {
      if (!loop_) return ReadResult::kEnded;
      at_ = 0;
    }
    const char step = script_[at_++];
    if (step == 'l' || step == 'x') {
      if (step == 'x') --at_;  // the reopen meets it
      return ReadResult::kLost;
    }
    frame.image = EyesFrame().clone();
    frame.captured = WatchClock::now();
    frame.capturedUnixSeconds = UnixSecondsNow();
    frame.item = {next_, "scripted#" + std::to_string(next_), "scripted", std::nullopt};
    ++next_;
    return ReadResult::kFrame;
  }
  void Loop() { loop_ = true; }
  std::atomic<int> opens{0};

 private:
  std::string script_;
  bool camera_, paced_;
  std::chrono::microseconds pace_;
  size_t at_ = 0;
  size_t next_ = 0;
  bool loop_ = false;
};

TEST(WatchSourceTest, BackoffDoublesUpToItsLongestWait) {
  const Backoff backoff{250ms, 4000ms};
  const std::pair<int, long> cases[] = {{1, 250}, {2, 500}, {3, 1000}, {5, 4000}, {6, 4000}, {60, 4000}};
  for (const auto& [attempts, wait] : cases) EXPECT_EQ(backoff.Wait(attempts).count(), wait) << attempts;
}

TEST(WatchSourceTest, ALostCameraIsReopenedUntilItDeliversAgain) {
  // Two frames, lost, two failed reopens, then two more frames and the end.
  auto inner = std::make_unique<ScriptedSource>("fflxxff", true, true);
  ScriptedSource* scripted = inner.get();
  std::vector<std::pair<SourceState, int>> reports;
  ReopeningSource source(std::move(inner), Backoff{1ms, 4ms},
                         [&](SourceState state, int attempts, const std::string&) {
                           reports.emplace_back(state, attempts);
                         });
  source.Open();
  CapturedFrame frame;
  std::vector<size_t> indices;
  ReadResult result;
  while ((result = source.Read(frame)) == ReadResult::kFrame) indices.push_back(frame.item.index);
  EXPECT_EQ(result, ReadResult::kEnded);
  EXPECT_EQ(indices, (std::vector<size_t>{0, 1, 2, 3}));
  // The first open, then three reopens: two refused, one that delivers.
  EXPECT_EQ(scripted->opens, 4);
  const std::vector<std::pair<SourceState, int>> expected = {{SourceState::kRunning, 0},
                                                             {SourceState::kLost, 1},
                                                             {SourceState::kLost, 2},
                                                             {SourceState::kLost, 3},
                                                             {SourceState::kRunning, 0}};
  EXPECT_EQ(reports, expected);
}

TEST(WatchSourceTest, AStreamThatStopsDeliveringHasEndedAndARetryStopsWhenAsked) {
  {
    ReopeningSource stream(std::make_unique<ScriptedSource>("fl", false, true), Backoff{1ms, 1ms},
                           [](SourceState, int, const std::string&) {});
    CapturedFrame frame;
    EXPECT_EQ(stream.Read(frame), ReadResult::kFrame);
    EXPECT_EQ(stream.Read(frame), ReadResult::kEnded);
  }
  // A camera that never comes back: waiting on it ends when interrupted.
  ReopeningSource camera(std::make_unique<ScriptedSource>("lxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true, true),
                         Backoff{20ms, 20ms}, [](SourceState, int, const std::string&) {});
  std::thread interrupter([&] {
    std::this_thread::sleep_for(100ms);
    camera.Interrupt();
  });
  CapturedFrame frame;
  const auto start = WatchClock::now();
  EXPECT_EQ(camera.Read(frame), ReadResult::kEnded);
  EXPECT_LT(WatchClock::now() - start, 5s);
  interrupter.join();
}

TEST(WatchSessionTest, ThePageSaysTheCameraIsLostWhileItIsRetried) {
  // One frame, then lost for long enough to look.
  auto session = std::make_unique<WatchSession>(
      std::make_unique<ScriptedSource>("flxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxf", true, true),
      WatchSettings{FitMode::kNone, "", Backoff{5ms, 5ms}});
  session->Open();
  std::thread run([&] { session->Run(nullptr); });
  std::string seen;
  for (int i = 0; i < 200 && seen != "lost"; ++i) {
    std::this_thread::sleep_for(5ms);
    seen = session->StateJson()["state"];
  }
  EXPECT_EQ(seen, "lost");
  EXPECT_GE(session->StateJson()["attempts"].get<int>(), 1);
  run.join();
  const nlohmann::json state = session->StateJson();
  EXPECT_EQ(state["state"], "ended");
  EXPECT_EQ(state["judged"], 2);
  EXPECT_EQ(state["dropped"], 0);
}

TEST(WatchSessionTest, FramesAreDroppedOnlyWhereTheSourceWillNotWait) {
  for (const bool paced : {true, false}) {
    // Twenty frames at once: judging cannot keep up with a paced source.
    WatchSession session(std::make_unique<ScriptedSource>(std::string(20, 'f'), false, paced), WatchSettings{});
    session.Open();
    std::vector<size_t> judged;
    session.Run([&](const WatchResult& result) {
      judged.push_back(result.entry.item.index);
      EXPECT_TRUE(result.entry.ok);
      EXPECT_EQ(result.slots, (std::vector<int>{0, 1}));
      EXPECT_GE(result.latencySeconds, 0);
    });
    const WatchCounts counts = session.Counts();
    EXPECT_EQ(counts.captured, 20u);
    EXPECT_EQ(counts.judged, judged.size());
    EXPECT_EQ(counts.judged + counts.dropped, 20u) << paced;
    EXPECT_TRUE(std::is_sorted(judged.begin(), judged.end()));
    if (paced) {
      EXPECT_GT(counts.dropped, 0u);
    } else {
      EXPECT_EQ(counts.dropped, 0u);
    }
    // The latest frame wins: the last one is always judged.
    EXPECT_EQ(judged.back(), 19u);
  }
}

TEST(WatchServerTest, OnlyThisServersOwnHostIsTakenForIt) {
  struct Case {
    const char* host;
    const char* listen;
    bool ours;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", true},       {"localhost:8080", "127.0.0.1", true},
      {"127.0.0.1:8081", "127.0.0.1", false},      {"evil.example:8080", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", false},           {"", "127.0.0.1", false},
      {"localhost.evil:8080", "127.0.0.1", false}, {"192.168.1.5:8080", "192.168.1.5", true},
      {"localhost:8080", "192.168.1.5", false},    {"10.0.0.2:8080", "0.0.0.0", true},
      {"camera.local:8080", "0.0.0.0", false},     {"[::1]:8080", "::1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HostIsOurs(c.host, c.listen, 8080), c.ours) << c.host << " on " << c.listen;
}

// A session of endless frames, `pace` apart, judged on a thread of its own
// and served with `token`.
struct ServedSession {
  ServedSession(std::chrono::microseconds pace, const std::string& token)
      : session(Endless(pace), WatchSettings{}), server(session, {"127.0.0.1", 0, token}) {
    session.Open();
    server.Start();
    run = std::thread([this] { session.Run(nullptr); });
  }
  ~ServedSession() {
    session.Stop();
    run.join();
    server.Stop();
  }
  static std::unique_ptr<LiveSource> Endless(std::chrono::microseconds pace) {
    auto source = std::make_unique<ScriptedSource>("f", true, true, pace);
    source->Loop();
    return source;
  }
  WatchSession session;
  WatchServer server;
  std::thread run;
};

// Clients that connect and say nothing take every request thread and the
// queue; judging goes on, and once they are timed out the page is answered.
TEST(WatchServerTest, IdleClientsHoldUpNeitherJudgingNorThePageForLong) {
  ServedSession served(2ms, "idle");
  WatchSession& session = served.session;
  WatchServer& server = served.server;
  std::vector<int> sockets;
  for (int i = 0; i < 24; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockets.push_back(fd);
  }
  // Frames go on being judged while every request thread waits (the first
  // idle ones are closed after 2 s; a frame is judged every few ms).
  const size_t before = session.Counts().judged;
  std::this_thread::sleep_for(1s);
  EXPECT_GT(session.Counts().judged, before + 3);
  // The idle ones are closed after the server's 2 s read timeout, four at a time.
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(30);
  client.set_read_timeout(30);
  const auto reply = client.Get("/state?token=idle");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  for (const int fd : sockets) close(fd);
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Frames as fast as they come, judged or dropped, while a page polls: the
// memory at the end is that of the start, give or take allocator slack.
TEST(WatchSoakTest, MemoryStaysFlatWhileFramesStreamAndAPagePolls) {
  ServedSession served(500us, "soak");
  WatchSession& session = served.session;
  WatchServer& server = served.server;
  std::atomic<bool> polling{true};
  std::atomic<size_t> polls{0};
  std::thread page([&] {
    httplib::Client client("127.0.0.1", server.port());
    while (polling) {
      const auto reply = client.Get("/state?token=soak");
      if (reply && reply->status == 200) ++polls;
    }
  });
  std::this_thread::sleep_for(1500ms);
  const size_t start = ResidentBytes();
  const WatchCounts first = session.Counts();
  std::this_thread::sleep_for(6s);
  const size_t end = ResidentBytes();
  const WatchCounts last = session.Counts();
  polling = false;
  page.join();
  RecordProperty("resident_start", std::to_string(start));
  RecordProperty("resident_end", std::to_string(end));
  RecordProperty("judged", std::to_string(last.judged - first.judged));
  RecordProperty("polls", std::to_string(polls.load()));
  EXPECT_GT(last.judged - first.judged, 100u);
  EXPECT_GT(last.dropped, 0u);
  EXPECT_GT(polls.load(), 50u);
  EXPECT_LT(static_cast<double>(end), static_cast<double>(start) + 8e6)
      << "resident " << start << " -> " << end << " bytes over " << last.judged - first.judged << " frames judged";
}

}  // namespace

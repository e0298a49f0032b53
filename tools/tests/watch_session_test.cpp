// The watch page over a live session: the Host check, idle clients that
// hold up neither judging nor the page, and memory that stays flat while
// frames stream through and a page polls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "dravelon/errors.h"
#include "dravelon/watch_server.h"
#include "dravelon/watch_state.h"
#include "frames/judgement.h"
#include "frames/live_judging.h"
#include "frames/live_session.h"
#include "frames/tests/scripted_source.h"

namespace {

using namespace dravelon::tool;
using namespace dravelon::frames::testing;
using namespace std::chrono_literals;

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

// The page's quality components: values in the eye's row, the limit and
// whether met, or why not measured, in its region. Drawn eyes whose iris
// boundary is then taken as not found show the latter: the components
// measured again around the pupil alone, as where no limbus is seen.
TEST(WatchPageStateTest, QualityComponentsComeWithTheirLimitsOrWhyNotMeasured) {
  using namespace dravelon::frames;
  for (const bool boundaryFound : {true, false}) {
    SCOPED_TRACE(boundaryFound ? "boundary found" : "boundary not found");
    auto result = std::make_shared<LiveResult>();
    result->entry = LiveJudge(FitMode::kPad).Judge(EyesFrame(), {0, "eyes", "eyes", std::nullopt});
    Judgement& j = result->entry.judgement;
    ASSERT_EQ(j.quality.size(), 2u);
    if (!boundaryFound) {
      for (size_t i = 0; i < j.quality.size(); ++i) {
        const dravelon::EyeRecord& eye = j.report.record.eyes[i];
        const dravelon::Circle pupil{{double(eye.circle.x), double(eye.circle.y)}, double(eye.circle.r)};
        j.quality[i].boundary.reset();
        j.quality[i].components = dravelon::MeasureIrisQuality(EyesFrame(), cv::Rect({}, EyesFrame().size()), 1.0,
                                                              pupil, std::nullopt, eye.windowRegion);
      }
    }
    LiveSnapshot snapshot;
    snapshot.latest = result;
    const WatchJson frame = PageStateJson(snapshot, false)["frame"];
    ASSERT_EQ(frame["regions"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const WatchJson& row = frame["rows"][i];
      const WatchJson& quality = frame["regions"][i]["quality"];
      EXPECT_EQ(row["iris_boundary_found"], boundaryFound);
      EXPECT_EQ(quality.size(), 3u);
      EXPECT_EQ(quality["pupil_dilation"]["limit"], "20 to 70");
      EXPECT_EQ(quality["usable_iris_area"]["limit"], "");
      for (const char* name : {"usable_iris_area", "pupil_dilation"}) {
        EXPECT_EQ(row[name].is_null(), !boundaryFound) << name;
        EXPECT_EQ(quality[name]["notMeasured"], boundaryFound ? "" : "the iris boundary was not found") << name;
      }
      EXPECT_EQ(quality["pupil_dilation"]["met"], boundaryFound ? WatchJson(true) : WatchJson(nullptr));
      // Sharpness reads the whole image, with or without the iris.
      EXPECT_TRUE(row["sharpness"].is_number());
      EXPECT_EQ(quality["sharpness"]["notMeasured"], "");
    }
  }
}

// A session of endless frames, `pace` apart, judged on a thread of its own
// and served with `token`.
struct ServedSession {
  ServedSession(std::chrono::microseconds pace, const std::string& token)
      : session(Endless(pace), LiveSettings{}), server(session, {"127.0.0.1", 0, token, ""}) {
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
  LiveSession session;
  WatchServer server;
  std::thread run;
};

// Clients that connect and say nothing take every request thread and the
// queue; judging goes on, and once they are timed out the page is answered.
TEST(WatchServerTest, IdleClientsHoldUpNeitherJudgingNorThePageForLong) {
  ServedSession served(2ms, "idle");
  LiveSession& session = served.session;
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
  LiveSession& session = served.session;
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
  // Counted in frames and polls, not in seconds, so that a loaded machine
  // soaks as long as a quiet one.
  const auto waitFor = [&](size_t judged, size_t polled) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while ((session.Counts().judged < judged || polls.load() < polled) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  };
  waitFor(100, 10);
  const size_t start = ResidentBytes();
  const LiveCounts first = session.Counts();
  waitFor(first.judged + 1000, polls.load() + 100);
  const size_t end = ResidentBytes();
  const LiveCounts last = session.Counts();
  polling = false;
  page.join();
  RecordProperty("resident_start", std::to_string(start));
  RecordProperty("resident_end", std::to_string(end));
  RecordProperty("judged", std::to_string(last.judged - first.judged));
  RecordProperty("polls", std::to_string(polls.load()));
  EXPECT_GE(last.judged - first.judged, 1000u);
  EXPECT_GT(last.dropped, 0u);
  EXPECT_GT(polls.load(), 100u);
  EXPECT_LT(static_cast<double>(end), static_cast<double>(start) + 8e6)
      << "resident " << start << " -> " << end << " bytes over " << last.judged - first.judged << " frames judged";
}

}  // namespace

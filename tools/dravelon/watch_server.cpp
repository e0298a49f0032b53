/*
 * Serves the watch page, its state and the saving of best frames over HTTP, on a thread of its
 * own. Start sets up the routes, binds the port and then begins to listen; a request reaches a
 * route only after the pre-routing handler has accepted its token and Host. The worker threads
 * share one cached state and one cached picture in Impl, each under its own mutex, with the
 * state's lock taken first. Stop ends the listening and joins the thread.
 */
#include "dravelon/watch_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <random>

#include "dravelon/errors.h"
#include "dravelon/watch_page.h"
#include "dravelon/watch_state.h"
#include "frames/opencv_on_demand.h"

namespace dravelon::tool {

namespace {

// At most this many pictures a second go to the page, whatever the camera's rate.
constexpr auto kPreviewInterval = std::chrono::milliseconds(66);
// Wider images are scaled down to this many pixels; narrower ones keep their size.
constexpr int kPreviewWidth = 640;
// Well under the preview's interval, so the page misses few pictures.
constexpr auto kStateInterval = std::chrono::milliseconds(20);
// Requests are handled by this many threads; connections beyond them and
// the queue wait in the kernel's backlog.
constexpr size_t kWorkers = 4;
// Jobs waiting for a thread, not counting those being worked on.
constexpr size_t kQueued = 16;

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, with zeros for missing ones; four digits of six bits
    // are then taken from the top. The single byte 0x4D gives "TQ==".
    const unsigned value = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    text += kDigits[value >> 18 & 63];
    text += kDigits[value >> 12 & 63];
    text += i + 1 < bytes.size() ? kDigits[value >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
  }
  return text;
}

// Goes through all the bytes even after a difference, so the time taken does not tell where the
// first one lies. Just a wrong length returns early.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// An IPv6 address counts only in brackets, as a Host header writes it: "[::1]" passes, "::1" does
// not. Sixteen bytes hold either kind of address.
bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
}

// A fixed pool whose queue, when full, holds up the accepting thread, so
// that further clients wait in the kernel's backlog rather than in memory.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool() {
    for (size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Work(); });
  }
  void enqueue(std::function<void()> job) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // shutdown_ is part of the condition so that a caller waiting for room cannot hold up the
    // stop.
    room_.wait(lock, [&] { return jobs_.size() < kQueued || shutdown_; });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock, or a worker between testing the condition and going to sleep could
      // miss the notification and never be joined.
      shutdown_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        // The wait ends with an empty queue only at shutdown, so jobs already queued are run
        // before the thread leaves.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      // Run without the lock, so that the other workers can take jobs meanwhile.
      job();
    }
  }
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  bool shutdown_ = false;
};

}  // namespace

std::string MakeWatchToken() {
  std::random_device random;
  std::string token;
  static const char kHex[] = "0123456789abcdef";
  // Each draw gives one hex digit from its low four bits, 128 bits over the 32 digits.
  for (int i = 0; i < 32; ++i) token += kHex[random() & 15];
  return token;
}

bool HostIsOurs(const std::string& host, const std::string& listen, int port) {
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port)) return false;
  const std::string name = host.substr(0, colon);
  const bool wildcard = listen == "0.0.0.0" || listen == "::";
  const std::string bracketed = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  if (name == bracketed) return true;
  if ((listen == "127.0.0.1" || listen == "::1") && name == "localhost") return true;
  // On a wildcard address the machine can be reached by whichever address it has, so a literal
  // address is accepted, but no other name.
  return wildcard && IsIpLiteral(name);
}

// Holds the session by reference, so the session must outlive the server. State and Preview can be
// called from several worker threads at once, hence the mutexes around what they cache.
struct WatchServer::Impl {
  LiveSession& session;
  bool canSave;
  httplib::Server server;
  std::thread thread;
  std::mutex previewMutex;
  size_t previewSequence = 0;
  LiveClock::time_point previewAt;
  WatchJson previewFrame;  // the frame the picture shows, with its picture
  std::mutex stateMutex;
  std::string stateBody;
  LiveClock::time_point stateAt;
  Impl(LiveSession& s, bool save) : session(s), canSave(save) {}

  // The answer to /state, made anew at most every kStateInterval: pages
  // that ask more often than they draw cost the judging nothing more.
  std::string State() {
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto now = LiveClock::now();
    if (stateBody.empty() || now - stateAt >= kStateInterval) {
      WatchJson state = PageStateJson(session.Snapshot(), canSave);
      // Replaces the newest frame's figures with those cached beside the picture, so that the page
      // does not draw one frame's figures over another's picture.
      state["frame"] = Preview(state);
      // With `replace`, text that is not valid UTF-8, as a file name may be, gets a substitute
      // character; the default would throw.
      stateBody = state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      stateAt = now;
    }
    return stateBody;
  }

  // The latest picture and the figures of that very frame, made anew at
  // most kPreviewInterval apart; a slow or absent page costs judging nothing.
  WatchJson Preview(const WatchJson& state) {
    std::lock_guard<std::mutex> lock(previewMutex);
    const auto [image, sequence] = session.LatestImage();
    const auto now = LiveClock::now();
    if (image && sequence != previewSequence && now - previewAt >= kPreviewInterval) {
      cv::Mat small;
      // An image 1280 wide gets 0.5 and one 320 wide stays at 1. The cast keeps the division from
      // being done in integers.
      const double scale = std::min(1.0, static_cast<double>(kPreviewWidth) / image->cols);
      cv::resize(*image, small, cv::Size(), scale, scale, cv::INTER_AREA);
      std::vector<unsigned char> jpeg;
      frames::opencv_on_demand::EncodeImage(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
      previewFrame = state["frame"];
      previewFrame["picture"] = "data:image/jpeg;base64," + Base64(jpeg);
      previewFrame["pictureScale"] = scale;
      previewSequence = sequence;
      previewAt = now;
    }
    return previewFrame;
  }
};

// options.out is read before options is moved from; this needs impl_ to be declared ahead of
// options_ in the class, since members are initialised in that order.
WatchServer::WatchServer(LiveSession& session, WatchServerOptions options)
    : impl_(std::make_unique<Impl>(session, !options.out.empty())), options_(std::move(options)) {}

WatchServer::~WatchServer() { Stop(); }

// Meaningful only after Start, which sets port_ to the port really bound. An IPv6 address needs
// brackets, to keep its colons apart from the port's.
std::string WatchServer::Url() const {
  const std::string host = options_.listen.find(':') != std::string::npos ? "[" + options_.listen + "]" : options_.listen;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + options_.token;
}

void WatchServer::Start() {
  httplib::Server& server = impl_->server;
  server.new_task_queue = [] { return new BoundedPool(); };
  server.set_payload_max_length(4096);
  // A page on this machine sends its request at once.
  server.set_read_timeout(2, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // The token may come as a query parameter, as in Url(), or as a header.
    const bool tokenOk = SameSecret(request.get_param_value("token"), options_.token) ||
                         SameSecret(request.get_header_value("X-Watch-Token"), options_.token);
    if (!tokenOk || !HostIsOurs(request.get_header_value("Host"), options_.listen, port_)) {
      response.status = 403;
      response.body.clear();
      return httplib::Server::HandlerResponse::Handled;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    // The page may use its own inline script and style, show pictures given as data: URIs, as
    // Preview makes them, and call this server; other sources are refused.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
                        "script-src 'unsafe-inline'; connect-src 'self'; form-action 'none'; "
                        "frame-ancestors 'none'");
    response.set_content(kWatchPage, "text/html; charset=utf-8");
  });
  server.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(impl_->State(), "application/json");
  });
  server.Post("/save", [this](const httplib::Request&, httplib::Response& response) {
    nlohmann::json reply;
    try {
      nlohmann::json files = nlohmann::json::array();
      for (const std::string& file : SaveBestFrames(impl_->session, options_.out)) files.push_back(file);
      reply = {{"saved", files}};
    } catch (const std::exception& e) {
      response.status = 500;
      reply = {{"error", e.what()}};
    }
    response.set_content(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  });

  // Bound here and not on the new thread, so that port_ is known when Start returns and a failure
  // is thrown to the caller.
  if (options_.port == 0) {
    port_ = server.bind_to_any_port(options_.listen);
  } else {
    port_ = server.bind_to_port(options_.listen, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    throw InputError("--listen " + options_.listen + " --port " + std::to_string(options_.port) +
                     ": cannot listen there");
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

void WatchServer::Stop() {
  // Lets Stop be called again, as the destructor does, and covers a Start that threw before making
  // the thread.
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace dravelon::tool

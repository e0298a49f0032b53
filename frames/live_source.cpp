/*
 * Reads cameras, streams, video files, watched folders and raw descriptors through one interface:
 * Open, then Read until it reports an end, with Interrupt to break off from another thread.
 * MakeLiveSource picks the kind from the name the user gave. Sources number their frames and stamp
 * them with a capture time, from which latency is measured. ReopeningSource wraps one of them and
 * hides losses, retrying with growing waits and reporting its state through a callback.
 */
#include "frames/live_source.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "frames/checked_file.h"
#include "frames/image_decoding.h"
#include "frames/opencv_on_demand.h"

namespace dravelon::frames {

double UnixSecondsNow() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) * 1e-6;
}

namespace {

// The first time serves to measure latency, the second to tell the time of day.
void Stamp(CapturedFrame& frame) {
  frame.captured = LiveClock::now();
  frame.capturedUnixSeconds = UnixSecondsNow();
}

// Short sleeps, so that a stop is seen at once.
void SleepUntil(LiveClock::time_point until, const std::atomic<bool>& interrupted) {
  while (!interrupted && LiveClock::now() < until) {
    // A wait of 120 ms sleeps about 50, 50 and 20 ms, looking at the flag in between; a time
    // already past returns at once.
    std::this_thread::sleep_for(std::min<LiveClock::duration>(until - LiveClock::now(), std::chrono::milliseconds(50)));
  }
}

// Interrupt() wakes a wait on a descriptor through this pipe.
class Wakeup {
 public:
  Wakeup() {
    if (pipe(fds_) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  ~Wakeup() {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Wake() {
    // Set before the write, so a later wait gives up even if no byte could be written. The byte is
    // not read back, so the pipe stays readable and a wake is final.
    woken_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
  }
  bool woken() const { return woken_; }
  // Waits for `fd` to be readable; false when woken.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {fds_[0], POLLIN, 0}};
    for (;;) {
      if (woken_) return false;
      const int ready = poll(fds, 2, -1);
      // A signal can cut poll short without either descriptor being ready, so it is asked again.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      // The pipe is looked at first, so a stop wins over data that is ready too.
      if (fds[1].revents) return false;
      // Also reached when `fd` is hung up or in error; the caller's read then finds that out.
      return true;
    }
  }

 private:
  int fds_[2];
  std::atomic<bool> woken_{false};
};

// An image of one channel is already gray and stays untouched.
void ToGray(cv::Mat& image) {
  if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  else if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2GRAY);
}

// A camera through V4L2, or a stream through FFmpeg.
class CaptureSource : public LiveSource {
 public:
  CaptureSource(std::string named, bool camera, const LiveSourceOptions& options)
      : named_(std::move(named)), camera_(camera), options_(options) {}
  std::string Describe() const override { return (camera_ ? "camera " : "stream ") + named_; }
  bool Reopens() const override { return camera_; }

  void Open() override {
    // Open also serves to reopen a lost camera, so the old handle is let go first.
    capture_.Release();
    bool opened = false;
    if (camera_) {
      // "0" is opened as an index, "/dev/video0" as a path.
      const bool isIndex = !named_.empty() && std::all_of(named_.begin(), named_.end(), ::isdigit);
      opened = isIndex ? capture_.Open(std::stoi(named_), cv::CAP_V4L2) : capture_.Open(named_, cv::CAP_V4L2);
      // Size and rate are requests: a camera may settle on others, and the results are not looked
      // at.
      if (opened && options_.cameraSize) {
        capture_.Set(cv::CAP_PROP_FRAME_WIDTH, options_.cameraSize->width);
        capture_.Set(cv::CAP_PROP_FRAME_HEIGHT, options_.cameraSize->height);
      }
      if (opened && options_.fps) capture_.Set(cv::CAP_PROP_FPS, *options_.fps);
    } else {
      // A stream that stalls ends rather than holding up a stop for ever.
      opened = capture_.Open(named_, cv::CAP_FFMPEG,
                             {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 10000, cv::CAP_PROP_READ_TIMEOUT_MSEC, 5000});
    }
    if (!opened) throw InputError(Describe() + ": cannot be opened");
  }

  ReadResult Read(CapturedFrame& frame) override {
    if (!capture_.IsOpened() || !capture_.Read(frame.image) || frame.image.empty()) {
      // A camera that gives no frame is reported as lost, which lets ReopeningSource try again; a
      // stream that gives none is at its end.
      return camera_ ? ReadResult::kLost : ReadResult::kEnded;
    }
    // Stamped before the conversion to gray, so that the latency includes it.
    Stamp(frame);
    ToGray(frame.image);
    // The count is not reset by Open, so names such as "0#17" do not repeat after a camera was
    // reopened.
    frame.item = {next_, named_ + "#" + std::to_string(next_), named_, std::nullopt};
    ++next_;
    return ReadResult::kFrame;
  }

 private:
  std::string named_;
  bool camera_;
  LiveSourceOptions options_;
  opencv_on_demand::VideoCapture capture_;
  size_t next_ = 0;
};

// A video file, its frames named and timed as a sweep names and times them;
// by default each is handed out at its time from the start, as if live.
class VideoFileSource : public LiveSource {
 public:
  VideoFileSource(std::string path, bool everyFrame) : path_(std::move(path)), everyFrame_(everyFrame) {}
  std::string Describe() const override { return "video " + path_; }
  bool Paced() const override { return !everyFrame_; }
  void Open() override { frames_ = std::make_unique<Opened>(path_); }
  void Interrupt() override { interrupted_ = true; }

  ReadResult Read(CapturedFrame& frame) override {
    if (interrupted_) return ReadResult::kEnded;
    // Needs Open() first, which makes `frames_`.
    std::optional<SourceFrame> next = frames_->source.Next();
    // A damaged frame, or one of another size, fails alone, as in a sweep.
    if (!next || next->stopped) return ReadResult::kEnded;
    if (!everyFrame_ && next->item.seconds) {
      if (!started_) {
        started_ = true;
        // Sets the zero so that the first timed frame is due now: if it stands at 2 s, start_ lies
        // 2 s back and a frame at 2.5 s is due half a second later. Due times count from this
        // fixed point, so small delays do not add up.
        start_ = LiveClock::now() - std::chrono::duration_cast<LiveClock::duration>(
                                         std::chrono::duration<double>(*next->item.seconds));
      }
      SleepUntil(start_ + std::chrono::duration_cast<LiveClock::duration>(
                              std::chrono::duration<double>(*next->item.seconds)),
                 interrupted_);
    }
    // Stamped after the sleep, so waiting for a frame's time is not counted as latency.
    Stamp(frame);
    frame.item = next->item;
    frame.image = std::move(next->image);
    frame.problem = std::move(next->problem);
    return ReadResult::kFrame;
  }

 private:
  std::string path_;
  bool everyFrame_;
  // A source is made in place, neither copied nor moved.
  struct Opened {
    explicit Opened(const std::string& path) : source(FrameSource::OpenSeries(path)) {}
    FrameSource source;
  };
  std::unique_ptr<Opened> frames_;
  // Atomic, as Interrupt() sets it from another thread while Read sleeps.
  std::atomic<bool> interrupted_{false};
  bool started_ = false;
  LiveClock::time_point start_;
};

// The frames a sweep of the folder would read, and no videos.
bool IsFrameFileName(const std::string& name) {
  const std::string extension = LowerExtension(name);
  return !name.empty() && name[0] != '.' && (IsImageExtension(extension) || IsRawExtension(extension));
}

// Images a camera's software writes into a folder, each taken when it is
// closed after writing or moved in whole, in the order they arrive.
class FolderSource : public LiveSource {
 public:
  explicit FolderSource(std::string folder) : folder_(std::move(folder)) {}
  ~FolderSource() override {
    if (fd_ >= 0) close(fd_);
  }
  std::string Describe() const override { return "folder " + folder_; }
  bool Paced() const override { return false; }
  void Interrupt() override { wakeup_.Wake(); }

  void Open() override {
    // Non-blocking, so a read that finds no event after all returns EAGAIN instead of holding up a
    // stop.
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0) throw InputError(Describe() + ": cannot watch: " + std::strerror(errno));
    // Creation is not watched, as a new file may still be unfinished. The last two flags tell when
    // the folder itself goes. Files that were there before the watch bring no event.
    if (inotify_add_watch(fd_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
      throw InputError(Describe() + ": cannot watch: " + std::strerror(errno));
    }
  }

  ReadResult Read(CapturedFrame& frame) override {
    // Names already collected are handed out before `gone_` is looked at, so images that arrived
    // just before the folder went are still read.
    while (pending_.empty()) {
      if (gone_ || !wakeup_.WaitReadable(fd_)) return ReadResult::kEnded;
      // Aligned because event records are read in place; one read can bring several.
      alignas(inotify_event) char buffer[16384];
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (length <= 0) return ReadResult::kEnded;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A record is its header and a name field of `len` bytes, so the step to the next one
        // varies.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone_ = true;
        // Events about the folder itself carry no name.
        if (event->len == 0) continue;
        // The name field is padded with NULs; reading it as a C string drops them.
        const std::string name(event->name);
        if (IsFrameFileName(name)) pending_.push_back(name);
      }
    }
    const std::string name = pending_.front();
    pending_.erase(pending_.begin());
    const std::string path = (std::filesystem::path(folder_) / name).string();
    // Stamped before decoding, so the latency includes it.
    Stamp(frame);
    frame.item = {next_++, path, path, std::nullopt};
    frame.problem.clear();
    // An unreadable image costs one frame: it is handed on empty with its problem, and the watch
    // goes on. Other exceptions pass to the caller.
    try {
      frame.image = ReadFrameFile(path);
    } catch (const InputError& e) {
      frame.image = cv::Mat();
      frame.problem = e.what();
    }
    return ReadResult::kFrame;
  }

 private:
  std::string folder_;
  int fd_ = -1;
  Wakeup wakeup_;
  std::vector<std::string> pending_;
  bool gone_ = false;
  size_t next_ = 0;
};

// Reads 8-bit gray frames that follow one another without headers. Bytes are counted off by the
// size alone, so a wrong size shifts the picture from frame to frame. The descriptor belongs to
// the caller and is not closed here.
class RawSource : public LiveSource {
 public:
  RawSource(int fd, cv::Size size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}
  std::string Describe() const override { return "raw " + std::to_string(size_.width) + "x" +
                                                  std::to_string(size_.height) + " frames on " + name_; }
  bool Paced() const override { return false; }
  void Open() override {}
  void Interrupt() override { wakeup_.Wake(); }

  ReadResult Read(CapturedFrame& frame) override {
    // A matrix made by create() has no gaps between rows, so it can be filled as one run: 1280 by
    // 960 is 1228800 bytes.
    frame.image.create(size_, CV_8UC1);
    const size_t bytes = static_cast<size_t>(size_.area());
    size_t got = 0;
    while (got < bytes) {
      // A pipe delivers a frame in pieces; waiting before each read lets a stop through in the
      // middle of one.
      if (!wakeup_.WaitReadable(fd_)) return ReadResult::kEnded;
      const ssize_t n = read(fd_, frame.image.data + got, bytes - got);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A partial frame at the end is no frame.
      if (n <= 0) return ReadResult::kEnded;
      // Stamped at the first bytes, so the time the rest takes to arrive counts as latency.
      if (got == 0) Stamp(frame);
      got += static_cast<size_t>(n);
    }
    frame.item = {next_, name_ + "#" + std::to_string(next_), name_, std::nullopt};
    ++next_;
    return ReadResult::kFrame;
  }

 private:
  int fd_;
  cv::Size size_;
  std::string name_;
  Wakeup wakeup_;
  size_t next_ = 0;
};

// A name of digits is a camera even if a file is called that; "./2024" names the file.
bool IsCamera(const std::string& named) {
  return (!named.empty() && std::all_of(named.begin(), named.end(), ::isdigit)) || named.rfind("/dev/video", 0) == 0;
}

}  // namespace

std::unique_ptr<LiveSource> MakeRawSource(int fd, cv::Size size, std::string name) {
  return std::make_unique<RawSource>(fd, size, std::move(name));
}

// The order of the tests decides: a dash, a camera or an address is recognised by its spelling
// before the disk is asked.
std::unique_ptr<LiveSource> MakeLiveSource(const std::string& named, const LiveSourceOptions& options) {
  if (named == "-") return MakeRawSource(STDIN_FILENO, options.raw.value_or(cv::Size(1280, 960)), "stdin");
  if (IsCamera(named)) return std::make_unique<CaptureSource>(named, true, options);
  if (named.find("://") != std::string::npos) return std::make_unique<CaptureSource>(named, false, options);
  // With an error code a missing path does not throw; it falls through to the video source, which
  // deals with it in Open().
  std::error_code error;
  if (std::filesystem::is_directory(named, error)) return std::make_unique<FolderSource>(named);
  return std::make_unique<VideoFileSource>(named, options.everyFrame);
}

// With a first wait of 1 s and a longest of 5 s, attempts 1 to 4 wait 1, 2, 4 and 5 s. Doubling
// stops at the longest, so many attempts cannot overflow it.
std::chrono::milliseconds Backoff::Wait(int failedAttempts) const {
  std::chrono::milliseconds wait = first;
  for (int i = 1; i < failedAttempts && wait < longest; ++i) wait *= 2;
  return std::min(wait, longest);
}

const char* SourceStateKey(SourceState state) {
  switch (state) {
    case SourceState::kStarting: return "starting";
    case SourceState::kRunning: return "running";
    case SourceState::kLost: return "lost";
    case SourceState::kEnded: return "ended";
  }
  return "ended";
}

ReopeningSource::ReopeningSource(std::unique_ptr<LiveSource> inner, Backoff backoff, Report report)
    : inner_(std::move(inner)), backoff_(backoff), report_(std::move(report)) {}

void ReopeningSource::Open() {
  // A failure of this first opening goes to the caller; retries are for a source that has worked
  // once.
  inner_->Open();
  report_(SourceState::kRunning, 0, "");
}

void ReopeningSource::Interrupt() {
  // Set before the inner source is woken, so the loop in Read finds it as soon as that returns.
  interrupted_ = true;
  inner_->Interrupt();
}

ReadResult ReopeningSource::Read(CapturedFrame& frame) {
  // The count lasts until a frame is returned. A source that opens but delivers nothing goes on
  // counting, so its waits keep growing instead of starting over.
  for (int attempts = 0;;) {
    if (interrupted_) return ReadResult::kEnded;
    const ReadResult result = inner_->Read(frame);
    if (result == ReadResult::kFrame) {
      // Running is reported when a frame has arrived, not when the source has merely opened.
      if (attempts > 0) report_(SourceState::kRunning, 0, "");
      return result;
    }
    // A loss in a source that cannot reopen becomes an end, so the caller does not meet kLost.
    if (result == ReadResult::kEnded || !inner_->Reopens()) return ReadResult::kEnded;
    // Lost: reopen until it opens and delivers, waiting longer each time.
    std::string problem = inner_->Describe() + ": no frame";
    for (;;) {
      ++attempts;
      report_(SourceState::kLost, attempts, problem);
      SleepUntil(LiveClock::now() + backoff_.Wait(attempts), interrupted_);
      if (interrupted_) return ReadResult::kEnded;
      try {
        inner_->Open();
        break;
      } catch (const InputError& e) {
        // The next report tells why reopening failed, in place of the missing frame.
        problem = e.what();
      }
    }
  }
}

}  // namespace dravelon::frames

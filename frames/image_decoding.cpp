#include "frames/image_decoding.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include "dravelon.h"
#include "frames/checked_file.h"
#include "frames/encoded_image_check.h"
#include "frames/input_error.h"
#include "frames/opencv_on_demand.h"

namespace dravelon::frames {

namespace {

std::atomic<bool> muteDecoders{false};
std::mutex quietMutex;
int quietUsers = 0;
int savedStandardError = -1;

}  // namespace

void MuteDecoderWarnings(bool mute) { muteDecoders = mute; }

DecoderQuiet::DecoderQuiet() : muted_(muteDecoders) {
  if (!muted_) return;
  std::lock_guard<std::mutex> lock(quietMutex);
  if (quietUsers++ > 0) return;
  savedStandardError = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (savedStandardError >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
}

DecoderQuiet::~DecoderQuiet() {
  if (!muted_) return;
  std::lock_guard<std::mutex> lock(quietMutex);
  if (--quietUsers > 0 || savedStandardError < 0) return;
  dup2(savedStandardError, STDERR_FILENO);
  close(savedStandardError);
  savedStandardError = -1;
}

namespace {

// The bytes of an image file, in memory the thread keeps from one file to
// the next (up to a few frames' worth), so that reading frame after frame
// takes no fresh memory: where malloc hands large blocks back to the system
// at once, every fresh page costs a fault. A cv::Mat's memory is 64-byte
// aligned: some processors copy a file into memory that starts 1 to 31
// bytes past a page boundary, where malloc puts large blocks, ten times
// slower.
class EncodedBytes {
 public:
  EncodedBytes() : bytes_(Kept()) {}
  ~EncodedBytes() {
    if (bytes_.total() > 4 * static_cast<size_t>(DRAVELON_FRAME_BYTES)) bytes_.release();
  }
  EncodedBytes(const EncodedBytes&) = delete;
  EncodedBytes& operator=(const EncodedBytes&) = delete;

  // Storage for ReadCheckedFile.
  unsigned char* operator()(size_t size) {
    if (size > bytes_.total()) bytes_.create(1, static_cast<int>(size), CV_8UC1);
    size_ = size;
    return bytes_.data;
  }
  // The file's bytes, once read.
  cv::Mat get() const { return size_ == 0 ? cv::Mat() : bytes_.colRange(0, static_cast<int>(size_)); }

 private:
  static cv::Mat& Kept() {
    thread_local cv::Mat bytes;
    return bytes;
  }
  cv::Mat& bytes_;
  size_t size_ = 0;
};

// Always into memory of its own: given memory to decode into, imdecode hands
// that memory back unchanged, the frame it held, when no decoder takes the
// bytes or their header is broken.
cv::Mat DecodeImage(const cv::Mat& bytes) {
  // OpenCV fills its table of image codecs on first use; the first caller
  // fills it while any others wait, rather than in a race between them.
  // (Asking for a writer looks at the extension alone; asking for a reader
  // would open a file of that name and log a warning where there is none.)
  static const bool codecsReady = opencv_on_demand::HaveImageWriter("frame.png");
  (void)codecsReady;
  const DecoderQuiet quiet;
  try {
    return opencv_on_demand::DecodeImage(bytes, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

const char* DepthName(int depth) {
  switch (depth) {
    case CV_8S: return "signed 8-bit";
    case CV_16U: return "16-bit";
    case CV_16S: return "signed 16-bit";
    case CV_32S: return "32-bit integer";
    case CV_32F: return "32-bit floating-point";
    case CV_64F: return "64-bit floating-point";
    default: return "non-8-bit";
  }
}

cv::Mat RawFrame(const cv::Mat& bytes, cv::Mat frame) {
  frame.create(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
  std::memcpy(frame.data, bytes.data, bytes.total());
  return frame;
}

}  // namespace

cv::Mat GrayFrame(const cv::Mat& image, const std::string& name, cv::Mat gray) {
  if (image.depth() != CV_8U) {
    Refuse(name, std::string("has ") + DepthName(image.depth()) + " samples; frames must be 8-bit");
  }
  if (image.channels() == 3) {
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
  } else if (image.channels() != 1) {
    Refuse(name, "has " + std::to_string(image.channels()) + " channels; frames must be gray or colour");
  } else {
    return image.isContinuous() ? image : image.clone();
  }
  return gray;
}

cv::Mat ReadFrameFile(const std::string& path, cv::Mat reuse) {
  const std::string extension = LowerExtension(path);
  if (IsRawExtension(extension)) {
    // Checked to be of the frame's size before a byte is read.
    ReadCheckedFile(path, [&reuse](size_t) {
      reuse.create(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
      return reuse.data;
    });
    return reuse;
  }
  EncodedBytes encoded;
  ReadCheckedFile(path, std::ref(encoded));
  const cv::Mat bytes = encoded.get();
  if (bytes.empty()) Refuse(path, "is empty");

  EncodedImage checked = CheckEncodedImage(bytes.data, bytes.total());
  if (!checked.problem.empty()) Refuse(path, checked.problem);
  const cv::Mat image = checked.decoded.empty() ? DecodeImage(bytes) : checked.decoded;
  if (image.empty()) {
    // A file OpenCV cannot decode may still be a raw frame without a telling
    // extension; one that claims to be an image is broken.
    if (IsImageExtension(extension)) Refuse(path, "is not an image OpenCV can decode (corrupt or truncated?)");
    if (bytes.total() == static_cast<size_t>(DRAVELON_FRAME_BYTES)) return RawFrame(bytes, reuse);
    Refuse(path, "is neither an image OpenCV can decode nor a raw frame of " + std::to_string(DRAVELON_FRAME_BYTES) +
                     " bytes (it has " + std::to_string(bytes.total()) + ")");
  }
  return GrayFrame(image, path, reuse);
}

}  // namespace dravelon::frames

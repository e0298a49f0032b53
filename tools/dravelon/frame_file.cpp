/*
 * Turns a file on disk into one 8-bit gray frame of 1280 x 960, or throws InputError with the path
 * and the reason. The whole file is read into memory first, and its lower-cased extension then
 * decides whether the bytes are copied as raw pixels or handed to OpenCV. A decoded image is
 * checked for depth, size and channels in that order, and nothing is scaled to fit. Decoding
 * threads share one redirection of standard error, counted under a mutex.
 */
#include "dravelon/frame_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "dravelon.h"
#include "dravelon/errors.h"

namespace dravelon::tool {

namespace {

bool IsRawExtension(const std::string& extension) {
  return extension == ".raw" || extension == ".gray" || extension == ".bin";
}

// Serves the refusal in LoadFrame, which asks only for depths other than CV_8U; the default covers
// depths without a case here.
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

// Being noreturn, it lets callers go on after a check as if the condition held, with no return of
// their own.
[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  throw InputError(path + ": " + problem);
}

std::vector<unsigned char> ReadWholeFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) Refuse(path, "no such file");
  if (std::filesystem::is_directory(status)) Refuse(path, "is a directory, not a frame file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
  // The stream buffer iterators copy every byte, whitespace included, and the extra parentheses
  // keep this from being parsed as a function declaration.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (in.bad()) Refuse(path, std::string("cannot be read: ") + std::strerror(errno));
  return bytes;
}

cv::Mat RawFrame(const std::string& path, const std::vector<unsigned char>& bytes) {
  if (bytes.size() != static_cast<size_t>(DRAVELON_FRAME_BYTES)) {
    Refuse(path, "a raw frame has exactly " + std::to_string(DRAVELON_FRAME_BYTES) +
                     " bytes (1280 x 960), this file has " + std::to_string(bytes.size()));
  }
  // A newly allocated Mat has no padding between rows, so a single copy fills it. The frame owns
  // its pixels and outlives the byte vector.
  cv::Mat frame(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
  std::memcpy(frame.data, bytes.data(), bytes.size());
  return frame;
}

// Decoders such as libpng print their own warnings about a broken file on
// stderr; the tool says what is wrong in one message of its own. So while
// any thread decodes, file descriptor 2 points at /dev/null. The tool's own
// stderr output happens outside decoding (the progress bar writes to a
// descriptor of its own).
class QuietStandardError {
 public:
  QuietStandardError() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first user redirects. If a second thread came in at a count of 1 and went on, it
    // would save /dev/null as the original and standard error would be lost.
    if (users_++ > 0) return;
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    // Descriptor 2 keeps its own reference to /dev/null, so this one is no longer needed.
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With two users the first to leave brings the count to 1 and returns; the last brings it to 0
    // and restores. A negative saved_ means that dup failed and nothing was redirected.
    if (--users_ > 0 || saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline int saved_ = -1;
};

cv::Mat DecodeImage(const std::vector<unsigned char>& bytes) {
  const QuietStandardError quiet;
  try {
    // IMREAD_UNCHANGED keeps the file's depth and channels. Other modes could convert 16-bit
    // samples to 8-bit, and LoadFrame would never see what it has to refuse.
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    // An exception becomes an empty image, so LoadFrame handles both kinds of decoding failure in
    // one place.
    return cv::Mat();
  }
}

}  // namespace

std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Goes by the name alone, without opening the file: "a.PNG" passes, a name without an extension
// does not.
bool HasFrameExtension(const std::string& path) {
  static const char* const kImageExtensions[] = {".png", ".pgm", ".pnm", ".ppm", ".bmp", ".tif",
                                                 ".tiff", ".jpg", ".jpeg", ".webp"};
  const std::string extension = LowerExtension(path);
  if (IsRawExtension(extension)) return true;
  return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), extension) !=
         std::end(kImageExtensions);
}

cv::Mat LoadFrame(const std::string& path) {
  const std::vector<unsigned char> bytes = ReadWholeFile(path);
  if (bytes.empty()) Refuse(path, "is empty");
  const std::string extension = LowerExtension(path);
  // A raw extension settles the matter before any decoding, so a PNG named .raw is refused for its
  // byte count.
  if (IsRawExtension(extension)) return RawFrame(path, bytes);

  cv::Mat image = DecodeImage(bytes);
  if (image.empty()) {
    // A file OpenCV cannot decode may still be a raw frame without a telling
    // extension; one that claims to be an image is broken.
    if (HasFrameExtension(path)) Refuse(path, "is not an image OpenCV can decode (corrupt or truncated?)");
    if (bytes.size() == static_cast<size_t>(DRAVELON_FRAME_BYTES)) return RawFrame(path, bytes);
    Refuse(path, "is neither an image OpenCV can decode nor a raw frame of " +
                     std::to_string(DRAVELON_FRAME_BYTES) + " bytes (it has " +
                     std::to_string(bytes.size()) + ")");
  }
  if (image.depth() != CV_8U) {
    Refuse(path, std::string("has ") + DepthName(image.depth()) +
                     " samples; frames must be 8-bit");
  }
  if (image.cols != DRAVELON_FRAME_COLS || image.rows != DRAVELON_FRAME_ROWS) {
    Refuse(path, "is " + std::to_string(image.cols) + " x " + std::to_string(image.rows) +
                     " pixels; frames must be 1280 x 960");
  }
  if (image.channels() == 3) {
    cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, image, cv::COLOR_BGRA2GRAY);
  } else if (image.channels() != 1) {
    Refuse(path, "has " + std::to_string(image.channels()) +
                     " channels; frames must be gray or colour");
  }
  // Callers get rows that follow each other without gaps; clone is paid for only when they do not.
  return image.isContinuous() ? image : image.clone();
}

}  // namespace dravelon::tool

#include "frames/frame_source.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "dravelon.h"
#include "frames/input_error.h"

namespace dravelon::frames {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTextCheckBytes = 1024;

[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  throw InputError(path + ": " + problem);
}

// "no such file or directory", "too many levels of symbolic links", ...
std::string ErrnoText(int error) {
  std::string text = std::generic_category().message(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool InList(const std::string& extension, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return extension == e; });
}

bool IsRawExtension(const std::string& extension) { return InList(extension, {".raw", ".gray", ".bin"}); }

bool IsImageExtension(const std::string& extension) {
  return InList(extension, {".png", ".pgm", ".pbm", ".pnm", ".ppm", ".bmp", ".tif", ".tiff", ".jpg", ".jpeg",
                            ".webp"});
}

bool IsVideoExtension(const std::string& extension) {
  return InList(extension, {".avi", ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".mpg", ".mpeg", ".ts", ".wmv",
                            ".flv", ".ogv", ".3gp"});
}

// Why a file of this type is not one to read, or "" for a regular file.
std::string FileTypeProblem(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  return "is not a regular file";
}

// stat() before anything is opened, so that a FIFO, a device or a folder is
// refused without blocking or reading.
struct stat StatRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) Refuse(path, ErrnoText(errno));
  const std::string problem = FileTypeProblem(info.st_mode);
  if (!problem.empty()) Refuse(path, problem + ", not a file");
  return info;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(const std::string& path)
      // O_NONBLOCK: should the file have become a FIFO since stat(), opening
      // it does not wait for a writer.
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0) Refuse(path, ErrnoText(errno));
  }
  ~FileDescriptor() { close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string SizeProblem(const std::string& path, const struct stat& info) {
  if (IsRawExtension(LowerExtension(path))) {
    if (info.st_size == DRAVELON_FRAME_BYTES) return "";
    return "a raw frame has exactly " + std::to_string(DRAVELON_FRAME_BYTES) + " bytes (1280 x 960), this file has " +
           std::to_string(info.st_size);
  }
  if (info.st_size <= kMaxInputFileBytes) return "";
  return "has " + std::to_string(info.st_size) + " bytes; an image or list file may have at most " +
         std::to_string(kMaxInputFileBytes) + " (64 MiB)";
}

// The whole file, once stat() has shown it to be a regular file of a size
// it may have, into the `size` bytes at storage(size).
template <typename Storage>
void ReadCheckedFile(const std::string& path, Storage storage) {
  const struct stat named = StatRegularFile(path);
  const std::string problem = SizeProblem(path, named);
  if (!problem.empty()) Refuse(path, problem);
  const FileDescriptor file(path);
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) Refuse(path, ErrnoText(errno));
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || opened.st_size != named.st_size) {
    Refuse(path, "changed while it was being opened");
  }
  const size_t size = static_cast<size_t>(named.st_size);
  unsigned char* const bytes = storage(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(file.get(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Refuse(path, "cannot be read: " + ErrnoText(errno));
    if (n == 0) Refuse(path, "became shorter while it was being read");
    done += static_cast<size_t>(n);
  }
}

// The bytes of an image file, in memory the thread keeps from one file to
// the next (up to a few frames' worth), so that reading frame after frame
// takes no fresh memory: where malloc hands large blocks back to the system
// at once, as dask's workers have it, every fresh page costs a fault. A
// cv::Mat's memory is 64-byte aligned: some processors (AMD EPYC here) copy
// a file into memory that starts 1 to 31 bytes past a page boundary, where
// malloc puts large blocks, ten times slower.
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

// Decoders such as libpng and FFmpeg print their own warnings about a broken
// file on stderr; the tool says what is wrong in one message of its own. So
// while any thread decodes, file descriptor 2 points at /dev/null. The
// tool's own stderr output happens outside decoding (the progress bar
// writes to a descriptor of its own).
class QuietStandardError {
 public:
  QuietStandardError() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_++ > 0) return;
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    std::lock_guard<std::mutex> lock(mutex_);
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

// A gray image of the size of `into` is decoded into its memory.
cv::Mat DecodeImage(const cv::Mat& bytes, cv::Mat into) {
  // OpenCV fills its table of image codecs on first use; the first caller
  // fills it while any others wait, rather than in a race between them.
  // (Asking for a writer looks at the extension alone; asking for a reader
  // would open a file of that name and log a warning where there is none.)
  static const bool codecsReady = cv::haveImageWriter("frame.png");
  (void)codecsReady;
  const QuietStandardError quiet;
  try {
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED, &into);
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

// An 8-bit image of one, three (BGR) or four (BGRA) channels as gray and
// continuous: a colour one turned gray in the memory of `gray` when it has
// the size.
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

cv::Mat RawFrame(const cv::Mat& bytes, cv::Mat frame) {
  frame.create(DRAVELON_FRAME_ROWS, DRAVELON_FRAME_COLS, CV_8UC1);
  std::memcpy(frame.data, bytes.data, bytes.total());
  return frame;
}

// The kind of image a file starts like, or nullptr.
const char* ImageSignature(const std::vector<unsigned char>& bytes) {
  const auto startsWith = [&](const char* magic, size_t length, size_t at = 0) {
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
  };
  if (startsWith("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (startsWith("\xff\xd8\xff", 3)) return "JPEG";
  if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) return "GIF";
  if (startsWith("II*\0", 4) || startsWith("MM\0*", 4)) return "TIFF";
  if (startsWith("BM", 2) && startsWith("\0\0\0\0", 4, 6)) return "BMP";
  if (startsWith("RIFF", 4) && startsWith("WEBP", 4, 8)) return "WebP";
  if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' && std::isspace(bytes[2])) {
    return "Netpbm";
  }
  return nullptr;
}

// Whether every UTF-8 sequence that starts in the first `limit` bytes is
// well formed (no overlong forms, surrogates or code points past U+10FFFF).
bool StartsAsUtf8(const std::vector<unsigned char>& bytes, size_t limit) {
  size_t i = 0;
  while (i < std::min(bytes.size(), limit)) {
    const unsigned lead = bytes[i];
    int length = 1;
    unsigned lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, lowest = 0x10000;
    } else if (lead >= 0x80) {
      return false;
    }
    if (i + length > bytes.size()) return false;
    unsigned code = lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (length > 1 && (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) return false;
    i += length;
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> PathsInList(const std::string& list) {
  std::vector<unsigned char> bytes;
  ReadCheckedFile(list, [&bytes](size_t size) {
    bytes.resize(size);
    return bytes.data();
  });
  const std::string hint = "; name image and raw files with their extension";
  if (const char* image = ImageSignature(bytes)) Refuse(list, std::string("is a ") + image + " image, not a list file" + hint);
  if (std::find(bytes.begin(), bytes.end(), '\0') != bytes.end()) {
    Refuse(list, "holds NUL bytes, so it is not a list file" + hint);
  }
  if (!StartsAsUtf8(bytes, kTextCheckBytes)) Refuse(list, "is not UTF-8 text, so it is not a list file" + hint);

  std::string text(bytes.begin(), bytes.end());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const std::string folder = fs::path(list).parent_path().string();
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trimmed(line);
    if (!line.empty() && line[0] != '#') paths.push_back(PathFrom(folder, line));
  }
  if (paths.empty()) Refuse(list, "names no file");
  return paths;
}

// Why a folder entry is not taken as a frame, or "" if it is.
std::string FolderEntryProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return ErrnoText(errno);
  const std::string type = FileTypeProblem(info.st_mode);
  if (!type.empty()) return type;
  const std::string extension = LowerExtension(path);
  if (!IsImageExtension(extension) && !IsRawExtension(extension)) return "has no image or raw file extension";
  return "";
}

std::vector<std::string> PathsInFolder(const std::string& folder, std::vector<SkippedFile>& skipped) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string path = entry->path().string();
    std::string reason = FolderEntryProblem(path);
    if (reason.empty()) {
      names.push_back(entry->path().filename().string());
    } else {
      skipped.push_back({path, std::move(reason)});
    }
  }
  if (error) Refuse(folder, "cannot be listed: " + ErrnoText(error.value()));
  if (names.empty()) {
    Refuse(folder, "holds no image or raw file; " + std::to_string(skipped.size()) +
                       (skipped.size() == 1 ? " other entry" : " other entries") + " skipped");
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  std::sort(skipped.begin(), skipped.end(),
            [](const SkippedFile& a, const SkippedFile& b) { return NaturalLess(a.path, b.path); });
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((fs::path(folder) / name).string());
  return paths;
}

// A file name with one %d, %Nd or %0Nd; %% stands for a percent sign.
struct FilePattern {
  std::string prefix;
  std::string format;  // for snprintf with a long long
  std::string suffix;

  // The number a file name stands for, if the pattern makes exactly it.
  std::optional<long long> Match(const std::string& name) const {
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return std::nullopt;
    }
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t digits = middle.find_first_not_of(' ');
    if (digits == std::string::npos || middle.size() - digits > 18 ||
        middle.find_first_not_of("0123456789", digits) != std::string::npos) {
      return std::nullopt;
    }
    const long long number = std::stoll(middle.substr(digits));
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, format.c_str(), number);
    if (middle != formatted) return std::nullopt;
    return number;
  }
};

std::optional<FilePattern> ParsePattern(const std::string& named) {
  const std::string name = fs::path(named).filename().string();
  FilePattern pattern;
  bool converted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    std::string& part = converted ? pattern.suffix : pattern.prefix;
    if (name[i] != '%') {
      part += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      part += '%';
      ++i;
      continue;
    }
    const size_t end = name.find_first_not_of("0123456789", i + 1);
    if (end == std::string::npos || name[end] != 'd' || end - i - 1 > 3) {
      part += '%';
      continue;
    }
    if (converted) Refuse(named, "a pattern holds one %d, %Nd or %0Nd, this one more");
    pattern.format = name.substr(i, end - i) + "lld";
    converted = true;
    i = end;
  }
  if (!converted) return std::nullopt;
  return pattern;
}

std::vector<std::string> PathsForPattern(const std::string& named, const FilePattern& pattern) {
  const fs::path folder = fs::path(named).parent_path();
  const std::string listed = folder.empty() ? "." : folder.string();
  std::vector<std::pair<long long, std::string>> matches;
  std::error_code error;
  for (fs::directory_iterator entry(listed, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (const auto number = pattern.Match(name)) matches.emplace_back(*number, (folder / name).string());
  }
  if (error) Refuse(named, "the pattern's folder " + listed + " cannot be listed: " + ErrnoText(error.value()));
  if (matches.empty()) Refuse(named, "no file in " + listed + " matches the pattern");
  std::sort(matches.begin(), matches.end());
  std::vector<std::string> paths;
  for (auto& match : matches) paths.push_back(std::move(match.second));
  return paths;
}

// "has 12 frames (0 to 11); frame 12 is past the end"
std::string PastTheEnd(size_t count, size_t index) {
  return "has " + std::to_string(count) + (count == 1 ? " frame" : " frames") + " (0 to " +
         std::to_string(count - 1) + "); frame " + std::to_string(index) + " is past the end";
}

}  // namespace

// One open video, read frame after frame. Its first frame is decoded when
// it is opened, so that a video without frames is refused at once.
class VideoStream {
 public:
  explicit VideoStream(std::string path) : path_(std::move(path)) {
    StatRegularFile(path_);
    // Opening once shows a missing permission with its own reason, which
    // the video reader would not give.
    { const FileDescriptor readable(path_); }
    {
      const QuietStandardError quiet;
      // FFmpeg alone: OpenCV's image-sequence reader would take a name with
      // a number in it for a pattern.
      capture_.open(path_, cv::CAP_FFMPEG);
    }
    if (!capture_.isOpened()) Refuse(path_, "is not a video OpenCV can read (unknown container or codec, or damaged)");
    frameRate_ = capture_.get(cv::CAP_PROP_FPS);
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    count_ = count > 0 ? static_cast<size_t>(count) : 0;
    pending_ = Decode(cv::Mat());
    if (!pending_) Refuse(path_, "is a video without a frame OpenCV can decode");
  }

  size_t count() const { return count_; }

  // Moves to frame `index`; false if the video cannot seek there.
  bool Seek(size_t index) {
    if (index == 0) return true;
    pending_.reset();
    next_ = index;
    const QuietStandardError quiet;
    return capture_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
  }

  // The frame at the current position, or nothing at the end; `reuse` as
  // for FrameSource::Next.
  std::optional<SourceFrame> Read(cv::Mat reuse) {
    if (pending_) return std::exchange(pending_, std::nullopt);
    return Decode(std::move(reuse));
  }

 private:
  std::optional<SourceFrame> Decode(cv::Mat reuse) {
    double milliseconds = 0;
    {
      const QuietStandardError quiet;
      if (!capture_.read(decoded_) || decoded_.empty()) return std::nullopt;
      milliseconds = capture_.get(cv::CAP_PROP_POS_MSEC);
    }
    SourceFrame frame;
    frame.item.index = next_++;
    frame.item.name = path_ + "#" + std::to_string(frame.item.index);
    frame.item.path = path_;
    // OpenCV 4.6 reports time 0 for frames its decoder hands back without a
    // time (codecs that reorder frames); those are timed by the frame rate.
    if (frame.item.index == 0 || milliseconds > 0) {
      frame.item.seconds = milliseconds / 1000.0;
    } else if (frameRate_ > 0) {
      frame.item.seconds = static_cast<double>(frame.item.index) / frameRate_;
    }
    try {
      frame.image = GrayFrame(decoded_, frame.item.name, reuse);
      // The next frame is decoded into the same memory.
      if (frame.image.data == decoded_.data) {
        decoded_.copyTo(reuse);
        frame.image = reuse;
      }
    } catch (const InputError& e) {
      frame.problem = e.what();
    }
    return frame;
  }

  std::string path_;
  cv::VideoCapture capture_;
  cv::Mat decoded_;  // as the decoder hands it over, frame after frame
  double frameRate_ = 0;
  size_t count_ = 0;
  size_t next_ = 0;
  std::optional<SourceFrame> pending_;
};

std::string LowerExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::string PathFrom(const std::string& folder, const std::string& path) {
  const fs::path given(path);
  return (given.is_absolute() ? given : fs::path(folder) / given).string();
}

bool NaturalLess(const std::string& a, const std::string& b) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (!isDigit(a[i]) || !isDigit(b[j])) {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i, ++j;
      continue;
    }
    // Two runs of digits: by value, which is by length once leading zeros
    // are dropped, then digit by digit.
    size_t endA = i;
    size_t endB = j;
    while (endA < a.size() && isDigit(a[endA])) ++endA;
    while (endB < b.size() && isDigit(b[endB])) ++endB;
    size_t startA = i;
    size_t startB = j;
    while (startA + 1 < endA && a[startA] == '0') ++startA;
    while (startB + 1 < endB && b[startB] == '0') ++startB;
    if (endA - startA != endB - startB) return endA - startA < endB - startB;
    const int digits = a.compare(startA, endA - startA, b, startB, endB - startB);
    if (digits != 0) return digits < 0;
    i = endA;
    j = endB;
  }
  if (i < a.size() || j < b.size()) return j < b.size() && i == a.size();
  return a < b;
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

  const cv::Mat image = DecodeImage(bytes, reuse);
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

FrameSource::FrameSource(SourceKind kind, std::string named, const std::vector<std::string>& paths,
                         std::vector<SkippedFile> skipped, std::unique_ptr<VideoStream> video,
                         const std::vector<std::string>& names)
    : kind_(kind), named_(std::move(named)), skipped_(std::move(skipped)), video_(std::move(video)) {
  for (const std::string& path : paths) {
    files_.push_back({files_.size(), names.empty() ? path : names[files_.size()], path, std::nullopt});
  }
}

FrameSource::~FrameSource() = default;

FrameSource FrameSource::OpenFrameFile(const std::string& path) {
  if (IsVideoExtension(LowerExtension(path))) {
    return FrameSource(SourceKind::kVideo, path, {}, {}, std::make_unique<VideoStream>(path));
  }
  StatRegularFile(path);
  return FrameSource(SourceKind::kFrameFile, path, {path}, {}, nullptr);
}

FrameSource FrameSource::OpenSeries(const std::string& named) {
  struct stat info {};
  const bool exists = stat(named.c_str(), &info) == 0;
  const int statError = errno;
  if (!exists && statError == ENOENT) {
    if (const std::optional<FilePattern> pattern = ParsePattern(named)) {
      return FrameSource(SourceKind::kPattern, named, PathsForPattern(named, *pattern), {}, nullptr);
    }
  }
  if (!exists) Refuse(named, ErrnoText(statError));
  if (S_ISDIR(info.st_mode)) {
    std::vector<SkippedFile> skipped;
    const std::vector<std::string> paths = PathsInFolder(named, skipped);
    return FrameSource(SourceKind::kFolder, named, paths, std::move(skipped), nullptr);
  }
  const std::string extension = LowerExtension(named);
  if (IsVideoExtension(extension) || IsImageExtension(extension) || IsRawExtension(extension)) {
    return OpenFrameFile(named);
  }
  return FrameSource(SourceKind::kListFile, named, PathsInList(named), {}, nullptr);
}

FrameSource FrameSource::OpenFiles(const std::string& named, const std::vector<SourceItem>& items) {
  std::vector<std::string> paths;
  std::vector<std::string> names;
  for (const SourceItem& item : items) {
    paths.push_back(item.path);
    names.push_back(item.name);
  }
  return FrameSource(SourceKind::kListFile, named, paths, {}, nullptr, names);
}

size_t FrameSource::ItemCount() const { return video_ ? video_->count() : files_.size(); }

std::optional<SourceFrame> FrameSource::Next(cv::Mat reuse) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (video_) {
    return video_->Read(std::move(reuse));
  }
  if (next_ >= files_.size()) return std::nullopt;
  SourceFrame frame{files_[next_++], cv::Mat(), ""};
  lock.unlock();
  try {
    frame.image = ReadFrameFile(frame.item.path, std::move(reuse));
  } catch (const InputError& e) {
    frame.problem = e.what();
  }
  return frame;
}

bool FrameSource::SeekTo(size_t index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  CV_Assert(video_);
  return video_->Seek(index);
}

SourceFrame FrameSource::At(size_t index) const {
  const size_t count = ItemCount();
  if (!video_) {
    if (index >= count) Refuse(named_, PastTheEnd(count, index));
    return {files_[index], ReadFrameFile(files_[index].path), ""};
  }
  if (count > 0 && index >= count) Refuse(named_, PastTheEnd(count, index));
  VideoStream video(named_);
  std::optional<SourceFrame> frame;
  if (video.Seek(index)) frame = video.Read(cv::Mat());
  if (!frame) {
    Refuse(named_, "frame " + std::to_string(index) + " cannot be decoded (the container counts " +
                       std::to_string(count) + ")");
  }
  if (!frame->problem.empty()) throw InputError(frame->problem);
  return std::move(*frame);
}

}  // namespace dravelon::frames

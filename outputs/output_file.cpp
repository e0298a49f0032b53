#include "outputs/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "frames/checked_file.h"
#include "frames/input_error.h"
#include "frames/opencv_on_demand.h"

namespace dravelon::outputs {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const fs::path& path, const std::string& problem) {
  throw OutputError(path.string() + ": cannot write: " + problem);
}

// Paths kept where a signal handler can read them: fixed slots, each free,
// being filled, or ready.
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
enum : int { kFree = 0, kFilling = 1, kReady = 2 };
constexpr int kSlots = 64;
Slot temporaryFiles[kSlots];
// Folders are only added, in the order they were made.
Slot madeFolders[kSlots];
std::atomic<int> madeFolderCount{0};

bool Fill(Slot& slot, const std::string& path) {
  if (path.size() >= sizeof slot.path) return false;
  std::memcpy(slot.path, path.c_str(), path.size() + 1);
  slot.state.store(kReady);
  return true;
}

// Returns the slot, or nothing past the last.
Slot* RememberMadeFolder(const std::string& path) {
  const int index = madeFolderCount.fetch_add(1);
  if (index >= kSlots || !Fill(madeFolders[index], path)) return nullptr;
  return &madeFolders[index];
}

// The nearest folder at or above `directory` that exists, which must be
// one the command may write in.
void CheckNearestFolder(const fs::path& directory, const fs::path& named) {
  for (fs::path folder = directory.empty() ? fs::path(".") : directory;;
       folder = folder.has_parent_path() && folder.parent_path() != folder ? folder.parent_path() : ".") {
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) {
        const std::string kind = frames::FileTypeProblem(status.st_mode);
        Fail(named, folder.string() + " is in the way: it " + (kind.empty() ? "is a file" : kind));
      }
      if (access(folder.c_str(), W_OK | X_OK) != 0) Fail(named, folder.string() + ": " + std::strerror(errno));
      return;
    }
    if (errno != ENOENT && errno != ENOTDIR) Fail(named, folder.string() + ": " + std::strerror(errno));
  }
}

// Writes all of `bytes`; the errno of a failure, or 0.
int WriteAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  return 0;
}

// The folder a resolved output goes into, made if missing.
void MakeFolderOf(const fs::path& target, const fs::path& named) {
  try {
    MakeDirectory(target.has_parent_path() ? target.parent_path() : ".");
  } catch (const OutputError& e) {
    Fail(named, e.what());
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The umask, read without setting it: setting it, even for a moment, would
// change the mode of files other threads make.
mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t current = umask(0);
  umask(current);
  return current;
}

// ".r.json.tmp-": what the temporary files of `target` are named, and
// only they, followed by six characters of RandomSuffix.
std::string TemporaryPrefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

// Six characters as mkstemp would choose them.
std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ (static_cast<uint64_t>(getpid()) << 32));
  std::string suffix(6, ' ');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

// Removes the temporary files of the same output that no run holds any
// more: those a killed run left. A run that is writing one holds its lock.
void RemoveStaleTemporaryFiles(const fs::path& directory, const std::string& prefix) {
  DIR* folder = opendir(directory.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const fs::path path = directory / name;
    // A file that keeps a write-only target's mode opens for writing alone.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && SameFile(named, opened)) {
      unlink(path.c_str());
    }
    close(fd);
  }
  closedir(folder);
}

}  // namespace

std::optional<std::string> InputWrittenBy(const fs::path& output, const std::vector<std::string>& inputs) {
  struct stat written {};
  if (stat(ResolveOutput(output).c_str(), &written) != 0) return std::nullopt;
  for (const std::string& input : inputs) {
    struct stat read {};
    if (!input.empty() && stat(input.c_str(), &read) == 0 && SameFile(read, written)) {
      return input;
    }
  }
  return std::nullopt;
}

void RefuseOutputThatIsInput(const std::string& option, const fs::path& output, const std::vector<std::string>& inputs) {
  if (const std::optional<std::string> input = InputWrittenBy(output, inputs)) {
    throw frames::InputError(option + " " + output.string() + ": it is an input of this run, " + *input +
                             "; an output never replaces an input");
  }
}

fs::path ResolveOutput(const fs::path& path) {
  fs::path current = path;
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return current;
      Fail(path, std::strerror(errno));
    }
    if (S_ISREG(status.st_mode)) return current;
    if (!S_ISLNK(status.st_mode)) {
      const std::string via = current == path ? "" : " (the target of its link, " + current.string() + ")";
      Fail(path, "it " + frames::FileTypeProblem(status.st_mode) + via + "; outputs are regular files");
    }
    std::error_code error;
    const fs::path target = fs::read_symlink(current, error);
    if (error) Fail(path, error.message());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  Fail(path, "too many levels of symbolic links");
}

void CheckOutputFile(const fs::path& path) {
  const fs::path target = ResolveOutput(path);
  if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) Fail(path, std::strerror(errno));
  CheckNearestFolder(target.parent_path(), path);
}

void CheckOutputDirectory(const fs::path& directory) { CheckNearestFolder(directory, directory); }

void MakeDirectory(const fs::path& directory) {
  if (directory.empty()) return;
  // The missing folders from the top down, so that each one made is known.
  std::vector<fs::path> missing;
  std::error_code error;
  for (fs::path folder = directory; !folder.empty() && !fs::exists(folder, error);
       folder = folder.parent_path()) {
    missing.insert(missing.begin(), folder);
    if (folder.parent_path() == folder) break;
  }
  for (const fs::path& folder : missing) {
    // Remembered before it is made, so that a stop signal arriving once it
    // is there removes it.
    Slot* remembered = RememberMadeFolder(folder.string());
    if (mkdir(folder.c_str(), 0777) == 0) continue;
    const int problem = errno;
    if (remembered != nullptr) remembered->state.store(kFree);
    if (problem != EEXIST) {
      throw OutputError(directory.string() + ": cannot make the directory: " + std::strerror(problem));
    }
  }
  if (!fs::is_directory(directory, error)) {
    throw OutputError(directory.string() + ": cannot make the directory: a file of that name is in the way");
  }
}

int RememberTemporaryFile(const std::string& path) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (temporaryFiles[i].state.compare_exchange_strong(expected, kFilling)) {
      if (Fill(temporaryFiles[i], path)) return i;
      temporaryFiles[i].state.store(kFree);
      return -1;
    }
  }
  return -1;
}

void ForgetTemporaryFile(int handle) {
  if (handle >= 0) temporaryFiles[handle].state.store(kFree);
}

void RemoveLeftovers() {
  for (Slot& slot : temporaryFiles) {
    int expected = kReady;
    if (slot.state.compare_exchange_strong(expected, kFilling)) {
      unlink(slot.path);
      slot.state.store(kFree);
    }
  }
  // The deepest first: a folder holds the ones made after it.
  for (int i = std::min(madeFolderCount.load(), kSlots) - 1; i >= 0; --i) {
    if (madeFolders[i].state.load() == kReady) rmdir(madeFolders[i].path);
  }
}

TemporaryFile::TemporaryFile(const fs::path& path) : named_(path), target_(ResolveOutput(path)) {
  MakeFolderOf(target_, named_);
  const fs::path directory = target_.has_parent_path() ? target_.parent_path() : ".";
  const std::string prefix = TemporaryPrefix(target_);
  RemoveStaleTemporaryFiles(directory, prefix);
  // The file is locked for as long as this run may write it, which tells a
  // run that finds it whether its writer is still there.
  // The name is remembered before the file is made, so that a stop signal
  // arriving at any moment after it appears removes it.
  for (;;) {
    temporary_ = (directory / (prefix + RandomSuffix())).string();
    remembered_ = RememberTemporaryFile(temporary_);
    fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int error = errno;
      ForgetTemporaryFile(remembered_);
      remembered_ = -1;
      if (error == EEXIST) continue;
      temporary_.clear();
      Fail(named_, std::strerror(error));
    }
    struct stat opened {}, named {};
    if (flock(fd_, LOCK_EX) == 0 && fstat(fd_, &opened) == 0 && stat(temporary_.c_str(), &named) == 0 &&
        SameFile(opened, named)) {
      break;
    }
    // Another run took it for stale between its making and its lock.
    close(fd_);
    ForgetTemporaryFile(remembered_);
    remembered_ = -1;
  }
  // The file is made private; a new output is an ordinary file, and
  // one that is replaced keeps its mode and, where allowed, its owner.
  static const mode_t mask = ProcessUmask();
  struct stat existing {};
  const bool replacing = stat(target_.c_str(), &existing) == 0;
  if (replacing && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
    // Where the owner cannot be kept, the file becomes the user's, as a new one would.
    static_cast<void>(fchown(fd_, existing.st_uid, existing.st_gid) == 0);
  }
  if (fchmod(fd_, replacing ? existing.st_mode & 07777 : 0666 & ~mask) != 0) Abandon(errno);
}

TemporaryFile::~TemporaryFile() { Discard(); }

void TemporaryFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  ForgetTemporaryFile(remembered_);
  remembered_ = -1;
}

void TemporaryFile::Abandon(int error) {
  Discard();
  Fail(named_, std::strerror(error));
}

void TemporaryFile::Write(std::string_view bytes) {
  if (const int error = WriteAll(fd_, bytes)) Abandon(error);
}

void TemporaryFile::Commit() {
  if (fsync(fd_) != 0) Abandon(errno);
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0 || std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(named_, std::strerror(errno));
  committed_ = true;
}

AppendedFile::AppendedFile(const fs::path& path) : named_(path) {
  const fs::path target = ResolveOutput(path);
  MakeFolderOf(target, named_);
  fd_ = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail(named_, std::strerror(errno));
}

AppendedFile::~AppendedFile() {
  if (fd_ >= 0) close(fd_);
}

void AppendedFile::Append(std::string_view unit) {
  if (const int error = WriteAll(fd_, unit)) {
    // A part of a row is no row.
    if (ftruncate(fd_, length_) == 0) lseek(fd_, length_, SEEK_SET);
    Fail(named_, std::strerror(error));
  }
  length_ += static_cast<off_t>(unit.size());
}

void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  TemporaryFile file(path);
  file.Write(bytes);
  file.Commit();
}

void WriteImageAtomically(const fs::path& path, const cv::Mat& image) {
  std::vector<uchar> encoded;
  bool ok = false;
  try {
    ok = frames::opencv_on_demand::EncodeImage(path.extension().string(), image, encoded);
  } catch (const cv::Exception& e) {
    Fail(path, "OpenCV cannot encode it: " + e.msg);
  }
  if (!ok) Fail(path, "OpenCV cannot encode an image of type " + path.extension().string());
  WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
}

}  // namespace dravelon::outputs

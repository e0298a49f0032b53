/*
 * Writes files by way of a temporary: WriteImageAtomically encodes the picture in memory, then
 * hands the bytes to WriteFileAtomically, which makes the directory, fills a temporary file there
 * and renames it over the target. A step that fails throws OutputError through Fail, and once the
 * temporary exists it is unlinked first. A file already at the path keeps its content until the
 * rename.
 */
#include "dravelon/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dravelon/errors.h"

namespace dravelon::tool {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& problem) {
  throw OutputError(path.string() + ": cannot write: " + problem);
}

}  // namespace

void MakeDirectory(const std::filesystem::path& directory) {
  if (directory.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory)) {
    throw OutputError(directory.string() + ": cannot make the directory: " +
                      (error ? error.message() : "a file of that name is in the way"));
  }
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  try {
    MakeDirectory(directory);
  } catch (const OutputError& e) {
    Fail(path, e.what());
  }
  // The temporary sits in the target's own directory because rename cannot cross file systems.
  std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) Fail(path, std::strerror(errno));
  const auto abandon = [&](int savedErrno) {
    close(fd);
    unlink(temporary.c_str());
    Fail(path, std::strerror(savedErrno));
  };
  // mkstemp makes the file private; outputs are ordinary files.
  static const mode_t mask = [] {
    // umask can only be read by setting it, so it is cleared and put straight back. With a mask of
    // 022 the file gets 0666 & ~022 = 0644.
    const mode_t current = umask(0);
    umask(current);
    return current;
  }();
  if (fchmod(fd, 0666 & ~mask) != 0) abandon(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the name is not moved onto data still waiting to be
  // written.
  if (fsync(fd) != 0) abandon(errno);
  if (close(fd) != 0) {
    // unlink may change errno, so the cause is kept first.
    const int savedErrno = errno;
    unlink(temporary.c_str());
    Fail(path, std::strerror(savedErrno));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int savedErrno = errno;
    unlink(temporary.c_str());
    Fail(path, std::strerror(savedErrno));
  }
}

void WriteImageAtomically(const std::filesystem::path& path, const cv::Mat& image) {
  std::vector<uchar> encoded;
  bool ok = false;
  try {
    ok = cv::imencode(path.extension().string(), image, encoded);
  } catch (const cv::Exception& e) {
    Fail(path, "OpenCV cannot encode it: " + e.msg);
  }
  if (!ok) Fail(path, "OpenCV cannot encode an image of type " + path.extension().string());
  WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
}

}  // namespace dravelon::tool

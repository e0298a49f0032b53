/*
 * Decides from a path's extension, type and size whether it may be read, and words the reason when
 * it may not. The checks that return text give "" for no problem, and Refuse turns a problem into
 * an InputError led by the path. ReadCheckedFile uses them in order: StatRegularFile on the name,
 * SizeProblem on its result, then a FileDescriptor, so nothing is opened before its type and size
 * have passed.
 */
#include "frames/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "dravelon.h"
#include "frames/input_error.h"

namespace dravelon::frames {

namespace fs = std::filesystem;

namespace {

bool InList(const std::string& extension, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return extension == e; });
}

}  // namespace

[[noreturn]] void Refuse(const std::string& path, const std::string& problem) {
  throw InputError(path + ": " + problem);
}

// "no such file or directory", "too many levels of symbolic links", ...
std::string ErrnoText(int error) {
  std::string text = std::generic_category().message(error);
  // The cast to unsigned char is needed because tolower is undefined for a negative char.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The entries are lower case with their dot, so pass what LowerExtension returns; ".RAW" itself
// matches none.
bool IsRawExtension(const std::string& extension) { return InList(extension, {".raw", ".gray", ".bin"}); }

bool IsImageExtension(const std::string& extension) {
  return InList(extension, {".png", ".pgm", ".pbm", ".pnm", ".ppm", ".bmp", ".tif", ".tiff", ".jpg", ".jpeg",
                            ".webp"});
}

bool IsVideoExtension(const std::string& extension) {
  return InList(extension, {".avi", ".mp4", ".m4v", ".mov", ".mkv", ".webm", ".mpg", ".mpeg", ".ts", ".wmv",
                            ".flv", ".ogv", ".3gp"});
}

std::string FileTypeProblem(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  return "is not a regular file";
}

struct stat StatRegularFile(const std::string& path) {
  struct stat info {};
  // stat() follows symbolic links, so a link to a regular file passes and info describes its
  // target.
  if (stat(path.c_str(), &info) != 0) Refuse(path, ErrnoText(errno));
  const std::string problem = FileTypeProblem(info.st_mode);
  if (!problem.empty()) Refuse(path, problem + ", not a file");
  return info;
}

// O_NONBLOCK lets the open of a FIFO return at once, O_NOCTTY keeps a terminal from becoming the
// controlling one, and O_CLOEXEC closes the descriptor in programs started by exec.
FileDescriptor::FileDescriptor(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
  if (fd_ < 0) Refuse(path, ErrnoText(errno));
}

FileDescriptor::~FileDescriptor() { close(fd_); }

std::string SizeProblem(const std::string& path, const struct stat& info) {
  if (IsRawExtension(LowerExtension(path))) {
    if (info.st_size == DRAVELON_FRAME_BYTES) return "";
    return "a raw frame has exactly " + std::to_string(DRAVELON_FRAME_BYTES) + " bytes (1280 x 960), this file has " +
           std::to_string(info.st_size);
  }
  // The limit itself passes: 67108864 bytes are accepted, 67108865 refused. An empty file passes
  // too.
  if (info.st_size <= kMaxInputFileBytes) return "";
  return "has " + std::to_string(info.st_size) + " bytes; an image or list file may have at most " +
         std::to_string(kMaxInputFileBytes) + " (64 MiB)";
}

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

}  // namespace dravelon::frames

// Files checked before they are read: a regular file of a size it may have,
// read whole, refused with a message naming it and the problem.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravelon::frames {

// Image and list files larger than this are refused before a byte is read:
// an uncompressed 8-bit image of 64 megapixels, or a colour one of 21, fits.
constexpr std::int64_t kMaxInputFileBytes = std::int64_t{64} << 20;

// ".png" for "a/B.PNG"; "" for none.
std::string LowerExtension(const std::string& path);

// A path written in a file in `folder` (a list file, a circle CSV): an
// absolute one as it is, a relative one from that folder.
std::string PathFrom(const std::string& folder, const std::string& path);

// Throws InputError "PATH: PROBLEM".
[[noreturn]] void Refuse(const std::string& path, const std::string& problem);

// "no such file or directory", "too many levels of symbolic links", ...
std::string ErrnoText(int error);

// By the lower-case extension.
bool IsRawExtension(const std::string& extension);
bool IsImageExtension(const std::string& extension);
bool IsVideoExtension(const std::string& extension);

// Why a file of this type is not one to read or write ("is a FIFO (named
// pipe)"), or "" for a regular file.
std::string FileTypeProblem(mode_t mode);

// stat() before anything is opened, so that a FIFO, a device or a folder is
// refused without blocking or reading.
struct stat StatRegularFile(const std::string& path);

class FileDescriptor {
 public:
  // Opened for reading, without waiting should the file have become a FIFO
  // since it was checked.
  explicit FileDescriptor(const std::string& path);
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, once stat() has shown it to be a regular file of a size
// it may have (a raw frame's exactly, others at most kMaxInputFileBytes),
// into the `size` bytes at storage(size).
template <typename Storage>
void ReadCheckedFile(const std::string& path, Storage storage);

// Why the file may not be read with this size, or "".
std::string SizeProblem(const std::string& path, const struct stat& info);

}  // namespace dravelon::frames

#include "frames/checked_file_read.h"

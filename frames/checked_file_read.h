// ReadCheckedFile, a template for the storage each caller reads into.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace dravelon::frames {

// Checks the named file, opens it and reads it in full, or throws through Refuse; storage is
// called once, after the checks, and must return room for the size it is given.
template <typename Storage>
void ReadCheckedFile(const std::string& path, Storage storage) {
  const struct stat named = StatRegularFile(path);
  const std::string problem = SizeProblem(path, named);
  if (!problem.empty()) Refuse(path, problem);
  const FileDescriptor file(path);
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) Refuse(path, ErrnoText(errno));
  // The name may have come to mean another file between stat() and open(); device, inode and size
  // tie the opened file to the checked one.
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

}  // namespace dravelon::frames

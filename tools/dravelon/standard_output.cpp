/*
 * Puts two stream buffers under std::cout and std::cerr that write straight to descriptors. Output
 * is gathered in a buffer that Drain empties; the first error stays in error_, stops later writes
 * and is what Finish reports. Messages are written unbuffered through a private duplicate of
 * descriptor 2. Both objects hand the stream its former buffer back when destroyed.
 */
#include "dravelon/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace dravelon::tool {

StandardOutput::StandardOutput() : buffer_(1 << 16) {
  // open() takes the lowest free number and the loop goes upward, so null is normally fd itself
  // and has to stay open; dup2 serves the other case.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    if (fd == STDOUT_FILENO) error_ = EBADF;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  // Text still in the old buffer goes out first, which keeps the output in order.
  std::cout.flush();
  previous_ = std::cout.rdbuf(this);
}

StandardOutput::~StandardOutput() {
  Drain();
  std::cout.rdbuf(previous_);
}

bool StandardOutput::Drain() {
  const char* next = pbase();
  while (error_ == 0 && next < pptr()) {
    const ssize_t n = write(STDOUT_FILENO, next, static_cast<size_t>(pptr() - next));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    // A write may take just part of the data; the loop goes on from there.
    if (n > 0) next += n;
  }
  // After a failure what is left is dropped: it can go nowhere.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

// Called when the buffer is full: after a successful Drain it is empty, so c fits.
StandardOutput::int_type StandardOutput::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StandardOutput::xsputn(const char* data, std::streamsize size) {
  for (std::streamsize done = 0; done < size;) {
    if (pptr() == epptr() && !Drain()) return done;
    // With an empty buffer, 100000 bytes go in as 65536, a Drain, then 34464.
    const std::streamsize part = std::min<std::streamsize>(size - done, epptr() - pptr());
    std::memcpy(pptr(), data + done, static_cast<size_t>(part));
    pbump(static_cast<int>(part));
    done += part;
  }
  return size;
}

int StandardOutput::sync() { return Drain() ? 0 : -1; }

std::string StandardOutput::Finish() {
  std::cout.flush();
  // A stream already marked bad may skip its flush, so the buffer is drained directly as well.
  Drain();
  return error_ == 0 ? "" : std::strerror(error_);
}

// The copy gets number 3 or higher, never a standard one, and is not inherited across exec. If
// copying fails, xsputn falls back to descriptor 2.
StandardError::StandardError() : descriptor_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
  std::cerr.flush();
  previous_ = std::cerr.rdbuf(this);
}

StandardError::~StandardError() {
  std::cerr.rdbuf(previous_);
  if (descriptor_ >= 0) close(descriptor_);
}

std::streamsize StandardError::xsputn(const char* data, std::streamsize size) {
  const int descriptor = descriptor_ >= 0 ? descriptor_ : STDERR_FILENO;
  for (std::streamsize done = 0; done < size;) {
    const ssize_t n = write(descriptor, data + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    // A message that cannot be written can go nowhere else.
    if (n <= 0) return done;
    done += n;
  }
  return size;
}

StandardError::int_type StandardError::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

}  // namespace dravelon::tool

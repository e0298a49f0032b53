// Standard output that knows whether it reached its file. A write that
// fails (a full disk, a closed pipe or descriptor) is kept with its reason,
// so that the command can say so and exit 3 instead of reporting success.
#pragma once

#include <streambuf>
#include <string>
#include <vector>

namespace dravelon::tool {

class StandardOutput : public std::streambuf {
 public:
  // Takes over std::cout. Standard descriptors that are closed get
  // /dev/null, so that no file the command opens takes their number; a
  // closed standard output still counts as one that failed.
  StandardOutput();
  ~StandardOutput() override;
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Writes out what is buffered; "" when everything arrived, otherwise why
  // it did not.
  std::string Finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool Drain();

  std::vector<char> buffer_;
  int error_ = 0;  // errno of the first failed write
  std::streambuf* previous_;
};

// The command's own messages on standard error, written through a copy of
// descriptor 2 taken at start: while any thread decodes a frame, descriptor
// 2 itself points at /dev/null (see MuteDecoderWarnings), and what another
// thread prints meanwhile (a sweep's report beside --results -) must still
// arrive. Unbuffered, as std::cerr is.
class StandardError : public std::streambuf {
 public:
  // Takes over std::cerr; to be made after StandardOutput, which gives a
  // closed descriptor 2 /dev/null.
  StandardError();
  ~StandardError() override;
  StandardError(const StandardError&) = delete;
  StandardError& operator=(const StandardError&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  int descriptor_;
  std::streambuf* previous_;
};

}  // namespace dravelon::tool

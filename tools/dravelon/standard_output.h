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

}  // namespace dravelon::tool

// Output files, for every front end. A file appears whole or not at all:
// each is written to a temporary name in the folder of the file it replaces
// and renamed into place. A symbolic link is written through to its target,
// an existing file keeps its mode, a new one gets the umask's, and anything
// that is neither a regular file nor absent (a FIFO, a device, a folder) is
// refused. What a run made on the way, the temporary files and the folders,
// is removed when it fails or is stopped; a temporary file that a killed run
// left is removed by the next run that writes the same file. Messages name
// the file as the caller gave it.
#pragma once

#include <opencv2/core.hpp>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dravelon::outputs {

// An output file that could not be written.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file that writing `path` would replace or make: its symbolic links
// followed to their final target. Throws OutputError for anything that is
// neither a regular file nor absent.
std::filesystem::path ResolveOutput(const std::filesystem::path& path);

// Before any work: whether `path` (a file) or `directory` could be written
// now, making nothing. Throws OutputError naming it and the problem.
void CheckOutputFile(const std::filesystem::path& path);
void CheckOutputDirectory(const std::filesystem::path& directory);

// The first of `inputs` that is the very file `output` would write (the
// same device and inode, through links and other names), or nothing.
// Inputs that do not exist are no file.
std::optional<std::string> InputWrittenBy(const std::filesystem::path& output, const std::vector<std::string>& inputs);

// Refuses an `output` (given by `option`) that is any of `inputs`, as
// InputWrittenBy finds it, with frames::InputError: "--csv f.csv: it is an
// input of this run, ...".
void RefuseOutputThatIsInput(const std::string& option, const std::filesystem::path& output,
                             const std::vector<std::string>& inputs);

// A file written under a temporary name beside the one it replaces (or
// makes), renamed into place by Commit(), removed if it never is. Every
// failure throws OutputError naming the file.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& path);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void Write(std::string_view bytes);
  void Commit();

 private:
  // Closes and removes the temporary file unless it was committed.
  void Discard();
  [[noreturn]] void Abandon(int error);

  std::filesystem::path named_;
  std::filesystem::path target_;
  std::string temporary_;
  int fd_ = -1;
  int remembered_ = -1;
  bool committed_ = false;
};

// A file written in place, growing by whole units (a row, a frame) as they
// are appended, so that what is done is there even if the run is killed.
// A symbolic link is written through and an existing file keeps its mode;
// an append that fails leaves the file cut back to the units before it.
// Every failure throws OutputError naming the file.
class AppendedFile {
 public:
  explicit AppendedFile(const std::filesystem::path& path);
  ~AppendedFile();
  AppendedFile(const AppendedFile&) = delete;
  AppendedFile& operator=(const AppendedFile&) = delete;

  void Append(std::string_view unit);

 private:
  std::filesystem::path named_;
  int fd_ = -1;
  off_t length_ = 0;
};

// Throws OutputError naming the file on any failure, leaving no file behind.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Encodes by the file's extension (.png, .bmp, .pgm, ...).
void WriteImageAtomically(const std::filesystem::path& path, const cv::Mat& image);

// Creates the directory and its parents if missing; throws OutputError.
void MakeDirectory(const std::filesystem::path& directory);

// A file made under a temporary name, to be removed by RemoveLeftovers
// unless forgotten first. Returns a handle for ForgetTemporaryFile.
int RememberTemporaryFile(const std::string& path);
void ForgetTemporaryFile(int handle);

// Removes the temporary files still there, then the folders MakeDirectory
// made that are empty. Only async-signal-safe calls: a signal handler may
// make it.
void RemoveLeftovers();

}  // namespace dravelon::outputs

/*
 * Keeps a sweep's failures in a temporary file and reads them back in the order they were added. A
 * record is the raw index, then the name and the message, each as a size_t length and its bytes,
 * so that text may hold newlines. Add and ForEach share one file position.
 */
#include "dravelon/sweep_results.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace dravelon::tool {

FailureLog::FailureLog() : file_(std::tmpfile()) {
  if (file_ == nullptr) {
    throw std::runtime_error(std::string("cannot make a temporary file for the failures: ") + std::strerror(errno));
  }
}

FailureLog::~FailureLog() { std::fclose(file_); }

void FailureLog::Add(const SweepEntry& entry) {
  const auto put = [&](const std::string& text) {
    const size_t length = text.size();
    std::fwrite(&length, sizeof length, 1, file_);
    std::fwrite(text.data(), 1, length, file_);
  };
  std::fwrite(&entry.item.index, sizeof entry.item.index, 1, file_);
  put(entry.item.name);
  put(entry.error);
  if (std::ferror(file_)) throw std::runtime_error("cannot keep the list of failures in a temporary file");
  ++size_;
}

void FailureLog::ForEach(const std::function<void(size_t, const std::string&, const std::string&)>& visit) const {
  // A C stream needs a flush or a reposition between writing and reading.
  std::fflush(file_);
  std::rewind(file_);
  const auto get = [&] {
    size_t length = 0;
    std::string text;
    if (std::fread(&length, sizeof length, 1, file_) == 1) {
      text.resize(length);
      // Shrinks the text to the bytes really read.
      text.resize(std::fread(text.data(), 1, length, file_));
    }
    return text;
  };
  for (size_t i = 0; i < size_; ++i) {
    size_t index = 0;
    if (std::fread(&index, sizeof index, 1, file_) != 1) break;
    const std::string name = get();
    const std::string error = get();
    visit(index, name, error);
  }
  // Back to the end, so that a later Add appends.
  std::fseek(file_, 0, SEEK_END);
}

size_t SweepTotals::Frames() const { return summary->Frames(*plan); }

}  // namespace dravelon::tool

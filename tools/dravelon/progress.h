#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

namespace dravelon::tool {

// A one-line bar on stderr, drawn only when stderr is a terminal. Safe to
// advance from several threads. It writes to a copy of the stderr
// descriptor taken when it is made, so frame decoding, which mutes
// descriptor 2, does not hide it.
class ProgressBar {
 public:
  explicit ProgressBar(size_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Advance();
  // Runs `print`, which writes to the same terminal perhaps, with the bar
  // cleared before and drawn again after.
  void Above(const std::function<void()>& print);
  // Clears the line.
  void Finish();

 private:
  void Draw();

  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  int terminal_ = -1;
  bool finished_ = false;
};

}  // namespace dravelon::tool

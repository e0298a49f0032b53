/*
 * Keeps one progress line on a terminal by rewriting it in place; the public calls take the mutex,
 * Draw expects it held, and Finish sets a flag that stops later drawing.
 */
#include "dravelon/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace dravelon::tool {

ProgressBar::ProgressBar(size_t total) : total_(total) {
  // If the descriptor cannot be copied, terminal_ is negative and the bar simply stays off.
  if (isatty(STDERR_FILENO) == 1 && total > 0) terminal_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  Draw();
}

ProgressBar::~ProgressBar() {
  Finish();
  if (terminal_ >= 0) close(terminal_);
}

void ProgressBar::Advance() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  Draw();
}

void ProgressBar::Above(const std::function<void()>& print) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_ >= 0 && !finished_) dprintf(terminal_, "\r\033[K");
  print();
  Draw();
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_ >= 0 && !finished_) dprintf(terminal_, "\r\033[K");
  finished_ = true;
}

void ProgressBar::Draw() {
  // Past this check total_ is above zero, as the constructor opens terminal_ only then, so the
  // division below is defined.
  if (terminal_ < 0 || finished_) return;
  constexpr size_t kWidth = 40;
  // A video may hold more frames than its container counts.
  const size_t filled = std::min(done_, total_) * kWidth / total_;
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
  dprintf(terminal_, "\r[%s] %zu/%zu frames", bar.c_str(), done_, total_);
}

}  // namespace dravelon::tool

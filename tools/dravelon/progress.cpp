#include "dravelon/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace dravelon::tool {

ProgressBar::ProgressBar(size_t total)
    : total_(total), enabled_(isatty(STDERR_FILENO) == 1 && total > 0) {
  std::lock_guard<std::mutex> lock(mutex_);
  Draw();
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Advance() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  Draw();
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_ && !finished_) std::fprintf(stderr, "\r\033[K");
  finished_ = true;
}

void ProgressBar::Draw() {
  if (!enabled_ || finished_) return;
  constexpr size_t kWidth = 40;
  const size_t filled = done_ * kWidth / total_;
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
  std::fprintf(stderr, "\r[%s] %zu/%zu frames", bar.c_str(), done_, total_);
  std::fflush(stderr);
}

}  // namespace dravelon::tool

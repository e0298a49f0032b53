// `dravelon watch SOURCE`: live focus at the camera, in a browser page, on
// the terminal and in a results file.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <ostream>
#include <string>

#include "dravelon/errors.h"
#include "frames/frame_fit.h"

namespace dravelon::tool {

struct WatchOptions {
  std::string source;  // camera, URL, video, folder or "-"
  FitMode fit = FitMode::kNone;
  bool everyFrame = false;
  std::optional<cv::Size> cameraSize;
  std::optional<double> fps;
  std::optional<cv::Size> raw;
  std::string listen = "127.0.0.1";
  int port = 0;
  std::string out;
  bool text = false;
  bool keepServing = false;  // after the end, until a signal
  std::string results;  // .jsonl
};

// "640x480" as a size; throws InputError naming `option`.
cv::Size ParseSize(const std::string& option, const std::string& text);

// Serves the page, judges until the source ends or a signal stops it,
// prints the summary; returns the exit code.
int RunWatch(const WatchOptions& options, std::ostream& out);

}  // namespace dravelon::tool
